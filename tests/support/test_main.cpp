// Runs the tests with HOME and the XDG folders in a temporary folder, and on
// Windows with a registry key of their own as the current user's, so no test
// ever touches the real home folder or the person's settings.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

std::string MakeTestRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilltest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

void PointHomeAt(const std::string& root) {
    for (const char* sub : {"home", "home/.config", "home/.local/share", "home/.cache", "runtime"})
        std::filesystem::create_directories(root + "/" + sub);
    std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("QUILL_TEST_ROOT", root.c_str(), 1);
}

#ifdef _WIN32
// The settings live in the current user's registry hive: the tests get a key
// of their own in its place, removed when they end.
class TestHive {
public:
    TestHive() : name_(Wide(quilltest::TestHiveName())) {
        HKEY hive = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hive,
                              nullptr) != ERROR_SUCCESS ||
            ::RegOverridePredefKey(HKEY_CURRENT_USER, hive) != ERROR_SUCCESS)
            std::abort();
        ::RegCloseKey(hive);
    }
    ~TestHive() {
        ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QuillonTests");  // fails while others run
    }

private:
    static std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
    std::wstring name_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string root = MakeTestRoot();
    PointHomeAt(root);
#ifdef _WIN32
    const TestHive hive;
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
