// libFuzzer target for what follows a transform in the metadata: the EXIF
// segment rebuilt with new pixel dimensions and a new thumbnail (in its old
// place, at the end of the segment, or moved there), and the MPF entries.
// The thumbnail "transform" makes a JPEG of a size the input chooses, so
// that every placement is reached. Properties checked beyond "no crash, no
// hang": the transform is only handed bytes inside the segment; the new
// segment keeps its marker, its length field matches its size and stays
// within 64 KiB; the thumbnail fields point at the old thumbnail or exactly
// at the new one; outside the old thumbnail and the appended bytes, no more
// bytes change than the length field and four number fields hold; the MPF
// fix changes four bytes per entry it reports, and so does the AFCP fix,
// inside the trailer only.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg_meta.h"
#include "quillxf_exif.h"

using namespace quill;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The input's last bytes choose the transform's outcome, the frame sizes
// and where the first image ends before and after.
struct Choices {
    bool transformFails = false;
    int sizeChange = 0;  // of the new thumbnail against the old one
    xf::FrameSize before, after;
    size_t imageEnd = 0, newImageEnd = 0, mpfShift = 0;
};

Choices ReadChoices(const uint8_t* data, size_t size) {
    Choices c;
    if (size < 8) return c;
    const uint8_t* p = data + size - 8;
    c.transformFails = p[0] % 16 == 0;
    c.sizeChange = int(p[1]) * 8 - 1024;  // -1024 .. +1016
    c.before = {1 + p[2] * 7, 1 + p[3] * 5};
    c.after = p[0] % 2 ? xf::FrameSize{c.before.height, c.before.width}
                       : xf::FrameSize{p[2] % 64 + 1, p[3] % 64 + 1};
    c.imageEnd = size_t(p[4]) << 8 | p[5];
    c.newImageEnd = c.imageEnd + (size_t(p[6]) << 4);
    c.mpfShift = p[7] % 64;
    return c;
}

struct ThumbnailFields {
    bool found = false;
    size_t offset = 0, length = 0;
};

ThumbnailFields ReadThumbnailFields(const uint8_t* tiff, size_t size) {
    const jpeg::TiffReader reader(tiff, size);
    ThumbnailFields f;
    bool offsetSeen = false, lengthSeen = false;
    reader.forEachEntry([&](const jpeg::TiffEntry& e) {
        if (e.ifd != jpeg::Ifd::Thumbnail || !e.valueInside || e.count != 1 || (e.type != 3 && e.type != 4))
            return;
        const uint32_t value = e.type == 3 ? reader.u16(e.valueOffset) : reader.u32(e.valueOffset);
        if (e.tag == jpeg::kTagThumbnailOffset && !offsetSeen) f.offset = value, offsetSeen = true;
        if (e.tag == jpeg::kTagThumbnailLength && !lengthSeen) f.length = value, lengthSeen = true;
    });
    f.found = offsetSeen && lengthSeen;
    return f;
}

