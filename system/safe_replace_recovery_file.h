#pragma once
// The recovery file of an in-place rewrite: a header, then a complete copy
// of the original photo. Internal to the safe-replace layer, which writes it
// (safe_replace.cpp) and acts on it after a crash (safe_replace_recovery.cpp).
//
// The header ends with two digests: the SHA-256 of the header before it
// (a damaged header shows as damaged), and the proof, an HMAC-SHA-256 with
// the person's key over the copy and then the whole header before the
// proof: only this person's runs can make a file that their key proves.
// Files of the first version have no proof; they are read, never acted on.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "file_types.h"
#include "safe_replace_key.h"
#include "safe_replace_sha256.h"

namespace quill::detail {

// The first bytes of a recovery file. Written last: a file without them is
// a temporary file, or a copy that was never finished (its photo untouched).
constexpr unsigned char kRecoveryMagic[8] = {'Q', 'U', 'I', 'L', 'L', 'R', 'E', 'C'};

struct RecoveryHeader {
    uint64_t device = 0, inode = 0;
    bool hasBirth = false;
    timespec birth{};
    uint64_t originalSize = 0, newSize = 0;
    Digest originalSum{}, newSum{};
    FileTimes originalTimes;
    bool hasNewTimes = false;
    FileTimes newTimes;
    std::string name;   // the photo's name in its folder
    uint32_t size = 0;  // of the encoded header: the copy starts there
    // As read: the header's bytes before the proof, and the proof.
    Bytes proven;
    Digest proof{};
};

// The header, its proof left zero (see Proof below).
Bytes EncodeHeader(const RecoveryHeader& h);

// Makes the proof of a recovery file: the copy goes through Update, then
// Finish takes the encoded header and writes the proof into its last bytes.
class ProofMaker {
public:
    explicit ProofMaker(const UserKey& key);
    void Update(const unsigned char* data, size_t size) { mac_.Update(data, size); }
    void Finish(Bytes& header);

private:
    HmacSha256 mac_;
};

enum class FileKind {
    NoHeader,  // no magic: a temporary file, a copy never finished, or nobody's of ours
    Recovery,  // a header of this version, to be proven
    Earlier,   // a header of the first version, which carries no proof
    Damaged,   // the magic, but a header that does not read
};

// Reads the header of a file named like ours. For Damaged, `reason` says why.
FileKind ReadRecoveryHeader(int fd, RecoveryHeader& h, std::string& reason);

enum class CopyVerdict {
    Good,      // the copy has the size and checksum of the header, and the key proves the file
    Damaged,   // the copy differs from what the header says
    Unproven,  // whole, but the key does not prove it (another key made it, or someone by hand)
};

// Reads the copy behind the header, checking it against the header and,
// with `key`, the proof. `content` (may be nullptr) gets the copy. 0 or an errno.
int ReadCopy(int fd, const RecoveryHeader& h, const UserKey* key, Bytes* content, CopyVerdict& verdict);

// The file's birth time, where the file system keeps one.
bool BirthOf(int fd, timespec& birth);

// Device, inode and, where the file system keeps one, birth time: an inode
// number used again for another file does not pass.
bool IsThePhoto(int fd, const RecoveryHeader& h);

// What a photo holds now, to hold against what a recovery file knows.
struct PhotoState {
    struct stat st {};
    uint64_t size = 0;
    Digest sum{};
    bool Holds(uint64_t expectedSize, const Digest& expectedSum) const {
        return size == expectedSize && sum == expectedSum;
    }
};

// 0 or an errno.
int Examine(int photo, PhotoState& state);

bool SameModificationTime(const struct stat& st, const FileTimes& times);

// Gives the photo its original content back (unless it has it already) and
// its times, through the layer's in-place write, flushed. Returns "" or why not.
std::string PutOriginalBack(int photo, const Bytes& original, const RecoveryHeader& h, const PhotoState& now);

}  // namespace quill::detail
