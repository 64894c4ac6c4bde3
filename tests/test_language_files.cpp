// The language files shipped in "lang": every file knows every key of
// english.lng and no other, and keeps each message's placeholders; every
// message key the program's sources pass to the translation functions is in
// every file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Lang.h"
#include "test_support.h"

namespace {

const QString kTranslations = QStringLiteral("Translations");
const QString kMessages = QStringLiteral("Messages");

QString LanguageFolder() { return QString::fromStdString(quilltest::SourceDir()) + "/lang"; }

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

// The usage error's text names the program as "quill.exe", which the
// program replaces by its name on the platform it runs on: every language
// has to keep that name for the replacement to find it.
TEST_F(LanguageFilesTest, TheUsageErrorNamesTheProgramAsTheProgramReplacesIt) {
    const QString key = "Invalid command line parameters (should be quill.exe -[r|l|u|v|h] [-s] filename)";
    for (const Shipped& shipped : files) {
        const QString* text = shipped.reader.find(kMessages, key);
        ASSERT_NE(text, nullptr) << shipped.name;
        EXPECT_EQ(text->count(QStringLiteral("quill.exe")), 1) << shipped.name << ": " << text->toStdString();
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

// ---- message keys in the program's sources ----------------------------------------

// The functions that take a message key as their first argument.
const char* const kTranslationFunctions[] = {"Message", "TranslateUserMessage"};

// Calls whose key is not a literal, and why that is fine.
struct AllowedCall {
    const char* file;
    const char* argument;
    const char* reason;
};
const AllowedCall kAllowedCalls[] = {
    {"core/Lang.cpp", "key", "Message looks up the key it was given"},
};

struct Token {
    enum Kind { Identifier, String, Punctuation, Other } kind;
    std::string text;  // a string literal's bytes, escapes decoded
    int line;
    size_t begin, end;  // in the source
};

void AppendUtf8(std::string& out, unsigned long c) {
    const char32_t unit = char32_t(c);
    out += QString::fromUcs4(&unit, 1).toStdString();
}

// The escape sequence at `at` (just after the backslash) added to `out`;
// returns the position after it.
size_t DecodeEscape(const std::string& s, size_t at, std::string& out) {
    const char c = at < s.size() ? s[at] : '\\';
    static const std::map<char, char> kSimple = {{'n', '\n'},  {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                                 {'b', '\b'},  {'f', '\f'}, {'v', '\v'}, {'\\', '\\'},
                                                 {'\'', '\''}, {'"', '"'},  {'?', '?'}};
    if (const auto simple = kSimple.find(c); simple != kSimple.end()) {
        out += simple->second;
        return at + 1;
    }
    size_t end = at;
    if (c >= '0' && c <= '7') {
        while (end < s.size() && end < at + 3 && s[end] >= '0' && s[end] <= '7') ++end;
        out += char(std::stoul(s.substr(at, end - at), nullptr, 8));
        return end;
    }
    const size_t digits = c == 'x' ? std::string::npos : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    end = at + 1;
    while (end < s.size() && end - at - 1 < digits && std::isxdigit(static_cast<unsigned char>(s[end])))
        ++end;
    if (digits == 0 || end == at + 1) {  // not an escape we know: kept as written
        out += '\\';
        return at;
    }
    const unsigned long value = std::stoul(s.substr(at + 1, end - at - 1), nullptr, 16);
    if (c == 'x')
        out += char(value);
    else
        AppendUtf8(out, value);
    return end;
}

// C++ tokens, enough to find calls and their literal arguments: comments
// dropped, string literals (raw ones too) decoded, "::" and "->" as one.
class Lexer {
public:
    explicit Lexer(const std::string& source) : s_(source) {}

    std::vector<Token> Tokens() {
        while (i_ < s_.size()) {
            if (SkipBlankOrComment()) continue;
            begin_ = i_;
            const char c = s_[i_];
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
                WordOrPrefixedString();
            else if (c == '"' || c == '\'')
                Quoted(i_);
            else if (std::isdigit(static_cast<unsigned char>(c)))
                Number();
            else
                Punctuation();
        }
        return tokens_;
    }

private:
    bool SkipBlankOrComment() {
        size_t end = i_ + 1;
        if (s_.compare(i_, 2, "//") == 0)
            end = std::min(s_.find('\n', i_), s_.size());
        else if (s_.compare(i_, 2, "/*") == 0)
            end = std::min(s_.find("*/", i_ + 2), s_.size() - 2) + 2;
        else if (!std::isspace(static_cast<unsigned char>(s_[i_])))
            return false;
        MoveTo(end);
        return true;
    }

    void WordOrPrefixedString() {
        size_t end = i_;
        while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_'))
            ++end;
        const std::string word = s_.substr(i_, end - i_);
        const bool quoted = end < s_.size() && s_[end] == '"';
        if (quoted && (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR"))
            Raw(end);
        else if (quoted && (word == "u8" || word == "u" || word == "U" || word == "L"))
            Quoted(end);
        else
            Add(Token::Identifier, word, end);
    }

    // R"delimiter( ... )delimiter", its quote at `quote`.
    void Raw(size_t quote) {
        const size_t open = s_.find('(', quote);
        const std::string close = ")" + s_.substr(quote + 1, open - quote - 1) + "\"";
        const size_t end = std::min(s_.find(close, open), s_.size());
        Add(Token::String, s_.substr(open + 1, end - open - 1), end + close.size());
    }

    // A string or character literal, its opening quote at `quote`.
    void Quoted(size_t quote) {
        std::string text;
        size_t at = quote + 1;
        while (at < s_.size() && s_[at] != s_[quote] && s_[at] != '\n') {
            if (s_[at] == '\\')
                at = DecodeEscape(s_, at + 1, text);
            else
                text += s_[at++];
        }
        Add(s_[quote] == '"' ? Token::String : Token::Other, text, at + 1);
    }

    // With digit separators and exponent signs.
    void Number() {
        size_t end = i_;
        const auto inNumber = [&](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '\'' ||
                   ((c == '+' || c == '-') && std::strchr("eEpP", s_[end - 1]));
        };
        while (end < s_.size() && inNumber(s_[end])) ++end;
        Add(Token::Other, s_.substr(i_, end - i_), end);
    }

    void Punctuation() {
        const size_t length = s_.compare(i_, 2, "::") == 0 || s_.compare(i_, 2, "->") == 0 ? 2 : 1;
        Add(Token::Punctuation, s_.substr(i_, length), i_ + length);
    }

    void Add(Token::Kind kind, const std::string& text, size_t end) {
        tokens_.push_back({kind, text, line_, begin_, std::min(end, s_.size())});
        MoveTo(end);
    }

    void MoveTo(size_t end) {
        end = std::min(end, s_.size());
        line_ += int(std::count(s_.begin() + long(i_), s_.begin() + long(end), '\n'));
        i_ = end;
    }

    const std::string& s_;
    size_t i_ = 0, begin_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

std::vector<Token> Tokenize(const std::string& source) { return Lexer(source).Tokens(); }

bool Is(const std::vector<Token>& t, size_t i, Token::Kind kind, const std::string& text = {}) {
    return i < t.size() && t[i].kind == kind && (text.empty() || t[i].text == text);
}

// The closing bracket of the one at `open`, or the end.
size_t Closing(const std::vector<Token>& t, size_t open) {
    int depth = 0;
    for (size_t i = open; i < t.size(); ++i) {
        if (t[i].kind != Token::Punctuation) continue;
        const char c = t[i].text[0];
        depth += (c == '(' || c == '[' || c == '{') - (c == ')' || c == ']' || c == '}');
        if (depth == 0) return i;
    }
    return t.size();
}

using Constants = std::map<std::string, std::string>;

// The text of the tokens [begin, end) when they are string literals: bare
// and adjacent ones joined, within QStringLiteral, QLatin1String or
// QString::fromUtf8/fromLatin1, or a constant named in `constants`.
std::optional<std::string> LiteralValue(const std::vector<Token>& t, size_t begin, size_t end,
                                        const Constants& constants) {
    if (begin >= end) return std::nullopt;
    if (end - begin == 1 && t[begin].kind == Token::Identifier) {
        const auto constant = constants.find(t[begin].text);
        if (constant != constants.end()) return constant->second;
        return std::nullopt;
    }
    size_t open = begin + 1;
    if (Is(t, begin, Token::Identifier, "QString") && Is(t, begin + 1, Token::Punctuation, "::") &&
        (Is(t, begin + 2, Token::Identifier, "fromUtf8") ||
         Is(t, begin + 2, Token::Identifier, "fromLatin1")))
        open = begin + 3;
    else if (!Is(t, begin, Token::Identifier, "QStringLiteral") &&
             !Is(t, begin, Token::Identifier, "QLatin1String"))
        open = 0;
    if (open && Is(t, open, Token::Punctuation, "(") && Closing(t, open) == end - 1)
        return LiteralValue(t, open + 1, end - 1, constants);
    std::string joined;
    for (size_t i = begin; i < end; ++i) {
        if (t[i].kind != Token::String) return std::nullopt;
        joined += t[i].text;
    }
    return joined;
}

// Constants of a file written as `name = literal;` or `name[] = literal;`.
Constants FindConstants(const std::vector<Token>& t) {
    Constants constants;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (!Is(t, i, Token::Identifier)) continue;
        size_t eq = i + 1;
        if (Is(t, eq, Token::Punctuation, "[") && Is(t, eq + 1, Token::Punctuation, "]")) eq += 2;
        if (!Is(t, eq, Token::Punctuation, "=")) continue;
        size_t end = eq + 1;
        while (end < t.size() && !Is(t, end, Token::Punctuation, ";")) ++end;
        if (const auto value = LiteralValue(t, eq + 1, end, {})) constants.emplace(t[i].text, *value);
    }
    return constants;
}

// The end of the first argument of the call whose "(" is at `open`.
size_t FirstArgumentEnd(const std::vector<Token>& t, size_t open) {
    const size_t close = Closing(t, open);
    size_t end = open + 1;
    while (end < close && !Is(t, end, Token::Punctuation, ",")) {
        const bool nested = Is(t, end, Token::Punctuation) && std::strchr("([{", t[end].text[0]);
        end = nested ? Closing(t, end) + 1 : end + 1;
    }
    return end;
}

// A name before the function's own (its return type) makes a declaration
// or definition, not a call; a qualifier ("TLanguage::") is passed over.
bool DeclaresFunction(const std::vector<Token>& t, size_t name) {
    size_t before = name;
    if (before >= 2 && Is(t, before - 1, Token::Punctuation, "::") && Is(t, before - 2, Token::Identifier))
        before -= 2;
    if (before == 0 || !Is(t, before - 1, Token::Identifier)) return false;
    const std::string& word = t[before - 1].text;
    return word != "return" && word != "throw" && word != "co_return" && word != "case" && word != "else";
}

struct KeyUse {
    int line;
    std::string text;  // the key, or the argument as written
};
struct Scan {
    std::vector<KeyUse> keys, nonLiterals;
};

Scan ScanSource(const std::string& source) {
    const std::vector<Token> t = Tokenize(source);
    const Constants constants = FindConstants(t);
    Scan scan;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Token::Identifier || !Is(t, i + 1, Token::Punctuation, "(")) continue;
        if (std::find(std::begin(kTranslationFunctions), std::end(kTranslationFunctions), t[i].text) ==
                std::end(kTranslationFunctions) ||
            DeclaresFunction(t, i))
            continue;
        const size_t end = FirstArgumentEnd(t, i + 1);
        if (const auto key = LiteralValue(t, i + 2, end, constants)) {
            scan.keys.push_back({t[i].line, *key});
        } else {
            const std::string written =
                end > i + 2 ? source.substr(t[i + 2].begin, t[end - 1].end - t[i + 2].begin) : "";
            scan.nonLiterals.push_back(
                {t[i].line, QString::fromStdString(written).simplified().toStdString()});
        }
    }
    return scan;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program's sources, relative to the source folder, in a stable order.
std::vector<std::string> ProgramSources() {
    namespace fs = std::filesystem;
    std::vector<std::string> files = {"quill.cpp"};
    for (const char* folder : {"core", "window", "system", "jpeg"})
        for (const auto& entry :
             fs::recursive_directory_iterator(fs::path(quilltest::SourceDir()) / folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                files.push_back(fs::relative(entry.path(), quilltest::SourceDir()).generic_string());
        }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(MessageKeyScan, FindsLiteralKeysAndReportsTheRest) {
    const std::string source = R"src(
const char kNamed[] = "named " "constant";
QString Shown(TLanguage& language, const QString& name) {
    language.Message("plain");
    Language->TranslateUserMessage(QStringLiteral("wrapped"));
    language.Message("joined "
                     "literal", {1u, Other(2)});
    language.Message("q\"uote\\ \t\x41\101\u00e9");
    language.Message(kNamed);
    throw EQuillError(Message(QString::fromLatin1("bare")));
    language.Message(name + "!");
    // language.Message("in a comment");
    /* Message("in a block
       comment") */
    const char* text = "Message(\"in a string\")";
    return language.TranslateUserMessage(R"(raw "text")");
}
QString TLanguage::Message(const QString& key) const { return TranslateUserMessage(key); }
)src";
    const Scan scan = ScanSource(source);
    std::vector<std::pair<int, std::string>> keys, nonLiterals;
    for (const KeyUse& k : scan.keys) keys.emplace_back(k.line, k.text);
    for (const KeyUse& k : scan.nonLiterals) nonLiterals.emplace_back(k.line, k.text);
    EXPECT_EQ(keys, (std::vector<std::pair<int, std::string>>{
                        {4, "plain"},
                        {5, "wrapped"},
                        {6, "joined literal"},
                        {8, "q\"uote\\ \tAA\xC3\xA9"},
                        {9, "named constant"},
                        {10, "bare"},
                        {16, "raw \"text\""},
                    }));
    EXPECT_EQ(nonLiterals, (std::vector<std::pair<int, std::string>>{{11, "name + \"!\""}, {18, "key"}}));
}

// Every key the program translates is in every shipped file, with the same
// placeholders; English translates each to itself. A key that is not a
// literal would escape this check, so it fails unless allowed above.
TEST_F(LanguageFilesTest, HoldEveryMessageKeyOfTheSources) {
    std::vector<std::pair<std::string, KeyUse>> keys;
    std::vector<const AllowedCall*> unused;
    for (const AllowedCall& allowed : kAllowedCalls) unused.push_back(&allowed);
    for (const std::string& file : ProgramSources()) {
        const Scan scan = ScanSource(ReadText(std::filesystem::path(quilltest::SourceDir()) / file));
        for (const KeyUse& key : scan.keys) keys.emplace_back(file, key);
        for (const KeyUse& call : scan.nonLiterals) {
            const auto allowed =
                std::find_if(std::begin(kAllowedCalls), std::end(kAllowedCalls),
                             [&](const AllowedCall& a) { return file == a.file && call.text == a.argument; });
            if (allowed == std::end(kAllowedCalls)) {
                ADD_FAILURE()
                    << file << ":" << call.line << ": the message key \"" << call.text
                    << "\" is not a literal; write it as one, or allow it in kAllowedCalls with the reason";
            } else {
                unused.erase(std::remove(unused.begin(), unused.end(), &*allowed), unused.end());
            }
        }
    }
    for (const AllowedCall* allowed : unused)
        ADD_FAILURE() << "kAllowedCalls: no call of " << allowed->file << " passes \"" << allowed->argument
                      << "\" any more";
    ASSERT_FALSE(keys.empty());

    for (const Shipped& shipped : files) {
        SCOPED_TRACE(shipped.name);
        for (const auto& [file, use] : keys) {
            const QString key = QString::fromStdString(use.text);
            const std::string where = file + ":" + std::to_string(use.line) + ": " + use.text;
            const QString* value = shipped.reader.find(kMessages, key);
            if (!value) {
                ADD_FAILURE() << "missing in [Messages]: " << where;
                continue;
            }
            EXPECT_NE(PlaceholderSignature(key).toStdString(), "!") << where;
            EXPECT_EQ(PlaceholderSignature(*value).toStdString(), PlaceholderSignature(key).toStdString())
                << where;
            if (shipped.name == "english.lng") {
                EXPECT_EQ(value->toStdString(), use.text) << where;
            }
        }
    }
}

TEST(LanguageFiles, EnglishAndGermanAreShipped) {
    const std::vector<std::string> files = LanguageFiles();
    EXPECT_NE(std::find(files.begin(), files.end(), "english.lng"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "deutsch.lng"), files.end());
}

}  // namespace
