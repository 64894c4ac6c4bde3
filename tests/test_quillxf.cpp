// The lossless transform library: pixels as jpegtran makes them, metadata
// that follows the pixels, nothing lost on the way, the file untouched on
// failure.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "jpeg_failure.h"
#include "jpeg_meta.h"
#include "quillxf.h"
#include "test_support.h"

namespace {

using namespace quilltest;
namespace jpeg = quill::jpeg;

// Skips rather than fails, because these cases take their expected bytes or pixels from jpegtran.
#define REQUIRE_JPEGTRAN() \
    if (!HaveProgram("jpegtran")) GTEST_SKIP() << "jpegtran is not installed"

// The seven transform codes. JpegtranOperation gives jpegtran's options for each one, and each
// case below runs every code through both tools.
const int kCodes[] = {1, 2, 3, 4, 5, 6, 7};

// Codes 1 to 3 rotate by 90, 180 and 270, codes 4 and 5 flip vertically and horizontally, and 6
// transposes. Any other value, 7 included, falls to the default and transverses.
std::vector<std::string> JpegtranOperation(int code) {
    switch (code) {
        case 1:
            return {"-rotate", "90"};
        case 2:
            return {"-rotate", "180"};
        case 3:
            return {"-rotate", "270"};
        case 4:
            return {"-flip", "vertical"};
        case 5:
            return {"-flip", "horizontal"};
        case 6:
            return {"-transpose"};
        default:
            return {"-transverse"};
    }
}

// What jpegtran makes of `data`, with extra options such as "-optimize".
Bytes Jpegtran(const Bytes& data, std::vector<std::string> options) {
    // Runs jpegtran on a copy in a temporary directory with "-copy all", so that metadata segments
    // are passed through. A non-zero exit records a failure and returns empty bytes, which no
    // later comparison can mistake for a real image.
    TempDir dir;
    WriteBytes(dir.file("in.jpg"), data);
    std::vector<std::string> argv = {"jpegtran", "-copy", "all"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", dir.file("out.jpg"), dir.file("in.jpg")});
    const RunResult run = Run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.exitCode == 0 ? ReadBytes(dir.file("out.jpg")) : Bytes{};
}

// jpegtran -perfect refuses exactly the transforms that would trim edges.
bool JpegtranTrims(const Bytes& data, int code) {
    TempDir dir;
    WriteBytes(dir.file("in.jpg"), data);
    // Only the exit code is used: "-perfect" makes jpegtran exit non-zero instead of writing a
    // trimmed image, and the output file is thrown away with the directory.
    std::vector<std::string> argv = {"jpegtran", "-perfect"};
    for (const std::string& option : JpegtranOperation(code)) argv.push_back(option);
    argv.insert(argv.end(), {"-outfile", dir.file("out.jpg"), dir.file("in.jpg")});
    return Run(argv).exitCode != 0;
}

Bytes JpegtranTransform(const Bytes& data, int code) {
    // "-trim" makes jpegtran drop the partial edge MCUs that cannot be moved, which gives the
    // reference pixels the library's results are compared with.
    std::vector<std::string> options = JpegtranOperation(code);
    options.push_back("-trim");
    return Jpegtran(data, options);
}

struct Outcome {
    // The state one call of gflJpegLosslessTransform leaves behind: the return code, the reason
    // text, the failure and thumbnail codes, and the file's bytes afterwards.
    int rc = 0;
    std::string error;
    int failure = 0;    // gflLastFailure()
    int thumbnail = 0;  // gflLastThumbnail()
    Bytes data;
};

// Transforms `data` as a file of its own and reads the file back.
Outcome Transform(const Bytes& data, int code) {
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    WriteBytes(path, data);
    Outcome o;
    // The transform works on the file in place, so the data has to be written to disk first and
    // the result read back from the same path.
    o.rc = gflJpegLosslessTransform(path.c_str(), uint16_t(code));
    // The last error, failure and thumbnail values are read straight after the call, so they
    // describe this call. The file is read back even when rc is non-zero, so failing cases can
    // check that it was left unchanged.
    o.error = gflLastError();
    o.failure = gflLastFailure();
    o.thumbnail = gflLastThumbnail();
    o.data = ReadBytes(path);
    return o;
}

std::vector<jpeg::Segment> Segments(const Bytes& data) {
    // The segment list from WalkHeader gives start, dataStart and dataLength offsets into `data`;
    // every helper below indexes `data` through these offsets.
    std::vector<jpeg::Segment> segments;
    jpeg::WalkHeader(data.data(), data.size(), segments);
    return segments;
}

jpeg::FrameInfo Frame(const Bytes& data) {
    jpeg::FrameInfo frame;
    jpeg::ReadFrame(data.data(), data.size(), Segments(data), frame);
    return frame;
}

Bytes SegmentBytes(const Bytes& data, const jpeg::Segment& s) {
    // Runs from s.start to the end of the segment's data, so the FF marker and the length field
    // are included, and two segments compare equal only when all their bytes do.
    return Bytes(data.begin() + long(s.start), data.begin() + long(s.dataStart + s.dataLength));
}

bool StartsWith(const Bytes& data, const jpeg::Segment& s, const std::string& id) {
    // The length is checked before memcmp, so a segment shorter than `id` is never read past its
    // end.
    return s.dataLength >= id.size() && std::memcmp(data.data() + s.dataStart, id.data(), id.size()) == 0;
}

// APPn and COM segments, but not EXIF and JFIF (which change on purpose).
std::vector<Bytes> OtherMetadata(const Bytes& data) {
    std::vector<Bytes> found;
    for (const jpeg::Segment& s : Segments(data)) {
        // Markers 0xE0 to 0xEF are APP0 to APP15 and 0xFE is COM; SOF, DHT, DQT and SOS segments
        // are ignored here.
        const bool appOrCom = (s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE;
        if (!appOrCom || StartsWith(data, s, std::string("Exif\0\0", 6)) ||
            StartsWith(data, s, std::string("JFIF\0", 5)))
            continue;
        found.push_back(SegmentBytes(data, s));
    }
    // Sorting lets two files compare equal when they hold the same segments in any order, with
    // duplicates still counted.
    std::sort(found.begin(), found.end());
    return found;
}

int CountJfif(const Bytes& data) {
    int n = 0;
    for (const jpeg::Segment& s : Segments(data))
        n += s.marker == 0xE0 && StartsWith(data, s, std::string("JFIF\0", 5));
    return n;
}

// The EXIF values these tests look at.
struct ExifView {
    // Stays false, with every other field at 0, when FindExif finds no EXIF block; Thumbnail
    // relies on a length of 0 to mean that there is no thumbnail.
    bool found = false;
    uint32_t pixelX = 0, pixelY = 0;
    size_t segmentStart = 0, segmentLength = 0;  // the APP1, FF E1 included
    size_t thumbnailStart = 0;                   // file offset
    uint32_t thumbnailLength = 0;
};

ExifView ReadExif(const Bytes& data) {
    ExifView v;
    const std::vector<jpeg::Segment> segments = Segments(data);
    jpeg::ExifBlock block;
    if (!jpeg::FindExif(data.data(), data.size(), segments, block)) return v;
    v.found = true;
    const jpeg::Segment& s = segments[block.segmentIndex];
    v.segmentStart = s.start;
    // From the marker to the end of the data. For example, a segment with start 2, dataStart 6 and
    // dataLength 100 gives a length of 104.
    v.segmentLength = s.dataStart + s.dataLength - s.start;
    const jpeg::TiffReader tiff(data.data() + block.tiffOffset, block.tiffSize);
    tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
        // SHORT entries (type 3) are read as 16 bits and all others as 32 bits at valueOffset, so
        // a SHORT and a LONG PixelXDimension give the same number.
        const uint32_t value = e.type == 3 ? tiff.u16(e.valueOffset) : tiff.u32(e.valueOffset);
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelXDimension) v.pixelX = value;
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelYDimension) v.pixelY = value;
        if (e.ifd == jpeg::Ifd::Thumbnail && e.tag == jpeg::kTagThumbnailOffset)
            v.thumbnailStart = block.tiffOffset + value;
        if (e.ifd == jpeg::Ifd::Thumbnail && e.tag == jpeg::kTagThumbnailLength) v.thumbnailLength = value;
    });
    return v;
}

Bytes Thumbnail(const Bytes& data) {
    const ExifView v = ReadExif(data);
    // Gives empty bytes both when there is no thumbnail and when offset plus length runs past the
    // end of the file, so a broken IFD1 never reads out of range.
    if (v.thumbnailLength == 0 || v.thumbnailStart + v.thumbnailLength > data.size()) return {};
    return Bytes(data.begin() + long(v.thumbnailStart),
                 data.begin() + long(v.thumbnailStart + v.thumbnailLength));
}

void SetSegmentLength(Bytes& segment) {
    // A JPEG length field counts itself and the payload but not the two marker bytes, and it is
    // stored high byte first. For example, 4 header bytes and 9 text bytes make 13 bytes in all,
    // which gives 00 0B. Call this after the last change to the segment's size.
    segment[2] = uint8_t((segment.size() - 2) >> 8);
    segment[3] = uint8_t((segment.size() - 2) & 0xFF);
}

