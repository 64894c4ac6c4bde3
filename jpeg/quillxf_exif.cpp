#include "quillxf_exif.h"

#include <algorithm>
#include <cstring>

namespace quill::xf {

namespace {

constexpr uint16_t kTypeByte = 1, kTypeShort = 3, kTypeLong = 4, kTypeSByte = 6, kTypeUndefined = 7,
                   kTypeSShort = 8, kTypeSLong = 9;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagMpEntry = 0xB002;
constexpr size_t kMpEntrySize = 16;  // attribute, size, offset, two dependencies
constexpr size_t kMaxSegmentLength = 0xFFFF;

bool IsIntegerType(uint16_t type) {
    return type == kTypeByte || type == kTypeShort || type == kTypeLong || type == kTypeSByte ||
           type == kTypeSShort || type == kTypeSLong;
}

// The largest number a field of an integer type holds.
uint64_t MaxOf(uint16_t type) {
    switch (type) {
        case kTypeByte:
            return 0xFF;
        case kTypeSByte:
            return 0x7F;
        case kTypeShort:
            return 0xFFFF;
        case kTypeSShort:
            return 0x7FFF;
        case kTypeSLong:
            return 0x7FFFFFFF;
        default:
            return 0xFFFFFFFF;
    }
}

// One integer of an IFD entry, its value within the TIFF block.
struct NumberField {
    bool found = false;
    uint16_t type = 0;
    size_t valueOffset = 0;
    size_t byteSize() const { return jpeg::TiffTypeSize(type); }
};

// A byte range within the TIFF block.
struct Range {
    size_t start = 0, size = 0;
    bool overlaps(size_t otherStart, size_t otherSize) const {
        return start < otherStart + otherSize && otherStart < start + size;
    }
};

struct ExifFields {
    NumberField pixelX, pixelY;            // Exif sub-directory
    NumberField thumbOffset, thumbLength;  // IFD1
    bool thumbnailDirectory = false;       // IFD1 has entries
    bool stripThumbnail = false;           // an uncompressed thumbnail in strips
    // The directories and the values stored outside them: bytes that a new
    // thumbnail must not overwrite.
    std::vector<Range> occupied;
};

// One number, in its entry's own value field: writing it touches nothing else.
void Remember(NumberField& field, const jpeg::TiffEntry& e, bool anyInteger) {
    if (field.found || e.count != 1 || !e.valueInside) return;
    if (anyInteger ? !IsIntegerType(e.type) : e.type != kTypeShort && e.type != kTypeLong) return;
    field.found = true;
    field.type = e.type;
    field.valueOffset = e.valueOffset;
}

void RememberOccupied(std::vector<Range>& occupied, const jpeg::TiffEntry& e) {
    // The entry with its directory's count before and next-directory link after.
    occupied.push_back({e.entryOffset >= 2 ? e.entryOffset - 2 : 0, 2 + 12 + 4});
    if (e.valueInside && e.valueSize > 4) occupied.push_back({e.valueOffset, e.valueSize});
}

ExifFields CollectFields(const jpeg::TiffReader& tiff) {
    ExifFields f;
    tiff.forEachEntry([&](const jpeg::TiffEntry& e) {
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelXDimension) Remember(f.pixelX, e, true);
        if (e.ifd == jpeg::Ifd::Exif && e.tag == jpeg::kTagPixelYDimension) Remember(f.pixelY, e, true);
        if (e.ifd == jpeg::Ifd::Thumbnail) {
            f.thumbnailDirectory = true;
            if (e.tag == jpeg::kTagThumbnailOffset) Remember(f.thumbOffset, e, false);
            if (e.tag == jpeg::kTagThumbnailLength) Remember(f.thumbLength, e, false);
            if (e.tag == kTagStripOffsets) f.stripThumbnail = true;
        }
        RememberOccupied(f.occupied, e);
    });
    return f;
}

uint32_t ReadNumber(const jpeg::TiffReader& tiff, const NumberField& field) {
    switch (field.byteSize()) {
        case 1:
            return field.valueOffset < tiff.size() ? tiff.data()[field.valueOffset] : 0;
        case 2:
            return tiff.u16(field.valueOffset);
        default:
            return tiff.u32(field.valueOffset);
    }
}

bool Fits(const NumberField& field, uint64_t value) { return value <= MaxOf(field.type); }

// `tiff` points at the TIFF header of a block of `tiffSize` bytes.
void WriteNumber(uint8_t* tiff, size_t tiffSize, const NumberField& field, uint32_t value) {
    const jpeg::TiffReader order(tiff, tiffSize);
    if (field.valueOffset > tiffSize || tiffSize - field.valueOffset < field.byteSize()) return;
    if (field.byteSize() == 1)
        tiff[field.valueOffset] = uint8_t(value);
    else if (field.byteSize() == 2)
        order.put16(tiff + field.valueOffset, uint16_t(value));
    else
        order.put32(tiff + field.valueOffset, value);
}

// jpegtran's rule: the existing tags get the new frame size whenever it
// differs from the old one (after a quarter turn, and after a trim).
void WritePixelDimensions(uint8_t* tiff, size_t tiffSize, const ExifFields& f, const ExifChanges& changes) {
    const FrameSize& before = changes.before;
    const FrameSize& after = changes.after;
    if (after.width <= 0 || after.height <= 0) return;
    if (after.width == before.width && after.height == before.height) return;
    if (f.pixelX.found && Fits(f.pixelX, uint32_t(after.width)))
        WriteNumber(tiff, tiffSize, f.pixelX, uint32_t(after.width));
    if (f.pixelY.found && Fits(f.pixelY, uint32_t(after.height)))
        WriteNumber(tiff, tiffSize, f.pixelY, uint32_t(after.height));
}

void SetSegmentLength(Bytes& segment) {
    segment[2] = uint8_t((segment.size() - 2) >> 8);
    segment[3] = uint8_t((segment.size() - 2) & 0xFF);
}

// The thumbnail's place in the TIFF block, when it can be replaced: inside
// the block (its stated length may run past the block's end where the JPEG
// ends within it), a JPEG, and sharing no bytes with a directory or another
// value (which zeroing or overwriting it would destroy).
bool FindThumbnail(const Bytes& segment, size_t tiffStart, const ExifFields& f, Range& place) {
    const size_t tiffSize = segment.size() - tiffStart;
    const jpeg::TiffReader reader(segment.data() + tiffStart, tiffSize);
    const size_t offset = ReadNumber(reader, f.thumbOffset);
    const size_t length = jpeg::ThumbnailLengthWithin(reader, offset, ReadNumber(reader, f.thumbLength));
    if (length < 4) return false;
    place = {offset, length};
    // The offset and length fields lie in their entries, which are occupied too.
    for (const Range& used : f.occupied)
        if (place.overlaps(used.start, used.size)) return false;
    const uint8_t* thumb = segment.data() + tiffStart + offset;
    return thumb[0] == 0xFF && thumb[1] == jpeg::kSOI;
}

// Last in the segment: the segment grows or shrinks with the thumbnail.
bool PutAtTheEnd(Bytes& segment, size_t tiffStart, const Range& old, const Bytes& fresh) {
    if (tiffStart + old.start + fresh.size() - 2 > kMaxSegmentLength) return false;
    segment.resize(tiffStart + old.start);
    segment.insert(segment.end(), fresh.begin(), fresh.end());
    SetSegmentLength(segment);
    return true;
}

// Something follows it, and the new one fits: overwrite, zero the rest.
void PutInPlace(Bytes& segment, size_t tiffStart, const Range& old, const Bytes& fresh) {
    uint8_t* at = segment.data() + tiffStart + old.start;
    std::copy(fresh.begin(), fresh.end(), at);
    std::fill(at + fresh.size(), at + old.size, uint8_t(0));
}

// Something follows it, and the new one is larger: append it to the segment
// (at an even offset, as TIFF values start) and zero the old bytes.
bool MoveToTheEnd(Bytes& segment, size_t tiffStart, const ExifFields& f, const Range& old,
                  const Bytes& fresh) {
    const size_t tiffSize = segment.size() - tiffStart;
    const size_t newOffset = tiffSize + tiffSize % 2;
    if (!Fits(f.thumbOffset, newOffset) || tiffStart + newOffset + fresh.size() - 2 > kMaxSegmentLength)
        return false;
    std::fill(segment.begin() + long(tiffStart + old.start),
              segment.begin() + long(tiffStart + old.start + old.size), uint8_t(0));
    segment.resize(tiffStart + newOffset, 0);
    segment.insert(segment.end(), fresh.begin(), fresh.end());
    SetSegmentLength(segment);
    WriteNumber(segment.data() + tiffStart, segment.size() - tiffStart, f.thumbOffset, uint32_t(newOffset));
    return true;
}

// Puts a transformed thumbnail into the segment, or leaves the old one.
ThumbnailOutcome ReplaceThumbnail(Bytes& segment, size_t tiffStart, const ExifFields& f,
                                  const JpegTransform& transform) {
    if (!f.thumbnailDirectory) return ThumbnailOutcome::None;
    if (!f.thumbOffset.found || !f.thumbLength.found)
        return f.stripThumbnail ? ThumbnailOutcome::NotJpeg : ThumbnailOutcome::None;
    const jpeg::TiffReader reader(segment.data() + tiffStart, segment.size() - tiffStart);
    if (ReadNumber(reader, f.thumbOffset) == 0 || ReadNumber(reader, f.thumbLength) == 0)
        return ThumbnailOutcome::None;  // fields kept for a thumbnail that is not there
    if (!transform) return ThumbnailOutcome::None;
    Range old;
    if (!FindThumbnail(segment, tiffStart, f, old)) return ThumbnailOutcome::Misplaced;
    Bytes fresh;
    if (!transform(segment.data() + tiffStart + old.start, old.size, fresh) || fresh.size() < 4)
        return ThumbnailOutcome::Unreadable;
    if (!Fits(f.thumbLength, fresh.size())) return ThumbnailOutcome::NoRoom;

    const size_t tiffSize = segment.size() - tiffStart;
    if (old.start + old.size == tiffSize) {
        if (!PutAtTheEnd(segment, tiffStart, old, fresh)) return ThumbnailOutcome::NoRoom;
    } else if (fresh.size() <= old.size) {
        PutInPlace(segment, tiffStart, old, fresh);
    } else if (!MoveToTheEnd(segment, tiffStart, f, old, fresh)) {
        return ThumbnailOutcome::NoRoom;
    }
    WriteNumber(segment.data() + tiffStart, segment.size() - tiffStart, f.thumbLength,
                uint32_t(fresh.size()));
    return ThumbnailOutcome::Turned;
}

uint32_t Read32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void Write32(uint8_t* p, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(value >> (8 * i));
}

}  // namespace

