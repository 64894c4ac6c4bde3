#pragma once
// Decoding JPEG photos into pictures for the screen, with TurboJPEG: at a
// reduced DCT scale when only a small picture is wanted, and the small
// thumbnail that cameras embed in the EXIF block. Every call uses its own
// TurboJPEG handle, so any thread may call at any time.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_read.h"
#include "jpeg_failure.h"
#include "orientation.h"

namespace quill::imaging {

enum class DecodeSpeed {
    Accurate,  // accurate IDCT and smooth chroma upsampling
    Fast,      // fast IDCT and upsampling: for pictures that are scaled down anyway
};

struct DecodedJpeg {
    // Format_ARGB32_Premultiplied, every pixel opaque; null when the data
    // cannot be decoded.
    QImage image;
    // The picture's stored size at full scale; 0 x 0 when it cannot be decoded.
    int width = 0, height = 0;
    // The DCT scaling factor the picture was decoded at (num / denom).
    int scaleNum = 0, scaleDenom = 0;
    // The decoder warned (truncated or corrupt entropy data): the picture is
    // kept, but a part of it may be grey.
    bool damaged = false;
    // Why there is no picture; None when there is one.
    jpeg::JpegFailure failure = jpeg::JpegFailure::None;
};

// The smallest DCT scaling factor from 1/8 up to 1 whose result covers
// `cover` (both sides at least as large); 1 when none below 1 does. An empty
// `cover` means full size.
struct ScalingFactor {
    int num = 1, denom = 1;
};
ScalingFactor CoveringScale(int width, int height, QSize cover);

// The stored size of a JPEG held in memory, as the decoder reads it; false
// when it cannot read the header (`why` then says why).
bool ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height,
                  jpeg::JpegFailure* why = nullptr);

// At 1/8 scale the decoder needs only the DC coefficients of the full-size
// components (subsampled ones also need their first AC coefficients). A
// progressive JPEG sends those in scans of their own; this gives the stream
// without the scans it does not need, which decodes at 1/8 to the same
// pixels several times faster. Empty when that does not apply (a baseline
// file, a stream cut short or not understood).
std::vector<uint8_t> ScansForEighthScale(const uint8_t* data, size_t size);

// Decodes a JPEG held in memory at CoveringScale(cover).
DecodedJpeg DecodeJpeg(const uint8_t* data, size_t size, QSize cover,
                       DecodeSpeed speed = DecodeSpeed::Accurate);
// The same for a file.
DecodedJpeg DecodeJpegFile(const QString& path, QSize cover, DecodeSpeed speed = DecodeSpeed::Accurate);

// The picture as viewers show a photo stored with `orientation` (None,
// Normal and Other leave it as stored).
QImage OrientedPicture(const QImage& stored, Orientation orientation);

// Compresses a picture as a baseline JPEG (4:2:0) at `quality` (1..100);
// empty when it cannot. Every pixel is taken as opaque.
QByteArray EncodeJpeg(const QImage& image, int quality);

// The IFD1 thumbnail of the EXIF block among the first bytes of a JPEG file,
// decoded; null when there is none or it cannot be decoded.
QImage DecodeExifThumbnail(const uint8_t* data, size_t size);
// The same for a file; reads only the first segments of it.
QImage ReadExifThumbnail(const QString& path);

// Reads a JPEG file in two steps: first its header segments (metadata and
// the EXIF thumbnail), then, only when the pixels are needed, all of it.
// Anything but a regular file (a folder, a pipe, a device) reads as empty.
// Both calls return the same buffer, which all() extends: data pointers
// taken from head() do not survive a call of all().
class JpegFileReader {
public:
    explicit JpegFileReader(const QString& path);
    // Reads into `storage`, emptied first: a thread that reads photo after
    // photo keeps its buffer, and the system need not map and clear the
    // pages of each file's bytes anew.
    JpegFileReader(const QString& path, std::vector<uint8_t>& storage);

    // The file's start, through its frame header when it has one (at most a
    // few MiB); empty when the file cannot be read.
    const std::vector<uint8_t>& head();
    // The whole file; empty when it cannot be read or is implausibly large.
    const std::vector<uint8_t>& all();
    // Why the bytes are empty: the file cannot be read, is empty or too
    // large; None while it reads.
    jpeg::JpegFailure failure() const { return failure_; }

private:
    void fail(jpeg::JpegFailure why);

    ReadableFile file_;
    jpeg::JpegFailure failure_ = jpeg::JpegFailure::None;
    bool headDone_ = false, failed_ = false;
    std::vector<uint8_t> own_;
    std::vector<uint8_t>& bytes_;
};

}  // namespace quill::imaging
