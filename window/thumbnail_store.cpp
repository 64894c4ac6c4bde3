/*
 * Keeps compressed stored pictures, keyed by native path and file stamp, in two layers. The first
 * is a persistent cache while it is writable; the second is a mutex-guarded, byte-bounded LRU in
 * memory for what the cache cannot take. ObtainThumbnail reads the stamp, looks for a picture that
 * serves the settings, and otherwise builds and stores one. It then turns that picture into a
 * thumbnail.
 */
#include "thumbnail_store.h"

#include <atomic>
#include <map>

#include "native_path.h"

namespace quill {

namespace {

// This is atomic because pool threads increment it concurrently.
std::atomic<uint64_t> gPhotoReads{0};

}  // namespace

// ---------------------------------------------------------------- memory

int64_t MemoryPictureStore::BytesOf(const Item& item) {
    // The cost counts the path bytes, the compressed picture bytes and the fixed Item size; list
    // and map nodes are not counted.
    return int64_t(item.path.size()) + item.entry.picture.size() + int64_t(sizeof(Item));
}

std::optional<CachedThumbnail> MemoryPictureStore::Find(const std::string& path, const PhotoStamp& stamp) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return std::nullopt;
    // A changed file makes the entry stale; it is dropped here so it stops holding memory.
    if (!(found->second->stamp == stamp)) {
        ForgetLocked(path);
        return std::nullopt;
    }
    // splice moves the item to the front without invalidating the iterator kept in byPath_, so
    // items_ stays ordered by most recent use.
    items_.splice(items_.begin(), items_, found->second);
    return found->second->entry;
}

void MemoryPictureStore::Store(const std::string& path, const PhotoStamp& stamp,
                               const CachedThumbnail& entry) {
    const std::lock_guard<std::mutex> guard(lock_);
    // Forgetting first keeps one item per path and keeps bytes_ exact when a path is stored again.
    ForgetLocked(path);
    items_.push_front(Item{path, stamp, entry});
    byPath_[path] = items_.begin();
    // The loop below then evicts from the back, least recently used first. The new item is evicted
    // as well if it alone exceeds the limit.
    bytes_ += BytesOf(items_.front());
    while (bytes_ > limitBytes_ && !items_.empty()) ForgetLocked(items_.back().path);
}

void MemoryPictureStore::Forget(const std::string& path) {
    const std::lock_guard<std::mutex> guard(lock_);
    ForgetLocked(path);
}

void MemoryPictureStore::ForgetLocked(const std::string& path) {
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return;
    bytes_ -= BytesOf(*found->second);
    items_.erase(found->second);
    byPath_.erase(found);
}

int64_t MemoryPictureStore::StoredBytes() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return bytes_;
}

// ---------------------------------------------------------------- both

PictureStore::PictureStore(std::unique_ptr<ThumbnailCache> cache, int64_t limitBytes)
    : cache_(std::move(cache)), memory_(limitBytes) {}

std::optional<CachedThumbnail> PictureStore::Find(const std::string& path, const PhotoStamp& stamp) {
    // The memory store holds only what the cache could not take.
    if (std::optional<CachedThumbnail> found = memory_.Find(path, stamp)) return found;
    return cache_ ? cache_->Find(path, stamp) : std::nullopt;
}

void PictureStore::Store(const std::string& path, const PhotoStamp& stamp, const CachedThumbnail& entry) {
    if (cache_ && cache_->Writable()) {
        cache_->Store(path, stamp, entry);
        // Full or locked meanwhile: the picture is kept all the same.
        if (cache_->Writable()) return;
    }
    // This is reached when there is no cache, when it is not writable, or when it stopped being
    // writable during Store.
    memory_.Store(path, stamp, entry);
}

void PictureStore::Forget(const std::string& path) {
    memory_.Forget(path);
    if (cache_) cache_->Forget(path);
}

void PictureStore::Tidy(const std::vector<std::string>& folders, const std::vector<std::string>& present) {
    if (!cache_) return;
    std::map<std::string, std::vector<std::string>> byFolder;
    // operator[] creates an empty list for each folder, so a folder with no photos present still
    // gets DropMissing with an empty list.
    for (const std::string& folder : folders) byFolder[folder];
    for (const std::string& path : present) {
        // For example, "a/b/c.jpg" gives folder "a/b". Paths in folders not listed are ignored.
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        const auto listed = byFolder.find(folder);
        if (listed != byFolder.end()) listed->second.push_back(path);
    }
    for (const auto& [folder, photos] : byFolder) cache_->DropMissing(folder, photos);
    cache_->Trim();
}

ThumbnailCache::Problem PictureStore::TakeProblem(QString* detail) {
    return cache_ ? cache_->TakeProblem(detail) : ThumbnailCache::Problem::None;
}

// ---------------------------------------------------------------- obtaining

uint64_t PhotoReadCount() { return gPhotoReads.load(); }

ObtainedThumbnail ObtainThumbnail(PictureStore& store, const QString& path,
                                  const TThumbnailSettings& settings, bool wantPixels, bool rebuild) {
    ObtainedThumbnail out;
    const std::string native = NativePath(path);
    PhotoStamp stamp;
    if (!ReadPhotoStamp(native, stamp)) {
        // Also a FIFO or a folder with a photo's name: nothing to show.
        if (rebuild) store.Forget(native);
        return out;
    }

    std::optional<CachedThumbnail> picture;
    QImage madeNow;  // the new picture's pixels, not yet compressed
    if (!rebuild) {
        picture = store.Find(native, stamp);
        // For example, a picture made from the EXIF thumbnail does not serve high quality, so it
        // is rebuilt from the photo.
        if (picture && !PictureServes(*picture, settings)) picture.reset();
        out.fromStore = picture.has_value();
    }
    if (!picture) {
        ++gPhotoReads;
        picture = BuildStoredPicture(path, settings, nullptr, wantPixels ? &madeNow : nullptr);
        if (!picture) return out;  // gone meanwhile
        // Unreadable marks are stored too, so a bad file is not decoded again until its stamp
        // changes.
        store.Store(native, stamp, *picture);
    }

    if (picture->Unreadable()) {
        out.state = PhotoState::Unreadable;
        out.failure = jpeg::JpegFailureFromValue(picture->failure);
        return out;
    }
    out.state = PhotoState::Ready;
    out.orientation = OrientationOfNumber(uint32_t(picture->orientation));
    out.pixelSize = QSize(picture->width, picture->height);
    if (wantPixels) {
        // Pixels built just now skip a decode; a stored picture is decoded. A rebuild skips the
        // lookup, so fromStore stays false and the retry below can happen at most once.
        out.thumbnail = madeNow.isNull() ? ThumbnailFromPicture(*picture, settings)
                                         : ThumbnailFromPixels(std::move(madeNow), *picture, settings);
        // A stored picture that does not decode is made anew from the photo.
        if (!out.thumbnail && out.fromStore) return ObtainThumbnail(store, path, settings, wantPixels, true);
    }
    return out;
}

}  // namespace quill
