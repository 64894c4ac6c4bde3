#include "file_types.h"

#include <cstring>

namespace quill {

namespace {

// Covers both the GNU and the POSIX flavour of strerror_r.
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* PickErrorText(const char* result, const char*) { return result; }

}  // namespace

std::string ErrorText(int errnum) {
    char buffer[256] = {};
    return PickErrorText(strerror_r(errnum, buffer, sizeof buffer), buffer);
}

FileResult FileResult::FromErrno(const std::string& step, const std::string& path, int errnum) {
    return {false, step + " " + path + ": " + ErrorText(errnum), errnum};
}

}  // namespace quill
