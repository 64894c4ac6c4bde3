#pragma once
// The settings store: an INI file in the user's configuration folder,
// $XDG_CONFIG_HOME/Harnwick/Quillon.conf, with the program's options in the
// group "Main". Booleans are stored as "1"/"0". A file that cannot be read
// gives the defaults; one that cannot be written is reported, never half
// written. A settings path that holds no regular file (a FIFO, a device, a
// folder) is neither read nor written: the defaults, with one warning.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <climits>
#include <memory>

// The keys of stored values, each with its group and name in the file and
// what reading it gives when the value is absent or unusable. The program's
// keys are declared once, in core/settings_schema.h.
struct BoolSetting {
    const char* group;
    const char* name;
    bool defaultValue;
};

struct IntegerSetting {
    const char* group;
    const char* name;
    int defaultValue;
    // A stored number outside minimum..maximum reads as outOfRange.
    int minimum = INT_MIN, maximum = INT_MAX;
    int outOfRange = 0;
};

// An integer whose default depends on the moment (the screen, the style in
// use), so that the reader gives it.
struct IntegerSettingDefaultedByReader {
    const char* group;
    const char* name;
};

struct StringSetting {
    const char* group;
    const char* name;
    const char* defaultValue = "";
};

// A list of texts (empty by default), stored as Qt writes a string list.
struct StringListSetting {
    const char* group;
    const char* name;
};

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();

    static QString FilePath();

    // Through the keys: a Boolean is stored as "1" or "0" and read as an
    // integer, true when it is not 0; an integer may stand as a number or as
    // decimal text, and text that is not a number gives the default.
    bool Read(const BoolSetting& key) const;
    int Read(const IntegerSetting& key) const;
    int Read(const IntegerSettingDefaultedByReader& key, int defaultValue) const;
    QString Read(const StringSetting& key) const;
    QStringList Read(const StringListSetting& key) const;
    template <typename Key>
    bool Exists(const Key& key) const {
        return ValueExists(QString::fromLatin1(key.group), QString::fromLatin1(key.name));
    }
    void Write(const BoolSetting& key, bool value);
    void Write(const IntegerSetting& key, int value);
    void Write(const IntegerSettingDefaultedByReader& key, int value);
    void Write(const StringSetting& key, const QString& value);
    void Write(const StringListSetting& key, const QStringList& value);
    // The value goes from the file; reading it gives the default again.
    void Remove(const StringSetting& key);

    // By group and name, for what the keys do not cover (the tests' raw values).
    bool ReadBool(const QString& group, const QString& name, bool defaultValue) const;
    int ReadInteger(const QString& group, const QString& name, int defaultValue) const;
    QString ReadString(const QString& group, const QString& name, const QString& defaultValue) const;
    // False also when the file could not be read.
    bool ValueExists(const QString& group, const QString& name) const;

    void WriteBool(const QString& group, const QString& name, bool value);
    void WriteInteger(const QString& group, const QString& name, int value);
    void WriteString(const QString& group, const QString& name, const QString& value);

    // Writes pending changes as one complete new file; false when the file
    // could not be written (the old one then stays as it was).
    bool Flush();

private:
    bool Readable() const;
    bool ReplaceUnparsableFile();

    std::unique_ptr<QSettings> settings_;
};
