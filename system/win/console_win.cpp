#include "console_win.h"

#include <windows.h>

#include <cstdio>

#include "win_path.h"

namespace quill::win {

namespace {

// A handle that a parent gave: a redirection to a file or a pipe, or a console.
bool Given(DWORD stream) {
    const HANDLE handle = ::GetStdHandle(stream);
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void AttachParentConsole() {
    const bool out = Given(STD_OUTPUT_HANDLE), err = Given(STD_ERROR_HANDLE);
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* reopened = nullptr;
    if (!out) ::freopen_s(&reopened, "CONOUT$", "w", stdout);
    if (!err) ::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

void ShowStartError(const char* utf8Text) {
    ::MessageBoxW(nullptr, Widen(utf8Text).c_str(), L"Quillon", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quill::win
