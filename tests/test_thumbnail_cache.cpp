// The persistent thumbnail cache: fresh entries come back, stale ones go,
// and no fault of the cache file ever stops its user.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <QString>
#include <atomic>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include "safe_replace_test_helpers.h"
#endif
#include "test_support.h"
#include "thumbnail_cache.h"

namespace {

using quill::CachedThumbnail;
using quill::PhotoStamp;
using quill::ThumbnailCache;
using Problem = ThumbnailCache::Problem;

CachedThumbnail Entry(int seed, int bytes = 3000) {
    CachedThumbnail entry;
    entry.picture = QByteArray(bytes, char('a' + seed % 26));
    entry.side = 400;
    entry.fromFullImage = true;
    entry.orientation = 1 + seed % 8;
    entry.width = 4000 + seed;
    entry.height = 3000;
    return entry;
}

bool Same(const CachedThumbnail& a, const CachedThumbnail& b) {
    return a.picture == b.picture && a.side == b.side && a.fromFullImage == b.fromFullImage &&
           a.orientation == b.orientation && a.width == b.width && a.height == b.height;
}

const PhotoStamp kStamp{2500000, 1623000000123456789, 4242};

QString Q(const std::string& s) { return QString::fromStdString(s); }

TEST(ThumbnailCache, FreshEntriesComeBackAndStaleOnesGo) {
    quilltest::TempDir dir;
    const std::string photo = "/photos/caf\xe9/IMG_0001.jpg";  // the file system's bytes
    {
        ThumbnailCache cache(Q(dir.file("thumbnails.sqlite")));
        cache.Store(photo, kStamp, Entry(1));
        CachedThumbnail unreadable;
        unreadable.failure = 5;
        cache.Store("/photos/empty.jpg", kStamp, unreadable);
        EXPECT_EQ(cache.TakeProblem(), Problem::None);
    }
    ThumbnailCache cache(Q(dir.file("thumbnails.sqlite")));  // a new process
    const auto found = cache.Find(photo, kStamp);
    ASSERT_TRUE(found);
    EXPECT_TRUE(Same(*found, Entry(1)));
    const auto mark = cache.Find("/photos/empty.jpg", kStamp);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->Unreadable());
    EXPECT_EQ(mark->failure, 5);

    for (const PhotoStamp changed : {PhotoStamp{kStamp.size + 1, kStamp.modifiedNs, kStamp.inode},
                                     PhotoStamp{kStamp.size, kStamp.modifiedNs + 1, kStamp.inode},
                                     PhotoStamp{kStamp.size, kStamp.modifiedNs, kStamp.inode + 1}}) {
        cache.Store(photo, kStamp, Entry(1));
        EXPECT_FALSE(cache.Find(photo, changed));
        EXPECT_FALSE(cache.Find(photo, kStamp)) << "a stale entry is dropped when met";
    }
    cache.Store(photo, kStamp, Entry(2));
    cache.Forget(photo);
    EXPECT_FALSE(cache.Find(photo, kStamp));
}

