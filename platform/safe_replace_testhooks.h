#pragma once
// Internals of the safe-replace layer, shared by its .cpp files and its tests.

namespace quill::testhooks {

// Makes the next system call of `step` in this layer fail with `errnum`
// (one shot; errnum 0 disarms). Steps: "create", "write", "short write"
// (the call writes half of its bytes and the following write fails),
// "read", "reserve", "truncate", "chown", "xattr", "chmod", "times",
// "fsync", "close", "rename", "renameat2", "link".
// In the program nothing is ever armed; the check is one atomic load.
void FailAt(const char* step, int errnum);
void ClearFaults();

}  // namespace quill::testhooks

namespace quill::detail {

// The errno armed for `step` (disarming it), or 0.
int InjectedFault(const char* step);

// Renames without replacing; returns 0 or the errno.
int RenameNoReplaceErrno(const char* from, const char* to);

}  // namespace quill::detail
