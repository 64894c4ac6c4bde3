#include "Lang.h"

#include <QByteArrayView>
#include <QDebug>
#include <QMutexLocker>
#include <QStringDecoder>
#include <cerrno>

#include "file_read.h"
#include "native_path.h"

namespace {

// A language file is a few kilobytes; anything far larger is not one.
constexpr uint64_t kMaxLanguageFileSize = uint64_t(1) << 20;

const QString kMessagesSection = QStringLiteral("Messages");
const QString kInvalidSignature = QStringLiteral("!");

// Blanks and control characters: codes 0 to 32, nothing else (a no-break
// space is part of a text).
bool IsBlank(QChar c) { return c.unicode() <= 32; }

QString StripLeft(const QString& s) {
    qsizetype begin = 0;
    while (begin < s.size() && IsBlank(s[begin])) ++begin;
    return s.mid(begin);
}

QString StripRight(const QString& s) {
    qsizetype end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    return s.left(end);
}

QString Strip(const QString& s) { return StripLeft(StripRight(s)); }

// Reads the whole file into `content`. A missing file is silent (English, as
// with no language chosen); any other failure (no regular file, larger than
// a language file can be, unreadable) is warned about once.
bool LoadLanguageFile(const QString& path, QByteArray& content) {
    quill::Bytes bytes;
    const quill::FileResult read = quill::ReadWholeFile(quill::NativePath(path), bytes, kMaxLanguageFileSize);
    if (!read) {
        if (read.errnum != ENOENT && read.errnum != ENOTDIR)
            qWarning().noquote().nospace() << "Language file ignored, English is used: "
                                           << quill::DisplayPath(quill::PathFromNative(read.error));
        return false;
    }
    content = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return true;
}

// Splits at CR LF, LF or CR. Splitting the bytes before decoding keeps an
// invalid UTF-8 sequence from swallowing a line end.
template <typename OnLine>
void ForEachLine(QByteArrayView data, OnLine onLine) {
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = start;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n') ++end;
        onLine(data.sliced(start, end - start));
        if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

bool IsSectionHeader(const QString& line) {
    return line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
}

// Walks a message template: literal text goes to onText, each %s, %u or %d
// to onPlaceholder (which may refuse by returning false), "%%" becomes a
// literal "%". Any other directive ends the walk with false.
template <typename OnText, typename OnPlaceholder>
bool ScanTemplate(QStringView format, OnText onText, OnPlaceholder onPlaceholder) {
    qsizetype literalStart = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        if (format[i] != QLatin1Char('%')) {
            ++i;
            continue;
        }
        onText(format.sliced(literalStart, i - literalStart));
        if (i + 1 >= format.size()) return false;
        const QChar directive = format[i + 1];
        if (directive == QLatin1Char('%')) {
            onText(format.sliced(i, 1));
        } else if (directive == QLatin1Char('s') || directive == QLatin1Char('u') ||
                   directive == QLatin1Char('d')) {
            if (!onPlaceholder(directive)) return false;
        } else {
            return false;
        }
        i += 2;
        literalStart = i;
    }
    onText(format.sliced(literalStart));
    return true;
}

}  // namespace

TLanguageFileReader TLanguageFileReader::Read(const QString& path) {
    if (path.isEmpty()) return TLanguageFileReader();
    QByteArray content;
    if (!LoadLanguageFile(path, content)) return TLanguageFileReader();
    return Parse(content);
}

TLanguageFileReader TLanguageFileReader::Parse(const QByteArray& content) {
    QByteArrayView data(content);
    if (data.startsWith(QByteArrayView("\xEF\xBB\xBF"))) data = data.sliced(3);

    // Only the file's leading mark is skipped: one at the start of a later line
    // stays part of the text.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    TLanguageFileReader reader;
    // Entries go here; null before the first header and under a repeated one.
    QHash<QString, QString>* section = nullptr;
    ForEachLine(data, [&](QByteArrayView bytes) {
        const QString line = Strip(decoder.decode(bytes));
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) return;
        if (IsSectionHeader(line)) {
            const QString name = Strip(line.mid(1, line.size() - 2)).toCaseFolded();
            section = reader.sections_.contains(name) ? nullptr : &reader.sections_[name];
            return;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!section || eq < 0) return;
        const QString key = StripRight(line.left(eq)).toCaseFolded();
        if (!section->contains(key)) section->insert(key, StripLeft(line.mid(eq + 1)));
    });
    return reader;
}

const QString* TLanguageFileReader::find(const QString& section, const QString& key) const {
    const auto s = sections_.constFind(section.toCaseFolded());
    if (s == sections_.cend()) return nullptr;
    const auto entry = s->constFind(key.toCaseFolded());
    return entry == s->cend() ? nullptr : &entry.value();
}

bool TLanguageFileReader::hasSection(const QString& section) const {
    return sections_.contains(section.toCaseFolded());
}

bool FormatMessage(const QString& format, std::initializer_list<TMessageArg> args, QString& out) {
    QString result;
    result.reserve(format.size());
    auto next = args.begin();
    const bool valid = ScanTemplate(
        format, [&](QStringView text) { result += text; },
        [&](QChar directive) {
            if (next == args.end()) return false;
            const bool wantsNumber = directive != QLatin1Char('s');
            if (next->isNumber() != wantsNumber) return false;
            result += next->text();
            ++next;
            return true;
        });
    if (!valid || next != args.end()) return false;
    out = result;
    return true;
}

QString PlaceholderSignature(const QString& text) {
    QString signature;
    const bool valid = ScanTemplate(
        text, [](QStringView) {},
        [&](QChar directive) {
            signature += directive;
            return true;
        });
    return valid ? signature : kInvalidSignature;
}

TLanguage::TLanguage(QObject* owner) : QObject(owner) {}

TLanguage::~TLanguage() = default;

QString TLanguage::LanguageFile() const {
    QMutexLocker lock(&fileLock_);
    return iniFile_;
}

void TLanguage::setLanguageFile(const QString& path) {
    QMutexLocker lock(&fileLock_);
    iniFile_ = path;
}

void TLanguage::setSeparator(const QString& separator) {
    separator_ = Strip(separator).isEmpty() ? QStringLiteral(",") : separator;
}

QString TLanguage::TranslateUserMessage(const QString& sMessage) const {
    const TLanguageFileReader reader = TLanguageFileReader::Read(LanguageFile());
    const QString* translation = reader.find(kMessagesSection, sMessage);
    return translation ? *translation : sMessage;
}

QString TLanguage::Message(const QString& key, std::initializer_list<TMessageArg> args) const {
    const QString keySignature = PlaceholderSignature(key);
    const QString translation = TranslateUserMessage(key);
    const bool translationFits =
        keySignature != kInvalidSignature && PlaceholderSignature(translation) == keySignature;
    QString out;
    if (translationFits && FormatMessage(translation, args, out)) return out;
    if (!translationFits && translation != key)
        qWarning().noquote().nospace()
            << "Translation of \"" << key << "\" does not keep its placeholders; English is used";
    if (FormatMessage(key, args, out)) return out;
    qWarning().noquote().nospace() << "Arguments do not fit the message \"" << key << "\"";
    return key;
}