Bytes CommentSegment(const std::string& text) {
    Bytes s = {0xFF, 0xFE, 0, 0};
    s.insert(s.end(), text.begin(), text.end());
    SetSegmentLength(s);
    return s;
}

Bytes AppSegment(uint8_t marker, const std::string& id, size_t payload) {
    Bytes s = {0xFF, marker, 0, 0};
    s.insert(s.end(), id.begin(), id.end());
    // Filler that depends on the index and the marker, wrapping through uint8_t, so that segments
    // with different markers have different bytes.
    for (size_t i = 0; i < payload; ++i) s.push_back(uint8_t(i * 7 + marker));
    SetSegmentLength(s);
    return s;
}

Bytes WithExif(const Bytes& image, const ExifFields& exif) {
    // The EXIF segment goes straight after SOI, ahead of everything MakeJpeg wrote.
    return InsertAfterSoi(image, {MakeExifSegment(exif)});
}

ExifFields ExifWithPixelSize(int width, int height) {
    ExifFields exif;
    exif.pixelX = width;
    exif.pixelY = height;
    return exif;
}

// ---------------------------------------------------------------------------

TEST(QuillXf, PixelsMatchJpegtranAndCodingIsKept) {
    REQUIRE_JPEGTRAN();
    // Widths and heights on and off the MCU grid for each sampling, baseline and progressive, so
    // the trimmed edges are compared too.
    const JpegShape specs[] = {
        {48, 32, Sampling::S420, false}, {65, 49, Sampling::S420, false}, {64, 48, Sampling::S422, false},
        {37, 21, Sampling::S422, false}, {24, 16, Sampling::S444, false}, {29, 13, Sampling::S444, false},
        {32, 32, Sampling::Gray, false}, {19, 45, Sampling::Gray, false}, {65, 49, Sampling::S420, true},
        {40, 24, Sampling::S444, true},  {33, 17, Sampling::Gray, true},
    };
    for (const JpegShape& shape : specs) {
        const Bytes original = MakeJpeg(shape);
        for (int code : kCodes) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " sampling " +
                         std::to_string(int(shape.sampling)) + (shape.progressive ? " progressive" : "") +
                         " code " + std::to_string(code));
            // Each shape and code runs on a fresh copy of `original`, since Transform writes its
            // own file.
            const Outcome out = Transform(original, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            EXPECT_EQ(out.error, "");
            const Pixels got = Decode(out.data);
            ASSERT_GT(got.width, 0);
            // Decoded pixels must equal jpegtran -trim's, so an edge that jpegtran drops must be
            // dropped here as well.
            EXPECT_EQ(got, Decode(JpegtranTransform(original, code)));
            // SOF0 (0xC0) is baseline and SOF2 (0xC2) is progressive: the result keeps the input's
            // coding.
            EXPECT_EQ(Frame(out.data).sofMarker, shape.progressive ? 0xC2 : 0xC0);
            // Exactly one JFIF APP0 segment must be in the result for every shape and code.
            EXPECT_EQ(CountJfif(out.data), 1);
        }
    }
}

// The copied metadata needs room beyond TurboJPEG's worst case for the pixels.
TEST(QuillXf, SmallPhotosWithLargeMetadataAreTransformed) {
    REQUIRE_JPEGTRAN();
    ExifFields exif = ExifWithPixelSize(8, 8);
    // A 160 x 120 thumbnail inside the EXIF of an 8 x 8 image, together with a 3000-byte ICC
    // payload, makes the metadata far larger than the pixel data.
    exif.thumbnail = MakeJpeg({160, 120, Sampling::S444, false, 95, 3});
    const std::vector<Bytes> fullMetadata = {MakeExifSegment(exif), MakeXmpSegment(1),
                                             AppSegment(0xE2, std::string("ICC_PROFILE\0", 12), 3000)};
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"1 x 1 camera photo with a maker note", ReadBytes(TestDataPath("mei_Issue_508.jpg"))},
        {"160 x 120 with a 60 KiB comment",
         InsertAfterSoi(MakeJpeg({160, 120, Sampling::S420}), {CommentSegment(std::string(60 * 1024, 'c'))})},
        {"8 x 8 4:4:4 with full metadata", InsertAfterSoi(MakeJpeg({8, 8, Sampling::S444}), fullMetadata)},
        {"8 x 8 4:2:0 with full metadata", InsertAfterSoi(MakeJpeg({8, 8, Sampling::S420}), fullMetadata)},
        {"8 x 8 grey with full metadata", InsertAfterSoi(MakeJpeg({8, 8, Sampling::Gray}), fullMetadata)},
    };
    for (const Case& c : cases)
        for (int code : kCodes) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            const Outcome out = Transform(c.data, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            EXPECT_EQ(Decode(out.data), Decode(JpegtranTransform(c.data, code)));
            // The non-EXIF, non-JFIF metadata must match as a whole. For EXIF only its presence is
            // compared, because its values may change with the frame.
            EXPECT_EQ(OtherMetadata(out.data), OtherMetadata(c.data));
            EXPECT_EQ(ReadExif(out.data).found, ReadExif(c.data).found);
        }
}

TEST(QuillXf, FourQuarterTurnsGiveTheOriginalPixels) {
    // 64 x 48 in 4:2:0 is whole 16 x 16 MCUs (4 x 3), so no turn trims anything, and four quarter
    // turns with code 1 or code 3 must give back the decoded original. jpegtran is not needed
    // here.
    const Bytes original = MakeJpeg({64, 48, Sampling::S420});
    for (int code : {1, 3}) {
        Bytes data = original;
        for (int turn = 0; turn < 4; ++turn) {
            const Outcome out = Transform(data, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            data = out.data;
        }
        EXPECT_EQ(Decode(data), Decode(original)) << "code " << code;
    }
}

// What cjpeg (the same package as jpegtran) makes of a picture with noise
// in it, with its options ("-arithmetic", "-sample 2x2,2x1,1x2", ...); a
// file "scans" beside it holds a script of one scan per component.
Bytes Cjpeg(int width, int height, const std::vector<std::string>& options) {
    TempDir dir;
    // A binary PPM header (P6) followed by width x height x 3 bytes.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            // A linear congruential step from a fixed seed, so each run makes the same picture.
            // Each byte is a gradient plus 0 to 47 of noise, wrapped to 8 bits.
            noise = noise * 1103515245 + 12345;
            ppm += char((x * 5 + y * 11 + (noise >> 16) % 48) & 0xFF);
        }
    WriteBytes(dir.file("in.ppm"), Bytes(ppm.begin(), ppm.end()));
    WriteBytes(dir.file("scans"), Bytes{'0', ';', '\n', '1', ';', '\n', '2', ';', '\n'});
    std::vector<std::string> argv = {"cjpeg"};
    // The option "scans" is replaced by the path of the script written above; every other option
    // is passed through as it stands.
    for (const std::string& option : options) argv.push_back(option == "scans" ? dir.file("scans") : option);
    argv.insert(argv.end(), {"-outfile", dir.file("out.jpg"), dir.file("in.ppm")});
    const RunResult run = quilltest::Run(argv);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.exitCode == 0 ? ReadBytes(dir.file("out.jpg")) : Bytes{};
}

