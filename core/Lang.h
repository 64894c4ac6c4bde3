#pragma once
// Translation: language files, message lookup and safe message formatting.
//
// A language file is a UTF-8 INI text with two sections: "Translations"
// (texts of component properties, applied by Translate) and "Messages"
// (translations of the English message texts, looked up one at a time).
// Nothing is kept in memory: every lookup reads the file anew, so a change of
// LanguageFile takes effect with the next call.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>

// One parsed language file: sections and keys compared without regard to
// letter case (all letters), the first occurrence of a key wins, a repeated
// section header is ignored with everything under it.
class TLanguageFileReader {
public:
    // An empty path or a missing file gives a reader without sections.
    static TLanguageFileReader Read(const QString& path);
    static TLanguageFileReader Parse(const QByteArray& content);

    // The value of key in section, or nullptr.
    const QString* find(const QString& section, const QString& key) const;
    bool hasSection(const QString& section) const;

private:
    // folded section name -> folded key -> value
    QHash<QString, QHash<QString, QString>> sections_;
};

// An argument of a message: text or number.
class TMessageArg {
public:
    TMessageArg(const QString& text) : text_(text) {}
    TMessageArg(const char* text) : text_(QString::fromUtf8(text)) {}
    TMessageArg(unsigned long long n) : text_(QString::number(n)), isNumber_(true) {}
    TMessageArg(unsigned n) : TMessageArg(static_cast<unsigned long long>(n)) {}
    TMessageArg(unsigned long n) : TMessageArg(static_cast<unsigned long long>(n)) {}
    TMessageArg(long long n) : text_(QString::number(n)), isNumber_(true) {}
    TMessageArg(int n) : TMessageArg(static_cast<long long>(n)) {}
    TMessageArg(long n) : TMessageArg(static_cast<long long>(n)) {}
    const QString& text() const { return text_; }
    bool isNumber() const { return isNumber_; }

private:
    QString text_;
    bool isNumber_ = false;
};

// Fills the placeholders %s (text), %u and %d (numbers) of `format` in one
// pass, left to right; "%%" is a literal "%". Substituted text is never
// scanned again, so a file name holding "%s" or "%1" stays as it is.
// Returns false (and leaves `out` alone) when the placeholders do not match
// the arguments in number and kind, or `format` holds any other directive.
bool FormatMessage(const QString& format, std::initializer_list<TMessageArg> args, QString& out);

// The placeholder signature of a text, e.g. "su" for "%s ... %u"; empty when
// there are none; "!" when the text holds a directive that is not allowed.
QString PlaceholderSignature(const QString& text);

class TLanguage : public QObject {
    Q_OBJECT
public:
    // (Sender, component, property name, old value, new value to set)
    using TLanguageNotifyEvent =
        std::function<void(TLanguage* sender, QObject* component, const QString& propertyName,
                           const QString& oldValue, QString& newValue)>;
    using TNotifyEvent = std::function<void(TLanguage* sender)>;

    explicit TLanguage(QObject* owner = nullptr);
    ~TLanguage() override;

    // Full path of the language file; empty means English. Safe to read from
    // any thread while the user-interface thread assigns it.
    QString LanguageFile() const;
    void setLanguageFile(const QString& path);

    // Property paths that Translate looks up ("FormQuill.ActionOpen.Caption").
    QStringList& Properties() { return properties_; }
    const QStringList& Properties() const { return properties_; }
    void setProperties(const QStringList& lines) { properties_ = lines; }

    // Separator of the items of a string-list property value. Assigning a
    // value that is blank after trimming stores ",".
    const QString& Separator() const { return separator_; }
    void setSeparator(const QString& separator);

    // Sets the component properties named by Properties from the section
    // "Translations" of the language file, walking from the application's
    // windows down by object names. User-interface thread only; defined in
    // the window library (Lang_translate.cpp).
    void Translate();

    TNotifyEvent OnBeforeTranslation;
    TNotifyEvent OnAfterTranslation;
    TLanguageNotifyEvent OnTranslate;

    // The translation of an English message from section "Messages", or the
    // message itself. An entry with an empty value gives an empty text.
    QString TranslateUserMessage(const QString& sMessage) const;

    // Translates `key` and fills its placeholders. A translation whose
    // placeholders differ from the key's is not used: the English text is.
    QString Message(const QString& key, std::initializer_list<TMessageArg> args = {}) const;

private:
    mutable QMutex fileLock_;
    QString iniFile_;
    QStringList properties_;
    QString separator_;
};
