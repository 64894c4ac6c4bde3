#pragma once
// The metadata that describes the pixels, made to follow a lossless
// transform: EXIF pixel dimensions and thumbnail, MPF image offsets.
// Works on bytes only; every offset from the file is checked before use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "jpeg_meta.h"

namespace quill::xf {

using Bytes = std::vector<unsigned char>;

// Transforms one embedded JPEG (the EXIF thumbnail) the way the main image
// was transformed; false when it cannot.
using JpegTransform = std::function<bool(const uint8_t* jpeg, size_t size, Bytes& out)>;

struct FrameSize {
    int width = 0, height = 0;
};

// What the transform did to the main image, and how to turn the thumbnail.
struct ExifChanges {
    FrameSize before, after;           // the main image's frame
    JpegTransform transformThumbnail;  // empty: the thumbnail stays as it is
};

// What became of the IFD1 thumbnail.
enum class ThumbnailOutcome {
    None,        // there is none
    Turned,      // transformed and put back
    NotJpeg,     // kept: an uncompressed one
    Unreadable,  // kept: the transform failed
    NoRoom,      // kept: the transformed one does not fit in the segment
    Misplaced,   // kept: outside the TIFF block, or sharing bytes with other values
};

// The EXIF APP1 segment for the transformed image, built from the original
// `segment` (FF E1 up to its end; the TIFF header at `tiffStart` within it).
// When the frame size changed, PixelXDimension and PixelYDimension get the
// new one (as jpegtran writes them), whatever their integer type, as far as
// it holds the number. The IFD1 JPEG thumbnail is transformed too: put in
// its old place when it fits there (or is last in the segment), otherwise
// moved to the end of the segment with its old bytes zeroed, as long as the
// segment stays within 64 KiB. Anything that does not check out is left as
// it was; `thumbnail`, when given, says what became of the thumbnail.
Bytes RebuildExifSegment(const uint8_t* segment, size_t size, size_t tiffStart, const ExifChanges& changes,
                         ThumbnailOutcome* thumbnail = nullptr);

// The TIFF block of the first APP2 "MPF" segment among `segments`.
bool FindMpf(const uint8_t* data, size_t size, const std::vector<jpeg::Segment>& segments, size_t& tiffOffset,
             size_t& tiffSize);

// Where the MPF header and the first image lie in a file.
struct MpfPlacement {
    size_t tiffOffset = 0;  // file offset of the MPF TIFF header
    size_t imageEnd = 0;    // end of the first image (its EOI included)
    size_t fileSize = 0;
};

// Rewrites the MP entries in `tiff` (the MPF block of the new file) so that
// the images stored behind the first one are still found after the first
// image and the MPF header moved from `before` to `after`. The first image's
// size follows too. Returns the number of entries changed.
int FixMpfEntries(uint8_t* tiff, size_t tiffSize, const MpfPlacement& before, const MpfPlacement& after);

// An AFCP trailer (the "AXS File Concatenation Protocol": a header, a
// directory of items, their data, and a 12-byte footer ending the file)
// locates its header and its items by offsets from the start of the file.
// `file` holds the new file, whose trailer (copied unchanged) starts at
// `newImageEnd`, where it started at `oldImageEnd` before. The offsets that
// pointed into the old trailer are moved with it. Returns the number of
// offsets changed; 0 for a file without an AFCP footer.
int FixAfcpOffsets(uint8_t* file, size_t size, size_t oldImageEnd, size_t newImageEnd);

}  // namespace quill::xf
