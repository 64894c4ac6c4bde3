// The thumbnail module: the program loads it only when a photo it changes
// has pictures in the desktop's thumbnail cache, so that Qt's picture
// library is loaded by the runs that need it and no others.

#include <QtGlobal>

#include "desktop_thumbnails.h"

// Failures stay here: out of memory for a picture, the cache is only a cache.
extern "C" Q_DECL_EXPORT void QuillStoreDesktopThumbnails(const QString* photo, const uint8_t* bytes,
                                                          size_t size, int64_t mtime) {
    try {
        quill::imaging::StoreDesktopThumbnails(*photo, bytes, size, mtime);
    } catch (...) {
    }
}

extern "C" Q_DECL_EXPORT void QuillRefreshDesktopThumbnails(const QString* photo) {
    try {
        quill::imaging::RefreshDesktopThumbnails(*photo);
    } catch (...) {
    }
}
