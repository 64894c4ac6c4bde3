/*
 * Adjusts a JPEG's APP segments after a lossless transform. RebuildExifSegment copies an Exif
 * segment and collects, through TiffReader, the first usable SHORT or LONG entries for the pixel
 * dimensions and for the thumbnail's offset and length. It then swaps the dimensions for a quarter
 * turn and lets the caller's transform replace the embedded thumbnail. FindMpf locates the TIFF
 * block of an MPF segment. FixMpfEntries rewrites that block's image entries after the first image
 * has changed size, moving the offsets of images stored behind it.
 */
#include "quillxf_exif.h"

#include <algorithm>
#include <cstring>

namespace quill::xf {

namespace {

constexpr uint16_t kTypeShort = 3, kTypeLong = 4, kTypeUndefined = 7;
constexpr uint16_t kTagMpEntry = 0xB002;
constexpr size_t kMpEntrySize = 16;  // attribute, size, offset, two dependencies
constexpr size_t kMaxSegmentLength = 0xFFFF;

// One SHORT or LONG number of an IFD entry, its value within the TIFF block.
struct NumberField {
    bool found = false;
    uint16_t type = 0;
    size_t valueOffset = 0;
    // Any type other than SHORT counts as 4 bytes; Remember admits only SHORT and LONG.
    size_t byteSize() const { return type == kTypeShort ? 2 : 4; }
};

struct ExifFields {
    NumberField pixelX, pixelY;            // Exif sub-directory
    NumberField thumbOffset, thumbLength;  // IFD1
};

void Remember(NumberField& field, const jpeg::TiffEntry& e) {
    // Only the first matching entry counts, and only one with at least one element whose value
    // sits inside the entry itself. valueOffset is relative to the TIFF header.
    if (field.found || e.count < 1 || !e.valueInside) return;
    if (e.type != kTypeShort && e.type != kTypeLong) return;
    field.found = true;
    field.type = e.type;
    field.valueOffset = e.valueOffset;
}

ExifFields CollectFields(const jpeg::TiffReader& tiff) {
    ExifFields f;
    tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelXDimension) Remember(f.pixelX, e);
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelYDimension) Remember(f.pixelY, e);
        if (e.ifd == jpeg::Ifd::Thumbnail && e.tag == jpeg::kTagThumbnailOffset) Remember(f.thumbOffset, e);
        if (e.ifd == jpeg::Ifd::Thumbnail && e.tag == jpeg::kTagThumbnailLength) Remember(f.thumbLength, e);
    });
    return f;
}

uint32_t ReadNumber(const jpeg::TiffReader& tiff, const NumberField& field) {
    return field.type == kTypeShort ? tiff.u16(field.valueOffset) : tiff.u32(field.valueOffset);
}

bool Fits(const NumberField& field, uint64_t value) {
    // A SHORT takes at most 65535, so moving an x of 70000 into a SHORT y field is refused.
    return value <= (field.type == kTypeShort ? 0xFFFFu : 0xFFFFFFFFu);
}

// `tiff` points at the TIFF header of a block of `tiffSize` bytes.
void WriteNumber(uint8_t* tiff, size_t tiffSize, const NumberField& field, uint32_t value) {
    const jpeg::TiffReader order(tiff, tiffSize);
    // The TiffReader is used only for its byte order. A field running past the block is left
    // unwritten.
    if (field.valueOffset > tiffSize || tiffSize - field.valueOffset < field.byteSize()) return;
    if (field.type == kTypeShort)
        order.put16(tiff + field.valueOffset, uint16_t(value));
    else
        order.put32(tiff + field.valueOffset, value);
}

void SwapPixelDimensions(uint8_t* tiff, size_t tiffSize, const ExifFields& f) {
    if (!f.pixelX.found || !f.pixelY.found) return;
    const jpeg::TiffReader reader(tiff, tiffSize);
    const uint32_t x = ReadNumber(reader, f.pixelX), y = ReadNumber(reader, f.pixelY);
    // Both checks come before both writes, so either both dimensions swap or neither does.
    if (!Fits(f.pixelX, y) || !Fits(f.pixelY, x)) return;
    WriteNumber(tiff, tiffSize, f.pixelX, y);
    WriteNumber(tiff, tiffSize, f.pixelY, x);
}

bool Overlaps(size_t aStart, size_t aSize, size_t bStart, size_t bSize) {
    // The ranges are half-open: [10,14) and [14,20) do not overlap.
    return aStart < bStart + bSize && bStart < aStart + aSize;
}