// djpeg's pixels: it decodes every layout that jpegtran turns.
std::string Djpeg(const Bytes& data) {
    TempDir dir;
    WriteBytes(dir.file("in.jpg"), data);
    // Returns djpeg's standard output; the comparisons only need the bytes from two files to be
    // equal, not any particular format.
    const RunResult run = quilltest::Run({"djpeg", dir.file("in.jpg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// What TurboJPEG's transform refuses is turned on its coefficients: the
// same pixels as jpegtran's, the coding as it was (arithmetic stays
// arithmetic, progressive progressive), the metadata kept. The sizes are
// off every MCU grid, so that each transform trims what it must.
TEST(QuillXf, ArithmeticCodingAndUnusualSamplingAreTurnedLikeJpegtran) {
    REQUIRE_JPEGTRAN();
    struct Layout {
        const char* name;
        std::vector<std::string> cjpeg;
    };
    const Layout layouts[] = {
        {"arithmetic, 4:2:0", {"-arithmetic"}},
        {"arithmetic, progressive, 4:2:2", {"-arithmetic", "-progressive", "-sample", "2x1"}},
        {"arithmetic, grey", {"-arithmetic", "-grayscale"}},
        {"2x2 2x1 1x2 interleaved", {"-sample", "2x2,2x1,1x2"}},
        {"2x2 2x1 1x2 a scan each", {"-sample", "2x2,2x1,1x2", "-scans", "scans"}},
        {"2x2 1x2 2x1 progressive", {"-sample", "2x2,1x2,2x1", "-progressive"}},
        {"1x2 2x1 1x1 arithmetic", {"-sample", "1x2,2x1,1x1", "-arithmetic"}},
        {"4x1 2x1 1x1", {"-sample", "4x1,2x1,1x1"}},
    };
    // A COM, an APP1 with an XMP-style identifier and 40 payload bytes, and an APP11: metadata
    // that OtherMetadata compares afterwards.
    const Bytes extra[] = {CommentSegment("kept"),
                           AppSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29), 40),
                           AppSegment(0xEB, "JP", 100)};
    for (const Layout& layout : layouts)
        for (const auto& [width, height] : {std::pair{45, 29}, {7, 70}}) {
            const Bytes plain = Cjpeg(width, height, layout.cjpeg);
            ASSERT_FALSE(plain.empty()) << layout.name;
            Bytes input = plain;
            // Each insert goes at offset 2, just after SOI, ahead of the ones before it, so the
            // file order ends up as APP11, APP1, COM.
            input.insert(input.begin() + 2, extra[0].begin(), extra[0].end());
            for (const Bytes& segment : {extra[1], extra[2]})
                input.insert(input.begin() + 2, segment.begin(), segment.end());
            for (int code : kCodes) {
                SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(width) + "x" +
                             std::to_string(height) + " code " + std::to_string(code));
                const Outcome out = Transform(input, code);
                ASSERT_EQ(out.rc, 0) << out.error;
                // No failure code, even for layouts that the existing comment says TurboJPEG's
                // transform refuses.
                EXPECT_EQ(out.failure, 0);
                // Pixels are compared through djpeg's output; the comment on Djpeg says it decodes
                // every layout that jpegtran turns.
                EXPECT_EQ(Djpeg(out.data), Djpeg(JpegtranTransform(input, code)));
                // The same SOF marker as the input, so arithmetic stays arithmetic and progressive
                // stays progressive.
                EXPECT_EQ(Frame(out.data).sofMarker, Frame(input).sofMarker);
                EXPECT_EQ(OtherMetadata(out.data), OtherMetadata(input));
                // The result must hold as many JFIF segments as the input.
                EXPECT_EQ(CountJfif(out.data), CountJfif(input));
            }
        }
}

// Real files: pixels, thumbnail, other metadata and trailer, per code.
TEST(QuillXf, CameraFilesMatchJpegtran) {
    REQUIRE_JPEGTRAN();
    const char* files[] = {
        "mei_Canon_IXUS_v3.jpg",     // EXIF first, 4:2:2, edges off the block grid
        "mei_Issue_609.jpg",         // progressive, JFIF before EXIF
        "mei_FujiFilm_SP-2500.jpg",  // 44 KB after the end of the image
        "mei_Nikon_D70.jpg",         // APP13 between the tables and the scan
    };
    for (const char* file : files) {
        TempDir dir;
        const std::string path = dir.file(file);
        const Bytes original = ReadBytes(TestDataPath(file));
        // FindImageEnd gives the offset just past the main image's EOI; everything after it is the
        // trailer, and a result of 0 stops this file.
        const size_t imageEnd = jpeg::FindImageEnd(original.data(), original.size());
        ASSERT_GT(imageEnd, 0u) << file;
        const Bytes trailer(original.begin() + long(imageEnd), original.end());
        // Each listed file must carry an EXIF thumbnail, since the result's thumbnail is checked
        // against jpegtran's turn of this one.
        const Bytes oldThumb = Thumbnail(original);
        ASSERT_FALSE(oldThumb.empty()) << file;
        for (int code : kCodes) {
            SCOPED_TRACE(std::string(file) + " code " + std::to_string(code));
            // The original is written again before each code because the transform replaces the
            // file in place.
            WriteBytes(path, original);
            ASSERT_EQ(gflJpegLosslessTransform(path.c_str(), uint16_t(code)), 0) << gflLastError();
            const Bytes result = ReadBytes(path);

            EXPECT_EQ(Decode(result), Decode(JpegtranTransform(original, code)));
            EXPECT_EQ(OtherMetadata(result), OtherMetadata(original));
            EXPECT_EQ(Frame(result).progressive, Frame(original).progressive);
            const size_t newEnd = jpeg::FindImageEnd(result.data(), result.size());
            // The trailer must come through byte for byte after the new image's end, even though
            // the image before it changes size.
            EXPECT_EQ(Bytes(result.begin() + long(newEnd), result.end()), trailer);
            // The new EXIF thumbnail must decode like jpegtran's transform of the old thumbnail
            // with the same code.
            EXPECT_EQ(Decode(Thumbnail(result)), Decode(JpegtranTransform(oldThumb, code)));
        }
    }
}

// PixelXDimension and PixelYDimension get the new frame size whenever it
// differs from the old one, as jpegtran writes them: after a quarter turn,
// and after a trim (flips too).
TEST(QuillXf, PixelDimensionsGiveTheNewFrameSizeAsJpegtranDoes) {
    REQUIRE_JPEGTRAN();
    // Sizes that are whole MCUs, partial MCUs in one direction, partial MCUs in both, and a 4:4:0
    // sampling whose MCU is taller than it is wide.
    const JpegShape specs[] = {
        {68, 100, Sampling::S420}, {65, 49, Sampling::S420}, {64, 48, Sampling::S420},
        {37, 21, Sampling::S422},  {48, 48, Sampling::S444}, {29, 13, Sampling::Gray},
        {40, 24, Sampling::S440},
    };
    for (const JpegShape& shape : specs) {
        // The EXIF starts out with the frame's own size, so any change must come from the
        // transform.
        const Bytes input = WithExif(MakeJpeg(shape), ExifWithPixelSize(shape.width, shape.height));
        for (int code : kCodes) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " sampling " +
                         std::to_string(int(shape.sampling)) + " code " + std::to_string(code));
            // The reference values are what jpegtran itself writes into the EXIF after the same
            // transform.
            const ExifView expected = ReadExif(JpegtranTransform(input, code));
            const Outcome out = Transform(input, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            const ExifView v = ReadExif(out.data);
            EXPECT_EQ(v.pixelX, expected.pixelX);
            EXPECT_EQ(v.pixelY, expected.pixelY);
            // The EXIF values must also equal the result's actual frame size, not just jpegtran's
            // values.
            EXPECT_EQ(int(v.pixelX), Frame(out.data).width);
            EXPECT_EQ(int(v.pixelY), Frame(out.data).height);
        }
    }
}

// Byte order, field type (any integer type) and the segment's place change
// nothing but the two values.
TEST(QuillXf, PixelDimensionsAreWrittenInTheirOwnFields) {
    // 65 x 49 is off the block grid: the trimmed size differs from both.
    const Bytes image = MakeJpeg({65, 49, Sampling::S420});
    const Bytes xmp = MakeXmpSegment(1);
    // Builds one EXIF segment with an Orientation in IFD0 and both pixel dimensions in the EXIF
    // IFD, in the given byte order and type. SHORT values go in as 16 bits and the others as 32.
    auto exifSegment = [](bool bigEndian, TiffType type, int x, int y) {
        TiffBuilder tiff(bigEndian);
        tiff.Short(TiffDir::Ifd0, jpeg::kTagOrientation, 1);
        for (const auto& [tag, value] :
             {std::pair{jpeg::kTagPixelXDimension, x}, {jpeg::kTagPixelYDimension, y}})
            tiff.Entry(TiffDir::Exif, tag, type, 1,
                       type == TiffType::Short ? tiff.U16({uint16_t(value)}) : tiff.U32({uint32_t(value)}));
        return tiff.ExifSegment();
    };
    for (bool bigEndian : {false, true})
        for (TiffType type : {TiffType::Short, TiffType::Long, TiffType::SLong})
            for (bool exifFirst : {true, false}) {
                const Bytes segment = exifSegment(bigEndian, type, 65, 49);
                // The EXIF segment goes first or after the XMP segment, so the library has to find
                // it by its contents rather than by its place.
                const Bytes input = InsertAfterSoi(
                    image, exifFirst ? std::vector<Bytes>{segment, xmp} : std::vector<Bytes>{xmp, segment});
                // The input must read back as 65 before its transform is trusted.
                ASSERT_EQ(ReadExif(input).pixelX, 65u);
                for (int code : kCodes) {
                    SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + " type " + std::to_string(int(type)) +
                                 (exifFirst ? " first" : " after XMP") + " code " + std::to_string(code));
                    const Outcome out = Transform(input, code);
                    ASSERT_EQ(out.rc, 0) << out.error;
                    const ExifView v = ReadExif(out.data);
                    ASSERT_TRUE(v.found);
                    const jpeg::FrameInfo frame = Frame(out.data);
                    // The whole EXIF segment must equal one built from the new frame size with the
                    // same byte order and type. Because of that, any other byte that changes, or a
                    // change of type, fails the comparison.
                    EXPECT_EQ(Bytes(out.data.begin() + long(v.segmentStart),
                                    out.data.begin() + long(v.segmentStart + v.segmentLength)),
                              exifSegment(bigEndian, type, frame.width, frame.height));
                    // With no JFIF in the input, none may be added.
                    EXPECT_EQ(CountJfif(out.data), 0);
                }
            }
}

