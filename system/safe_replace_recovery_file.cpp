#include "safe_replace_recovery_file.h"

#include <fcntl.h>

#include <algorithm>

#include "safe_replace_internal.h"

namespace quill::detail {

namespace {

constexpr uint32_t kRecoveryVersion = 1;
constexpr uint32_t kMaxHeaderSize = 1024;  // a name is at most 255 bytes
enum : uint32_t { kHasBirth = 1, kHasNewTimes = 2 };

// Numbers are stored little-endian.
class Encoder {
public:
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void Time(const timespec& t) {
        U64(uint64_t(t.tv_sec));
        U64(uint64_t(t.tv_nsec));
    }
    void Raw(const unsigned char* data, size_t size) { out.insert(out.end(), data, data + size); }
    Bytes out;

private:
    void Put(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
};

class Decoder {
public:
    explicit Decoder(const Bytes& in) : in_(in) {}
    uint32_t U32() { return uint32_t(Get(4)); }
    uint64_t U64() { return Get(8); }
    timespec Time() {
        timespec t{};
        t.tv_sec = time_t(U64());
        t.tv_nsec = long(U64());
        return t;
    }
    void Raw(unsigned char* data, size_t size) {
        if (!Fits(size)) return;
        std::copy(in_.begin() + long(pos_), in_.begin() + long(pos_ + size), data);
        pos_ += size;
    }
    bool ok() const { return ok_; }

private:
    bool Fits(size_t size) {
        ok_ = ok_ && size <= in_.size() - pos_;
        return ok_;
    }
    uint64_t Get(int bytes) {
        uint64_t v = 0;
        if (!Fits(size_t(bytes))) return 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(in_[pos_++]) << (8 * i);
        return v;
    }
    const Bytes& in_;
    size_t pos_ = 0;
    bool ok_ = true;
};

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Writes the original back over the photo in place, with its times, and
// flushes it.
int RestoreFromCopy(int photo, int copy, const RecoveryHeader& h, const PhotoState& now) {
    if (h.originalSize > uint64_t(now.st.st_size))
        if (const int errnum = Reserve(photo, h.originalSize)) return errnum;
    uint64_t copied = 0;
    if (const int errnum = CopyToEnd(copy, off_t(h.size), photo, 0, nullptr, copied)) return errnum;
    if (copied != h.originalSize) return ENODATA;
    if (const int errnum = Truncate(photo, h.originalSize)) return errnum;
    return SetTimesAndFlush(photo, h.originalTimes);
}

}  // namespace

Bytes EncodeHeader(const RecoveryHeader& h) {
    Encoder e;
    e.Raw(kRecoveryMagic, sizeof kRecoveryMagic);
    e.U32(kRecoveryVersion);
    const size_t sizeAt = e.out.size();
    e.U32(0);  // the header size, filled in below
    e.U32((h.hasBirth ? uint32_t(kHasBirth) : 0u) | (h.hasNewTimes ? uint32_t(kHasNewTimes) : 0u));
    e.U64(h.device);
    e.U64(h.inode);
    e.Time(h.birth);
    e.U64(h.originalSize);
    e.Raw(h.originalSum.data(), h.originalSum.size());
    e.U64(h.newSize);
    e.Raw(h.newSum.data(), h.newSum.size());
    e.Time(h.originalTimes.access);
    e.Time(h.originalTimes.modification);
    e.Time(h.newTimes.access);
    e.Time(h.newTimes.modification);
    e.U32(uint32_t(h.name.size()));
    e.Raw(reinterpret_cast<const unsigned char*>(h.name.data()), h.name.size());
    const uint32_t size = uint32_t(e.out.size() + 32);
    for (int i = 0; i < 4; ++i) e.out[sizeAt + size_t(i)] = static_cast<unsigned char>(size >> (8 * i));
    const Digest sum = Sha256::Of(e.out.data(), e.out.size());
    e.Raw(sum.data(), sum.size());
    return e.out;
}

FileKind ReadRecoveryHeader(int fd, RecoveryHeader& h, std::string& reason) {
    Bytes start(16);
    size_t got = 0;
    if (const int errnum = ReadUpTo(fd, start.data(), start.size(), 0, got)) {
        reason = "read: " + ErrorText(errnum);
        return FileKind::Damaged;
    }
    if (got < sizeof kRecoveryMagic || !std::equal(kRecoveryMagic, kRecoveryMagic + 8, start.begin()))
        return FileKind::Temporary;
    reason = "its header is damaged";
    Decoder head(start);
    head.U64();
    const uint32_t version = head.U32(), size = head.U32();
    if (!head.ok() || version != kRecoveryVersion || size < 64 || size > kMaxHeaderSize)
        return FileKind::Damaged;
    Bytes bytes(size);
    if (ReadAllAt(fd, bytes.data(), bytes.size(), 0) != 0) return FileKind::Damaged;
    const Digest sum = Sha256::Of(bytes.data(), size - 32);
    if (!std::equal(sum.begin(), sum.end(), bytes.end() - 32)) return FileKind::Damaged;
    Decoder d(bytes);
    d.U64();  // magic
    d.U64();  // version and size
    const uint32_t flags = d.U32();
    h.hasBirth = flags & kHasBirth;
    h.hasNewTimes = flags & kHasNewTimes;
    h.device = d.U64();
    h.inode = d.U64();
    h.birth = d.Time();
    h.originalSize = d.U64();
    d.Raw(h.originalSum.data(), h.originalSum.size());
    h.newSize = d.U64();
    d.Raw(h.newSum.data(), h.newSum.size());
    h.originalTimes = {d.Time(), d.Time()};  // braces: evaluated left to right
    h.newTimes = {d.Time(), d.Time()};
    const uint32_t nameSize = d.U32();
    if (!d.ok() || nameSize > size) return FileKind::Damaged;
    h.name.resize(nameSize);
    d.Raw(reinterpret_cast<unsigned char*>(h.name.data()), nameSize);
    if (!d.ok() || !IsPlainName(h.name)) return FileKind::Damaged;
    h.size = size;
    reason.clear();
    return FileKind::Recovery;
}

bool BirthOf(int fd, timespec& birth) {
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)) return false;
    birth = {stx.stx_btime.tv_sec, long(stx.stx_btime.tv_nsec)};
    return true;
}

