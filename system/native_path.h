#pragma once
// File names on Linux are bytes, not text. The program carries paths in
// QStrings, so bytes that are not valid UTF-8 travel as the lone surrogates
// U+DC80..U+DCFF, one per byte: every path converts back to exactly the bytes
// it came from. Qt's own file classes do not know this mapping; paths of
// photos reach the file system only through NativePath().

#include <QString>
#include <string>
#include <string_view>

namespace quill {

QString PathFromNative(std::string_view bytes);
std::string NativePath(const QString& path);

// The path as text to show: each byte that is not UTF-8 shows as U+FFFD.
QString DisplayPath(const QString& path);

// The name after the last "/" (the whole path when there is none).
QString FileNameOfPath(const QString& path);

}  // namespace quill
