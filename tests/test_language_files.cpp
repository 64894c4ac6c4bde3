// The language files shipped in "lang": every file knows every key of
// english.lng and no other, and keeps each message's placeholders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <string>
#include <vector>

#include "Lang.h"
#include "test_support.h"

namespace {

const QString kTranslations = QStringLiteral("Translations");
const QString kMessages = QStringLiteral("Messages");

QString LanguageFolder() { return QString::fromStdString(qt::SourceDir()) + "/lang"; }

std::vector<std::string> LanguageFiles() {
    std::vector<std::string> names;
    for (const QString& name : QDir(LanguageFolder()).entryList({"*.lng"}, QDir::Files, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

struct Entry {
    QString section, key, value;
};

// The entries of a language file in file order, as written (the program's
// reader folds keys and keeps only the first of equal ones, so it cannot
// show what a file really holds).
struct LanguageFile {
    std::vector<Entry> entries;
    bool validUtf8 = true;

    static LanguageFile Load(const QString& path) {
        LanguageFile file;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) return file;
        const QString text = QString::fromUtf8(in.readAll());
        file.validUtf8 = !text.contains(QChar::ReplacementCharacter);
        QString section;
        for (QString line : text.split(QRegularExpression("\r\n|\r|\n"))) {
            line = line.trimmed();
            if (line.startsWith(QChar(0xFEFF))) line = line.mid(1).trimmed();
            if (line.isEmpty() || line.startsWith(';')) continue;
            if (line.startsWith('[') && line.endsWith(']')) {
                section = line.mid(1, line.size() - 2).trimmed();
                continue;
            }
            const qsizetype eq = line.indexOf('=');
            if (eq < 0 || section.isEmpty()) continue;
            file.entries.push_back({section, line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
        }
        return file;
    }
};

std::string Describe(const Entry& e) { return "[" + e.section.toStdString() + "] " + e.key.toStdString(); }

// One shipped file beside english.lng, the reference.
struct Shipped {
    std::string name;
    LanguageFile file;
    TLanguageFileReader reader;
};

// Read anew by every test, so that a file added to "lang" is checked without
// rebuilding the tests.
class LanguageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        english = LanguageFile::Load(LanguageFolder() + "/english.lng");
        englishReader = TLanguageFileReader::Read(LanguageFolder() + "/english.lng");
        ASSERT_FALSE(english.entries.empty());
        for (const std::string& name : LanguageFiles()) {
            const QString path = LanguageFolder() + "/" + QString::fromStdString(name);
            files.push_back({name, LanguageFile::Load(path), TLanguageFileReader::Read(path)});
        }
    }
    LanguageFile english;
    TLanguageFileReader englishReader;
    std::vector<Shipped> files;
};

TEST_F(LanguageFilesTest, HoldEveryKeyOfEnglishAndNoOther) {
    for (const Shipped& shipped : files) {
        SCOPED_TRACE(shipped.name);
        std::string missing, unknown;
        for (const Entry& e : english.entries)
            if (!shipped.reader.find(e.section, e.key)) missing += "\n  " + Describe(e);
        for (const Entry& e : shipped.file.entries)
            if (!englishReader.find(e.section, e.key)) unknown += "\n  " + Describe(e);
        EXPECT_TRUE(missing.empty()) << "missing:" << missing;
        EXPECT_TRUE(unknown.empty()) << "not in english.lng (misspelt?):" << unknown;
    }
}

// A message's translation is formatted with the arguments of its key; a
// property text has those of its English text.
TEST_F(LanguageFilesTest, KeepThePlaceholdersOfEveryKey) {
    for (const Shipped& shipped : files) {
        SCOPED_TRACE(shipped.name);
        for (const Entry& e : shipped.file.entries) {
            QString expected;
            if (e.section.compare(kMessages, Qt::CaseInsensitive) == 0) {
                expected = PlaceholderSignature(e.key);
            } else {
                const QString* englishText = englishReader.find(e.section, e.key);
                if (!englishText) continue;  // reported above
                expected = PlaceholderSignature(*englishText);
            }
            EXPECT_NE(expected.toStdString(), "!") << Describe(e);
            EXPECT_EQ(PlaceholderSignature(e.value).toStdString(), expected.toStdString())
                << Describe(e) << " = " << e.value.toStdString();
        }
    }
}

// Only the first of two equal keys counts, so a second one is a mistake that
// would go unnoticed; text that is not UTF-8 would show as garbage.
TEST_F(LanguageFilesTest, AreUtf8WithoutRepeatedKeys) {
    for (const Shipped& shipped : files) {
        SCOPED_TRACE(shipped.name);
        EXPECT_TRUE(shipped.file.validUtf8);
        std::vector<QString> seen;
        for (const Entry& e : shipped.file.entries) {
            const QString folded = (e.section + "\n" + e.key).toCaseFolded();
            EXPECT_EQ(std::count(seen.begin(), seen.end(), folded), 0) << "repeated " << Describe(e);
            seen.push_back(folded);
        }
        EXPECT_TRUE(shipped.reader.hasSection(kTranslations));
        EXPECT_TRUE(shipped.reader.hasSection(kMessages));
    }
}

TEST(LanguageFiles, EnglishAndGermanAreShipped) {
    const std::vector<std::string> files = LanguageFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), "english.lng"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "deutsch.lng"), files.end());
}

}  // namespace
