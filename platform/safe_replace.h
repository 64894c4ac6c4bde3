#pragma once
// Every write of the program to a photo goes through here, so that a failed,
// refused or interrupted write leaves the old file byte-identical.

#include <cstdint>
#include <string>
#include <vector>

namespace quill {

using Bytes = std::vector<unsigned char>;

// Outcome of a file operation: success, or a message that names the step and
// the system's reason, ready to show to the person.
struct FileResult {
    bool ok = true;
    std::string error;

    explicit operator bool() const { return ok; }
    static FileResult Success() { return {}; }
    static FileResult Failure(std::string message) { return {false, std::move(message)}; }
    // "<step> <path>: <strerror(errnum)>"
    static FileResult FromErrno(const std::string& step, const std::string& path, int errnum);
};

// Reads a whole regular file (no FIFOs or devices), refusing files above maxBytes.
FileResult ReadWholeFile(const std::string& path, Bytes& out, uint64_t maxBytes = uint64_t(1) << 31);

// Replaces the content of `path` with `data`.
// - A symbolic link stays a link; its final target is replaced.
// - A file with one link: the data goes to a short, exclusively created
//   temporary file in the same folder, which gets the original's permission
//   bits, owner (where allowed) and extended attributes, is flushed to disk and
//   renamed over the original; the folder is flushed too.
// - A file with several hard links is rewritten in place so that every name
//   keeps seeing it (the data is complete in memory before the first byte is
//   written).
// On any failure the temporary file is removed and the original is untouched.
// Access and modification times are kept when keepTimes is set.
FileResult SafeReplaceFile(const std::string& path, const Bytes& data, bool keepTimes = false);

// One in-place change of a few bytes.
struct BytePatch {
    uint64_t offset = 0;
    Bytes expected;     // what must stand there now
    Bytes replacement;  // same length as expected
};

// Writes small patches in place (the EXIF orientation field), on one open
// descriptor, after checking that every patch still finds its expected bytes.
// Nothing is written when any check fails.
FileResult PatchFileInPlace(const std::string& path, const std::vector<BytePatch>& patches);

// Creates `target` as a complete copy of `source` without ever replacing an
// existing file: the copy is written to a temporary file, flushed, and linked
// to its name only if that name is free.
FileResult CopyFileNoReplace(const std::string& source, const std::string& target);

// The temporary files of SafeReplaceFile start with this prefix.
extern const char* const kTempPrefix;

}  // namespace quill