// The XMP packet's pixel dimensions follow the frame as the EXIF's do, and
// nothing else in it changes.
TEST(QuillXf, XmpPixelDimensionsFollowTheFrame) {
    const auto xmp = [](int width, int height) {
        // The width is an attribute and the height is an element, and the packet ends in 100
        // spaces, so both forms of the value are exercised.
        const std::string packet =
            std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
            "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' "
            "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'"
            " exif:PixelXDimension='" +
            std::to_string(width) + "' tiff:Orientation='1'><tiff:ImageLength>" + std::to_string(height) +
            "</tiff:ImageLength></rdf:Description></rdf:RDF></x:xmpmeta>" + std::string(100, ' ');
        Bytes segment = {0xFF, 0xE1, 0, 0};
        segment.insert(segment.end(), packet.begin(), packet.end());
        SetSegmentLength(segment);
        return segment;
    };
    const Bytes input = InsertAfterSoi(MakeJpeg({65, 49, Sampling::S420}), {xmp(65, 49)});
    for (int code : kCodes) {
        SCOPED_TRACE(code);
        const Outcome out = Transform(input, code);
        ASSERT_EQ(out.rc, 0) << out.error;
        const jpeg::FrameInfo frame = Frame(out.data);
        // The XMP segment is the first in the result, and all its bytes must equal a packet built
        // from the result's own frame size.
        EXPECT_EQ(SegmentBytes(out.data, Segments(out.data)[0]), xmp(frame.width, frame.height));
    }
}

TEST(QuillXf, ThumbnailIsTransformedWhereItFits) {
    REQUIRE_JPEGTRAN();
    const Bytes image = MakeJpeg({64, 48, Sampling::S420});
    const Bytes thumb = MakeJpeg({40, 24, Sampling::S420, false, 85, 7});
    Bytes paddedThumb = thumb;  // a declared length beyond its EOI, as cameras write
    paddedThumb.resize(thumb.size() + 64, 0);
    const Bytes tail(300, 0xAB);  // bytes that follow the thumbnail inside the segment

    struct Case {
        const char* name;
        Bytes thumbnail;
        bool followed;  // something follows the thumbnail in the segment
    };
    const Case cases[] = {{"last in the segment", thumb, false},
                          {"followed by other bytes", paddedThumb, true}};
    for (const Case& c : cases)
        for (int code : kCodes) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            ExifFields shape;
            shape.thumbnail = c.thumbnail;
            Bytes segment = MakeExifSegment(shape);
            if (c.followed) {
                segment.insert(segment.end(), tail.begin(), tail.end());
                SetSegmentLength(segment);
            }
            // The EXIF segment with the thumbnail, plus the tail in the padded case, goes straight
            // after SOI.
            const Bytes input = InsertAfterSoi(image, {segment});
            const ExifView before = ReadExif(input);
            const Outcome out = Transform(input, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            const ExifView after = ReadExif(out.data);
            const Bytes newThumb = Thumbnail(out.data);
            // The turned thumbnail is compared with jpegtran's turn of the unpadded thumbnail.
            EXPECT_EQ(Decode(newThumb), Decode(JpegtranTransform(thumb, code)));
            // FindImageEnd equals the slice's size, so the new IFD1 length stops exactly at the
            // thumbnail's EOI, with none of the old padding counted.
            EXPECT_EQ(jpeg::FindImageEnd(newThumb.data(), newThumb.size()), newThumb.size());
            if (c.followed) {
                // The segment keeps its size, so the tail and everything after it stay where they
                // were.
                EXPECT_EQ(after.segmentLength, before.segmentLength);
                const size_t oldEnd = before.thumbnailStart + before.thumbnailLength;
                // Any room left between the new thumbnail's end and the old one's end must be
                // zeros.
                EXPECT_EQ(Bytes(out.data.begin() + long(after.thumbnailStart + after.thumbnailLength),
                                out.data.begin() + long(oldEnd)),
                          Bytes(oldEnd - after.thumbnailStart - after.thumbnailLength, 0));
                EXPECT_EQ(
                    Bytes(out.data.begin() + long(oldEnd), out.data.begin() + long(oldEnd + tail.size())),
                    tail);
            } else {
                // A thumbnail that is last in its segment must end exactly where the segment ends,
                // whatever size it has after turning.
                EXPECT_EQ(after.thumbnailStart + after.thumbnailLength,
                          after.segmentStart + after.segmentLength);
            }
            // The main image is compared with jpegtran's transform, as in every other case.
            EXPECT_EQ(Decode(out.data), Decode(JpegtranTransform(image, code)));
        }
}

// A JFIF extension segment's JPEG thumbnail is turned with the photo; one
// that stores RGB pixels is left as it was, and said to be.
TEST(QuillXf, JfifExtensionThumbnailIsTurned) {
    REQUIRE_JPEGTRAN();
    const Bytes image = MakeJpeg({64, 48, Sampling::S420});
    const Bytes thumb = MakeJpeg({32, 24, Sampling::S420, false, 85, 3});
    // JFXX with extension code 0x10 holds a JPEG-coded thumbnail. The RGB one below, with code
    // 0x13, is 2 x 2 pixels of 3 bytes each, which makes the 12 filler bytes.
    Bytes jpegThumbnail = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0, 0x10};
    jpegThumbnail.insert(jpegThumbnail.end(), thumb.begin(), thumb.end());
    SetSegmentLength(jpegThumbnail);
    Bytes rgbThumbnail = {0xFF, 0xE0, 0, 0, 'J', 'F', 'X', 'X', 0, 0x13, 2, 2};
    rgbThumbnail.resize(rgbThumbnail.size() + 12, 0x80);
    SetSegmentLength(rgbThumbnail);
    // A plain JFIF APP0 of 16 data bytes with no thumbnail, inserted ahead of the JFXX one.
    const Bytes jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0};
    for (int code : {1, 5}) {
        SCOPED_TRACE(code);
        const Outcome out = Transform(InsertAfterSoi(image, {jfif, jpegThumbnail}), code);
        ASSERT_EQ(out.rc, 0) << out.error;
        EXPECT_EQ(out.thumbnail, QUILLXF_THUMBNAIL_TURNED);
        // Segments(out.data)[1] is the JFXX segment, since the JFIF segment is inserted first and
        // must stay first.
        const jpeg::Segment jfxx = Segments(out.data)[1];
        ASSERT_TRUE(StartsWith(out.data, jfxx, std::string("JFXX\0\x10", 6)));
        // The thumbnail starts 6 bytes into the data, after "JFXX\0" and the extension code, and
        // runs to the segment's end.
        const Bytes turned(out.data.begin() + long(jfxx.dataStart + 6),
                           out.data.begin() + long(jfxx.dataStart + jfxx.dataLength));
        EXPECT_EQ(Decode(turned), Decode(JpegtranTransform(thumb, code)));

        const Outcome rgb = Transform(InsertAfterSoi(image, {jfif, rgbThumbnail}), code);
        ASSERT_EQ(rgb.rc, 0) << rgb.error;
        EXPECT_EQ(rgb.thumbnail, QUILLXF_THUMBNAIL_NOT_JPEG);
        // The RGB thumbnail is not turned, and its segment comes back with every byte as it was.
        EXPECT_EQ(SegmentBytes(rgb.data, Segments(rgb.data)[1]), rgbThumbnail);
    }
}

// The value of an IFD entry of an EXIF segment (TIFF header at byte 10).
uint32_t EntryValue(const Bytes& segment, uint16_t tag) {
    // The first 10 bytes are FF E1, the two length bytes and "Exif\0\0", so the TIFF header starts
    // at 10.
    const jpeg::TiffReader tiff(segment.data() + 10, segment.size() - 10);
    uint32_t value = 0;
    tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
        // For non-SHORT entries the raw 4-byte value field at entryOffset + 8 is read, which for
        // offset-type entries is the offset itself and not the data it points to.
        if (e.tag == tag) value = e.type == 3 ? tiff.u16(e.valueOffset) : tiff.u32(e.entryOffset + 8);
    });
    return value;
}

// Rewrites the type, count and value field of an IFD entry.
void PatchEntry(Bytes& segment, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    // Every entry with this tag, in any IFD, is patched. In a TIFF entry the type sits at +2, the
    // count at +4 and the value field at +8.
    const jpeg::TiffReader tiff(segment.data() + 10, segment.size() - 10);
    std::vector<size_t> entries;
    tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
        // entryOffset counts from the TIFF header, so 10 is added to get an offset into the
        // segment.
        if (e.tag == tag) entries.push_back(10 + e.entryOffset);
    });
    for (size_t at : entries) {
        tiff.put16(segment.data() + at + 2, type);
        tiff.put32(segment.data() + at + 4, count);
        tiff.put32(segment.data() + at + 8, value);
    }
}

