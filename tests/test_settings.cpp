// The settings store read and written through the program's keys: what a
// stored text reads as for each kind of key, and the form that is written.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "settings_schema.h"

namespace {

namespace settings = quill::settings;

// The settings as stored: a file here, the registry on Windows.
#ifdef _WIN32
constexpr QSettings::Format kStoredFormat = QSettings::NativeFormat;
void ForgetSettings() { QSettings(SettingsStore::FilePath(), kStoredFormat).clear(); }
#else
constexpr QSettings::Format kStoredFormat = QSettings::IniFormat;
void ForgetSettings() { QFile::remove(SettingsStore::FilePath()); }
#endif

QString RawValue(const QString& key) {
    return QSettings(SettingsStore::FilePath(), kStoredFormat).value(key).toString();
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { ForgetSettings(); }
    void TearDown() override { ForgetSettings(); }

    // Stores `text` under every key used below; nullptr leaves them absent.
    static void StoreRaw(const char* text) {
        ForgetSettings();
        if (!text) return;
        SettingsStore store;
        for (const char* name : {"KeepTimestamp", "ThumbsInRow", "WinTop", "LastFolder"})
            store.WriteString("Main", name, QString::fromUtf8(text));
        ASSERT_TRUE(store.Flush());
    }
};

TEST_F(SettingsFile, StoredTextReadsAsItsKeyExpects) {
    struct Case {
        const char* stored;  // nullptr: absent
        bool keepTimestamp;  // default true
        int thumbsInRow;     // default 5, 1..20, 3 outside
        int winTop;          // default given: 77
    };
    const Case cases[] = {
        {nullptr, true, 5, 77}, {"0", false, 3, 0},  {"1", true, 1, 1},   {"2", true, 2, 2},
        {" 20 ", true, 20, 20}, {"21", true, 3, 21}, {"-1", true, 3, -1}, {"x", true, 5, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        StoreRaw(c.stored);
        const SettingsStore store;
        EXPECT_EQ(store.Read(settings::kKeepTimestamp), c.keepTimestamp);
        EXPECT_EQ(store.Read(settings::kThumbsInRow), c.thumbsInRow);
        EXPECT_EQ(store.Read(settings::kWinTop, 77), c.winTop);
        EXPECT_EQ(store.Exists(settings::kLastFolder), c.stored != nullptr);
        EXPECT_EQ(store.Read(settings::kLastFolder), c.stored ? QString::fromUtf8(c.stored) : QString());
    }
}

TEST_F(SettingsFile, KeysWriteBooleansAsDigitsUnderTheirGroups) {
    SettingsStore store;
    store.Write(settings::kKeepTimestamp, false);
    store.Write(settings::kAutoRotateConfirmed, true);
    store.Write(settings::kThumbsInRow, 8);
    store.Write(settings::kBackColor, 0x1E140A);
    store.Write(settings::kFavourites[9], QStringLiteral("/photos"));
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(RawValue("Main/KeepTimestamp"), "0");
    EXPECT_EQ(RawValue("Confirmations/QuillonAutoRotateConfirmation"), "1");
    EXPECT_EQ(RawValue("Main/ThumbsInRow"), "8");
    EXPECT_EQ(RawValue("Main/BackColor"), QString::number(0x1E140A));
    EXPECT_EQ(RawValue("Main/MRU9"), "/photos");
}

// Patterns hold commas, blanks and quotes; one item, none and an absent key
// read back as they were written.
TEST_F(SettingsFile, StringListsKeepTheirItems) {
    const QStringList lists[] = {{"@eaDir", "*, copy.jpg", " lead", "\"quoted\"", "a\\b"}, {"one"}, {}};
    for (const QStringList& list : lists) {
        SCOPED_TRACE(list.join('|').toStdString());
        {
            SettingsStore store;
            store.Write(settings::kExcludePatterns, list);
            ASSERT_TRUE(store.Flush());
        }
        EXPECT_EQ(SettingsStore().Read(settings::kExcludePatterns), list);
    }
    ForgetSettings();
    EXPECT_EQ(SettingsStore().Read(settings::kExcludePatterns), QStringList());
}

}  // namespace
