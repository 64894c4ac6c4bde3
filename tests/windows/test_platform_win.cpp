// The Windows services of the program: settings in the registry, the two
// named mutexes of a running window, the Recycle Bin.

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "instance_markers.h"
#include "settings.h"
#include "trash.h"

namespace {

// Gives std::wstring so expected text compares directly with the UTF-16 text the registry returns.
std::wstring Wide(const QString& text) { return text.toStdWString(); }

// What the registry holds under the program's key, read without Qt.
bool RegistryValue(const wchar_t* name, DWORD& type, std::wstring& text, DWORD& number) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Harnwick\\Quillon\\Test", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    // size goes in as the buffer size and comes back as the stored byte count.
    BYTE data[1024] = {};
    DWORD size = sizeof data;
    const bool found = ::RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    // A REG_SZ byte count includes the terminating null: a stored "ab" reports 6 bytes, giving 6/2
    // - 1 = 2 characters.
    if (type == REG_SZ) text.assign(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t) - 1);
    if (type == REG_DWORD) std::memcpy(&number, data, sizeof number);
    return found;
}

TEST(WindowsPlatform, SettingsLiveInTheRegistryUnderTheProgramsKey) {
    {
        // Its own scope, so the store is flushed and destroyed before the registry is read
        // directly below.
        SettingsStore store;
        store.WriteString("Test", "Text", QStringLiteral("Ärger 日本"));
        store.WriteInteger("Test", "Number", 123);
        ASSERT_TRUE(store.Flush());
    }
    DWORD type = 0, number = 0;
    std::wstring text;
    ASSERT_TRUE(RegistryValue(L"Text", type, text, number));
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(text, Wide(QStringLiteral("Ärger 日本")));
    ASSERT_TRUE(RegistryValue(L"Number", type, text, number));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(number, 123u);
    // A fresh store must read back the integer that the first one wrote.
    const SettingsStore again;
    EXPECT_EQ(again.ReadInteger("Test", "Number", 0), 123);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Harnwick\\Quillon\\Test");
}

TEST(WindowsPlatform, RunningWindowHoldsTheSessionAndTheMachineMutex) {
    const QString name = QStringLiteral("QuillonTest%1").arg(::GetCurrentProcessId());
    // Opening a named mutex succeeds only while some handle to it is open; the probe closes its
    // own handle at once so it never keeps the mutex alive.
    const auto exists = [](const QString& full) {
        HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(full.utf16()));
        if (mutex) ::CloseHandle(mutex);
        return mutex != nullptr;
    };
    InstanceMarkers markers;
    markers.Create(name);
    EXPECT_TRUE(markers.HoldsUserMarker());
    EXPECT_TRUE(markers.HoldsMachineMarker());
    EXPECT_TRUE(exists(QStringLiteral("Local\\") + name));
    EXPECT_TRUE(exists(QStringLiteral("Global\\") + name));
    InstanceMarkers second;  // a second instance starts like the first
    second.Create(name);
    // A second Create on the same name still holds the user marker, so starting does not depend on
    // being first.
    EXPECT_TRUE(second.HoldsUserMarker());
    second.Close();
    markers.Close();
    // Only after both instances close does no handle remain, so both names are gone.
    EXPECT_FALSE(exists(QStringLiteral("Local\\") + name));
    EXPECT_FALSE(exists(QStringLiteral("Global\\") + name));
}

TEST(WindowsPlatform, DeleteMovesToTheRecycleBin) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString photo = folder.filePath(QStringLiteral("Ärger.jpg"));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("photo");
    }
    QString error;
    ASSERT_TRUE(MoveToTrash(photo, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(photo));
    // A file that does not exist must fail and fill in the error text.
    EXPECT_FALSE(MoveToTrash(folder.filePath(QStringLiteral("missing.jpg")), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