// The same JPEG without APPn segments, its quantization tables in one DQT
// segment and its Huffman tables in one DHT segment, as cameras write their
// thumbnails: 16 bytes less than libjpeg writes for a colour image.
Bytes WithTablesMerged(const Bytes& data) {
    // Gathers the payload of each DQT and DHT segment into one segment each and keeps only the
    // SOF0 frame and everything from SOS onwards. Any other segment before the scan, DRI included,
    // is dropped.
    Bytes dqt = {0xFF, 0xDB, 0, 0}, dht = {0xFF, 0xC4, 0, 0}, frame;
    size_t scan = 0;
    for (const jpeg::Segment& s : Segments(data)) {
        const auto payload = data.begin() + long(s.dataStart);
        if (s.marker == 0xDB) dqt.insert(dqt.end(), payload, payload + long(s.dataLength));
        if (s.marker == 0xC4) dht.insert(dht.end(), payload, payload + long(s.dataLength));
        if (s.marker == 0xC0) frame = SegmentBytes(data, s);
        // The SOS segment's start marks where the copy of the scan, the EOI and anything after it
        // begins.
        if (s.marker == 0xDA) scan = s.start;
    }
    // Lengths are set only after every table has been appended.
    SetSegmentLength(dqt);
    SetSegmentLength(dht);
    Bytes out = {0xFF, 0xD8};
    for (const Bytes* part : {&dqt, &frame, &dht}) out.insert(out.end(), part->begin(), part->end());
    out.insert(out.end(), data.begin() + long(scan), data.end());
    return out;
}

// A camera's thumbnail (tables made for its data) grows when turned with
// TurboJPEG's standard tables. Turned with optimal tables of its own it fits
// its old place again; where even that does not fit, it moves to the end of
// the EXIF segment.
TEST(QuillXf, ThumbnailThatGrowsIsOptimizedOrMoved) {
    REQUIRE_JPEGTRAN();
    const Bytes image = MakeJpeg({64, 48, Sampling::S420});
    // jpegtran "-optimize" gives the thumbnail Huffman tables made for its own data; TurboJPEG's
    // standard tables make the turned version larger.
    const Bytes optimized = Jpegtran(MakeJpeg({48, 32, Sampling::S420, false, 85, 7}), {"-optimize"});
    Bytes padded = optimized;  // a declared length a little beyond its EOI
    padded.resize(optimized.size() + 32, 0);
    // The merged-table form is 16 bytes shorter, so even an optimized turn cannot fit its old
    // place and has to move.
    const Bytes compact = WithTablesMerged(optimized);
    const Bytes tail(300, 0xAB);

    struct Case {
        const char* name;
        Bytes thumbnail;
        bool moves;
    };
    const Case cases[] = {{"fits its old place once optimized", padded, false},
                          {"moves to the end of the segment", compact, true}};
    for (const Case& c : cases)
        for (int code : kCodes) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            ExifFields shape;
            shape.thumbnail = c.thumbnail;
            Bytes segment = MakeExifSegment(shape);
            // A 300-byte tail after the thumbnail means the thumbnail is not last in its segment;
            // the tail has to stay where it was.
            segment.insert(segment.end(), tail.begin(), tail.end());
            SetSegmentLength(segment);
            const Bytes input = InsertAfterSoi(image, {segment});
            const ExifView before = ReadExif(input);
            // The thumbnail turned on its own must be longer than its declared length, so these
            // cases really take the path for a thumbnail that grows.
            ASSERT_GT(Transform(c.thumbnail, code).data.size(), before.thumbnailLength);

            const Outcome out = Transform(input, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            EXPECT_EQ(Decode(out.data), Decode(JpegtranTransform(image, code)));
            const ExifView after = ReadExif(out.data);
            const Bytes newThumb = Thumbnail(out.data);
            EXPECT_EQ(Decode(newThumb), Decode(JpegtranTransform(c.thumbnail, code)));
            // The thumbnail must still be baseline after optimizing, not turned into a progressive
            // one.
            EXPECT_EQ(Frame(newThumb).sofMarker, 0xC0);  // still baseline
            const size_t oldEnd = before.thumbnailStart + before.thumbnailLength;
            EXPECT_EQ(Bytes(out.data.begin() + long(oldEnd), out.data.begin() + long(oldEnd + tail.size())),
                      tail);
            if (c.moves) {
                const size_t tiff = before.segmentStart + 10, oldTiffSize = before.segmentLength - 10;
                // The TIFF data starts 10 bytes after the segment's start. A moved thumbnail
                // starts at the old TIFF end rounded up to even: for example, an old TIFF size of
                // 1001 puts it at tiff + 1002.
                EXPECT_EQ(after.thumbnailStart, tiff + oldTiffSize + oldTiffSize % 2);
                EXPECT_EQ(after.thumbnailStart + after.thumbnailLength,
                          after.segmentStart + after.segmentLength);
                // The old place of a moved thumbnail is zeroed, not left holding the old bytes.
                EXPECT_EQ(
                    Bytes(out.data.begin() + long(before.thumbnailStart), out.data.begin() + long(oldEnd)),
                    Bytes(before.thumbnailLength, 0));
            } else {
                // One that still fits keeps its start and the segment's size; the bytes between
                // its new end and the old end are zeros.
                EXPECT_EQ(after.segmentLength, before.segmentLength);
                EXPECT_EQ(after.thumbnailStart, before.thumbnailStart);
                const size_t newEnd = after.thumbnailStart + after.thumbnailLength;
                EXPECT_EQ(Bytes(out.data.begin() + long(newEnd), out.data.begin() + long(oldEnd)),
                          Bytes(oldEnd - newEnd, 0));
            }
            // exiftool has to pull out exactly the new thumbnail's bytes, which checks the IFD1
            // offset and length from outside the library.
            if (code == 1 && HaveProgram("exiftool")) {  // the layout is the same for every code
                TempDir dir;
                WriteBytes(dir.file("out.jpg"), out.data);
                const RunResult read =
                    quilltest::Run({"exiftool", "-b", "-ThumbnailImage", dir.file("out.jpg")});
                EXPECT_EQ(read.out, std::string(newThumb.begin(), newThumb.end()));
            }
        }
}

TEST(QuillXf, ThumbnailThatCannotBeTransformedOrPlacedStays) {
    REQUIRE_JPEGTRAN();
    const Bytes image = MakeJpeg({64, 48, Sampling::S420});
    const Bytes thumb = MakeJpeg({48, 32, Sampling::S420, false, 85, 7});  // on the block grid: no trim
    const Bytes compact = WithTablesMerged(Jpegtran(thumb, {"-optimize"}));

    Bytes corrupt = thumb;
    // Zeroing the 58 bytes before the EOI breaks the entropy-coded data. The assert below confirms
    // that the thumbnail alone cannot be transformed with code 2.
    std::fill(corrupt.end() - 60, corrupt.end() - 2, uint8_t(0));
    ASSERT_NE(Transform(corrupt, 2).rc, 0);

    // 0xFFFF is the largest length field, and the segment adds its 2 marker bytes to that. 4 below
    // that leaves too little room to move a thumbnail that grows.
    const size_t kFull = 0xFFFF + 2 - 4;  // a segment with 4 bytes to spare
    struct Case {
        const char* name;
        Bytes thumbnail;
        size_t followedUpTo;                // the segment's size with the bytes behind the thumbnail
        std::function<void(Bytes&)> patch;  // of the segment
        int state;                          // gflLastThumbnail()
    };
    const Case cases[] = {
        {"grows, and the full segment has no room to move it", compact, kFull, nullptr,
         QUILLXF_THUMBNAIL_NO_ROOM},
        {"corrupt", corrupt, 0, nullptr, QUILLXF_THUMBNAIL_UNREADABLE},
        {"runs past the segment, its end cut off", thumb, 0,
         [](Bytes& s) {
             s.resize(s.size() - 2);  // its EOI
             SetSegmentLength(s);
         },
         QUILLXF_THUMBNAIL_MISPLACED},
        {"shares its bytes with another value", thumb, 0,
         [](Bytes& s) {
             // PixelXDimension becomes ASCII (type 2) with a count of 16, pointing 40 bytes into
             // the thumbnail, so the two values overlap.
             PatchEntry(s, jpeg::kTagPixelXDimension, 2, 16, EntryValue(s, jpeg::kTagThumbnailOffset) + 40);
         },
         QUILLXF_THUMBNAIL_MISPLACED},
        {"stored uncompressed", thumb, 0,
         [](Bytes& s) {
             // IFD1 of a JPEG thumbnail turned into that of strips: the same
             // entry count, offset and length now StripOffsets and StripByteCounts.
             PatchEntry(s, jpeg::kTagThumbnailOffset, 4, 1, 8);
             PatchEntry(s, jpeg::kTagThumbnailLength, 4, 1, 8);
             const jpeg::TiffReader tiff(s.data() + 10, s.size() - 10);
             tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
                 if (e.ifd != jpeg::Ifd::Thumbnail) return;
                 // The entries are found by their old tags and then given new tag numbers, with
                 // everything else left as the patches set it.
                 if (e.tag == jpeg::kTagThumbnailOffset) tiff.put16(s.data() + 10 + e.entryOffset, 0x0111);
                 if (e.tag == jpeg::kTagThumbnailLength) tiff.put16(s.data() + 10 + e.entryOffset, 0x0117);
             });
         },
         QUILLXF_THUMBNAIL_NOT_JPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExifFields shape = ExifWithPixelSize(64, 48);
        shape.thumbnail = c.thumbnail;
        Bytes segment = MakeExifSegment(shape);
        // Fills the segment with 0xAB up to the given size, so the thumbnail has bytes behind it
        // and no room to move.
        if (c.followedUpTo) {
            segment.resize(c.followedUpTo, 0xAB);
            SetSegmentLength(segment);
        }
        if (c.patch) c.patch(segment);
        // Code 2 keeps 64 x 48, which is whole 16 x 16 MCUs, so the pixel dimensions need no
        // change, and in each case the EXIF segment must come back byte for byte along with its
        // state.
        const Outcome out = Transform(InsertAfterSoi(image, {segment}), 2);
        ASSERT_EQ(out.rc, 0) << out.error;
        EXPECT_EQ(out.thumbnail, c.state);
        EXPECT_EQ(SegmentBytes(out.data, Segments(out.data)[0]), segment);
    }
}

