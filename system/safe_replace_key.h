#pragma once
// The person's own secret, which proves that a hidden file of the
// safe-replace layer was made by their own runs: 32 random bytes in
// $XDG_STATE_HOME/quillon/recovery.key (by default ~/.local/state), made on
// first use. Internal to the layer.
//
// Trusted only as the effective user's own: the folder "quillon" must be
// theirs and writable by nobody else, the key a regular file of theirs (no
// link) that nobody else may read or write, with one name. Every check is
// made on the open descriptors. A key that fails any of them is not used,
// and never replaced: files it would prove are then left alone.

#include <array>
#include <string>

namespace quill::detail {

struct UserKey {
    std::array<unsigned char, 32> bytes{};
    bool ok = false;
    std::string problem;  // when not ok: why there is none (English, with the path)
};

// The key of the effective user; `create` makes it when there is none yet
// (exclusively: two runs making it at once agree on one). A key read once is
// kept for the process, under its path. Safe from any thread.
UserKey LoadUserKey(bool create);

// Where the key is looked for.
std::string UserKeyPath();

// For LoadUserKey(), from each system: the key at `path`, checked, made
// first where there is none and `create` says so.
UserKey ReadUserKeyAt(const std::string& path, bool create);

}  // namespace quill::detail
