// The pictures of photos in the thumbnail cache that file managers share, as
// the freedesktop.org thumbnail standard lays it out: the PNG's tEXt
// keys, the file name as the MD5 of the URI (GLib's and KDE's), the sizes,
// the replace in one step, odd names, and a cache folder that is not the
// user's own. The command line's part is at the end: a turn refreshes the
// pictures a file manager made, with the photo's new time and size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "desktop_files.h"
#include "desktop_thumbnails.h"
#include "safe_replace_testhooks.h"
#include "test_support.h"

using namespace quilltest;
namespace fs = std::filesystem;

namespace {

struct PngChunk {
    std::string type;
    QByteArray data;
    bool crcOk = false;
};

// The chunks of a PNG, read here without Qt or libpng.
std::vector<PngChunk> Chunks(const QByteArray& png) {
    std::vector<PngChunk> chunks;
    if (!png.startsWith("\x89PNG\r\n\x1a\n")) return chunks;
    for (qsizetype p = 8; p + 12 <= png.size();) {
        const auto* bytes = reinterpret_cast<const uchar*>(png.constData()) + p;
        const uint32_t length =
            uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
        if (p + 12 + qsizetype(length) > png.size()) break;
        const uint32_t crc = uint32_t(bytes[8 + length]) << 24 | uint32_t(bytes[9 + length]) << 16 |
                             uint32_t(bytes[10 + length]) << 8 | bytes[11 + length];
        chunks.push_back({png.mid(p + 4, 4).toStdString(), png.mid(p + 8, length),
                          crc32(crc32(0, nullptr, 0), bytes + 4, uInt(length + 4)) == crc});
        p += 12 + qsizetype(length);
    }
    return chunks;
}

// The tEXt keys and values of a PNG.
std::map<std::string, std::string> TextOf(const QByteArray& png) {
    std::map<std::string, std::string> text;
    for (const PngChunk& chunk : Chunks(png)) {
        if (chunk.type != "tEXt") continue;
        const qsizetype zero = chunk.data.indexOf('\0');
        text[chunk.data.left(zero).toStdString()] = chunk.data.mid(zero + 1).toStdString();
    }
    return text;
}

QByteArray ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string Md5Name(const std::string& uri) {
    return QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5)
               .toHex()
               .toStdString() +
           ".png";
}

QImage Gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return image;
}

TEST(DesktopThumbnailPng, TheFactsAreTextChunksAheadOfThePixels) {
    quill::imaging::DesktopThumbnailFacts facts;
    facts.uri = "file:///home/someone/Pictures/2024%20a%20long%20name%20beyond%20forty%20characters.jpg";
    facts.mtime = 1700000123;
    facts.size = 4567890;
    facts.width = 400;
    facts.height = 300;
    const QByteArray png = quill::imaging::DesktopThumbnailPng(Gradient(400, 300), 128, facts);
    const std::vector<PngChunk> chunks = Chunks(png);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    // GLib reads the tEXt chunks that come before anything else, and no zTXt.
    size_t i = 1;
    while (i < chunks.size() && chunks[i].type == "tEXt") ++i;
    EXPECT_EQ(i, 8u) << "seven text chunks right after IHDR";
    for (const PngChunk& chunk : chunks) {
        EXPECT_TRUE(chunk.crcOk) << chunk.type;
        EXPECT_NE(chunk.type, "zTXt");
        EXPECT_NE(chunk.type, "iTXt");
    }
    const std::map<std::string, std::string> expected = {
        {"Thumb::URI", facts.uri.toStdString()},
        {"Thumb::MTime", "1700000123"},
        {"Thumb::Size", "4567890"},
        {"Thumb::Mimetype", "image/jpeg"},
        {"Thumb::Image::Width", "400"},
        {"Thumb::Image::Height", "300"},
        {"Software", "Quillon"},
    };
    EXPECT_EQ(TextOf(png), expected);
    const QImage read = QImage::fromData(png, "PNG");
    EXPECT_EQ(read.size(), QSize(128, 96));
    EXPECT_EQ(read.text("Thumb::URI"), QString::fromLatin1(facts.uri)) << "another reader agrees";
}

TEST(DesktopThumbnailPng, TheLongestSideIsTheSizeAndSmallPicturesStaySmall) {
    struct Case {
        QSize shown;
        int pixels;
        QSize expected;
    };
    const Case cases[] = {
        {{400, 300}, 128, {128, 96}},      {{300, 400}, 256, {192, 256}}, {{2000, 1000}, 512, {512, 256}},
        {{3000, 1000}, 1024, {1024, 341}}, {{100, 50}, 128, {100, 50}},   {{2000, 3}, 256, {256, 1}},
    };
    for (const Case& c : cases) {
        const QByteArray png = quill::imaging::DesktopThumbnailPng(
            Gradient(c.shown.width(), c.shown.height()), c.pixels, {"file:///a.jpg", 1, 1, 1, 1});
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), c.expected)
            << c.shown.width() << "x" << c.shown.height();
    }
}