// A camcorder's IFD1 (make, model, orientation, resolution, date, then the
// thumbnail's place) with a 160 x 120 baseline 4:2:2 thumbnail whose tables
// sit in one DQT and one DHT segment, padded with a zero byte, last in the
// EXIF segment, and whose stated length counts one byte more: the first byte
// of the next segment. It is turned with the photo.
TEST(QuillXf, ThumbnailWhoseLengthRunsIntoTheNextSegmentIsTurned) {
    REQUIRE_JPEGTRAN();
    const Bytes image = MakeJpeg({640, 480, Sampling::S422});
    const Bytes thumb = WithTablesMerged(MakeJpeg({160, 120, Sampling::S422, false, 75, 5}));
    Bytes stored = thumb;
    // The zero byte of padding after the thumbnail's EOI, which is last in the EXIF segment.
    stored.push_back(0);
    TiffBuilder tiff;
    tiff.Ascii(TiffDir::Ifd0, 0x010F, "SONY").Ascii(TiffDir::Ifd0, 0x0110, "DCR-PC100  ");
    tiff.Short(TiffDir::Ifd0, 0x0112, 1).Long(TiffDir::Exif, jpeg::kTagPixelXDimension, 640);
    tiff.Long(TiffDir::Exif, jpeg::kTagPixelYDimension, 480);
    tiff.Short(TiffDir::Ifd1, 0x0103, 6).Ascii(TiffDir::Ifd1, 0x010F, "SONY");
    tiff.Ascii(TiffDir::Ifd1, 0x0110, "DCR-PC100  ").Short(TiffDir::Ifd1, 0x0112, 1);
    tiff.Rational(TiffDir::Ifd1, 0x011A, 72, 1).Rational(TiffDir::Ifd1, 0x011B, 72, 1);
    tiff.Short(TiffDir::Ifd1, 0x0128, 2).Ascii(TiffDir::Ifd1, 0x0132, "2001:04:01 16:29:03");
    tiff.Thumbnail(stored);
    Bytes segment = tiff.ExifSegment();
    // Declares one byte more than the stored bytes, so the declared length reaches the first byte
    // after the EXIF segment.
    PatchEntry(segment, jpeg::kTagThumbnailLength, 4, 1, uint32_t(stored.size() + 1));
    const Bytes input = InsertAfterSoi(image, {segment});

    for (int code : kCodes) {
        SCOPED_TRACE("code " + std::to_string(code));
        const Outcome out = Transform(input, code);
        ASSERT_EQ(out.rc, 0) << out.error;
        EXPECT_EQ(out.thumbnail, QUILLXF_THUMBNAIL_TURNED);
        const ExifView after = ReadExif(out.data);
        // The turned thumbnail must end exactly at the segment's end, so its new length no longer
        // runs into the next segment.
        EXPECT_EQ(after.thumbnailStart + after.thumbnailLength, after.segmentStart + after.segmentLength);
        EXPECT_EQ(Decode(Thumbnail(out.data)), Decode(JpegtranTransform(thumb, code)));
    }
}

// The crop warning asks exactly when the transform trims the main image's
// edges, by that image's own MCU size.
TEST(QuillXf, TrimmedEdgesAreForeseenFromTheMainFrame) {
    REQUIRE_JPEGTRAN();
    // Each sampling has its own MCU size, so a size that is whole MCUs for one sampling may not be
    // for another.
    const Sampling samplings[] = {Sampling::S444, Sampling::S422, Sampling::S420, Sampling::S440,
                                  Sampling::Gray};
    // Multiples of 16, of 8 only, and of neither.
    const std::pair<int, int> sizes[] = {{64, 48}, {72, 40}, {40, 72}, {65, 48}, {64, 49}, {8, 8}, {17, 9}};
    for (Sampling sampling : samplings)
        for (const auto& [width, height] : sizes) {
            const Bytes data = MakeJpeg({width, height, sampling});
            const jpeg::ImageHeader header = jpeg::ReadImageHeader(data.data(), data.size());
            for (int code : kCodes) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " sampling " +
                             std::to_string(int(sampling)) + " code " + std::to_string(code));
                // The library's prediction must agree with whether jpegtran -perfect refuses the
                // same transform.
                EXPECT_EQ(jpeg::TransformTrimsEdges(header, TTransformCode(code)), JpegtranTrims(data, code));
                // As many columns and rows as jpegtran -trim drops.
                const jpeg::TrimmedEdges trim = jpeg::TransformTrim(header, TTransformCode(code));
                const Pixels out = Decode(JpegtranTransform(data, code));
                // Codes 1, 3, 6 and 7 swap width and height, so the untrimmed columns are compared
                // with the output's height.
                const bool swapped = code == 1 || code == 3 || code == 6 || code == 7;
                EXPECT_EQ(width - trim.columns, swapped ? out.height : out.width);
                EXPECT_EQ(height - trim.rows, swapped ? out.width : out.height);
            }
        }

    // The EXIF thumbnail's frame header comes first in the file; its 4:2:2
    // MCU (16 x 8) would call 72 x 40 safe to turn right.
    TempDir dir;
    const Bytes withThumbnail =
        InsertAfterSoi(MakeJpeg({72, 40, Sampling::S420}),
                       {MakeExifSegment({false, 1, 0, 0, MakeJpeg({32, 24, Sampling::S422})})});
    WriteBytes(dir.file("thumbnail.jpg"), withThumbnail);
    // The header is read from the file's path, and it must give the main frame's 16 x 16 MCU, not
    // the thumbnail's.
    const jpeg::ImageHeader header = jpeg::ReadImageHeader(dir.file("thumbnail.jpg"));
    EXPECT_EQ(header.mcuWidth, 16);
    EXPECT_EQ(header.mcuHeight, 16);
    for (int code : kCodes)
        EXPECT_EQ(jpeg::TransformTrimsEdges(header, TTransformCode(code)), JpegtranTrims(withThumbnail, code))
            << "code " << code;

    // A camera's 3:2 frame: 1200 rows are whole MCUs, 1800 columns are not.
    const Bytes camera = MakeJpeg({1800, 1200, Sampling::S420});
    const jpeg::ImageHeader cameraHeader = jpeg::ReadImageHeader(camera.data(), camera.size());
    EXPECT_FALSE(jpeg::TransformTrimsEdges(cameraHeader, TTransformCode::RotateRight));
    EXPECT_FALSE(JpegtranTrims(camera, 1));
    EXPECT_TRUE(jpeg::TransformTrimsEdges(cameraHeader, TTransformCode::RotateLeft));

    // A file of only SOI must give a header for which no transform is said to trim, rather than an
    // error.
    const Bytes onlySoi = {0xFF, 0xD8};
    EXPECT_FALSE(jpeg::TransformTrimsEdges(jpeg::ReadImageHeader(onlySoi.data(), onlySoi.size()),
                                           TTransformCode::Rotate180));
}

TEST(QuillXf, KeepsEveryMetadataSegmentAndTheTrailer) {
    // Progressive 4:2:2 at 65 x 49, which is off the MCU grid in both directions.
    const Bytes image = MakeJpeg({65, 49, Sampling::S422, true});
    ExifFields exif;
    exif.pixelX = 65;
    exif.pixelY = 49;
    const std::vector<Bytes> metadata = {
        AppSegment(0xE2, std::string("ICC_PROFILE\0", 12), 500),
        MakeExifSegment(exif),
        MakeXmpSegment(6),
        AppSegment(0xED, "Photoshop 3.0", 200),
        CommentSegment("a comment"),
        AppSegment(0xEB, "", 0),  // an empty APP11
    };
    // A trailer with FF D9 and FF D8 bytes inside, so the image's end must not be found by
    // searching for markers in it.
    const std::string video =
        "....ftypmp42 motion photo video, with FF D9 \xFF\xD9 and FF D8 \xFF\xD8 inside";
    Bytes input = InsertAfterSoi(image, metadata);
    input.insert(input.end(), video.begin(), video.end());

    for (int code : kCodes) {
        SCOPED_TRACE(code);
        const Outcome out = Transform(input, code);
        ASSERT_EQ(out.rc, 0) << out.error;
        EXPECT_EQ(OtherMetadata(out.data), OtherMetadata(input));
        // One fewer than inserted, because OtherMetadata leaves out the EXIF segment; the empty
        // APP11 still counts.
        EXPECT_EQ(OtherMetadata(input).size(), metadata.size() - 1);
        EXPECT_EQ(CountJfif(out.data), 0);  // none before, none after
        const size_t end = jpeg::FindImageEnd(out.data.data(), out.data.size());
        // The trailer must follow the new image's end unchanged.
        EXPECT_EQ(std::string(out.data.begin() + long(end), out.data.end()), video);
        EXPECT_EQ(Frame(out.data).sofMarker, 0xC2);
    }
}

