#include "thumbnail_cache.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "native_path.h"

namespace quill {

namespace {

// 2 added the cause of an unreadable photo.
constexpr int kSchemaVersion = 2;
// Long enough for a commit of the other window, short enough that a cache
// locked for good does not hold up a load.
constexpr int kBusyTimeoutMs = 1500;
// The time of last use is written at most this often per entry.
constexpr int64_t kTouchIntervalSeconds = 3600;

const char* const kSchema = R"(
    PRAGMA auto_vacuum = INCREMENTAL;
    CREATE TABLE IF NOT EXISTS thumbnails(
        path BLOB NOT NULL UNIQUE,  -- the photo's path, the file system's bytes
        folder BLOB NOT NULL,       -- its folder
        size INTEGER NOT NULL,
        modified_ns INTEGER NOT NULL,
        inode INTEGER NOT NULL,
        side INTEGER NOT NULL,
        from_full INTEGER NOT NULL,
        orientation INTEGER NOT NULL,
        width INTEGER NOT NULL,
        height INTEGER NOT NULL,
        picture BLOB,               -- NULL: the photo could not be read
        used INTEGER NOT NULL,      -- last use, seconds since 1970
        failure INTEGER NOT NULL DEFAULT 0);  -- why it could not be read
    CREATE INDEX IF NOT EXISTS thumbnails_folder ON thumbnails(folder);
    CREATE INDEX IF NOT EXISTS thumbnails_used ON thumbnails(used);
)";

// From version 1: its marks of unreadable photos say no cause, so they go
// and are looked at again; the pictures stay.
const char* const kFromVersion1 = R"(
    BEGIN IMMEDIATE;
    ALTER TABLE thumbnails ADD COLUMN failure INTEGER NOT NULL DEFAULT 0;
    DELETE FROM thumbnails WHERE picture IS NULL;
    PRAGMA user_version = 2;
    COMMIT;
)";