// The URIs under which GNOME's and KDE's file managers look for a photo's
// pictures differ for some names; each gets its own pictures.
TEST(DesktopFileUris, GLibsAndKdesEscaping) {
    TempDir dir;
    const std::string photo = dir.file("[2024] trip;1#2%3.jpg");
    WriteBytes(photo, {1});
    fs::create_symlink(photo, dir.file("link.jpg"));
    const std::string base = "file://" + dir.path() + "/";
    const std::vector<QByteArray> odd = quill::DesktopFileUris(QString::fromStdString(photo));
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].toStdString(), base + "%5B2024%5D%20trip%3B1%232%253.jpg");
    EXPECT_EQ(odd[1].toStdString(), base + "[2024]%20trip;1%232%253.jpg");
    // KDE names a link by what it points to.
    const std::vector<QByteArray> link = quill::DesktopFileUris(QString::fromStdString(dir.file("link.jpg")));
    ASSERT_EQ(link.size(), 2u);
    EXPECT_EQ(link[0].toStdString(), base + "link.jpg");
    EXPECT_EQ(link[1], odd[1]);
    WriteBytes(dir.file("plain name.jpg"), {1});
    EXPECT_EQ(quill::DesktopFileUris(QString::fromStdString(dir.file("plain name.jpg"))).size(), 1u);
}

// A cache of its own for each test, with the given size folders.
class DesktopCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
        fs::create_directory(cache());
        ::chmod(cache().c_str(), 0700);
        photo = dir.file("[2024] trip;1#2%3 x.jpg");
        // Stored 32 x 16 and turned (orientation 6): shown 16 x 32.
        content = InsertAfterSoi(MakeJpeg({32, 16, Sampling::S444}), {MakeExifSegment({false, 6, 0, 0, {}})});
        WriteBytes(photo, content);
        glibName = Md5Name("file://" + dir.path() + "/%5B2024%5D%20trip%3B1%232%253%20x.jpg");
        kdeName = Md5Name("file://" + dir.path() + "/[2024]%20trip;1%232%253%20x.jpg");
    }
    void TearDown() override { quill::testhooks::ClearFaults(); }

    std::string cache() const { return cacheHome.file("thumbnails"); }
    std::string Picture(const std::string& size, const std::string& name) const {
        return cache() + "/" + size + "/" + name;
    }
    void Stale(const std::string& size, const std::string& name) const {
        fs::create_directories(cache() + "/" + size);
        ::chmod((cache() + "/" + size).c_str(), 0700);
        WriteBytes(Picture(size, name), {'o', 'l', 'd'});
    }
    void Store(int64_t mtime = 1234567) const {
        quill::imaging::StoreDesktopThumbnails(QString::fromStdString(photo), content.data(), content.size(),
                                               mtime);
    }
    // The names in a folder (the temporary files of a replace among them).
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    }

    TempDir cacheHome, dir;
    std::string photo, glibName, kdeName;
    Bytes content;
};

