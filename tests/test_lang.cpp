// Language files, message lookup and safe message formatting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Lang.h"
#include "test_support.h"

namespace {

using quilltest::TempDir;

// Section name that every parse case looks its key up in; each case's content decides whether that
// section exists and where it starts.
const QString kMessages = QStringLiteral("Messages");
// A key with exactly one %s placeholder, so a usable translation must also have exactly one %s and
// nothing else that formats.
const QString kFolderKey = QStringLiteral("Cannot open \"%s\". Invalid folder.");
const QString kTrashKey = QStringLiteral("Move %u photos to the trash?");

void WriteText(const std::string& path, const std::string& text) {
    quilltest::WriteBytes(path, quilltest::Bytes(text.begin(), text.end()));
}

// Collects the warnings issued while it lives.
class WarningCatcher {
public:
    // Saves the handler that was active so the destructor can put it back; while this object
    // lives, warnings go to Handle instead.
    WarningCatcher() { previous_ = qInstallMessageHandler(&Handle); }
    // The previous handler is restored before the list is cleared, so no warning lands after the
    // clear; because the list is static, clearing it lets the next catcher start from zero.
    ~WarningCatcher() {
        qInstallMessageHandler(previous_);
        QMutexLocker lock(&mutex_);
        warnings_.clear();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while other threads may
    // still be logging.
    QStringList warnings() const {
        QMutexLocker lock(&mutex_);
        return warnings_;
    }

private:
    // Static because qInstallMessageHandler accepts only a plain function pointer, which is also
    // why the mutex and list are static; messages other than warnings are dropped here and not
    // passed on.
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtWarningMsg) return;
        QMutexLocker lock(&mutex_);
        warnings_ << text;
    }
    static inline QMutex mutex_;
    static inline QStringList warnings_;
    QtMessageHandler previous_ = nullptr;
};

// ---------------------------------------------------------------------------
// The line reader

struct ParseCase {
    // Shown by SCOPED_TRACE so a failure names its row.
    const char* label;
    std::string content;
    QString key;
    std::optional<QString> expected;  // nullopt: no entry
};

