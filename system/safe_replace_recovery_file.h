#pragma once
// The recovery file of an in-place rewrite: a header, then a complete copy
// of the original photo. Internal to the safe-replace layer, which writes it
// (safe_replace.cpp) and acts on it after a crash (safe_replace_recovery.cpp).

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "file_types.h"
#include "safe_replace_sha256.h"

namespace quill::detail {

using Digest = Sha256::Digest;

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
};

// The header; its last 32 bytes are the SHA-256 of everything before them.
Bytes EncodeHeader(const RecoveryHeader& h);

enum class FileKind { Temporary, Recovery, Damaged };

// Reads the header of one of our files. No magic: a temporary file (or a
// recovery file that was never finished). Damaged: `reason` says why.
FileKind ReadRecoveryHeader(int fd, RecoveryHeader& h, std::string& reason);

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

// Gives the photo its original content back (from the copy, unless it has
// it already) and its times, and flushes it. Returns "" or why not.
std::string PutOriginalBack(int photo, int copy, const RecoveryHeader& h, const PhotoState& now);

}  // namespace quill::detail
