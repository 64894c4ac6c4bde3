#include "settings.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

QString Key(const QString& group, const QString& name) { return group + "/" + name; }

QString Latin1(const char* text) { return QString::fromLatin1(text); }

#ifndef _WIN32
// Only a regular file (or none yet) is read and written: a FIFO would hang
// the program, and a device or folder would be replaced by the save.
bool SettingsFileUsable(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        qWarning("quill: %s is not a regular file; the settings are the defaults and are not saved",
                 QFile::encodeName(path).constData());
    return false;
}
#endif

}  // namespace

#ifdef _WIN32
// On Windows the settings live in the registry, under this user's key.
SettingsStore::SettingsStore() {
    settings_ = std::make_unique<QSettings>(FilePath(), QSettings::NativeFormat);
}

// QUILL_SETTINGS_KEY names another key, as XDG_CONFIG_HOME moves the file
// on Linux: the tests give the programs they start a key of their own.
QString SettingsStore::FilePath() {
    const QString key = qEnvironmentVariable("QUILL_SETTINGS_KEY");
    return key.isEmpty() ? QStringLiteral("HKEY_CURRENT_USER\\Software\\Harnwick\\Quillon") : key;
}
#else
SettingsStore::SettingsStore() {
    if (SettingsFileUsable(FilePath()))
        settings_ = std::make_unique<QSettings>(FilePath(), QSettings::IniFormat);
}

QString SettingsStore::FilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Harnwick/Quillon.conf";
}
#endif

SettingsStore::~SettingsStore() = default;

// Integers may stand as numbers or as decimal text; text that is not a
// number gives the default.
int SettingsStore::ReadInteger(const QString& group, const QString& name, int defaultValue) const {
    if (!Readable()) return defaultValue;
    const QVariant value = settings_->value(Key(group, name));
    if (!value.isValid()) return defaultValue;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : defaultValue;
}

// A Boolean is read as an integer: true when it is not 0.
bool SettingsStore::ReadBool(const QString& group, const QString& name, bool defaultValue) const {
    return ReadInteger(group, name, defaultValue ? 1 : 0) != 0;
}

QString SettingsStore::ReadString(const QString& group, const QString& name,
                                  const QString& defaultValue) const {
    if (!Readable()) return defaultValue;
    const QVariant value = settings_->value(Key(group, name));
    return value.isValid() ? value.toString() : defaultValue;
}

bool SettingsStore::ValueExists(const QString& group, const QString& name) const {
    return Readable() && settings_->contains(Key(group, name));
}

bool SettingsStore::Read(const BoolSetting& key) const {
    return ReadBool(Latin1(key.group), Latin1(key.name), key.defaultValue);
}

int SettingsStore::Read(const IntegerSetting& key) const {
    const int value = ReadInteger(Latin1(key.group), Latin1(key.name), key.defaultValue);
    return value < key.minimum || value > key.maximum ? key.outOfRange : value;
}

int SettingsStore::Read(const IntegerSettingDefaultedByReader& key, int defaultValue) const {
    return ReadInteger(Latin1(key.group), Latin1(key.name), defaultValue);
}

QString SettingsStore::Read(const StringSetting& key) const {
    return ReadString(Latin1(key.group), Latin1(key.name), QString::fromUtf8(key.defaultValue));
}

QStringList SettingsStore::Read(const StringListSetting& key) const {
    if (!Readable()) return {};
    // One item is stored as plain text, which reads as a list of one.
    return settings_->value(Key(Latin1(key.group), Latin1(key.name))).toStringList();
}

void SettingsStore::Write(const BoolSetting& key, bool value) {
    WriteBool(Latin1(key.group), Latin1(key.name), value);
}

void SettingsStore::Write(const IntegerSetting& key, int value) {
    WriteInteger(Latin1(key.group), Latin1(key.name), value);
}

void SettingsStore::Write(const IntegerSettingDefaultedByReader& key, int value) {
    WriteInteger(Latin1(key.group), Latin1(key.name), value);
}

void SettingsStore::Write(const StringSetting& key, const QString& value) {
    WriteString(Latin1(key.group), Latin1(key.name), value);
}

void SettingsStore::Write(const StringListSetting& key, const QStringList& value) {
    if (settings_) settings_->setValue(Key(Latin1(key.group), Latin1(key.name)), value);
}

void SettingsStore::Remove(const StringSetting& key) {
    if (settings_) settings_->remove(Key(Latin1(key.group), Latin1(key.name)));
}

bool SettingsStore::Readable() const { return settings_ && settings_->status() == QSettings::NoError; }

void SettingsStore::WriteBool(const QString& group, const QString& name, bool value) {
    if (settings_) settings_->setValue(Key(group, name), QString(value ? "1" : "0"));
}

void SettingsStore::WriteInteger(const QString& group, const QString& name, int value) {
    if (settings_) settings_->setValue(Key(group, name), value);
}

void SettingsStore::WriteString(const QString& group, const QString& name, const QString& value) {
    if (settings_) settings_->setValue(Key(group, name), value);
}

bool SettingsStore::Flush() {
    if (!settings_) return false;
        // QSettings writes through a temporary file and a rename, so the file on
        // disk is always complete; a folder that cannot be created or written
        // shows up as an access error.
#ifndef _WIN32
    QDir().mkpath(QFileInfo(FilePath()).absolutePath());
#endif
    settings_->sync();
    if (settings_->status() == QSettings::FormatError) return ReplaceUnparsableFile();
    return settings_->status() == QSettings::NoError;
}

// QSettings never writes over a file it could not parse, which would keep
// the defaults for good: the values go to a new complete file that then
// takes the old one's place in one rename.
bool SettingsStore::ReplaceUnparsableFile() {
    const QString path = FilePath();
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    {
        QSettings out(fresh, QSettings::IniFormat);
        for (const QString& key : settings_->allKeys())
            if (!key.isEmpty()) out.setValue(key, settings_->value(key));
        out.sync();
        if (out.status() != QSettings::NoError) {
            QFile::remove(fresh);
            return false;
        }
    }
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(fresh);
        return false;
    }
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return settings_->status() == QSettings::NoError;
}
