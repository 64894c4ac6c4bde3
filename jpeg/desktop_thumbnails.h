#pragma once
// The pictures of photos in the thumbnail cache that file managers share
// (system/desktop_files.h): made by our own decoder from the photo as it now
// is, shown as file managers show photos (the EXIF orientation applied), in
// PNG files that carry what the freedesktop.org thumbnail standard asks
// for.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>

namespace quill::imaging {

// What a cache picture says of its photo, so that a file manager knows it
// for the photo as it is.
struct DesktopThumbnailFacts {
    QByteArray uri;     // Thumb::URI
    int64_t mtime = 0;  // Thumb::MTime: the photo's modification time in seconds
    uint64_t size = 0;  // Thumb::Size: its size in bytes
    int width = 0;      // Thumb::Image::Width and ::Height: its size as shown
    int height = 0;
};

// The PNG of a cache picture of `shown` (the photo as shown, at any size of
// at least `pixels`): its longest side made `pixels` (never enlarged), the
// facts as tEXt chunks ahead of the pixels, where readers look for them.
QByteArray DesktopThumbnailPng(const QImage& shown, int pixels, const DesktopThumbnailFacts& facts);

// Replaces each picture the cache holds of the photo with one made from
// `bytes`, the photo's content as it will be (or is), saying `mtime` (in
// seconds) and the size of `bytes`. Made before the new content takes the
// photo's place, the pictures are valid the moment it does, so that a file
// manager that looks at once finds them. A picture that cannot be made (the
// bytes cannot be decoded) is removed instead, so that the file manager
// makes its own.
void StoreDesktopThumbnails(const QString& photo, const uint8_t* bytes, size_t size, int64_t mtime);

// The same from the photo as it is now (read once; nothing is made when it
// changes while it is read).
void RefreshDesktopThumbnails(const QString& photo);

}  // namespace quill::imaging
