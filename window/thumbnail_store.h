#pragma once
// Where the window keeps the compressed pictures of its thumbnails between
// loads and between scrolls, and how a thumbnail is obtained from them.
//
// The persistent cache (thumbnail_cache.h) holds them; where it cannot store
// (unusable, read-only, on a full disk) a memory store bounded by the same
// limit takes over, so that scrolling never decodes photos again.
//
// Threads: every call may come from any thread.

#include <QSize>
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "jpeg_failure.h"
#include "orientation.h"
#include "thumbnail_builder.h"
#include "thumbnail_cache.h"

namespace quill {

// Pictures held in memory, the least recently used dropped beyond a limit.
class MemoryPictureStore {
public:
    explicit MemoryPictureStore(int64_t limitBytes) : limitBytes_(limitBytes) {}

    std::optional<CachedThumbnail> Find(const std::string& path, const PhotoStamp& stamp);
    void Store(const std::string& path, const PhotoStamp& stamp, const CachedThumbnail& entry);
    void Forget(const std::string& path);
    int64_t StoredBytes() const;

private:
    struct Item {
        std::string path;
        PhotoStamp stamp;
        CachedThumbnail entry;
    };
    static int64_t BytesOf(const Item& item);
    void ForgetLocked(const std::string& path);

    const int64_t limitBytes_;
    mutable std::mutex lock_;
    std::list<Item> items_;  // the most recently used first
    std::unordered_map<std::string, std::list<Item>::iterator> byPath_;
    int64_t bytes_ = 0;
};

class PictureStore {
public:
    // `cache` may be null: then only the memory store is used.
    PictureStore(std::unique_ptr<ThumbnailCache> cache, int64_t limitBytes);

    std::optional<CachedThumbnail> Find(const std::string& path, const PhotoStamp& stamp);
    void Store(const std::string& path, const PhotoStamp& stamp, const CachedThumbnail& entry);
    void Forget(const std::string& path);
    // After a load: drops the entries of the files gone from each listed
    // folder (`present` holds every photo found, paths as stored), then
    // trims the cache to its limit.
    void Tidy(const std::vector<std::string>& folders, const std::vector<std::string>& present);
    // The cache's first problem not yet told (see ThumbnailCache).
    ThumbnailCache::Problem TakeProblem(QString* detail = nullptr);

private:
    std::unique_ptr<ThumbnailCache> cache_;
    MemoryPictureStore memory_;
};

// What became of a photo of the grid.
enum class PhotoState {
    Pending,     // not looked at yet
    Ready,       // has a picture
    Unreadable,  // not a JPEG that can be read
    Gone,        // no such file (any more)
};

struct ObtainedThumbnail {
    PhotoState state = PhotoState::Gone;
    // Why an Unreadable photo cannot be read.
    jpeg::JpegFailure failure = jpeg::JpegFailure::None;
    Orientation orientation = Orientation::None;  // the photo's EXIF orientation
    QSize pixelSize;                              // the photo's stored size
    bool fromStore = false;
    // Only when asked for, and the photo is Ready.
    std::unique_ptr<TGPBitmapEx> thumbnail;
};

// What the photo at `path` looks like in the cells of `settings`, from its
// stored picture when that is fresh and serves them, else from the photo
// itself, whose new picture is then stored (also the mark that it cannot be
// read). `rebuild` skips the stored picture: the program just changed the
// photo. With `wantPixels` the thumbnail is made too.
ObtainedThumbnail ObtainThumbnail(PictureStore& store, const QString& path,
                                  const TThumbnailSettings& settings, bool wantPixels, bool rebuild = false);

// How many times ObtainThumbnail has read a photo since the program
// started: what the stored pictures are there to save.
uint64_t PhotoReadCount();

}  // namespace quill
