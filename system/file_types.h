#pragma once
// What the file services share: file contents as bytes, the outcome of an
// operation with a message for the person, and file times.

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace quill {

using Bytes = std::vector<unsigned char>;

// Outcome of a file operation: success, or a message that names the step and
// the system's reason, ready to show to the person.
struct FileResult {
    bool ok = true;
    std::string error;
    int errnum = 0;  // the system's error number behind a failure; 0 when there is none

    explicit operator bool() const { return ok; }
    static FileResult Success() { return {}; }
    static FileResult Failure(std::string message) { return {false, std::move(message), 0}; }
    // "<step> <path>: <strerror(errnum)>"
    static FileResult FromErrno(const std::string& step, const std::string& path, int errnum);
};

// The system's text for an error number (strerror, thread-safe).
std::string ErrorText(int errnum);

// Access and modification times to the nanosecond. Linux cannot set a
// creation time, so none is kept there; Windows keeps it (zero: none known).
struct FileTimes {
    timespec access{};
    timespec modification{};
#ifdef _WIN32
    timespec creation{};
#endif
};

}  // namespace quill