TEST(LanguageFileReader, FollowsTheIniRules) {
    const ParseCase cases[] = {
        {"plain entry", "[Messages]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"section and key in other case, blanks around =", "[messages]\ncancel   =   Abbrechen\n", "Cancel",
         "Abbrechen"},
        {"blanks inside the brackets", "[  Messages\t]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"control characters at both ends stripped", "\t[Messages]\x01\n\x1f Cancel\t=\t Abbrechen \x02\n",
         "Cancel", "Abbrechen"},
        {"no-break space is text, not blank", "[Messages]\nCancel=\xC2\xA0x\xC2\xA0\n", "Cancel",
         QString::fromUtf8("\xC2\xA0x\xC2\xA0")},
        {"blanks inside a key kept", "[Messages]\nAdd Current Folder = Ordner hinzuf\xC3\xBCgen\n",
         "add current folder", QString::fromUtf8("Ordner hinzuf\xC3\xBCgen")},
        {"empty value is an entry", "[Messages]\nCancel=\n", "Cancel", QString("")},
        {"line without = is no entry", "[Messages]\nCancel\n", "Cancel", std::nullopt},
        {"value keeps further =", "[Messages]\nCancel = a = b=\n", "Cancel", "a = b="},
        {"first of two keys wins", "[Messages]\nCancel=first\nCANCEL=second\n", "Cancel", "first"},
        {"repeated section ignored up to the next header",
         "[Messages]\nTag=Etikett\n[Other]\n[ messages ]\nCancel=hidden\n[Messages]\nCancel=too\n", "Cancel",
         std::nullopt},
        {"first section still counts after a repeat", "[Messages]\nTag=Etikett\n[Messages]\nTag=hidden\n",
         "Tag", "Etikett"},
        {"lines before the first section ignored", "Cancel=early\n[Messages]\n", "Cancel", std::nullopt},
        {"other section not searched", "[Translations]\nCancel=Abbrechen\n", "Cancel", std::nullopt},
        {"comment line", "[Messages]\n  ;Cancel=comment\n", "Cancel", std::nullopt},
        {"byte-order mark skipped", "\xEF\xBB\xBF[Messages]\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
        {"byte-order mark only skipped at the start",
         "[Messages]\n\xEF\xBB\xBF"
         "Cancel=x\n",
         "Cancel", std::nullopt},
        {"CR line ends", "[Messages]\rTag=Etikett\rCancel=Abbrechen\r", "Tag", "Etikett"},
        {"CR line ends, last line", "[Messages]\rTag=Etikett\rCancel=Abbrechen", "Cancel", "Abbrechen"},
        {"CRLF line ends", "[Messages]\r\nTag=Etikett\r\nCancel=Abbrechen\r\n", "Tag", "Etikett"},
        {"non-ASCII letters compared without case", "[MESSAGES]\n\xC3\x84rger=Trouble\n",
         QString::fromUtf8("\xC3\xA4RGER"), "Trouble"},
        {"invalid UTF-8 replaced, line end kept", "[Messages]\nCancel=A\xE2\nTag=B\n", "Tag", "B"},
        {"invalid UTF-8 becomes a replacement character", "[Messages]\nCancel=A\xFF\n", "Cancel",
         QString("A") + QChar(QChar::ReplacementCharacter)},
        {"no quoting", "[Messages]\nCancel=\"Abbrechen\\n\"\n", "Cancel", "\"Abbrechen\\n\""},
        {"a lone bracket is no header", "[Messages]\n[\nCancel=Abbrechen\n", "Cancel", "Abbrechen"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reader = TLanguageFileReader::Parse(QByteArray::fromStdString(c.content));
        const QString* value = reader.find(kMessages, c.key);
        // Null and nullopt must agree; ASSERT ends the whole test at the first row that disagrees,
        // so the dereference below only runs on a found value.
        ASSERT_EQ(value != nullptr, c.expected.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.expected);
        }
    }
}

// Section names are matched without case and with the blanks inside the brackets trimmed, the same
// rules find uses.
TEST(LanguageFileReader, KnowsItsSections) {
    const auto reader = TLanguageFileReader::Parse("[Translations]\n[ Messages ]\nTag=x\n");
    EXPECT_TRUE(reader.hasSection("translations"));
    EXPECT_TRUE(reader.hasSection("MESSAGES"));
    EXPECT_FALSE(reader.hasSection("Other"));
    // An empty path yields a reader that has no sections rather than an error.
    EXPECT_FALSE(TLanguageFileReader::Read("").hasSection("Messages"));
}

// ---------------------------------------------------------------------------
// The language object

TEST(Language, StartsEmptyAndStoresSeparatorByTheRule) {
    TLanguage language;
    EXPECT_TRUE(language.LanguageFile().isEmpty());
    EXPECT_TRUE(language.Properties().isEmpty());
    EXPECT_TRUE(language.Separator().isEmpty());
    // None of the three callbacks is set on a fresh object.
    EXPECT_FALSE(language.OnBeforeTranslation || language.OnAfterTranslation || language.OnTranslate);

    // An empty or all-blank separator is stored as ","; anything else is kept exactly, surrounding
    // blanks included, and a no-break space (0xA0) counts as text here, not as blank.
    const struct {
        QString assigned, stored;
    } cases[] = {
        {"", ","}, {" \t\r\n", ","}, {";", ";"}, {" ; ", " ; "}, {QString(QChar(0xA0)), QString(QChar(0xA0))},
    };
    // One object serves every row, so each assignment replaces the previous row's separator.
    for (const auto& c : cases) {
        language.setSeparator(c.assigned);
        EXPECT_EQ(language.Separator(), c.stored) << c.assigned.toStdString();
    }
}

class LanguageFiles : public ::testing::Test {
protected:
    // A language file holding `content`, under a fresh name.
    QString File(const std::string& content, const std::string& name = "") {
        // Without a name, a counter gives "lang1.lng", "lang2.lng" and so on, so each call writes
        // a new file; a given name is used for the unreadable case.
        const std::string path = dir_.file(name.empty() ? "lang" + std::to_string(++count_) + ".lng" : name);
        WriteText(path, content);
        return QString::fromStdString(path);
    }
    // Only builds the path and creates nothing, for files that must be missing or are made by
    // other calls.
    std::string Path(const std::string& name) const { return dir_.file(name); }

    TempDir dir_;
    int count_ = 0;
};

// A missing file, or a file under a missing folder, quietly means English, with no warning, unlike
// the unusable files below.
TEST_F(LanguageFiles, EnglishWithoutAFile) {
    WarningCatcher catcher;
    TLanguage language;
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Cancel");
    language.setLanguageFile(QString::fromStdString(Path("missing.lng")));
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Cancel");
    language.setLanguageFile(QString::fromStdString(Path("missing/below.lng")));
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Cancel");
    EXPECT_TRUE(catcher.warnings().isEmpty()) << catcher.warnings().join("\n").toStdString();
}

// No content is cached: each lookup reads the current file, and an empty path returns to English.
TEST_F(LanguageFiles, EveryCallReadsTheFileAnew) {
    const QString german = File("[Messages]\nCancel=Abbrechen\n");
    const QString french = File("[Messages]\nCancel=Annuler\n");
    TLanguage language;
    language.setLanguageFile(german);
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Abbrechen");
    language.setLanguageFile(french);
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Annuler");
    // The file is rewritten without a new setLanguageFile call, yet the next lookup already sees
    // the new text.
    WriteText(french.toStdString(), "[Messages]\nCancel=Annulez\n");
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Annulez");
    language.setLanguageFile("");
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Cancel");
}

// Files that exist but are no readable language file: English, one warning.
TEST_F(LanguageFiles, UnusableFileGivesEnglishAndOneWarning) {
    const std::string translated = "[Messages]\nCancel=Abbrechen\n";
    // The header and entry take 28 bytes, so 1048549 ';' bytes bring the file to 1048577 bytes,
    // one above 1 MiB; the filler is a single comment line, so only the size makes the file
    // unusable.
    const std::string oversized = translated + std::string((1 << 20) + 1 - translated.size(), ';');

    const std::string folder = Path("folder.lng");
    // A folder that carries a language-file name.
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct Case {
        const char* label;
        QString path;
    };
    std::vector<Case> cases = {{"folder", QString::fromStdString(folder)},
                               {"one byte above 1 MiB", File(oversized)}};
#ifndef _WIN32  // Windows has no FIFOs, devices by path, permission bits or link loops to try
    const std::string fifo = Path("fifo.lng");
    // A FIFO with no writer, so reading it in the usual way would wait for data that never comes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const QString unreadable = File(translated, "unreadable.lng");
    ASSERT_EQ(chmod(unreadable.toStdString().c_str(), 0), 0);
    // A process running as root can read the file despite mode 0, and then that row is left out.
    const bool canReadAnyway = access(unreadable.toStdString().c_str(), R_OK) == 0;  // root
    const std::string loop = Path("loop.lng");
    // The link points to itself, so resolving it can never succeed.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    cases.push_back({"FIFO (must not block)", QString::fromStdString(fifo)});
    cases.push_back({"device", "/dev/null"});
    if (!canReadAnyway) cases.push_back({"no read permission", unreadable});
    cases.push_back({"symbolic link loop", QString::fromStdString(loop)});
#endif
    // Each row gets its own catcher and language object, so exactly one warning is expected, and
    // it must name the path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WarningCatcher catcher;
        TLanguage language;
        language.setLanguageFile(c.path);
        EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Cancel");
        const QStringList warnings = catcher.warnings();
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(c.path)) << warnings[0].toStdString();
    }
}