// Puts a transformed thumbnail into the segment, or leaves the old one.
void ReplaceThumbnail(Bytes& segment, size_t tiffStart, const ExifFields& f, const JpegTransform& transform) {
    if (!f.thumbOffset.found || !f.thumbLength.found || !transform) return;
    const size_t tiffSize = segment.size() - tiffStart;
    size_t offset = 0, length = 0;
    {
        const jpeg::TiffReader reader(segment.data() + tiffStart, tiffSize);
        offset = ReadNumber(reader, f.thumbOffset);
        length = ReadNumber(reader, f.thumbLength);
    }
    // Below 4 bytes the SOI check cannot be made. Comparing length with tiffSize - offset keeps
    // offset + length inside the block without overflow.
    if (length < 4 || offset > tiffSize || length > tiffSize - offset) return;
    // The length field is rewritten below: it must not lie in the thumbnail.
    if (Overlaps(f.thumbLength.valueOffset, f.thumbLength.byteSize(), offset, length)) return;
    const uint8_t* thumb = segment.data() + tiffStart + offset;
    if (thumb[0] != 0xFF || thumb[1] != jpeg::kSOI) return;

    Bytes fresh;
    if (!transform(thumb, length, fresh) || fresh.empty() || !Fits(f.thumbLength, fresh.size())) return;

    // The two length bytes at positions 2 and 3 count themselves but not the FF and marker before
    // them, hence newSize - 2. For example, 50000 bytes from FF to the end store 49998.
    if (offset + length == tiffSize) {
        // Last in the segment: it may grow or shrink with the segment.
        const size_t newSize = tiffStart + offset + fresh.size();
        // A length above 0xFFFF cannot be stored, so the old thumbnail stays.
        if (newSize - 2 > kMaxSegmentLength) return;
        segment.resize(tiffStart + offset);
        segment.insert(segment.end(), fresh.begin(), fresh.end());
        segment[2] = uint8_t((newSize - 2) >> 8);
        segment[3] = uint8_t((newSize - 2) & 0xFF);
    } else if (fresh.size() <= length) {
        // Something follows it: overwrite in place and pad the rest.
        uint8_t* at = segment.data() + tiffStart + offset;
        std::copy(fresh.begin(), fresh.end(), at);
        std::fill(at + fresh.size(), at + length, uint8_t(0));
    } else {
        // A larger thumbnail in mid-segment would shift the bytes that follow it, so the old one
        // is kept.
        return;
    }
    // The block size is taken again because the segment may have been resized above.
    WriteNumber(segment.data() + tiffStart, segment.size() - tiffStart, f.thumbLength,
                uint32_t(fresh.size()));
}

}  // namespace

Bytes RebuildExifSegment(const uint8_t* segment, size_t size, size_t tiffStart, bool quarterTurn,
                         const JpegTransform& transformThumbnail) {
    Bytes out(segment, segment + size);
    // A copy too short for a marker and its length, or with no room for the TIFF block, is
    // returned unchanged.
    if (size < 4 || tiffStart >= size) return out;
    const jpeg::TiffReader tiff(out.data() + tiffStart, size - tiffStart);
    if (!tiff.valid()) return out;
    const ExifFields fields = CollectFields(tiff);
    if (quarterTurn) SwapPixelDimensions(out.data() + tiffStart, size - tiffStart, fields);
    ReplaceThumbnail(out, tiffStart, fields, transformThumbnail);
    return out;
}

bool FindMpf(const uint8_t* data, size_t size, const std::vector<jpeg::Segment>& segments, size_t& tiffOffset,
             size_t& tiffSize) {
    static const uint8_t kMpfHeader[4] = {'M', 'P', 'F', 0};
    for (const jpeg::Segment& s : segments) {
        // Only APP2 segments are considered, with room for the four-byte MPF tag and an eight-byte
        // TIFF header, lying wholly inside the data.
        if (s.marker != 0xE2 || s.dataLength < 4 + 8 || s.dataStart + s.dataLength > size) continue;
        if (std::memcmp(data + s.dataStart, kMpfHeader, 4) != 0) continue;
        tiffOffset = s.dataStart + 4;
        tiffSize = s.dataLength - 4;
        return true;
    }
    return false;
}

int FixMpfEntries(uint8_t* tiff, size_t tiffSize, const MpfPlacement& before, const MpfPlacement& after) {
    const jpeg::TiffReader reader(tiff, tiffSize);
    size_t entriesOffset = 0, entriesSize = 0;
    reader.forEachEntry([&](const jpeg::TiffEntry& e) {
        if (e.ifd != jpeg::Ifd::Image || e.tag != kTagMpEntry || e.type != kTypeUndefined) return;
        if (!e.valueInside || entriesSize != 0) return;
        entriesOffset = e.valueOffset;
        entriesSize = e.valueSize;
    });

    int changed = 0;
    // Each entry is 16 bytes, with the image size at +4 and its offset at +8; a partial trailing
    // entry is ignored.
    for (size_t i = 0; i + kMpEntrySize <= entriesSize; i += kMpEntrySize) {
        const size_t sizeAt = entriesOffset + i + 4, offsetAt = entriesOffset + i + 8;
        const uint64_t imageSize = reader.u32(sizeAt), offset = reader.u32(offsetAt);
        if (offset == 0) {
            // The first image: offset 0 by definition, its size is our business.
            if (imageSize == before.imageEnd && after.imageEnd <= 0xFFFFFFFFu &&
                imageSize != after.imageEnd) {
                reader.put32(tiff + sizeAt, uint32_t(after.imageEnd));
                ++changed;
            }
            continue;
        }
        // Only images stored behind the first one move; the rest is left alone.
        const uint64_t oldPosition = before.tiffOffset + offset;
        if (oldPosition < before.imageEnd || oldPosition >= before.fileSize) continue;
        const uint64_t newPosition = oldPosition - before.imageEnd + after.imageEnd;
        // The new position must lie after the TIFF header and inside the new file, or the entry
        // stays as it was.
        if (newPosition <= after.tiffOffset || newPosition >= after.fileSize) continue;
        const uint64_t newOffset = newPosition - after.tiffOffset;
        if (newOffset > 0xFFFFFFFFu || newOffset == offset) continue;
        reader.put32(tiff + offsetAt, uint32_t(newOffset));
        ++changed;
    }
    // The number of fields rewritten; 0 when nothing needed to move.
    return changed;
}

}  // namespace quill::xf