// A cache of the version before the causes of unreadable photos: its
// pictures stay, its marks without a cause go, and nothing is reported.
TEST(ThumbnailCache, ACacheOfTheFirstVersionIsCarriedOver) {
    quilltest::TempDir dir;
    const std::string path = dir.file("thumbnails.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* const versionOne = R"(
        CREATE TABLE thumbnails(path BLOB NOT NULL UNIQUE, folder BLOB NOT NULL, size INTEGER NOT NULL,
            modified_ns INTEGER NOT NULL, inode INTEGER NOT NULL, side INTEGER NOT NULL,
            from_full INTEGER NOT NULL, orientation INTEGER NOT NULL, width INTEGER NOT NULL,
            height INTEGER NOT NULL, picture BLOB, used INTEGER NOT NULL);
        INSERT INTO thumbnails VALUES(CAST('/a/good.jpg' AS BLOB), CAST('/a' AS BLOB), 2500000, 1623000000123456789, 4242, 400, 1, 6,
            4000, 3000, X'FFD8FFD9', 1700000000);
        INSERT INTO thumbnails VALUES(CAST('/a/bad.jpg' AS BLOB), CAST('/a' AS BLOB), 2500000, 1623000000123456789, 4242, 0, 0, 0,
            0, 0, NULL, 1700000000);
        PRAGMA user_version = 1;)";
    ASSERT_EQ(sqlite3_exec(db, versionOne, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ThumbnailCache cache(Q(path));
    const auto good = cache.Find("/a/good.jpg", kStamp);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->orientation, 6);
    EXPECT_EQ(good->picture, QByteArray("\xFF\xD8\xFF\xD9", 4));
    EXPECT_FALSE(cache.Find("/a/bad.jpg", kStamp)) << "looked at again, for its cause";
    EXPECT_EQ(cache.TakeProblem(), Problem::None);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

TEST(ThumbnailCache, EntriesOfFilesGoneAreDroppedAndTheSizeIsBounded) {
    quilltest::TempDir dir;
    ThumbnailCache cache(Q(dir.file("c.sqlite")), 10000);
    for (int i = 0; i < 3; ++i) cache.Store("/a/" + std::to_string(i) + ".jpg", kStamp, Entry(i));
    cache.Store("/a/sub/x.jpg", kStamp, Entry(9));
    cache.DropMissing("/a", {"/a/1.jpg"});
    EXPECT_FALSE(cache.Find("/a/0.jpg", kStamp));
    EXPECT_TRUE(cache.Find("/a/1.jpg", kStamp));
    EXPECT_FALSE(cache.Find("/a/2.jpg", kStamp));
    EXPECT_TRUE(cache.Find("/a/sub/x.jpg", kStamp)) << "only the folder's own photos";

    for (int i = 0; i < 10; ++i) cache.Store("/b/" + std::to_string(i) + ".jpg", kStamp, Entry(i));
    cache.Trim();
    EXPECT_LE(cache.StoredBytes(), 10000);
    EXPECT_TRUE(cache.Find("/b/9.jpg", kStamp)) << "the newest stay";
}

// Whatever the file at the cache's place is, the user goes on, told once.
TEST(ThumbnailCache, AFaultyCacheNeverStopsItsUser) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        Problem expected;
        bool setAside;  // the damaged file is kept beside a new one
    };
    std::vector<Case> cases = {
        {"garbage", [](const std::string& p) { quilltest::WriteBytes(p, quilltest::Bytes(5000, 0x5A)); },
         Problem::Damaged, true},
        {"truncated",
         [](const std::string& p) {
             {
                 ThumbnailCache full(Q(p));
                 for (int i = 0; i < 200; ++i) full.Store("/x/" + std::to_string(i), kStamp, Entry(i, 4000));
             }
             quilltest::Bytes bytes = quilltest::ReadBytes(p);
             bytes.resize(bytes.size() / 3);
             quilltest::WriteBytes(p, bytes);
             std::remove((p + "-wal").c_str());
         },
         Problem::Damaged, true},
        {"folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
         Problem::Unusable, false},
        {"unmakeable folder", [](const std::string&) {}, Problem::Unusable, false},
    };
#ifndef _WIN32  // Windows has no FIFOs
    cases.push_back({"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                     Problem::Unusable, false});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quilltest::TempDir dir;
        std::string path = dir.file("thumbnails.sqlite");
        if (std::string(c.name) == "unmakeable folder") {
            quilltest::WriteBytes(dir.file("file"), {1});
            path = dir.file("file/quillon/thumbnails.sqlite");  // a file where a folder must be
        }
        c.make(path);
        ThumbnailCache cache(Q(path));
        // Every call works (or does nothing) and returns.
        EXPECT_FALSE(cache.Find("/x/1", kStamp));
        cache.Store("/y/1", kStamp, Entry(1));
        cache.Trim();
        QString detail;
        EXPECT_EQ(cache.TakeProblem(&detail), c.expected) << detail.toStdString();
        EXPECT_EQ(cache.TakeProblem(), Problem::None) << "told once";
        if (c.setAside) {
            EXPECT_TRUE(std::filesystem::exists(path + ".damaged"));
            EXPECT_TRUE(cache.Find("/y/1", kStamp)) << "a new cache took the damaged one's place";
        }
    }
}

// Another user and a full file system of its own, which the tests make on Linux only.
#ifndef _WIN32
TEST(ThumbnailCache, AReadOnlyCacheIsNotWritten) {
    quilltest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("ro.sqlite");
    {
        ThumbnailCache cache(Q(path));
        cache.Store("/x/1", kStamp, Entry(1));
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string text;
    const bool ran = srt::RunAsNobody(
        [&] {
            ThumbnailCache cache(Q(path));
            const auto found = cache.Find("/x/1", kStamp);
            cache.Store("/x/2", kStamp, Entry(2));
            const Problem problem = cache.TakeProblem();
            return std::string(problem == Problem::None ? "silent" : "told") +
                   (cache.Find("/x/2", kStamp) ? " stored" : " not-stored");
        },
        text);
    if (!ran) GTEST_SKIP() << "cannot run as another user";
    // Whether SQLite can still read it or not, nothing is written and the user is told once.
    EXPECT_EQ(text, "told not-stored");
}

TEST(ThumbnailCache, AFullDiskStopsStoringAndSaysSo) {
    quilltest::TempDir dir;
    if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs";
    {
        ThumbnailCache cache(Q(dir.file("full.sqlite")));
        for (int i = 0; i < 200; ++i) cache.Store("/x/" + std::to_string(i), kStamp, Entry(i, 8000));
        EXPECT_EQ(cache.TakeProblem(), Problem::Full);
        EXPECT_TRUE(cache.Find("/x/0", kStamp)) << "what was stored stays readable";
    }
    ::umount2(dir.path().c_str(), MNT_DETACH);
}
#endif

// Two windows at once, each with several threads, share one file.
TEST(ThumbnailCache, TwoProgramsShareItSafely) {
    quilltest::TempDir dir;
    const QString path = Q(dir.file("shared.sqlite"));
    ThumbnailCache first(path), second(path);
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ThumbnailCache& cache = t % 2 ? first : second;
            for (int i = 0; i < 100; ++i) {
                const std::string photo = "/s/" + std::to_string(t) + "-" + std::to_string(i);
                cache.Store(photo, kStamp, Entry(i));
                if (!(t % 2 ? second : first).Find(photo, kStamp)) ++missing;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(first.TakeProblem(), Problem::None);
    EXPECT_EQ(second.TakeProblem(), Problem::None);
}

}  // namespace