Bytes RebuildExifSegment(const uint8_t* segment, size_t size, size_t tiffStart, const ExifChanges& changes,
                         ThumbnailOutcome* thumbnail) {
    Bytes out(segment, segment + size);
    if (thumbnail) *thumbnail = ThumbnailOutcome::None;
    if (tiffStart < 4 || tiffStart >= size) return out;  // the length field comes first
    const jpeg::TiffReader tiff(out.data() + tiffStart, size - tiffStart);
    if (!tiff.valid()) return out;
    const ExifFields fields = CollectFields(tiff);
    WritePixelDimensions(out.data() + tiffStart, size - tiffStart, fields, changes);
    const ThumbnailOutcome outcome = ReplaceThumbnail(out, tiffStart, fields, changes.transformThumbnail);
    if (thumbnail) *thumbnail = outcome;
    return out;
}

bool FindMpf(const uint8_t* data, size_t size, const std::vector<jpeg::Segment>& segments, size_t& tiffOffset,
             size_t& tiffSize) {
    static const uint8_t kMpfHeader[4] = {'M', 'P', 'F', 0};
    for (const jpeg::Segment& s : segments) {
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
        if (newPosition <= after.tiffOffset || newPosition >= after.fileSize) continue;
        const uint64_t newOffset = newPosition - after.tiffOffset;
        if (newOffset > 0xFFFFFFFFu || newOffset == offset) continue;
        reader.put32(tiff + offsetAt, uint32_t(newOffset));
        ++changed;
    }
    return changed;
}

