#include "desktop_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

void ForgetCachedThumbnails(const QString& filePath) {
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails";
    QDir cacheDir(cache);
    if (!cacheDir.exists()) return;
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath()).toEncoded();
    const QString name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
    // normal, large, x-large, xx-large, and fail/<program>
    for (const QString& size : cacheDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile::remove(cache + "/" + size + "/" + name);
        if (size == "fail")
            for (const QString& program : QDir(cache + "/fail").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                QFile::remove(cache + "/fail/" + program + "/" + name);
    }
}