int64_t Now() { return int64_t(std::time(nullptr)); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// The statements of one connection, each prepared once and kept until the
// connection closes: a load asks the same few questions thousands of times.
class StatementCache {
public:
    explicit StatementCache(sqlite3* db) : db_(db) {}
    ~StatementCache() {
        for (auto& [sql, statement] : kept_) sqlite3_finalize(statement);
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    sqlite3* db() const { return db_; }
    // The statement of `sql`, taken out while in use (a nested use prepares
    // another); nullptr when it cannot be prepared, `result` says why.
    sqlite3_stmt* Take(const char* sql, int& result) {
        if (const auto found = kept_.find(sql); found != kept_.end()) {
            sqlite3_stmt* statement = found->second;
            kept_.erase(found);
            result = SQLITE_OK;
            return statement;
        }
        sqlite3_stmt* statement = nullptr;
        result = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return result == SQLITE_OK ? statement : nullptr;
    }
    void Give(const char* sql, sqlite3_stmt* statement) {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (!kept_.emplace(sql, statement).second) sqlite3_finalize(statement);
    }

private:
    sqlite3* const db_;
    std::map<std::string, sqlite3_stmt*> kept_;
};

namespace {

// A statement in use: one of the connection's kept ones, given back on
// every way out, or prepared for this use alone and finalised.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        result_ = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
    }
    // `cache` lives as long as the statement: a failing step may close the
    // connection (a damaged file set aside) while it is in use.
    Statement(std::shared_ptr<StatementCache> cache, const char* sql) : cache_(std::move(cache)), sql_(sql) {
        statement_ = cache_->Take(sql, result_);
    }
    ~Statement() {
        if (cache_ && statement_)
            cache_->Give(sql_, statement_);
        else
            sqlite3_finalize(statement_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepared() const { return result_; }
    void Bind(int index, const std::string& bytes) {
        sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    void Bind(int index, const QByteArray& bytes) {
        if (bytes.isEmpty())
            sqlite3_bind_null(statement_, index);
        else
            sqlite3_bind_blob(statement_, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    int Step() { return result_ = sqlite3_step(statement_); }
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return data ? std::string(data, size_t(sqlite3_column_bytes(statement_, column))) : std::string();
    }
    QByteArray Bytes(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return data ? QByteArray(data, sqlite3_column_bytes(statement_, column)) : QByteArray();
    }

private:
    std::shared_ptr<StatementCache> cache_;
    const char* sql_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    int result_ = SQLITE_OK;
};

bool Succeeded(int result) { return result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE; }

// A write transaction, rolled back unless committed, on the connection it
// began on: a damaged file may be set aside (and its connection closed) by
// a failing step in between.
class Transaction {
public:
    Transaction(sqlite3* db, const uint64_t& connection)
        : currentConnection_(connection), db_(db), connection_(connection) {}
    ~Transaction() {
        if (open_ && currentConnection_ == connection_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int Begin() {
        const int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open_ = result == SQLITE_OK;
        return result;
    }
    int Commit() {
        const int result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        open_ = result != SQLITE_OK;
        return result;
    }

private:
    const uint64_t& currentConnection_;
    sqlite3* db_;
    uint64_t connection_;
    bool open_ = false;
};

}  // namespace

// A connection that only reads, with its kept statements.
struct ThumbnailCache::Reader {
    sqlite3* db = nullptr;
    std::shared_ptr<StatementCache> statements;
    uint64_t connection = 0;  // the writer's connection it was opened beside

    ~Reader() {
        statements.reset();
        if (db) sqlite3_close_v2(db);
    }
};

bool ReadPhotoStamp(const std::string& path, PhotoStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp.size = int64_t(st.st_size);
    stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = uint64_t(st.st_ino);
    return true;
}

QString ThumbnailCache::DefaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/quillon/thumbnails.sqlite");
}

ThumbnailCache::ThumbnailCache(QString path, int64_t limitBytes)
    : path_(std::move(path)), limitBytes_(limitBytes) {
    std::lock_guard<std::mutex> guard(lock_);
    Open();
}

ThumbnailCache::~ThumbnailCache() {
    std::lock_guard<std::mutex> guard(lock_);
    Close();
}

void ThumbnailCache::Report(Problem problem, const QString& detail) {
    if (reported_ || problem_ != Problem::None) return;
    problem_ = problem;
    problemDetail_ = detail;
}

ThumbnailCache::Problem ThumbnailCache::TakeProblem(QString* detail) {
    std::lock_guard<std::mutex> guard(lock_);
    const Problem problem = problem_;
    if (detail) *detail = problemDetail_;
    if (problem != Problem::None) reported_ = true;  // once per cache
    problem_ = Problem::None;
    return problem;
}

bool ThumbnailCache::Open() {
    const std::string native = NativePath(path_);
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO would hang SQLite's first read, a device or folder is not ours.
        disabled_ = true;
        Report(Problem::Unusable, QStringLiteral("%1: not a regular file").arg(DisplayPath(path_)));
        return false;
    }
    const QString folder = path_.left(path_.lastIndexOf(QLatin1Char('/')));
    if (!folder.isEmpty() && !QDir().mkpath(folder)) {
        disabled_ = true;
        Report(Problem::Unusable, QStringLiteral("%1: cannot make the folder").arg(DisplayPath(folder)));
        return false;
    }
    return OpenFile(false);
}

bool ThumbnailCache::OpenFile(bool fresh) {
    const std::string native = NativePath(path_);
    const int opened = sqlite3_open_v2(
        native.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        const QString why = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(opened));
        Close();
        disabled_ = true;
        Report(Problem::Unusable, DisplayPath(path_) + QStringLiteral(": ") + why);
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    statements_ = std::make_shared<StatementCache>(db_);
    readOnly_ = sqlite3_db_readonly(db_, "main") == 1;
    // The version check is the first read: a file that is no database fails here.
    int versionResult = SQLITE_OK;
    int64_t stored = 0;
    {
        Statement version(db_, "PRAGMA user_version");
        versionResult = version.prepared() == SQLITE_OK ? version.Step() : version.prepared();
        if (versionResult == SQLITE_ROW) stored = version.Int(0);
    }
    if (!Succeeded(versionResult)) {
        if ((versionResult == SQLITE_NOTADB || versionResult == SQLITE_CORRUPT) && !fresh) {
            StartAfresh();
            return db_ != nullptr;
        }
        Check(versionResult, false);
        return false;
    }
    if (stored == 1 && !readOnly_ && !fresh) {
        if (sqlite3_exec(db_, kFromVersion1, nullptr, nullptr, nullptr) == SQLITE_OK)
            stored = kSchemaVersion;
        else
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (stored != 0 && stored != kSchemaVersion && !fresh) {
        // Made by another version of the program: start anew rather than guess.
        StartAfresh();
        return db_ != nullptr;
    }
    if (readOnly_) {
        Report(Problem::ReadOnly, DisplayPath(path_));
        return true;
    }
    sqlite3_exec(db_, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    if (!Check(sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr), true)) return db_ != nullptr;
    return Check(sqlite3_exec(db_, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(),
                              nullptr, nullptr, nullptr),
                 true);
}

void ThumbnailCache::Close() {
    readers_.clear();
    statements_.reset();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    ++connection_;  // a transaction of the old connection must not touch it any more
}

void ThumbnailCache::StartAfresh() {
    Close();
    const std::string native = NativePath(path_);
    const std::string aside = native + ".damaged";
    Report(Problem::Damaged, DisplayPath(path_));
    // The damaged file is kept once, for whoever wants to look at it.
    if (std::rename(native.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
        disabled_ = true;
        return;
    }
    for (const char* suffix : {"-wal", "-shm"}) std::remove((native + suffix).c_str());
    if (!OpenFile(true)) disabled_ = true;
}

bool ThumbnailCache::Check(int result, bool writing) {
    if (Succeeded(result)) return true;
    const QString why = QString::fromUtf8(sqlite3_errstr(result));
    switch (result & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            StartAfresh();
            break;
        case SQLITE_FULL:
            full_ = true;
            Report(Problem::Full, DisplayPath(path_) + QStringLiteral(": ") + why);
            break;
        case SQLITE_READONLY:
            readOnly_ = true;
            Report(Problem::ReadOnly, DisplayPath(path_) + QStringLiteral(": ") + why);
            break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            // Held by another program beyond the timeout: do without it.
            Close();
            disabled_ = true;
            Report(Problem::Unusable, DisplayPath(path_) + QStringLiteral(": ") + why);
            break;
        default:
            if (writing) {
                readOnly_ = true;
                Report(Problem::ReadOnly, DisplayPath(path_) + QStringLiteral(": ") + why);
            } else {
                Close();
                disabled_ = true;
                Report(Problem::Unusable, DisplayPath(path_) + QStringLiteral(": ") + why);
            }
    }
    return false;
}

namespace {

const char* const kSelectEntry =
    "SELECT size, modified_ns, inode, side, from_full, orientation, width, height, picture, used, failure "
    "FROM thumbnails WHERE path = ?";

// Reads the entry of `path` with kSelectEntry; the result of the step.
int SelectEntry(const std::shared_ptr<StatementCache>& statements, const std::string& path,
                const PhotoStamp& stamp, std::optional<CachedThumbnail>& found, int64_t& used) {
    Statement select(statements, kSelectEntry);
    if (select.prepared() != SQLITE_OK) return select.prepared();
    select.Bind(1, path);
    const int result = select.Step();
    if (result != SQLITE_ROW) return result;
    const PhotoStamp stored{select.Int(0), select.Int(1), uint64_t(select.Int(2))};
    if (stored == stamp) {
        CachedThumbnail entry;
        entry.side = int(select.Int(3));
        entry.fromFullImage = select.Int(4) != 0;
        entry.orientation = int(select.Int(5));
        entry.width = int(select.Int(6));
        entry.height = int(select.Int(7));
        entry.picture = select.Bytes(8);
        used = select.Int(9);
        entry.failure = int(select.Int(10));
        found = std::move(entry);
    }
    return result;
}

}  // namespace

std::unique_ptr<ThumbnailCache::Reader> ThumbnailCache::TakeReader() {
    uint64_t connection = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (disabled_ || !db_) return nullptr;
        connection = connection_;
        if (!readers_.empty()) {
            std::unique_ptr<Reader> reader = std::move(readers_.back());
            readers_.pop_back();
            return reader;
        }
    }
    auto reader = std::make_unique<Reader>();
    reader->connection = connection;
    if (sqlite3_open_v2(NativePath(path_).c_str(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_busy_timeout(reader->db, kBusyTimeoutMs);
    reader->statements = std::make_shared<StatementCache>(reader->db);
    return reader;
}

void ThumbnailCache::GiveBack(std::unique_ptr<Reader> reader) {
    std::lock_guard<std::mutex> guard(lock_);
    // One made before the file was set aside reads the old one: it goes.
    if (reader && reader->connection == connection_ && !disabled_ && db_)
        readers_.push_back(std::move(reader));
}

std::optional<CachedThumbnail> ThumbnailCache::Find(const std::string& path, const PhotoStamp& stamp) {
    std::optional<CachedThumbnail> found;
    int64_t used = 0;
    int result = SQLITE_ERROR;
    if (std::unique_ptr<Reader> reader = TakeReader()) {
        result = SelectEntry(reader->statements, path, stamp, found, used);
        GiveBack(std::move(reader));
    }
    const bool answered = result == SQLITE_ROW || result == SQLITE_DONE;
    // Fresh and used lately: nothing to write, no lock to wait for.
    if (answered && found && Now() - used <= kTouchIntervalSeconds) return found;
    if (answered && !found && result == SQLITE_DONE) return std::nullopt;

    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_) return std::nullopt;
    if (!answered) {
        // The reader failed: the writing connection reads, and tells what is wrong.
        found.reset();
        result = SelectEntry(statements_, path, stamp, found, used);
        if (result == SQLITE_DONE || !Check(result, false)) return std::nullopt;
    }
    if (readOnly_ || full_ || !db_) return found;
    if (!found) {
        Statement stale(statements_, "DELETE FROM thumbnails WHERE path = ?");
        if (Check(stale.prepared(), true)) {
            stale.Bind(1, path);
            Check(stale.Step(), true);
        }
    } else if (Now() - used > kTouchIntervalSeconds) {
        Statement touch(statements_, "UPDATE thumbnails SET used = ? WHERE path = ?");
        if (Check(touch.prepared(), true)) {
            touch.Bind(1, Now());
            touch.Bind(2, path);
            Check(touch.Step(), true);
        }
    }
    return found;
}

void ThumbnailCache::Store(const std::string& path, const PhotoStamp& stamp, const CachedThumbnail& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_ || readOnly_ || full_) return;
    Statement insert(
        statements_,
        "INSERT OR REPLACE INTO thumbnails(path, folder, size, modified_ns, inode, side, from_full, "
        "orientation, width, height, picture, used, failure) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!Check(insert.prepared(), true)) return;
    insert.Bind(1, path);
    insert.Bind(2, FolderOf(path));
    insert.Bind(3, stamp.size);
    insert.Bind(4, stamp.modifiedNs);
    insert.Bind(5, int64_t(stamp.inode));
    insert.Bind(6, int64_t(entry.side));
    insert.Bind(7, int64_t(entry.fromFullImage ? 1 : 0));
    insert.Bind(8, int64_t(entry.orientation));
    insert.Bind(9, int64_t(entry.width));
    insert.Bind(10, int64_t(entry.height));
    insert.Bind(11, entry.picture);
    insert.Bind(12, Now());
    insert.Bind(13, int64_t(entry.failure));
    Check(insert.Step(), true);
}

void ThumbnailCache::Forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_ || readOnly_) return;
    Statement forget(statements_, "DELETE FROM thumbnails WHERE path = ?");
    if (!Check(forget.prepared(), true)) return;
    forget.Bind(1, path);
    Check(forget.Step(), true);
}

void ThumbnailCache::DropMissing(const std::string& folder, const std::vector<std::string>& present) {
    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_ || readOnly_) return;
    const std::set<std::string> keep(present.begin(), present.end());
    std::vector<std::string> gone;
    {
        Statement select(db_, "SELECT path FROM thumbnails WHERE folder = ?");
        if (!Check(select.prepared(), false)) return;
        select.Bind(1, folder);
        int result;
        while ((result = select.Step()) == SQLITE_ROW)
            if (std::string path = select.Blob(0); !keep.count(path)) gone.push_back(std::move(path));
        if (!Check(result, false)) return;
    }
    if (gone.empty()) return;
    Transaction transaction(db_, connection_);
    bool ok = Check(transaction.Begin(), true);
    for (size_t i = 0; ok && i < gone.size(); ++i) {
        Statement drop(db_, "DELETE FROM thumbnails WHERE path = ?");
        ok = Check(drop.prepared(), true);
        if (!ok) break;
        drop.Bind(1, gone[i]);
        ok = Check(drop.Step(), true);
    }
    if (ok) Check(transaction.Commit(), true);
}

int64_t ThumbnailCache::StoredBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_) return 0;
    Statement total(db_, "SELECT total(length(picture)) FROM thumbnails");
    if (!Check(total.prepared(), false) || total.Step() != SQLITE_ROW) return 0;
    return total.Int(0);
}

bool ThumbnailCache::Writable() {
    std::lock_guard<std::mutex> guard(lock_);
    return !disabled_ && db_ && !readOnly_ && !full_;
}

void ThumbnailCache::Trim() {
    int64_t stored = StoredBytes();
    std::lock_guard<std::mutex> guard(lock_);
    if (disabled_ || !db_ || readOnly_ || stored <= limitBytes_) return;
    Transaction transaction(db_, connection_);
    bool ok = Check(transaction.Begin(), true);
    while (ok && stored > limitBytes_) {
        std::vector<std::pair<int64_t, int64_t>> oldest;  // rowid, bytes
        {
            Statement select(db_,
                             "SELECT rowid, length(picture) FROM thumbnails ORDER BY used, rowid LIMIT 256");
            ok = Check(select.prepared(), false);
            while (ok && select.Step() == SQLITE_ROW) oldest.emplace_back(select.Int(0), select.Int(1));
        }
        if (oldest.empty()) break;
        for (size_t i = 0; ok && i < oldest.size() && stored > limitBytes_; ++i) {
            Statement drop(db_, "DELETE FROM thumbnails WHERE rowid = ?");
            ok = Check(drop.prepared(), true);
            if (!ok) break;
            drop.Bind(1, oldest[i].first);
            ok = Check(drop.Step(), true);
            stored -= oldest[i].second;
        }
    }
    if (ok && Check(transaction.Commit(), true))
        sqlite3_exec(db_, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
}

}  // namespace quill