TEST_F(LanguageFiles, FileOfExactlyOneMiBIsRead) {
    const std::string translated = "[Messages]\nCancel=Abbrechen\n";
    TLanguage language;
    language.setLanguageFile(File(translated + std::string((1 << 20) - translated.size(), '\n')));
    EXPECT_EQ(language.TranslateUserMessage("Cancel"), "Abbrechen");
}

// ---------------------------------------------------------------------------
// Formatting

// FormatMessage with the arguments of a table row.
bool FormatWith(const QString& format, const std::vector<TMessageArg>& a, QString& out) {
    // FormatMessage takes a braced list whose length is fixed at compile time, so the vector's
    // size picks the call; three or more arguments pass only the first three.
    switch (a.size()) {
        case 0:
            return FormatMessage(format, {}, out);
        case 1:
            return FormatMessage(format, {a[0]}, out);
        case 2:
            return FormatMessage(format, {a[0], a[1]}, out);
        default:
            return FormatMessage(format, {a[0], a[1], a[2]}, out);
    }
}

// The pass does not rescan substituted text: "%s%s" with "%" and "s" gives "%s", not a third
// substitution, and a path full of % sequences comes out unchanged.
TEST(FormatMessage, FillsPlaceholdersInOnePass) {
    const struct {
        QString format;
        std::vector<TMessageArg> args;
        QString expected;
    } cases[] = {
        {"%s has detected %u images.", {"Quillon", 3u}, "Quillon has detected 3 images."},
        {"%d%% done", {-2}, "-2% done"},
        {"%%s stays", {}, "%s stays"},
        {"Image \"%s\"", {"/p/a%s%1%u%%.jpg"}, "Image \"/p/a%s%1%u%%.jpg\""},
        {"%s%s", {"%", "s"}, "%s"},
        {"no placeholders", {}, "no placeholders"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        QString out;
        EXPECT_TRUE(FormatWith(c.format, c.args, out)) << c.format.toStdString();
        EXPECT_EQ(out, c.expected);
    }
}

// Only %s, %u, %d and %% are accepted, with no width, flag, length or position; a lone trailing %,
// a wrong argument count or an argument of the wrong type makes the whole call fail.
TEST(FormatMessage, RefusesOtherDirectivesAndMismatchedArguments) {
    const struct {
        QString format;
        std::vector<TMessageArg> args;
    } cases[] = {
        {"%n", {}},
        {"%x", {5}},
        {"%p", {"a"}},
        {"%1", {"a"}},
        {"%5s", {"a"}},
        {"%-s", {"a"}},
        {"%ls", {"a"}},
        {"%lu", {5u}},
        {"100%", {}},
        {"%s %", {"a"}},
        {"%S", {"a"}},
        {"%s", {}},
        {"%s", {"a", "b"}},
        {"text", {"a"}},
        {"%u", {"text"}},
        {"%s", {3u}},
        {"%s%n%s", {"a", "b"}},
    };
    for (const auto& c : cases) {
        // Presetting the output shows that a refused call leaves it as it was instead of writing
        // part of a result.
        QString out = "untouched";
        EXPECT_FALSE(FormatWith(c.format, c.args, out)) << c.format.toStdString();
        EXPECT_EQ(out, "untouched");
    }
}

// One letter per placeholder, in order, and nothing for %%; any directive that FormatMessage would
// refuse makes the signature "!".
TEST(PlaceholderSignature, ListsPlaceholdersOrRefuses) {
    const struct {
        QString text, signature;
    } cases[] = {
        {"", ""},    {"plain", ""}, {"%s has %u", "su"}, {"%u then %s", "us"}, {"%d%%", "d"},
        {"%%s", ""}, {"%n", "!"},   {"50%", "!"},        {"%s %1", "!"},       {"%.3s", "!"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlaceholderSignature(c.text), c.signature) << c.text.toStdString();
}

// A translation is used only when it keeps the key's placeholders.
TEST_F(LanguageFiles, MessageFallsBackToEnglishForBadTranslations) {
    // The argument looks like placeholders, but substitution inserts it literally.
    const QString fileName = "/photos/a%s%1%n.jpg";
    // The fallback result: the key itself, formatted with the same argument.
    const QString english = "Cannot open \"/photos/a%s%1%n.jpg\". Invalid folder.";
    const struct {
        QString key;
        std::string translation;
        std::vector<TMessageArg> args;
        QString expected;
    } cases[] = {
        {kFolderKey,
         "\"%s\" kann nicht ge\xC3\xB6"
         "ffnet werden.",
         {fileName},
         QString::fromUtf8("\"/photos/a%s%1%n.jpg\" kann nicht ge\xC3\xB6"
                           "ffnet werden.")},
        {kFolderKey, "%n%s%s%s", {fileName}, english},
        {kFolderKey, "%s %s", {fileName}, english},
        {kFolderKey, "ohne Platzhalter", {fileName}, english},
        {kFolderKey, "", {fileName}, english},
        {kFolderKey, "%s zu 100%", {fileName}, english},
        {kFolderKey, "%1", {fileName}, english},
        {kTrashKey, "%u Fotos in den Papierkorb?", {3u}, "3 Fotos in den Papierkorb?"},
        {kTrashKey, "%s Fotos in den Papierkorb?", {3u}, "Move 3 photos to the trash?"},
        {kTrashKey, "%d Fotos in den Papierkorb?", {3u}, "Move 3 photos to the trash?"},
        {"Cancel", "", {}, ""},
        {"Cancel", "100%% sicher", {}, "100% sicher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translation);
        TLanguage language;
        // The key goes into the file as it stands, percent signs and quotes included, because the
        // reader does no quoting.
        language.setLanguageFile(File("[Messages]\n" + c.key.toStdString() + "=" + c.translation + "\n"));
        // Message takes an initializer list; rows have at most one argument.
        const QString result =
            c.args.empty() ? language.Message(c.key) : language.Message(c.key, {c.args[0]});
        // A translation is used only when its signature equals the key's: %d instead of %u, a
        // second %s or a lone % each fall back to English, while an empty translation of "Cancel"
        // is kept because both signatures are empty.
        EXPECT_EQ(result, c.expected);
    }
}

TEST(Message, ArgumentsThatDoNotFitTheKeyGiveTheKey) {
    WarningCatcher catcher;
    TLanguage language;
    // The argument does not fit the key's own placeholders, so the key is returned unformatted.
    EXPECT_EQ(language.Message(kTrashKey, {"three"}), kTrashKey);
    EXPECT_EQ(language.Message("50%"), "50%");
    EXPECT_EQ(catcher.warnings().size(), 2);
}

// ---------------------------------------------------------------------------
// Threads

TEST_F(LanguageFiles, ConcurrentLookupsWhileTheFileChanges) {
    // Only this file translates the trash key, so the French file and the empty path both give the
    // English sentence.
    const QString german = File("[Messages]\nCancel=Abbrechen\nMove %u photos to the trash?=%u Fotos?\n");
    const QString french = File("[Messages]\nCancel=Annuler\n");
    TLanguage language;
    // Counts workers still looping; the main thread keeps switching files until it reaches zero.
    std::atomic<int> running{4};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const QString text = language.TranslateUserMessage("Cancel");
                // Any of the three states of the file is an acceptable answer, but a mix or a torn
                // string is not.
                if (text != "Cancel" && text != "Abbrechen" && text != "Annuler") ++wrong;
                const QString trash = language.Message(kTrashKey, {7u});
                if (trash != "7 Fotos?" && trash != "Move 7 photos to the trash?") ++wrong;
            }
            --running;
        });
    const QString paths[] = {german, french, QString()};
    // Cycles German, French and no file for as long as a worker runs, so switches overlap the
    // lookups.
    for (int i = 0; running > 0; ++i) language.setLanguageFile(paths[i % 3]);
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// The shipped English file (its message keys are checked against the
// program's sources in test_language_files.cpp)

TEST(EnglishLanguageFile, HoldsEveryComponentPath) {
    const QString path = QString::fromStdString(quilltest::SourceDir() + "/lang/english.lng");
    WarningCatcher catcher;
    const auto reader = TLanguageFileReader::Read(path);
    // Both sections must exist before any key is checked.
    ASSERT_TRUE(reader.hasSection("Translations") && reader.hasSection("Messages")) << path.toStdString();

    // Keys are form, component and property joined by dots; rows with an empty value still require
    // the entry to be present.
    const std::pair<const char*, const char*> translations[] = {
        {"FormQuill.ActionOpen.Caption", "View Image"},
        {"FormQuill.ActionOpen.Hint", "Hotkey"},
        {"FormQuill.ActionRotateLeft.Caption", "Rotate Left"},
        {"FormQuill.ActionRotateLeft.Hint", "Hotkey"},
        {"FormQuill.ActionRotateRight.Caption", "Rotate Right"},
        {"FormQuill.ActionRotateRight.Hint", "Hotkey"},
        {"FormQuill.ActionRotate180.Caption", "Rotate 180"},
        {"FormQuill.ActionRotate180.Hint", "Hotkey"},
        {"FormQuill.ActionDisplayExif.Caption", "Show EXIF"},
        {"FormQuill.ActionDisplayExif.Hint", "Show EXIF data"},
        {"FormQuill.tbFavorites.Caption", "Favorites"},
        {"FormQuill.tbFavorites.Hint", ""},
        {"FormQuill.tbAuto.Caption", "Automatic"},
        {"FormQuill.tbAuto.Hint", ""},
        {"FormQuill.tbOptions.Caption", "Options"},
        {"FormQuill.tbOptions.Hint", ""},
        {"FormQuill.ActionDelete.Caption", "Delete"},
        {"FormQuill.ActionDelete.Hint", "Delete image"},
        {"FormQuill.btnBrowse.Caption", "Browse..."},
        {"FormQuill.cbSubFolders.Caption", "Include subfolders"},
        {"FormQuill.pmiRefresh.Caption", "Refresh"},
        {"FormQuill.pmiThumbsInRow.Caption", "Thumbnails per Row..."},
        {"FormQuill.pmiEnlargeSmall.Caption", "Enlarge Small Images"},
        {"FormQuill.pmiHiQuality.Caption", "High Thumbnail Quality (slower)"},
        {"FormQuill.pmiLowQuality.Caption", "Low Thumbnail Quality (faster)"},
        {"FormQuill.pmiKeepTimestamp.Caption", "Keep File Timestamp"},
        {"FormQuill.pmiAbout.Caption", "About"},
        {"FormQuill.pmiWebsite.Caption", "Web-Site"},
        {"FormQuill.pmiDeleteConfirm.Caption", "Show delete confirmation dialog"},
        {"FormQuill.ActionFlipVer.Caption", "Flip Vertical"},
        {"FormQuill.ActionFlipHor.Caption", "Flip Horizontal"},
        {"FormQuill.btnRecent.Hint", "Recent folder"},
        {"FormQuill.pmiDisplayCrop.Caption", "Show crop warning"},
        {"FormQuill.pmiBackColor.Caption", "&Background Color..."},
        {"FormQuill.pmiForeColor.Caption", "&Text Color..."},
        {"FormQuill.pmiRebuildWhenResized.Caption", "Rebuild thumbnails when window resized"},
        {"FormQuill.pmiMakeBackup.Caption", "Preserve copy of original images"},
        {"FormQuill.ActionShowTree.Caption", "Show explorer tree"},
        {"FormQuill.ActionRename.Caption", "&Rename..."},
        {"FormQuill.pmiConfirmAutoRotation.Caption", "Show automatic rotation confirmation"},
        {"ThumbForm.Caption", "Thumbnails in Row"},
        {"ThumbForm.btnOk.Caption", "&OK"},
        {"ThumbForm.btnCancel.Caption", "&Cancel"},
        {"FormExif.Caption", "EXIF Properties"},
        {"FormExif.btnOk.Caption", "&OK"},
        {"FormExif.btnFixExif.Caption", "&Reset EXIF Orientation to Normal"},
    };
    for (const auto& [key, english] : translations) {
        const QString* value = reader.find("Translations", key);
        // A missing key stops the test here, so the dereference below is never reached with null.
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(*value, english) << key;
    }

    // Reading the shipped file must not raise a single warning.
    EXPECT_TRUE(catcher.warnings().isEmpty());
}

}  // namespace
