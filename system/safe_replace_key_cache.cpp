// The person's key, read once per process (safe_replace_key.h); each system
// finds, checks and makes it in its own way (ReadUserKeyAt).

#include <map>
#include <mutex>

#include "safe_replace_key.h"

namespace quill::detail {

UserKey LoadUserKey(bool create) {
    static std::mutex lock;
    static std::map<std::string, std::array<unsigned char, 32>> known;
    const std::string path = UserKeyPath();
    if (path.empty()) {
        UserKey none;
        none.problem = "no home folder to keep the key in";
        return none;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (const auto found = known.find(path); found != known.end()) {
        UserKey key;
        key.bytes = found->second;
        key.ok = true;
        return key;
    }
    UserKey key = ReadUserKeyAt(path, create);
    if (key.ok) known[path] = key.bytes;
    return key;
}

}  // namespace quill::detail
