#pragma once
// The settings store: an INI file in the user's configuration folder,
// $XDG_CONFIG_HOME/Harnwick/Quillon.conf, with the program's options in the
// group "Main". Booleans are stored as "1"/"0". A file that cannot be read
// gives the defaults; one that cannot be written is reported, never half
// written. A settings path that holds no regular file (a FIFO, a device, a
// folder) is neither read nor written: the defaults, with one warning.

#include <QSettings>
#include <QString>

#include <memory>

class TSettingsStore {
public:
    TSettingsStore();
    ~TSettingsStore();

    static QString FilePath();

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
