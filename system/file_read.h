#pragma once
// Reading files, the one way the program does it. Only regular files are
// read: a FIFO, a device or a folder is never opened (a FIFO would block the
// reader, a device may act on being opened), and a path that holds one fails
// with "not a regular file". Interrupted and short reads are dealt with here,
// and every read is one of the "read" calls the tests can make fail
// (safe_replace_testhooks.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_types.h"

namespace quill {

// A regular file open for reading; links are followed.
class ReadableFile {
public:
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // Opens without blocking, close-on-exec, and never as a controlling
    // terminal. A failure's errnum is the system's (ENOENT for a missing
    // file), 0 for a path that holds no regular file.
    FileResult Open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // Which file it is: its device and inode.
    std::pair<uint64_t, uint64_t> identity() const { return identity_; }

    // Extends `bytes`, which holds the file's first bytes (or none), to its
    // first `count` bytes: fewer where the file is shorter, or was when it
    // was opened. Only the bytes not held yet are read; on failure `bytes`
    // is as it was.
    FileResult ReadPrefix(size_t count, Bytes& bytes) const;
    // Extends `bytes` the same way to the whole file, up to its end even
    // where it grew since it was opened. Refused for a file (or one grown to
    // be) larger than maxBytes.
    FileResult ReadAll(Bytes& bytes, uint64_t maxBytes) const;

private:
    FileResult TooLarge(uint64_t maxBytes) const;

    int fd_ = -1;
    uint64_t size_ = 0;
    std::pair<uint64_t, uint64_t> identity_;
    std::string path_;
};

// The first `count` bytes of a regular file (all of a shorter one).
FileResult ReadFilePrefix(const std::string& path, size_t count, Bytes& out);

// A whole regular file, refusing one larger than maxBytes; `out` is empty
// after a failure.
FileResult ReadWholeFile(const std::string& path, Bytes& out, uint64_t maxBytes = uint64_t(1) << 31);

}  // namespace quill