void FuzzRebuild(const uint8_t* segment, size_t size, size_t tiffStart, const Choices& choices) {
    const ThumbnailFields before =
        tiffStart < size ? ReadThumbnailFields(segment + tiffStart, size - tiffStart) : ThumbnailFields{};
    Bytes fresh;
    bool handedOver = false;
    xf::ExifChanges changes;
    changes.before = choices.before;
    changes.after = choices.after;
    changes.transformThumbnail = [&](const uint8_t* jpeg, size_t length, Bytes& out) {
        // Exactly the old thumbnail, as the input's fields place it (a
        // stated length that runs past the block cut at its end).
        Check(before.found && before.offset <= size - tiffStart &&
              length <= size - tiffStart - before.offset);
        Check(length == before.length ||
              (length < before.length && length == size - tiffStart - before.offset));
        Check(std::memcmp(jpeg, segment + tiffStart + before.offset, length) == 0);
        Check(length >= 2 && jpeg[0] == 0xFF && jpeg[1] == jpeg::kSOI);
        if (choices.transformFails) return false;
        const size_t newSize = size_t(std::max<long>(4, long(length) + choices.sizeChange));
        out.assign(newSize, 0x5A);
        out[0] = 0xFF, out[1] = jpeg::kSOI, out[newSize - 2] = 0xFF, out[newSize - 1] = jpeg::kEOI;
        fresh = out;
        handedOver = true;
        return true;
    };
    xf::ThumbnailOutcome outcome = xf::ThumbnailOutcome::Turned;
    const Bytes out = xf::RebuildExifSegment(segment, size, tiffStart, changes, &outcome);
    Check(outcome != xf::ThumbnailOutcome::Turned || handedOver);

    if (!handedOver) Check(out.size() == size);
    const bool isSegment = size >= 4 && segment[0] == 0xFF && segment[1] == jpeg::kAPP1 &&
                           size_t(segment[2] << 8 | segment[3]) + 2 == size;
    if (isSegment) {
        Check(out[0] == 0xFF && out[1] == jpeg::kAPP1);
        Check(size_t(out[2] << 8 | out[3]) + 2 == out.size());
    }
    if (out == Bytes(segment, segment + size) || tiffStart >= size || tiffStart < 4) return;

    size_t changedOutside = 0;
    for (size_t i = 0; i < size; ++i) {
        const bool inOldThumbnail =
            before.found && i >= tiffStart + before.offset && i - tiffStart - before.offset < before.length;
        if (!inOldThumbnail && out[i] != segment[i]) ++changedOutside;
    }
    Check(changedOutside <= 2 + 4 * 4);

    if (!handedOver) return;
    const ThumbnailFields after = ReadThumbnailFields(out.data() + tiffStart, out.size() - tiffStart);
    Check(after.found);
    const bool kept = after.offset == before.offset && after.length == before.length &&
                      std::equal(out.begin() + long(tiffStart + after.offset),
                                 out.begin() + long(tiffStart + after.offset + after.length),
                                 segment + tiffStart + before.offset);
    const bool replaced =
        after.length == fresh.size() && tiffStart + after.offset + after.length <= out.size() &&
        std::equal(fresh.begin(), fresh.end(), out.begin() + long(tiffStart + after.offset));
    Check(kept || replaced);
    Check(outcome != xf::ThumbnailOutcome::Turned || replaced);
    if (out.size() > 0xFFFF + 2) Check(out.size() == size);
}

void FuzzMpf(const uint8_t* data, size_t size, const std::vector<jpeg::Segment>& segments,
             const Choices& choices) {
    size_t tiffOffset = 0, tiffSize = 0;
    if (!xf::FindMpf(data, size, segments, tiffOffset, tiffSize)) {
        tiffOffset = 0;  // the whole input as an MPF block
        tiffSize = size;
    }
    Bytes tiff(data + tiffOffset, data + tiffOffset + tiffSize);
    // Files far longer than the input: most stored images lie behind the first.
    constexpr size_t kFileSize = size_t(1) << 33;
    xf::MpfPlacement before, after;
    before.tiffOffset = tiffOffset;
    before.imageEnd = choices.imageEnd;
    before.fileSize = kFileSize;
    after.tiffOffset = tiffOffset + choices.mpfShift;
    after.imageEnd = choices.newImageEnd;
    after.fileSize = kFileSize - choices.imageEnd + choices.newImageEnd;
    const int changed = xf::FixMpfEntries(tiff.data(), tiff.size(), before, after);
    size_t differing = 0;
    for (size_t i = 0; i < tiffSize; ++i) differing += tiff[i] != data[tiffOffset + i];
    Check(changed >= 0 && differing <= 4 * size_t(changed));
}

// The AFCP fix on the input as a file whose trailer moved: only offset
// fields inside the trailer change, four bytes each.
void FuzzAfcp(const uint8_t* data, size_t size, const Choices& choices) {
    Bytes file(data, data + size);
    const size_t newImageEnd = choices.imageEnd % (size + 1);
    const size_t oldImageEnd = newImageEnd + choices.mpfShift * 97;
    const int changed = xf::FixAfcpOffsets(file.data(), file.size(), oldImageEnd, newImageEnd);
    size_t differing = 0;
    for (size_t i = 0; i < size; ++i) {
        if (file[i] == data[i]) continue;
        Check(i >= newImageEnd);
        ++differing;
    }
    Check(changed >= 0 && differing <= 4 * size_t(changed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Choices choices = ReadChoices(data, size);
    std::vector<jpeg::Segment> segments;
    jpeg::WalkHeader(data, size, segments);
    jpeg::ExifBlock exif;
    if (jpeg::FindExif(data, size, segments, exif)) {
        const jpeg::Segment& s = segments[exif.segmentIndex];
        FuzzRebuild(data + s.start, s.dataStart + s.dataLength - s.start, exif.tiffOffset - s.start, choices);
    } else if (size > 10) {
        FuzzRebuild(data, size, 10, choices);  // any bytes as a segment
    }
    FuzzMpf(data, size, segments, choices);
    FuzzAfcp(data, size, choices);
    return 0;
}
