#pragma once
// The persistent thumbnail cache: one entry per photo, in an SQLite database
// in $XDG_CACHE_HOME/quillon/, so that a folder shown once shows again
// without decoding its photos.
//
// An entry is fresh while the photo's size, modification time (to the
// nanosecond) and inode are those it was made from. It holds the picture as
// the file stores it (not turned by its orientation), compressed, at a size
// that covers the cells it was made for, with the photo's orientation and
// pixel size; or the mark that the photo could not be read, and why.
//
// The cache is an aid, never a condition: a missing, damaged, locked,
// read-only or full cache, or a path that holds no regular file, never stops
// a load. A damaged file is set aside and a new one made. Problems are
// reported once, through TakeProblem(). Every call may come from any thread;
// two programs may share the file (SQLite's write-ahead log).
//
// Threads: lookups read through connections of their own, one per thread
// that asks at the same time, kept between calls with their prepared
// statements, so that the pool's threads never wait for each other; every
// write, and a lookup that meets a problem, goes through the one writing
// connection behind the lock.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace quill {

class StatementCache;

// What makes an entry fresh.
struct PhotoStamp {
    int64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    bool operator==(const PhotoStamp& o) const {
        return size == o.size && modifiedNs == o.modifiedNs && inode == o.inode;
    }
};

// The stamp of the file at `path` (links followed); false when it cannot be read.
bool ReadPhotoStamp(const std::string& path, PhotoStamp& stamp);

struct CachedThumbnail {
    QByteArray picture;          // a JPEG; empty: the photo could not be read
    int side = 0;                // the picture's long side in pixels
    bool fromFullImage = false;  // made from the image itself, not its EXIF thumbnail
    int orientation = 0;         // the photo's EXIF orientation (a quill::Orientation number)
    int width = 0, height = 0;   // the photo's pixel size as stored
    // Why the photo could not be read (a quill::jpeg::JpegFailure value).
    int failure = 0;
    bool Unreadable() const { return picture.isEmpty(); }
};

class ThumbnailCache {
public:
    enum class Problem {
        None,
        Unusable,  // cannot be opened or made at all: works without it
        Damaged,   // was damaged: set aside, a new one made
        ReadOnly,  // can be read but not written
        Full,      // the disk is full: nothing more is stored
    };

    static constexpr int64_t kDefaultLimitBytes = int64_t(1) << 30;
    static QString DefaultPath();

    explicit ThumbnailCache(QString path = DefaultPath(), int64_t limitBytes = kDefaultLimitBytes);
    ~ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The fresh entry of the photo, or nothing; a stale entry is dropped.
    std::optional<CachedThumbnail> Find(const std::string& path, const PhotoStamp& stamp);
    void Store(const std::string& path, const PhotoStamp& stamp, const CachedThumbnail& entry);
    // The photo was changed by the program or is gone.
    void Forget(const std::string& path);
    // Drops the entries of the photos directly in `folder` that are not in
    // `present` (paths as stored).
    void DropMissing(const std::string& folder, const std::vector<std::string>& present);
    // Drops the least recently used entries until the pictures fit the limit.
    void Trim();
    int64_t StoredBytes();
    // Whether Store() keeps what it is given: false once the cache is
    // unusable, read-only or on a full disk.
    bool Writable();

    // The first problem met since the last call, with the system's or
    // SQLite's words; Problem::None when there was none.
    Problem TakeProblem(QString* detail = nullptr);
    const QString& Path() const { return path_; }

private:
    struct Reader;

    bool Open();
    // A reading connection of the current file, kept or new; nullptr when
    // the cache cannot be used or no reader opens.
    std::unique_ptr<Reader> TakeReader();
    void GiveBack(std::unique_ptr<Reader> reader);

    bool OpenFile(bool fresh);
    void Close();
    // Sets a damaged file aside and starts a new one.
    void StartAfresh();
    // Looks at an SQLite result; false when the call failed.
    bool Check(int result, bool writing);
    void Report(Problem problem, const QString& detail);

    const QString path_;
    const int64_t limitBytes_;
    std::mutex lock_;
    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> statements_;    // db_'s
    std::vector<std::unique_ptr<Reader>> readers_;  // idle, of connection_'s file
    uint64_t connection_ = 0;                       // counts the connections opened
    bool disabled_ = false;
    bool readOnly_ = false;
    bool full_ = false;
    Problem problem_ = Problem::None;
    QString problemDetail_;
    bool reported_ = false;
};

}  // namespace quill