int FixAfcpOffsets(uint8_t* file, size_t size, size_t oldImageEnd, size_t newImageEnd) {
    // Footer: signature "AXS!" (big-endian numbers) or "AXS*" (little-endian),
    // the header's offset, a checksum. Header: the signature, a version, the
    // number of entries, a checksum; then entries of a tag, a size and an offset.
    constexpr size_t kFooterSize = 12, kHeaderSize = 12, kEntrySize = 12;
    if (newImageEnd > size || size - newImageEnd < kHeaderSize + kFooterSize) return 0;
    uint8_t* footer = file + size - kFooterSize;
    if (std::memcmp(footer, "AXS", 3) != 0 || (footer[3] != '!' && footer[3] != '*')) return 0;
    const bool bigEndian = footer[3] == '!';
    const uint64_t oldSize = uint64_t(size) - newImageEnd + oldImageEnd;
    // Where an offset into the old trailer points now; false for any other.
    const auto moved = [&](uint64_t offset, uint64_t& now) {
        if (offset < oldImageEnd || offset >= oldSize) return false;
        now = offset - oldImageEnd + newImageEnd;
        return now <= 0xFFFFFFFFu;
    };
    const uint32_t headerWas = Read32(footer + 4, bigEndian);
    uint64_t header = 0;
    // A footer that did not find its header before is left as it was.
    if (!moved(headerWas, header) || header > size - kFooterSize - kHeaderSize) return 0;
    const uint8_t* h = file + header;
    if (std::memcmp(h, footer, 4) != 0) return 0;
    const size_t entries = bigEndian ? size_t(h[6]) << 8 | h[7] : size_t(h[7]) << 8 | h[6];
    if (entries > (size - kFooterSize - header - kHeaderSize) / kEntrySize) return 0;
    int changed = 0;
    if (header != headerWas) {
        Write32(footer + 4, uint32_t(header), bigEndian);
        ++changed;
    }
    for (size_t i = 0; i < entries; ++i) {
        uint8_t* offsetField = file + header + kHeaderSize + i * kEntrySize + 8;
        const uint32_t was = Read32(offsetField, bigEndian);
        uint64_t now = 0;
        if (!moved(was, now) || now == was) continue;
        Write32(offsetField, uint32_t(now), bigEndian);
        ++changed;
    }
    return changed;
}

}  // namespace quill::xf
