#pragma once
// The command line as UTF-8, the encoding of the program's paths. The C
// runtime's argv on Windows is in the ANSI code page, which loses every
// character outside it (a photo named in Japanese on a German Windows).

namespace quill::win {

// The arguments from GetCommandLineW, as UTF-8; they live as long as the process.
char** Utf8Arguments(int& argc);

}  // namespace quill::win