bool IsThePhoto(int fd, const RecoveryHeader& h) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != h.device || st.st_ino != h.inode)
        return false;
    timespec birth{};
    return !h.hasBirth || !BirthOf(fd, birth) ||
           (birth.tv_sec == h.birth.tv_sec && birth.tv_nsec == h.birth.tv_nsec);
}

int Examine(int photo, PhotoState& state) {
    if (::fstat(photo, &state.st) != 0) return errno;
    return HashToEnd(photo, 0, state.sum, state.size);
}

bool SameModificationTime(const struct stat& st, const FileTimes& times) {
    return st.st_mtim.tv_sec == times.modification.tv_sec && st.st_mtim.tv_nsec == times.modification.tv_nsec;
}

std::string PutOriginalBack(int photo, int copy, const RecoveryHeader& h, const PhotoState& now) {
    if (now.Holds(h.originalSize, h.originalSum)) {
        if (SameModificationTime(now.st, h.originalTimes)) return {};
        const int errnum = SetTimesAndFlush(photo, h.originalTimes);
        return errnum ? "set the times of the photo: " + ErrorText(errnum) : "";
    }
    Digest copySum{};
    uint64_t copySize = 0;
    if (const int errnum = HashToEnd(copy, off_t(h.size), copySum, copySize))
        return "read the copy: " + ErrorText(errnum);
    if (copySize != h.originalSize || copySum != h.originalSum) return "the copy of the original is damaged";
    if (const int errnum = RestoreFromCopy(photo, copy, h, now))
        return "put the original back: " + ErrorText(errnum);
    return {};
}

}  // namespace quill::detail
