// Windows keeps its own thumbnail cache (Explorer's), which follows a
// changed file by itself: there is no shared cache for the program to keep
// true, so the cache here is never usable and holds nothing.

#include <QCryptographicHash>
#include <QUrl>

#include "desktop_files.h"

QByteArray DesktopFileUri(const QString& filePath) { return QUrl::fromLocalFile(filePath).toEncoded(); }

namespace quill {

std::vector<QByteArray> DesktopFileUris(const QString& filePath) { return {DesktopFileUri(filePath)}; }

std::string DesktopThumbnailName(const QByteArray& uri) {
    return QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex().toStdString() + ".png";
}

DesktopThumbnailCache::DesktopThumbnailCache() = default;
DesktopThumbnailCache::DesktopThumbnailCache(const std::string&) {}
DesktopThumbnailCache::~DesktopThumbnailCache() = default;

std::vector<DesktopThumbnailSize> DesktopThumbnailCache::SizesHolding(const std::string&) const { return {}; }

FileResult DesktopThumbnailCache::Store(const DesktopThumbnailSize&, const std::string&,
                                        const QByteArray&) const {
    return FileResult::Failure("Windows has no shared thumbnail cache");
}

void DesktopThumbnailCache::Remove(const DesktopThumbnailSize&, const std::string&) const {}

void DesktopThumbnailCache::ForgetFailures(const std::string&) const {}

}  // namespace quill
