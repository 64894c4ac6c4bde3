// Thumbnails of the grid and the JPEG decoding beneath them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <QDir>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "gui_support.h"
#include "image_reader.h"
#include "jpeg_meta.h"
#include "test_support.h"
#include "thumbnail_builder.h"

namespace {

namespace imaging = quill::imaging;
using quilltest::Bytes;
using quilltest::TempDir;

constexpr int C = 110, R = 130;  // the grid's cell: row height is column width + 20

QString Q(const std::string& path) { return QString::fromStdString(path); }

// A JPEG of one colour, to tell an embedded thumbnail from the photo's own
// gradient pixels. `pixel` holds the components in `pixelFormat`'s order.
Bytes SolidJpeg(int width, int height, const std::vector<unsigned char>& pixel, int pixelFormat) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    return quilltest::EncodeJpeg(pixels, width, height, pixelFormat, TJSAMP_444, 90);
}

std::string WriteJpeg(const TempDir& dir, const std::string& name, int width, int height,
                      const std::vector<Bytes>& segments = {}) {
    quilltest::JpegShape shape;
    shape.width = width;
    shape.height = height;
    const std::string path = dir.file(name);
    quilltest::WriteBytes(path, quilltest::InsertAfterSoi(quilltest::MakeJpeg(shape), segments));
    return path;
}

bool Near(QRgb a, QRgb b) {
    const int tolerance = 16;  // JPEG rounding
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A thumbnail as the window makes it: the stored picture, then the cell's
// pixels from it. Nothing when the file does not exist; *unreadable when it
// cannot be read as a JPEG.
std::unique_ptr<TGPBitmapEx> Build(const QString& path, bool highQuality, bool enlargeSmall = false,
                                   bool* unreadable = nullptr, ThumbnailTrace* trace = nullptr) {
    const TThumbnailSettings cells{C, R, highQuality, enlargeSmall};
    if (unreadable) *unreadable = false;
    const std::optional<quill::CachedThumbnail> picture = BuildStoredPicture(path, cells, trace);
    if (!picture) return nullptr;
    if (picture->Unreadable()) {
        if (unreadable) *unreadable = true;
        return nullptr;
    }
    return ThumbnailFromPicture(*picture, cells);
}
std::unique_ptr<TGPBitmapEx> Build(const std::string& path, bool highQuality, bool enlargeSmall = false,
                                   bool* unreadable = nullptr, ThumbnailTrace* trace = nullptr) {
    return Build(Q(path), highQuality, enlargeSmall, unreadable, trace);
}

TEST(ThumbnailSize, FollowsTheCellInBothQualities) {
    struct Case {
        int w, h;
        bool enlarge;
        int tw, th;
    };
    const Case cases[] = {
        {4000, 3000, false, 100, 75},
        {3000, 4000, false, 75, 100},
        {2000, 2000, false, 100, 100},  // square pictures follow the portrait rule
        {100, 50, false, 100, 50},      // fits the cell: kept
        {101, 50, false, 100, 49},
        {60, 115, false, 60, 115},  // fits the row with its name band: kept, though taller than 100
        {40, 30, true, 100, 75},    // enlarged on request
        {40, 30, false, 40, 30},
        {2000, 10, false, 100, 1},  // the short side would be 0: kept at 1 pixel
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = WriteJpeg(dir, "p.jpg", c.w, c.h);
        for (bool highQuality : {true, false}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (highQuality ? " high" : " low"));
            bool unreadable = true;
            const auto thumb = Build(path, highQuality, c.enlarge, &unreadable);
            ASSERT_TRUE(thumb);
            EXPECT_FALSE(unreadable);
            EXPECT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), QSize(c.tw, c.th));
            EXPECT_EQ(thumb->Image().format(), QImage::Format_ARGB32_Premultiplied);
            EXPECT_EQ(qAlpha(quilltest::Centre(thumb->Image())), 255);
        }
    }
}

TEST(ThumbnailSize, TargetArithmeticTruncates) {
    EXPECT_EQ(ThumbnailTargetSize(3999, 2997, C, R), QSize(100, 74));  // 2997 * 100 / 3999 = 74.9
    EXPECT_EQ(ThumbnailTargetSize(10, 2000, C, R), QSize(1, 100));
    EXPECT_EQ(ThumbnailTargetSize(65535, 65534, 32000, 32020), QSize(31990, 31989));  // no overflow
}

