#include "image_reader.h"

#include <turbojpeg.h>

#include <QTransform>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "jpeg_meta.h"
#include "native_path.h"

namespace quill::imaging {

namespace {

// A hostile frame header can claim 65535 x 65535 pixels in a few bytes; no
// real photo needs more than this for a decoded picture (a 2-gigapixel
// panorama at 1/8 stays below it).
constexpr size_t kMaxDecodedBytes = size_t(128) << 20;
// A progressive picture is held whole as DCT coefficients while it decodes,
// 2 bytes a sample; this allows some 170 megapixels, beyond any camera.
constexpr double kMaxCoefficientBytes = double(size_t(1) << 30);
// Larger files are not taken for photos.
constexpr size_t kMaxFileBytes = size_t(512) << 20;
// The header segments (EXIF is at most 64 KiB) almost always fit in the
// first step; odd files with many large segments get a few more.
constexpr size_t kFirstHeadRead = size_t(64) << 10;

struct TjHandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

// TurboJPEG's byte order that matches a 32-bit 0xAARRGGBB word in memory.
constexpr int kNativeArgb = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRA : TJPF_ARGB;

// CMYK JPEGs come almost only from Adobe programs, which store the inks
// inverted (255 = no ink); without a colour profile this is the usual guess.
void CmykToRgbInPlace(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            uchar* p = line + 4 * x;
            const int c = p[0], m = p[1], yellow = p[2], k = p[3];
            const QRgb rgb = qRgb(c * k / 255, m * k / 255, yellow * k / 255);
            std::memcpy(p, &rgb, sizeof rgb);
        }
    }
}

int TjFlags(DecodeSpeed speed) {
    return TJFLAG_LIMITSCANS | (speed == DecodeSpeed::Fast ? TJFLAG_FASTDCT : TJFLAG_ACCURATEDCT);
}

// A warning (stray bytes between segments) still leaves a usable header.
bool ReadHeader(tjhandle handle, const uint8_t* data, size_t size, int& width, int& height, int& colorspace) {
    int subsampling = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0 &&
        tjGetErrorCode(handle) != TJERR_WARNING)
        return false;
    return width > 0 && height > 0;
}

// For each component id of a frame: whether its blocks are decoded with more
// than one coefficient at 1/8 scale. The decoder scales a subsampled
// component's IDCT up instead of upsampling it, as far as the sampling
// factors divide evenly.
bool AcNeededAtEighthScale(const jpeg::FrameInfo& frame, bool (&needed)[256]) {
    if (frame.componentTable.empty()) return false;
    int maxH = 1, maxV = 1;
    for (const jpeg::FrameComponent& c : frame.componentTable) {
        if (c.horizontal < 1 || c.vertical < 1) return false;
        maxH = std::max(maxH, c.horizontal);
        maxV = std::max(maxV, c.vertical);
    }
    for (const jpeg::FrameComponent& c : frame.componentTable) {
        int scaledSize = 1;
        while (scaledSize < 8 && maxH % (c.horizontal * scaledSize * 2) == 0 &&
               maxV % (c.vertical * scaledSize * 2) == 0)
            scaledSize *= 2;
        needed[c.id] = scaledSize > 1;
    }
    return true;
}

// Whether a scan of a progressive image is needed at 1/8 scale: the DC
// scans, the AC scans of components that need AC there, and the first pass
// over the lowest AC band (a component without any AC data gets its DC
// values smoothed by the decoder). False for a scan header cut short.
bool ScanNeededAtEighthScale(const uint8_t* sos, size_t length, const bool (&acNeeded)[256], bool& needed) {
    if (length < 1) return false;
    const size_t components = sos[0];
    if (components < 1 || length < 4 + 2 * components) return false;
    const int spectralStart = sos[1 + 2 * components];
    const int successiveHigh = sos[3 + 2 * components] >> 4;
    needed = spectralStart == 0 || (components == 1 && acNeeded[sos[1]]) ||
             (spectralStart == 1 && successiveHigh == 0);
    return true;
}

// False for a progressive frame too large to decode within the memory
// budget (a few header bytes can ask for gigabytes). The header is walked
// as the decoder reads it, past stray bytes.
bool CoefficientsFit(const uint8_t* data, size_t size) {
    std::vector<jpeg::Segment> segments;
    jpeg::WalkHeader(data, size, segments, nullptr, jpeg::StrayBytes::Skip);
    jpeg::FrameInfo frame;
    if (!jpeg::ReadFrame(data, size, segments, frame) || !frame.progressive) return true;
    return double(frame.width) * frame.height * frame.components * 2 <= kMaxCoefficientBytes;
}

}  // namespace

