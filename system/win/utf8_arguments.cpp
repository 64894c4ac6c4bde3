#include "utf8_arguments.h"

#include <string>
#include <vector>

#include "win_path.h"
// (after windows.h, which win_path.h brings and it needs)
#include <shellapi.h>

namespace quill::win {

char** Utf8Arguments(int& argc) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return nullptr;
    texts.clear();
    for (int i = 0; i < count; ++i) texts.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = count;
    return pointers.data();
}

}  // namespace quill::win