TEST_F(DesktopCacheTest, PicturesAreMadeAnewForTheSizesAndNamesHeld) {
    Stale("normal", glibName);
    Stale("large", glibName);
    Stale("large", kdeName);
    fs::create_directories(cache() + "/x-large");
    Store();
    const struct Expected {
        std::string size, name, uri;
        QSize pixels;
    } expected[] = {
        {"normal", glibName, "%5B2024%5D%20trip%3B1%232%253%20x.jpg", {16, 32}},
        {"large", glibName, "%5B2024%5D%20trip%3B1%232%253%20x.jpg", {16, 32}},
        {"large", kdeName, "[2024]%20trip;1%232%253%20x.jpg", {16, 32}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.size + "/" + e.name);
        const QByteArray png = ReadAll(Picture(e.size, e.name));
        const std::map<std::string, std::string> text = TextOf(png);
        EXPECT_EQ(text.at("Thumb::URI"), "file://" + dir.path() + "/" + e.uri);
        EXPECT_EQ(text.at("Thumb::MTime"), "1234567");
        EXPECT_EQ(text.at("Thumb::Size"), std::to_string(content.size()));
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), e.pixels) << "shown as viewers show it";
        struct stat st {};
        ASSERT_EQ(::stat(Picture(e.size, e.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(Picture("normal", kdeName))) << "no size is added";
    EXPECT_TRUE(Names(cache() + "/x-large").empty());
    EXPECT_EQ(Names(cache() + "/large").size(), 2u) << "no temporary file is left";
}

TEST_F(DesktopCacheTest, APhotoWithoutPicturesGetsNone) {
    fs::create_directories(cache() + "/normal");
    Store();
    EXPECT_TRUE(Names(cache() + "/normal").empty());
}

// A picture that cannot be made, or written, goes: the file manager then
// makes its own, and never shows the stale one.
TEST_F(DesktopCacheTest, APictureThatCannotBeMadeGoes) {
    Stale("normal", glibName);
    content = Bytes{0xFF, 0xD8, 0xFF, 0xD9};
    Store();
    EXPECT_TRUE(Names(cache() + "/normal").empty());

    content = ReadBytes(photo);
    Stale("normal", glibName);
    quill::testhooks::FailAt("write", ENOSPC);
    Store();
    EXPECT_TRUE(Names(cache() + "/normal").empty()) << "neither the stale picture nor a part of the new one";
}

// The cache and its folders are the user's own: a folder that is a link, or
// that someone else owns or may write to, is left alone, and so is a link
// under a picture's name, which is no picture of ours: none is followed.
TEST_F(DesktopCacheTest, OnlyTheUsersOwnFoldersAreWritten) {
    TempDir elsewhere;
    const std::string target = elsewhere.file("precious");
    const auto reset = [&] {
        fs::remove_all(cache());
        fs::create_directory(cache());
        ::chmod(cache().c_str(), 0700);
        WriteBytes(target, {'k', 'e', 'e', 'p'});
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        bool written;
    };
    const Case cases[] = {
        {"the cache folder is a link",
         [&] {
             fs::remove_all(cache());
             fs::create_directories(elsewhere.file("normal"));
             WriteBytes(elsewhere.file("normal/" + glibName), {'o'});
             fs::create_directory_symlink(elsewhere.path(), cache());
         },
         false},
        {"a size folder is a link",
         [&] {
             fs::create_directories(elsewhere.file("normal"));
             WriteBytes(elsewhere.file("normal/" + glibName), {'o'});
             fs::create_directory_symlink(elsewhere.file("normal"), cache() + "/normal");
         },
         false},
        {"a size folder others may write to",
         [&] {
             Stale("normal", glibName);
             ::chmod((cache() + "/normal").c_str(), 0777);
         },
         false},
        {"a picture's name is a link",
         [&] {
             fs::create_directories(cache() + "/normal");
             fs::create_symlink(target, Picture("normal", glibName));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.plant();
        Store();
        EXPECT_EQ(ReadBytes(target), (Bytes{'k', 'e', 'e', 'p'}));
        if (fs::exists(elsewhere.file("normal/" + glibName))) {
            EXPECT_EQ(ReadBytes(elsewhere.file("normal/" + glibName)), Bytes{'o'});
        }
        const bool fresh = fs::is_regular_file(fs::symlink_status(Picture("normal", glibName))) &&
                           TextOf(ReadAll(Picture("normal", glibName))).count("Thumb::URI");
        EXPECT_EQ(fresh, c.written);
        fs::remove_all(elsewhere.file("normal"));
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    reset();
    Stale("normal", glibName);
    ASSERT_EQ(::chown((cache() + "/normal").c_str(), 65534, 65534), 0);
    Store();
    EXPECT_EQ(ReadBytes(Picture("normal", glibName)), (Bytes{'o', 'l', 'd'})) << "another user's folder";
}

// The command line, as a file manager's action runs it: the pictures the
// file manager made are there, fresh, before the turned photo is; its
// record of a failure goes.
TEST_F(DesktopCacheTest, ATurnOnTheCommandLineRefreshesThePictures) {
    for (const bool keepTimes : {true, false}) {
        SCOPED_TRACE(keepTimes ? "times kept" : "times not kept");
        TempDir config;
        fs::create_directories(config.file("Harnwick"));
        std::ofstream(config.file("Harnwick/Quillon.conf")) << "[Main]\nKeepTimestamp=" << keepTimes << "\n";
        content = InsertAfterSoi(MakeJpeg({32, 16, Sampling::S444}), {MakeExifSegment({false, 1, 0, 0, {}})});
        WriteBytes(photo, content);
        const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), old, 0), 0);
        Stale("normal", glibName);
        Stale("large", kdeName);
        Stale("fail/gnome-thumbnail-factory", glibName);
        const RunResult r =
            quilltest::Run({BinaryDir() + "/quill", "-r", "-s", photo},
                           {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CONFIG_HOME=" + config.path(),
                            "XDG_CACHE_HOME=" + cacheHome.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(photo.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec == 1500000000, keepTimes);
        for (const std::string& picture : {Picture("normal", glibName), Picture("large", kdeName)}) {
            const QByteArray png = ReadAll(picture);
            std::map<std::string, std::string> text = TextOf(png);
            EXPECT_EQ(text["Thumb::MTime"], std::to_string(st.st_mtim.tv_sec)) << picture;
            EXPECT_EQ(text["Thumb::Size"], std::to_string(st.st_size)) << picture;
            EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(16, 32)) << "turned";
        }
        EXPECT_FALSE(fs::exists(Picture("fail/gnome-thumbnail-factory", glibName)));
    }
}

}  // namespace
