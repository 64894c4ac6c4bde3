#pragma once
// A UTF-8 path as the UTF-16 that the wide functions of Windows and of the
// libraries built for it (exiv2's std::wstring paths) take; without windows.h.

#include <string>

namespace quill::win {

std::wstring Utf16(const std::string& utf8);

}  // namespace quill::win
