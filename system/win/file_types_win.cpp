#include <cstring>

#include "file_types.h"

namespace quill {

std::string ErrorText(int errnum) {
    char buffer[256] = {};
    if (strerror_s(buffer, sizeof buffer, errnum) != 0) return "Unknown error";
    return buffer;
}

FileResult FileResult::FromErrno(const std::string& step, const std::string& path, int errnum) {
    return {false, step + " " + path + ": " + ErrorText(errnum), errnum};
}

}  // namespace quill