// TurboJPEG writes JFIF and Adobe segments of its own; the photo's own
// (their versions, densities and flags) are what the new file has.
TEST(QuillXf, JfifAndAdobeSegmentsStayAsTheyWere) {
    // JFIF 1.02 with units 1 and a density of 0x012C in both directions.
    const Bytes jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 1, 0x01, 0x2C, 0x01, 0x2C, 0, 0};
    Bytes adobe = AppSegment(0xEE, "Adobe", 0);
    for (uint8_t b : {0, 101, 0x40, 0, 0, 0, 1}) adobe.push_back(b);  // version 101, flags, YCbCr
    SetSegmentLength(adobe);
    std::vector<unsigned char> cmykPixels(size_t(40) * 24 * 4);
    for (size_t i = 0; i < cmykPixels.size(); ++i) cmykPixels[i] = uint8_t(i * 13);
    Bytes cmyk = EncodeJpeg(cmykPixels, 40, 24, TJPF_CMYK, TJSAMP_444, 90);
    // TurboJPEG's own Adobe segment, but of another version: as another program wrote it.
    const jpeg::Segment written = Segments(cmyk)[0];
    ASSERT_EQ(written.marker, 0xEE);
    // Changes a version byte in the Adobe segment, so a segment written afresh by TurboJPEG would
    // no longer match it.
    cmyk[written.dataStart + 6] = 101;

    struct Case {
        const char* name;
        Bytes input;
    };
    const Case cases[] = {
        {"JFIF 1.02 at 300 dpi, Adobe YCbCr",
         InsertAfterSoi(MakeJpeg({40, 24, Sampling::S420}), {jfif, adobe})},
        {"CMYK with its Adobe segment", cmyk},
    };
    for (const Case& c : cases)
        for (int code : {1, 5}) {
            SCOPED_TRACE(std::string(c.name) + " code " + std::to_string(code));
            const Outcome out = Transform(c.input, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            std::vector<Bytes> before, after;
            for (const jpeg::Segment& s : Segments(c.input))
                if (s.marker == 0xE0 || s.marker == 0xEE) before.push_back(SegmentBytes(c.input, s));
            for (const jpeg::Segment& s : Segments(out.data))
                if (s.marker == 0xE0 || s.marker == 0xEE) after.push_back(SegmentBytes(out.data, s));
            // Every APP0 and APP14 segment must come back byte for byte and in the same order.
            EXPECT_EQ(after, before);
        }
}

// An MPF APP2 segment listing the first image and one stored behind it.
Bytes MakeMpfSegment(bool bigEndian, uint32_t firstSize, uint32_t secondSize, uint32_t secondOffset) {
    // Builds the MPF TIFF data with one IFD0 holding three entries, in the byte order asked for.
    TiffBuilder tiff(bigEndian);
    // Attribute, size, offset and dependent images (none) of each image.
    const Bytes images = tiff.U32({0x030000, firstSize, 0, 0, 0x010001, secondSize, secondOffset, 0});
    // A version of "0100", an image count of 2, and the 16-byte entry of each image as an
    // UNDEFINED array.
    tiff.Entry(TiffDir::Ifd0, 0xB000, TiffType::Undefined, 4, {'0', '1', '0', '0'})
        .Long(TiffDir::Ifd0, 0xB001, 2)
        .Entry(TiffDir::Ifd0, 0xB002, TiffType::Undefined, uint32_t(images.size()), images);
    // "MPF\0" precedes the TIFF data, so MPF offsets count from dataStart + 4.
    Bytes s = Concat({0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0}, tiff.Build());
    SetSegmentLength(s);
    return s;
}

struct MpfView {
    size_t tiff = 0;
    uint32_t firstSize = 0, secondSize = 0, secondOffset = 0;
};

MpfView ReadMpf(const Bytes& data) {
    MpfView v;
    for (const jpeg::Segment& s : Segments(data)) {
        if (s.marker != 0xE2 || !StartsWith(data, s, std::string("MPF\0", 4))) continue;
        v.tiff = s.dataStart + 4;
        const jpeg::TiffReader r(data.data() + v.tiff, s.dataLength - 4);
        // The third entry's value field sits after the 8-byte TIFF header, the 2-byte entry count,
        // two 12-byte entries and 8 bytes of the third entry: offset 42. It points to the 16-byte
        // image entries, whose size is at +4 and whose offset is at +8.
        const size_t entries = r.u32(8 + 2 + 2 * 12 + 8);
        v.firstSize = r.u32(entries + 4);
        v.secondSize = r.u32(entries + 16 + 4);
        v.secondOffset = r.u32(entries + 16 + 8);
    }
    return v;
}

TEST(QuillXf, ImagesStoredBehindTheFirstAreStillFound) {
    const Bytes image = MakeJpeg({65, 49, Sampling::S420});
    const Bytes second = MakeJpeg({32, 24, Sampling::S444, false, 80, 9});
    ExifFields exif;
    exif.thumbnail = MakeJpeg({40, 24, Sampling::S420, false, 85, 7});  // its length changes the header
    for (bool bigEndian : {true, false}) {
        // Lay the file out once to learn the offsets, then for real.
        Bytes input = InsertAfterSoi(image, {MakeExifSegment(exif), MakeMpfSegment(bigEndian, 0, 0, 0)});
        // The first layout has zero values but the same fixed-width fields, so the TIFF header's
        // place and the file's size carry over to the second layout.
        const size_t tiff = ReadMpf(input).tiff;
        const uint32_t firstSize = uint32_t(input.size());
        input = InsertAfterSoi(
            image, {MakeExifSegment(exif), MakeMpfSegment(bigEndian, firstSize, uint32_t(second.size()),
                                                          uint32_t(firstSize - tiff))});
        input.insert(input.end(), second.begin(), second.end());
        for (int code : kCodes) {
            SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + " code " + std::to_string(code));
            const Outcome out = Transform(input, code);
            ASSERT_EQ(out.rc, 0) << out.error;
            const MpfView mpf = ReadMpf(out.data);
            // The second image is found through the MPF values in the result, which must now point
            // at the moved copy.
            const size_t at = mpf.tiff + mpf.secondOffset;
            ASSERT_LE(at + second.size(), out.data.size());
            EXPECT_EQ(Bytes(out.data.begin() + long(at), out.data.begin() + long(at + mpf.secondSize)),
                      second);
            // The first image's size must equal the transformed image's end, so the MPF entry
            // follows its new length.
            EXPECT_EQ(mpf.firstSize, jpeg::FindImageEnd(out.data.data(), out.data.size()));
        }
    }
}

// An AFCP trailer for a file whose image ends at `at`: a header, entries
// IPTC (a caption) and TEXT, their data, and the footer with the header's place.
Bytes AfcpTrailer(bool bigEndian, size_t at) {
    const auto u32 = [bigEndian](uint32_t v) {
        // A 32-bit value in the trailer's byte order.
        return bigEndian ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}
                         : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    const std::string caption = "turned with its trailer";
    // An IPTC record 2 dataset whose 2-byte length is followed by the caption text.
    Bytes iptc = {0x1C, 0x02, 0x78, 0x00, uint8_t(caption.size())};
    iptc.insert(iptc.end(), caption.begin(), caption.end());
    const Bytes text = {'n', 'o', 't', 'e'};
    // The signature's last byte tells the byte order: '!' for big-endian, '*' for little-endian.
    const Bytes signature = {'A', 'X', 'S', uint8_t(bigEndian ? '!' : '*')};
    Bytes t = signature;
    for (const Bytes& part : {bigEndian ? Bytes{0, 1, 0, 2} : Bytes{1, 0, 2, 0}, u32(0)})
        t.insert(t.end(), part.begin(), part.end());
    // The first data byte follows the 12-byte header and two 12-byte entries; every offset in the
    // trailer counts from the start of the file.
    const size_t data = at + 12 + 2 * 12;
    using Item = std::tuple<const char*, const Bytes*, size_t>;
    for (const auto& [tag, item, offset] :
         {Item{"IPTC", &iptc, data}, Item{"TEXT", &text, data + iptc.size()}}) {
        t.insert(t.end(), tag, tag + 4);
        for (const Bytes& part : {u32(uint32_t(item->size())), u32(uint32_t(offset))})
            t.insert(t.end(), part.begin(), part.end());
    }
    // After the data comes the footer: the signature again, the header's file offset `at`, and a
    // zero.
    for (const Bytes& part : {iptc, text, signature, u32(uint32_t(at)), u32(0)})
        t.insert(t.end(), part.begin(), part.end());
    return t;
}

