// Reading whole files and their first bytes, the same on every system; what
// a file is and who may have written it are the platform's (file_read.cpp,
// win/file_read_win.cpp).
#include <cerrno>

#include "file_read.h"

namespace quill {

FileResult ReadOwnFile(const std::string& path, uint64_t maxBytes, OwnFile& file, FileOwnership& ownership) {
    file = OwnFile{};
    ReadableFile readable;
    FileResult opened = readable.Open(path, false);
    if (!opened) {
        ownership = opened.errnum == ELOOP ? FileOwnership::Link
                    : opened.errnum == 0   ? FileOwnership::NotRegular
                                           : FileOwnership::Own;
        return opened;
    }
    ownership = OwnershipOf(readable);
    if (ownership != FileOwnership::Own)
        return FileResult::Failure("read " + path + ": not the user's own file");
    if (FileResult read = readable.ReadAll(file.content, maxBytes); !read) return read;
    file.times = readable.times();
    file.identity = readable.identity();
    return FileResult::Success();
}

FileResult ReadFilePrefix(const std::string& path, size_t count, Bytes& out) {
    out.clear();
    ReadableFile file;
    if (FileResult opened = file.Open(path); !opened) return opened;
    return file.ReadPrefix(count, out);
}

FileResult ReadWholeFile(const std::string& path, Bytes& out, uint64_t maxBytes) {
    out.clear();
    ReadableFile file;
    FileResult result = file.Open(path);
    if (result) result = file.ReadAll(out, maxBytes);
    if (!result) out.clear();
    return result;
}

}  // namespace quill