TEST(Thumbnail, KeepsStoredPixelsAndOrientation) {
    TempDir dir;
    quilltest::ExifFields exif;
    exif.orientation = 6;
    // The red channel grows from left to right in the stored pixels.
    const std::string path = WriteJpeg(dir, "turned-é.jpg", 400, 300, {quilltest::MakeExifSegment(exif)});
    for (bool highQuality : {true, false}) {
        const auto thumb = Build(path, highQuality);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->Orientation, quill::Orientation::RotateRight);
        ASSERT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), QSize(100, 75));
        EXPECT_LT(qRed(thumb->Image().pixel(2, 37)), 40);
        EXPECT_GT(qRed(thumb->Image().pixel(97, 37)), 215);
    }
    EXPECT_EQ(Build(WriteJpeg(dir, "plain.jpg", 400, 300), true)->Orientation, quill::Orientation::None);
}

TEST(Thumbnail, MissingOrUnreadableFilesGiveNone) {
    TempDir dir;
    quilltest::WriteBytes(dir.file("empty.jpg"), {});
    const std::string text = "this is no picture\n";
    quilltest::WriteBytes(dir.file("text.jpg"), Bytes(text.begin(), text.end()));
    QDir().mkpath(Q(dir.file("folder.jpg")));
#ifndef _WIN32  // Windows has no FIFOs: the name stands for a missing file there
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);  // must not block
#endif
    EXPECT_TRUE(imaging::ReadExifThumbnail(Q(dir.file("pipe.jpg"))).isNull());
    EXPECT_TRUE(imaging::DecodeJpegFile(Q(dir.file("pipe.jpg")), QSize()).image.isNull());
    EXPECT_EQ(quill::jpeg::ReadImageHeader(dir.file("pipe.jpg")).readable, false);
    struct Case {
        const char* name;
        bool unreadable;
    };
    for (const Case c : {Case{"missing.jpg", false}, Case{"folder.jpg", false}, Case{"pipe.jpg", false},
                         Case{"empty.jpg", true}, Case{"text.jpg", true}}) {
        for (bool highQuality : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (highQuality ? " high" : " low"));
            bool unreadable = !c.unreadable;
            EXPECT_FALSE(Build(dir.file(c.name), highQuality, false, &unreadable));
            EXPECT_EQ(unreadable, c.unreadable);
        }
    }
}

TEST(Thumbnail, DamagedFilesStillGiveAPicture) {
    TempDir dir;
    Bytes jpeg = quilltest::MakeJpeg({800, 600});
    jpeg.resize(jpeg.size() / 2);  // the lower half of the picture is missing
    quilltest::WriteBytes(dir.file("cut.jpg"), jpeg);
    bool unreadable = true;
    const auto thumb = Build(dir.file("cut.jpg"), true, false, &unreadable);
    ASSERT_TRUE(thumb);
    EXPECT_FALSE(unreadable);
    EXPECT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), QSize(100, 75));
}

TEST(Thumbnail, CmykPhotosAreShown) {
    TempDir dir;
    // Adobe's inverted inks: 255 is no ink, so full magenta alone reads as magenta.
    quilltest::WriteBytes(dir.file("cmyk.jpg"), SolidJpeg(200, 150, {255, 0, 255, 255}, TJPF_CMYK));
    const auto thumb = Build(dir.file("cmyk.jpg"), true);
    ASSERT_TRUE(thumb);
    EXPECT_PRED2(Near, quilltest::Centre(thumb->Image()), qRgb(255, 0, 255));
}

// A small progressive photo whose frame header claims 20000 x 20000 pixels:
// decoding it would need gigabytes of coefficients. Empty when the header
// cannot be walked.
Bytes HugeProgressiveHeader() {
    Bytes huge = quilltest::MakeJpeg({64, 48, quilltest::Sampling::S444, true});
    std::vector<quill::jpeg::Segment> segments;
    if (!quill::jpeg::WalkHeader(huge.data(), huge.size(), segments)) return {};
    for (const quill::jpeg::Segment& s : segments)
        if (s.marker == 0xC2) {
            huge[s.dataStart + 1] = huge[s.dataStart + 3] = 20000 >> 8;
            huge[s.dataStart + 2] = huge[s.dataStart + 4] = 20000 & 0xFF;
        }
    return huge;
}

TEST(Decoder, DecodesAtTheSmallestCoveringDctScale) {
    struct Case {
        int w, h;
        QSize cover;
        int num, denom;
    };
    const Case cases[] = {
        {4032, 3024, {100, 75}, 1, 8}, {800, 600, {100, 75}, 1, 8},  // exactly covers
        {700, 525, {100, 75}, 1, 4},   {40, 30, {100, 75}, 1, 1},    // never above full size
        {4032, 3024, {}, 1, 1},
    };
    for (const Case& c : cases) {
        const imaging::ScalingFactor f = imaging::CoveringScale(c.w, c.h, c.cover);
        EXPECT_EQ(f.num * c.denom, c.num * f.denom) << c.w << "x" << c.h << ": " << f.num << "/" << f.denom;
    }

    TempDir dir;
    const std::string path = WriteJpeg(dir, "12mp.jpg", 4032, 3024);
    const imaging::DecodedJpeg decoded = imaging::DecodeJpegFile(Q(path), QSize(100, 75));
    EXPECT_EQ(decoded.image.size(), QSize(504, 378));
    EXPECT_EQ(QSize(decoded.width, decoded.height), QSize(4032, 3024));
    EXPECT_FALSE(decoded.damaged);

    ThumbnailTrace trace;
    for (bool highQuality : {true, false}) {
        ASSERT_TRUE(Build(path, highQuality, false, nullptr, &trace));
        EXPECT_EQ(trace.decodedSize, QSize(504, 378));
    }
    ASSERT_TRUE(Build(WriteJpeg(dir, "small.jpg", 100, 50), true, false, nullptr, &trace));
    EXPECT_EQ(trace.decodedSize, QSize(100, 50));
}