// The offsets of an AFCP trailer count from the start of the file: they
// move with the trailer, as the MPF offsets do.
TEST(QuillXf, AfcpTrailerOffsetsFollowTheTrailer) {
    const Bytes image = WithExif(MakeJpeg({65, 49, Sampling::S420}), ExifWithPixelSize(65, 49));
    for (bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "AXS!" : "AXS*");
        // The trailer's offsets are built for an image that ends at image.size().
        const Bytes trailer = AfcpTrailer(bigEndian, image.size());
        const Outcome out = Transform(Concat(image, trailer), 1);
        ASSERT_EQ(out.rc, 0) << out.error;
        const size_t end = jpeg::FindImageEnd(out.data.data(), out.data.size());
        // The image's end has to move, so the trailer's offsets have to change as well.
        ASSERT_NE(end, image.size());
        // The image part must equal the transform of the same image without a trailer.
        EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + long(end)), Transform(image, 1).data);
        // The trailer must equal one built afresh for the new end, so every offset is shifted by
        // the change in the image's length.
        EXPECT_EQ(Bytes(out.data.begin() + long(end), out.data.end()), AfcpTrailer(bigEndian, end));
        if (!HaveProgram("exiftool")) continue;
        TempDir dir;
        WriteBytes(dir.file("out.jpg"), out.data);
        const RunResult read =
            quilltest::Run({"exiftool", "-a", "-Warning", "-Caption-Abstract", dir.file("out.jpg")});
        // exiftool must read the caption through the moved offsets without a warning.
        EXPECT_EQ(read.out.find("Warning"), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("turned with its trailer"), std::string::npos) << read.out;
    }
}

TEST(QuillXf, RefusesBadInputAndLeavesTheFileAlone) {
    const Bytes good = MakeJpeg({64, 48, Sampling::S420});
    // The last header segment is SOS, so `scan` is where the entropy-coded data begins.
    const size_t scan = Segments(good).back().dataStart + Segments(good).back().dataLength;
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    auto sofAt = [&](const Bytes& data) {
        for (const jpeg::Segment& s : Segments(data))
            if (s.marker == 0xC0) return s;
        return jpeg::Segment{};
    };
    const jpeg::Segment sof = sofAt(good);
    Bytes corrupt = good;  // all-ones bits are no Huffman code
    // Writes FF 00 pairs over 80 bytes starting 100 bytes into the scan; this assumes the scan is
    // longer than 180 bytes.
    for (size_t i = scan + 100; i < scan + 180; i += 2) corrupt[i] = 0xFF, corrupt[i + 1] = 0x00;
    const std::string text = "just some text, not a photo\n";
    // TurboJPEG writes its own JFIF segment, which has no room for a thumbnail.
    const Bytes jfifWithThumbnail = InsertAfterSoi(
        good, {{0xFF, 0xE0, 0, 19, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 1, 1, 0x10, 0x20, 0x30}});

    using jpeg::JpegFailure;
    struct Case {
        const char* name;
        Bytes data;
        int code;
        const char* reason;   // part of gflLastError()
        JpegFailure failure;  // gflLastFailure()
    };
    // Components sampled 4 x 4 each: more blocks to an MCU than JPEG allows.
    const size_t sampling = sof.dataStart + 7;
    std::vector<Case> cases = {
        {"truncated in the scan", Bytes(good.begin(), good.begin() + long(scan + (good.size() - scan) / 2)),
         1, "ends before the end of the image", JpegFailure::EndsEarly},
        {"corrupt entropy-coded data", corrupt, 1, "Corrupt JPEG data", JpegFailure::Corrupt},
        {"PNG named .jpg",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
         1,
         "not a JPEG file",
         JpegFailure::NotJpeg},
        {"text file", Bytes(text.begin(), text.end()), 2, "not a JPEG file", JpegFailure::NotJpeg},
        {"empty file", {}, 3, "not a JPEG file", JpegFailure::Empty},
        {"only SOI", {0xFF, 0xD8}, 3, "", JpegFailure::EndsEarly},
        {"code 0", good, 0, "unknown transform code 0", JpegFailure::None},
        {"code 8", good, 8, "unknown transform code 8", JpegFailure::None},
        {"12-bit", patched(sof.dataStart, {12}), 1, "12-bit JPEG is not supported",
         JpegFailure::HighPrecision},
        {"lossless", patched(sof.start + 1, {0xC3}), 1, "lossless JPEG is not supported",
         JpegFailure::Lossless},
        {"hierarchical", patched(sof.start + 1, {0xC5}), 1, "hierarchical", JpegFailure::Hierarchical},
        {"sampled beyond what JPEG allows", patched(sampling, {0x44, 0, 2, 0x44, 1, 3, 0x44}), 1,
         "Sampling factors", JpegFailure::SamplingLayout},
        {"JFIF thumbnail", jfifWithThumbnail, 1, "lose a metadata segment", JpegFailure::MetadataNotKept},
        {"frame of 65500 x 65500", patched(sof.dataStart + 1, {0xFF, 0xDC, 0xFF, 0xDC}), 1, "too large",
         JpegFailure::TooLarge},
        // A height of 0 without the DNL marker that would give it.
        {"frame of height 0", patched(sof.dataStart + 1, {0, 0}), 1, "", JpegFailure::NoPictureSize},
        // A camera's photo whose height comes in a DNL marker, which libjpeg does not read.
        {"height in a DNL marker", ReadBytes(TestDataPath("mei_beach.jpg")), 1, "DNL",
         JpegFailure::HeightAtEnd},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("photo.jpg");
        WriteBytes(path, c.data);
        // Each case must fail with a non-empty reason that contains the expected words and has the
        // expected failure code, and the file must stay exactly as written.
        EXPECT_NE(gflJpegLosslessTransform(path.c_str(), uint16_t(c.code)), 0);
        const std::string reason = gflLastError();
        EXPECT_NE(reason, "");
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(gflLastFailure(), int(c.failure)) << reason;
        EXPECT_EQ(ReadBytes(path), c.data);
        // The C++ entry gives the same as a result of its own.
        if (const std::optional<TTransformCode> code = TransformCodeOfNumber(c.code)) {
            const quill::xf::TransformResult result = quill::xf::TransformFileInPlace(
                path, *code, quill::Orientation::None, nullptr, nullptr, nullptr);
            // The result must convert to false and carry the same reason text and cause as the C
            // entry, and it too must leave the file untouched.
            EXPECT_FALSE(result);
            EXPECT_EQ(result.error, reason);
            EXPECT_EQ(result.cause, c.failure);
            EXPECT_EQ(ReadBytes(path), c.data);
        }
        int entries = 0;
        // The only entry left in the directory is the photo, so a failed call leaves no other file
        // behind.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            ++entries;
            EXPECT_EQ(e.path().filename(), "photo.jpg");
        }
        EXPECT_EQ(entries, 1);
    }

    TempDir dir;
    // A file that does not exist also fails with a reason.
    EXPECT_NE(gflJpegLosslessTransform(dir.file("missing.jpg").c_str(), 1), 0);
    EXPECT_NE(std::string(gflLastError()), "");
    // The file system's failure: its words are the system's.
    EXPECT_EQ(gflLastFailure(), int(JpegFailure::None));
    // A null path fails rather than being used.
    EXPECT_NE(gflJpegLosslessTransform(nullptr, 1), 0);
}

// Several pool threads at once: each call has its own result and reason.
TEST(QuillXf, ConcurrentCallsDoNotInterfere) {
    const Bytes good = MakeJpeg({96, 64, Sampling::S420});
    const Bytes bad(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<Pixels> expected;
    for (int code : kCodes) {
        // The expected pixels for each code are made on one thread before any concurrent call.
        const Outcome out = Transform(good, code);
        ASSERT_EQ(out.rc, 0) << out.error;
        expected.push_back(Decode(out.data));
    }
    TempDir dir;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const std::string path = dir.file("p" + std::to_string(t) + ".jpg");
            for (int round = 0; round < 10; ++round) {
                // Codes 1 to 5 and a failing file every third step, both chosen from t and round.
                // For example, t = 0 and round = 0 gives code 1 with the truncated file.
                const int code = (t + round) % 5 + 1;
                const bool fails = (t + round) % 3 == 0;
                // Each thread has its own file, so only the library's shared state is exercised,
                // not the disk.
                WriteBytes(path, fails ? bad : good);
                const int rc = gflJpegLosslessTransform(path.c_str(), uint16_t(code));
                const std::string reason = gflLastError();
                // A failing call must report a reason and leave the bad bytes as they were. A good
                // one must report no reason and give the pixels computed before the threads
                // started.
                const bool right =
                    fails ? rc != 0 && !reason.empty() && ReadBytes(path) == bad
                          : rc == 0 && reason.empty() && Decode(ReadBytes(path)) == expected[code - 1];
                // Mismatches are counted in an atomic and checked once, after every thread has
                // joined.
                if (!right) ++failures;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