std::vector<uint8_t> ScansForEighthScale(const uint8_t* data, size_t size) {
    std::vector<jpeg::Segment> segments;
    if (!jpeg::WalkHeader(data, size, segments)) return {};
    jpeg::FrameInfo frame;
    bool acNeeded[256] = {};
    // Progressive and Huffman-coded only.
    if (!jpeg::ReadFrame(data, size, segments, frame) || frame.sofMarker != 0xC2 ||
        !AcNeededAtEighthScale(frame, acNeeded))
        return {};

    std::vector<uint8_t> out(data, data + segments.back().start);
    bool left = false;
    const size_t imageEnd = jpeg::WalkScans(data, size, segments, [&](const jpeg::Segment& s, size_t end) {
        bool keep = true;
        if (s.marker == jpeg::kSOS &&
            !ScanNeededAtEighthScale(data + s.dataStart, s.dataLength, acNeeded, keep))
            return false;
        if (keep)
            out.insert(out.end(), data + s.start, data + end);
        else
            left = true;
        return true;
    });
    // A stream cut short decodes the usual way, with what there is.
    if (imageEnd == 0 || !left) return {};
    out.push_back(0xFF);
    out.push_back(jpeg::kEOI);
    return out;
}

ScalingFactor CoveringScale(int width, int height, QSize cover) {
    if (cover.isEmpty() || width <= 0 || height <= 0) return {};
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    ScalingFactor best;
    double bestValue = 1.0;
    for (int i = 0; factors && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        const double value = double(f.num) / f.denom;
        if (value >= bestValue) continue;
        if (TJSCALED(width, f) >= cover.width() && TJSCALED(height, f) >= cover.height()) {
            best = {f.num, f.denom};
            bestValue = value;
        }
    }
    return best;
}

namespace {

// Reads the header with `handle`; what failed otherwise.
jpeg::JpegFailure ReadHeaderOrWhy(tjhandle handle, const uint8_t* data, size_t size, int& width, int& height,
                                  int& colorspace) {
    if (!data || size == 0) return jpeg::JpegFailure::Empty;
    if (size > ULONG_MAX) return jpeg::JpegFailure::TooLarge;
    if (!handle) return jpeg::JpegFailure::NoMemory;
    if (ReadHeader(handle, data, size, width, height, colorspace)) return jpeg::JpegFailure::None;
    return jpeg::DiagnoseFailure(data, size, tjGetErrorStr2(handle));
}

}  // namespace

bool ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height, jpeg::JpegFailure* why) {
    const TjHandle handle(tjInitDecompress());
    int colorspace = 0;
    const jpeg::JpegFailure failure = ReadHeaderOrWhy(handle.get(), data, size, width, height, colorspace);
    if (why) *why = failure;
    return failure == jpeg::JpegFailure::None;
}

DecodedJpeg DecodeJpeg(const uint8_t* data, size_t size, QSize cover, DecodeSpeed speed) {
    DecodedJpeg out;
    const auto failed = [&out](jpeg::JpegFailure why) {
        out.failure = why;
        return out;
    };
    const TjHandle handle(tjInitDecompress());
    int width = 0, height = 0, colorspace = 0;
    out.failure = ReadHeaderOrWhy(handle.get(), data, size, width, height, colorspace);
    if (out.failure != jpeg::JpegFailure::None) return out;
    const ScalingFactor scale = CoveringScale(width, height, cover);
    const tjscalingfactor factor{scale.num, scale.denom};
    const int scaledWidth = TJSCALED(width, factor), scaledHeight = TJSCALED(height, factor);
    if (size_t(scaledWidth) * size_t(scaledHeight) * 4 > kMaxDecodedBytes || !CoefficientsFit(data, size))
        return failed(jpeg::JpegFailure::TooLarge);
    QImage image(scaledWidth, scaledHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return failed(jpeg::JpegFailure::NoMemory);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // 0 done, 1 with a warning, -1 failed.
    const auto decode = [&](const uint8_t* jpeg, size_t jpegSize) {
        if (tjDecompress2(handle.get(), jpeg, static_cast<unsigned long>(jpegSize), image.bits(), scaledWidth,
                          int(image.bytesPerLine()), scaledHeight, cmyk ? TJPF_CMYK : kNativeArgb,
                          TjFlags(speed)) == 0)
            return 0;
        return tjGetErrorCode(handle.get()) == TJERR_WARNING ? 1 : -1;
    };
    // TurboJPEG picks the largest scale giving this size; from 5 pixels on
    // that is 1/8 itself and not 1/4.
    const bool eighth = scale.num * 8 == scale.denom && std::max(width, height) > 4;
    const std::vector<uint8_t> fewerScans = eighth ? ScansForEighthScale(data, size) : std::vector<uint8_t>();
    int result = fewerScans.empty() ? -1 : decode(fewerScans.data(), fewerScans.size());
    if (result != 0) result = decode(data, size);
    // A warning (data cut short, a corrupt stretch) still leaves a picture,
    // grey where data was missing: showing it beats showing none.
    if (result < 0) return failed(jpeg::DiagnoseFailure(data, size, tjGetErrorStr2(handle.get())));
    out.damaged = result > 0;
    if (cmyk) CmykToRgbInPlace(image);
    out.image = std::move(image);
    out.width = width;
    out.height = height;
    out.scaleNum = scale.num;
    out.scaleDenom = scale.denom;
    return out;
}

DecodedJpeg DecodeJpegFile(const QString& path, QSize cover, DecodeSpeed speed) {
    JpegFileReader file(path);
    const std::vector<uint8_t>& bytes = file.all();
    DecodedJpeg decoded = DecodeJpeg(bytes.data(), bytes.size(), cover, speed);
    if (file.failure() != jpeg::JpegFailure::None) decoded.failure = file.failure();
    return decoded;
}

QImage OrientedPicture(const QImage& stored, Orientation orientation) {
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
        case Orientation::FlipHorizontal:
            return stored.mirrored(true, false);
        case Orientation::Rotate180:
            return stored.mirrored(true, true);
        case Orientation::FlipVertical:
            return stored.mirrored(false, true);
        case Orientation::Transpose:
            return stored.transformed(quarter).mirrored(true, false);
        case Orientation::RotateRight:
            return stored.transformed(quarter);
        case Orientation::Transverse:
            return stored.transformed(quarter).mirrored(false, true);
        case Orientation::RotateLeft:
            return stored.transformed(QTransform().rotate(270));
        case Orientation::None:
        case Orientation::Normal:
        case Orientation::Other:
            break;
    }
    return stored;
}

