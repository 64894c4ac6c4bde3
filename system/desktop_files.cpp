#include "desktop_files.h"

#include <glib.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <memory>

#include "native_path.h"

namespace {

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) + "/" + path : path;
}

}  // namespace

QByteArray DesktopFileUri(const QString& filePath) {
    // GLib's own escaping: a file manager's cache entry is found only under
    // exactly its URI (names with "[", ";", "#", "%" or blanks included).
    gchar* uri = g_filename_to_uri(AbsolutePath(quill::NativePath(filePath)).c_str(), nullptr, nullptr);
    if (!uri) return {};
    QByteArray result(uri);
    g_free(uri);
    return result;
}

void ForgetCachedThumbnails(const QString& filePath) {
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails";
    QDir cacheDir(cache);
    if (!cacheDir.exists()) return;
    const QByteArray uri = DesktopFileUri(filePath);
    if (uri.isEmpty()) return;
    const QString name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
    // normal, large, x-large, xx-large, and fail/<program>
    for (const QString& size : cacheDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile::remove(cache + "/" + size + "/" + name);
        if (size == "fail")
            for (const QString& program : QDir(cache + "/fail").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QFile::remove(cache + "/fail/" + program + "/" + name);
    }
}