// TurboJPEG's own 1/8 decode of the whole stream, as BGRA.
std::vector<unsigned char> ReferenceEighth(const Bytes& jpeg, int width, int height) {
    std::vector<unsigned char> pixels(size_t(width / 8) * (height / 8) * 4);
    tjhandle h = tjInitDecompress();
    const int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), pixels.data(), width / 8, 0, height / 8,
                                 TJPF_BGRA, TJFLAG_FASTDCT);
    tjDestroy(h);
    if (rc != 0) throw std::runtime_error("tjDecompress2 failed");
    return pixels;
}

TEST(Decoder, ProgressiveFilesDecodeAtOneEighthFromFewerScans) {
    using quilltest::Sampling;
    for (Sampling sampling :
         {Sampling::S420, Sampling::S422, Sampling::S440, Sampling::S444, Sampling::Gray}) {
        SCOPED_TRACE(int(sampling));
        quilltest::JpegShape shape{1600, 1200, sampling, true};
        const Bytes progressive = quilltest::MakeJpeg(shape);
        const std::vector<uint8_t> fewer =
            imaging::ScansForEighthScale(progressive.data(), progressive.size());
        ASSERT_FALSE(fewer.empty());
        EXPECT_LT(fewer.size(), progressive.size() / 2);

        const imaging::DecodedJpeg decoded = imaging::DecodeJpeg(progressive.data(), progressive.size(),
                                                                 QSize(100, 75), imaging::DecodeSpeed::Fast);
        ASSERT_EQ(decoded.image.size(), QSize(200, 150));
        EXPECT_FALSE(decoded.damaged);
        const std::vector<unsigned char> reference = ReferenceEighth(progressive, 1600, 1200);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), decoded.image.constBits()));

        shape.progressive = false;
        const Bytes baseline = quilltest::MakeJpeg(shape);
        EXPECT_TRUE(imaging::ScansForEighthScale(baseline.data(), baseline.size()).empty());
    }
    // A progressive file cut short decodes the usual way, with what there is.
    Bytes cut = quilltest::MakeJpeg({1600, 1200, Sampling::S420, true});
    cut.resize(cut.size() * 2 / 3);
    EXPECT_TRUE(imaging::ScansForEighthScale(cut.data(), cut.size()).empty());
    const imaging::DecodedJpeg decoded = imaging::DecodeJpeg(cut.data(), cut.size(), QSize(100, 75));
    EXPECT_EQ(decoded.image.size(), QSize(200, 150));
    EXPECT_TRUE(decoded.damaged);
}

TEST(Decoder, UnreadableDataGivesNothing) {
    const std::string text = "no JPEG";
    const imaging::DecodedJpeg decoded =
        imaging::DecodeJpeg(reinterpret_cast<const uint8_t*>(text.data()), text.size(), QSize(10, 10));
    EXPECT_TRUE(decoded.image.isNull());
    EXPECT_EQ(decoded.width, 0);
    EXPECT_EQ(decoded.height, 0);
    EXPECT_TRUE(imaging::DecodeJpegFile("/nonexistent/x.jpg", QSize()).image.isNull());

    // A few header bytes claiming a 20000 x 20000 progressive picture would
    // need gigabytes of coefficients: refused before decoding.
    Bytes huge = HugeProgressiveHeader();
    ASSERT_FALSE(huge.empty());
    EXPECT_TRUE(imaging::DecodeJpeg(huge.data(), huge.size(), QSize(100, 100)).image.isNull());
}