QByteArray EncodeJpeg(const QImage& image, int quality) {
    if (image.isNull()) return {};
    const QImage pixels = image.format() == QImage::Format_ARGB32_Premultiplied ||
                                  image.format() == QImage::Format_ARGB32 ||
                                  image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    const TjHandle handle(tjInitCompress());
    if (!handle) return {};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const int result =
        tjCompress2(handle.get(), pixels.constBits(), pixels.width(), int(pixels.bytesPerLine()),
                    pixels.height(), kNativeArgb, &out, &outSize, TJSAMP_420, quality, TJFLAG_FASTDCT);
    QByteArray jpeg;
    if (result == 0 && out) jpeg = QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize));
    tjFree(out);
    return jpeg;
}

QImage DecodeExifThumbnail(const uint8_t* data, size_t size) {
    std::vector<jpeg::Segment> segments;
    // A cut-off tail still leaves the segments read.
    jpeg::WalkHeader(data, size, segments, nullptr, jpeg::StrayBytes::Skip);
    jpeg::ExifBlock exif;
    if (!jpeg::FindExif(data, size, segments, exif)) return {};
    const jpeg::TiffReader tiff(data + exif.tiffOffset, exif.tiffSize);
    size_t offset = 0, length = 0;
    if (!jpeg::FindExifThumbnail(tiff, offset, length)) return {};
    return DecodeJpeg(tiff.data() + offset, length, QSize(), DecodeSpeed::Accurate).image;
}

QImage ReadExifThumbnail(const QString& path) {
    JpegFileReader file(path);
    const std::vector<uint8_t>& head = file.head();
    return DecodeExifThumbnail(head.data(), head.size());
}

JpegFileReader::JpegFileReader(const QString& path) : JpegFileReader(path, own_) {}

JpegFileReader::JpegFileReader(const QString& path, std::vector<uint8_t>& storage) : bytes_(storage) {
    bytes_.clear();
    if (!file_.Open(quill::NativePath(path)))
        fail(jpeg::JpegFailure::CannotRead);
    else if (file_.size() == 0)
        fail(jpeg::JpegFailure::Empty);
}

void JpegFileReader::fail(jpeg::JpegFailure why) {
    bytes_.clear();
    failed_ = true;
    failure_ = why;
}

const std::vector<uint8_t>& JpegFileReader::head() {
    if (failed_ || headDone_) return bytes_;
    headDone_ = true;
    if (!jpeg::ReadHeaderBytes(file_, kFirstHeadRead, bytes_)) fail(jpeg::JpegFailure::CannotRead);
    return bytes_;
}

const std::vector<uint8_t>& JpegFileReader::all() {
    if (failed_) return bytes_;
    headDone_ = true;
    if (file_.size() > kMaxFileBytes)
        fail(jpeg::JpegFailure::TooLarge);
    else if (!file_.ReadAll(bytes_, kMaxFileBytes))
        fail(jpeg::JpegFailure::CannotRead);
    return bytes_;
}

}  // namespace quill::imaging
