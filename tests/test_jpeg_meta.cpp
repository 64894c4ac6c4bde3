// The marker walker and the EXIF reading of jpeg_meta: stray bytes, the
// walk through the scans to the end of the image, which orientation counts,
// and where the EXIF thumbnail lies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_meta.h"
#include "test_support.h"

namespace {

namespace jpeg = quill::jpeg;
using quilltest::Bytes;

std::vector<uint8_t> Markers(const std::vector<jpeg::Segment>& segments) {
    std::vector<uint8_t> markers;
    for (const jpeg::Segment& s : segments) markers.push_back(s.marker);
    return markers;
}

// `jpeg` with `junk` put in front of its first DQT segment.
Bytes WithJunkBeforeTables(const Bytes& jpeg, const Bytes& junk) {
    std::vector<jpeg::Segment> segments;
    EXPECT_TRUE(jpeg::WalkHeader(jpeg.data(), jpeg.size(), segments));
    for (const jpeg::Segment& s : segments)
        if (s.marker == 0xDB) {
            Bytes out = jpeg;
            out.insert(out.begin() + long(s.start), junk.begin(), junk.end());
            return out;
        }
    ADD_FAILURE() << "no DQT";
    return jpeg;
}

// Bytes that belong to no segment stop a strict walk; a lenient one finds
// the same segments as in the clean file, at their new places.
TEST(MarkerWalk, StrayBytesAreRefusedOrSkipped) {
    const Bytes clean = quilltest::MakeJpeg({64, 48});
    std::vector<jpeg::Segment> expected;
    ASSERT_TRUE(jpeg::WalkHeader(clean.data(), clean.size(), expected));
    struct Case {
        const char* name;
        Bytes junk;
        bool strictOk;
    };
    const Case cases[] = {
        {"fill bytes", {0xFF, 0xFF}, true},
        {"stray bytes", {0x12, 0x34, 0x56}, false},
        {"a stuffed zero", {0xFF, 0x00}, false},
        {"a stray byte and a stuffed zero", {0x01, 0xFF, 0x00, 0x02}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = WithJunkBeforeTables(clean, c.junk);
        std::vector<jpeg::Segment> segments;
        std::string error;
        EXPECT_EQ(jpeg::WalkHeader(data.data(), data.size(), segments, &error), c.strictOk) << error;
        if (!c.strictOk) {
            EXPECT_EQ(error, "broken marker chain");
        }
        ASSERT_TRUE(jpeg::WalkHeader(data.data(), data.size(), segments, &error, jpeg::StrayBytes::Skip))
            << error;
        EXPECT_EQ(Markers(segments), Markers(expected));
        EXPECT_EQ(segments.back().start, expected.back().start + c.junk.size());
    }
    // Nothing but stray bytes after SOI: no segment to find.
    const Bytes junkOnly = {0xFF, jpeg::kSOI, 1, 2, 3};
    std::vector<jpeg::Segment> segments;
    EXPECT_FALSE(
        jpeg::WalkHeader(junkOnly.data(), junkOnly.size(), segments, nullptr, jpeg::StrayBytes::Skip));
}

// Every segment from the first scan on is visited once, in order, and ends
// where the next begins: together with the header and the EOI they are the
// whole image, and what follows the EOI is no business of the walk.
TEST(MarkerWalk, ScansAreWalkedToTheEndOfTheImage) {
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes image = quilltest::MakeJpeg({160, 120, quilltest::Sampling::S420, progressive});
        const Bytes file = quilltest::Concat(image, Bytes(100, 0x5A));  // a trailer
        std::vector<jpeg::Segment> header;
        ASSERT_TRUE(jpeg::WalkHeader(file.data(), file.size(), header));
        Bytes rebuilt(file.begin(), file.begin() + long(header.back().start));
        int scans = 0;
        const size_t end =
            jpeg::WalkScans(file.data(), file.size(), header, [&](const jpeg::Segment& s, size_t to) {
                EXPECT_EQ(s.start, rebuilt.size());
                scans += s.marker == jpeg::kSOS;
                rebuilt.insert(rebuilt.end(), file.begin() + long(s.start), file.begin() + long(to));
                return true;
            });
        EXPECT_EQ(end, image.size());
        EXPECT_EQ(jpeg::FindImageEnd(file.data(), file.size()), image.size());
        rebuilt.insert(rebuilt.end(), {0xFF, jpeg::kEOI});
        EXPECT_EQ(rebuilt, image);
        EXPECT_EQ(scans > 1, progressive);

        // Cut short, or stopped by the visitor: no end.
        const Bytes cut(image.begin(), image.end() - 2);
        EXPECT_EQ(jpeg::WalkScans(cut.data(), cut.size(), header,
                                  [](const jpeg::Segment&, size_t) { return true; }),
                  0u);
        EXPECT_EQ(jpeg::WalkScans(file.data(), file.size(), header,
                                  [](const jpeg::Segment&, size_t) { return false; }),
                  0u);
    }
}

// A little-endian TIFF block: IFD0 with `ifd0` entries (12 bytes each) and an
// Exif pointer when `exif` has entries, then the Exif sub-directory.
Bytes Tiff(const std::vector<Bytes>& ifd0, const std::vector<Bytes>& exif) {
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const size_t count0 = ifd0.size() + (exif.empty() ? 0 : 1);
    const size_t exifAt = 8 + 2 + 12 * count0 + 4;
    tiff.insert(tiff.end(), {uint8_t(count0), 0});
    for (const Bytes& e : ifd0) tiff.insert(tiff.end(), e.begin(), e.end());
    if (!exif.empty()) tiff.insert(tiff.end(), {0x69, 0x87, 4, 0, 1, 0, 0, 0, uint8_t(exifAt), 0, 0, 0});
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    if (!exif.empty()) {
        tiff.insert(tiff.end(), {uint8_t(exif.size()), 0});
        for (const Bytes& e : exif) tiff.insert(tiff.end(), e.begin(), e.end());
        tiff.insert(tiff.end(), {0, 0, 0, 0});
    }
    return tiff;
}

Bytes OrientationEntry(uint8_t value) { return {0x12, 0x01, 3, 0, 1, 0, 0, 0, value, 0, 0, 0}; }

TEST(ExifOrientation, TheExifSubDirectoryWinsOverIfd0) {
    using quill::Orientation;
    const Bytes unrelated = {0x0F, 0x01, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // Make: ""
    struct Case {
        const char* name;
        Bytes tiff;
        Orientation expected;
    };
    const Case cases[] = {
        {"IFD0 only", Tiff({OrientationEntry(6)}, {}), Orientation::RotateRight},
        {"Exif sub-directory only", Tiff({unrelated}, {OrientationEntry(8)}), Orientation::RotateLeft},
        {"both", Tiff({OrientationEntry(6)}, {OrientationEntry(3)}), Orientation::Rotate180},
        {"neither", Tiff({unrelated}, {unrelated}), Orientation::None},
        // A number that is none of the eight is read as such, and still wins.
        {"none of the eight", Tiff({OrientationEntry(9)}, {}), Orientation::Other},
        {"none of the eight in the sub-directory", Tiff({OrientationEntry(6)}, {OrientationEntry(200)}),
         Orientation::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jpeg::ReadOrientation(jpeg::TiffReader(c.tiff.data(), c.tiff.size())), c.expected);
    }
}

TEST(ExifThumbnail, FoundOnlyWithinTheBlock) {
    quilltest::ExifFields shape;
    shape.thumbnail = quilltest::MakeJpeg({32, 24});
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        shape.bigEndian = bigEndian;
        const Bytes segment = quilltest::MakeExifSegment(shape);
        const size_t tiffStart = 4 + 6;  // marker, length, "Exif\0\0"
        const jpeg::TiffReader tiff(segment.data() + tiffStart, segment.size() - tiffStart);
        size_t offset = 0, length = 0;
        ASSERT_TRUE(jpeg::FindExifThumbnail(tiff, offset, length));
        EXPECT_EQ(Bytes(tiff.data() + offset, tiff.data() + offset + length), shape.thumbnail);
        // The block cut inside the thumbnail: it no longer lies within.
        const jpeg::TiffReader cut(segment.data() + tiffStart, offset + length - 1);
        EXPECT_FALSE(jpeg::FindExifThumbnail(cut, offset, length));
    }
    const Bytes none = Tiff({OrientationEntry(1)}, {});
    size_t offset = 0, length = 0;
    EXPECT_FALSE(jpeg::FindExifThumbnail(jpeg::TiffReader(none.data(), none.size()), offset, length));
}

}  // namespace