// The decoder passes over stray bytes between segments (with a warning);
// what reads a photo for the screen walks its header the same way, so that
// the EXIF thumbnail is found and a hostile frame is refused behind them too.
TEST(Decoder, StrayBytesBetweenSegmentsAreReadAsTheDecoderReadsThem) {
    const Bytes junk = {0x12, 0x34, 0x56};
    const auto afterSoi = [&junk](Bytes jpeg) {
        jpeg.insert(jpeg.begin() + 2, junk.begin(), junk.end());
        return jpeg;
    };
    quilltest::ExifFields exif;
    exif.thumbnail = SolidJpeg(160, 120, {250, 10, 250}, TJPF_RGB);
    const Bytes photo = afterSoi(
        quilltest::InsertAfterSoi(quilltest::MakeJpeg({1600, 1200}), {quilltest::MakeExifSegment(exif)}));
    EXPECT_PRED2(Near, imaging::DecodeExifThumbnail(photo.data(), photo.size()).pixel(80, 60),
                 qRgb(250, 10, 250));

    Bytes huge = HugeProgressiveHeader();
    ASSERT_FALSE(huge.empty());
    huge = afterSoi(huge);
    int width = 0, height = 0;
    ASSERT_TRUE(imaging::ReadJpegSize(huge.data(), huge.size(), width, height));  // the decoder reads it
    EXPECT_EQ(width, 20000);
    EXPECT_TRUE(imaging::DecodeJpeg(huge.data(), huge.size(), QSize(100, 100)).image.isNull());
}

TEST(ExifThumbnail, LowQualityUsesOnlyAMatchingOne) {
    TempDir dir;
    const QRgb embeddedColour = qRgb(250, 10, 250);  // the photo itself is a red/green gradient
    quilltest::ExifFields landscape;
    landscape.orientation = 1;
    landscape.thumbnail = SolidJpeg(160, 120, {250, 10, 250}, TJPF_RGB);
    quilltest::ExifFields bigEndian = landscape;
    bigEndian.bigEndian = true;

    const std::string matching =
        WriteJpeg(dir, "match.jpg", 1600, 1200, {quilltest::MakeExifSegment(landscape)});
    const std::string matchingMM =
        WriteJpeg(dir, "matchmm.jpg", 1599, 1197, {quilltest::MakeExifSegment(bigEndian)});
    // Turned by a tool that left the thumbnail as it was.
    const std::string stale =
        WriteJpeg(dir, "stale.jpg", 1200, 1600, {quilltest::MakeExifSegment(landscape)});

    EXPECT_PRED2(Near, imaging::ReadExifThumbnail(Q(matching)).pixel(80, 60), embeddedColour);
    EXPECT_TRUE(imaging::ReadExifThumbnail(Q(WriteJpeg(dir, "none.jpg", 160, 120))).isNull());

    struct Case {
        std::string path;
        bool highQuality;
        bool embedded;
        QSize size;
    };
    const Case cases[] = {
        {matching, false, true, {100, 75}},
        {matchingMM, false, true, {100, 74}},
        {matching, true, false, {100, 75}},  // high quality always decodes the photo
        {stale, false, false, {75, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.highQuality ? " high" : " low"));
        ThumbnailTrace trace;
        const auto thumb = Build(c.path, c.highQuality, false, nullptr, &trace);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), c.size);
        EXPECT_EQ(trace.fromExifThumbnail, c.embedded);
        EXPECT_EQ(Near(quilltest::Centre(thumb->Image()), embeddedColour), c.embedded);
        EXPECT_EQ(thumb->Orientation, quill::Orientation::Normal);
    }
}

TEST(Thumbnail, CameraFilesInBothQualities) {
    const QDir camera(Q(quilltest::TestDataPath("")));
    const QStringList files = camera.entryList({"*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const QString path = camera.filePath(name);
        const quill::jpeg::ImageHeader header = quill::jpeg::ReadImageHeader(path.toStdString());
        int w = header.width, h = header.height;
        if (!header.readable || w == 0 || h == 0) {  // stray bytes before the frame, or a DNL height
            const Bytes bytes = quilltest::ReadBytes(path.toStdString());
            if (!imaging::ReadJpegSize(bytes.data(), bytes.size(), w, h)) w = h = 0;
        }
        for (bool highQuality : {true, false}) {
            SCOPED_TRACE(name.toStdString() + (highQuality ? " high" : " low"));
            bool unreadable = false;
            const auto thumb = Build(path, highQuality, false, &unreadable);
            if (name == "mei_beach.jpg") {  // its height comes from a DNL marker, which the decoder refuses
                EXPECT_FALSE(thumb);
                EXPECT_TRUE(unreadable);
                continue;
            }
            ASSERT_TRUE(thumb);
            const bool fits = w + 10 <= C && h + 10 <= R;
            const QSize expected = fits    ? QSize(w, h)
                                   : w > h ? QSize(100, std::max(1, h * 100 / w))
                                           : QSize(std::max(1, w * 100 / h), 100);
            EXPECT_EQ(QSize(thumb->GetWidth(), thumb->GetHeight()), expected);
            EXPECT_EQ(thumb->Orientation, header.orientation);
        }
    }
}

}  // namespace
