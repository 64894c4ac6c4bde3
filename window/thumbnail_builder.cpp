#include "thumbnail_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "file_ops.h"
#include "image_reader.h"
#include "jpeg_meta.h"
#include "native_path.h"

namespace imaging = quill::imaging;
namespace jpeg = quill::jpeg;

TGPBitmapEx::TGPBitmapEx(const QImage& image, int orientation)
    : Orientation(orientation), FImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)) {}

QSize ThumbnailTargetSize(int w, int h, int DefaultColWidth, int DefaultRowHeight) {
    if (w <= 0 || h <= 0) return QSize(1, 1);
    // 64-bit products give the same truncated quotients as 32-bit ones
    // wherever those do not overflow.
    int64_t TW, TH;
    if (w > h) {
        TW = DefaultColWidth - 10;
        TH = int64_t(h) * (DefaultColWidth - 10) / w;
    } else {
        TH = DefaultRowHeight - 30;
        TW = int64_t(w) * (DefaultRowHeight - 30) / h;
    }
    return QSize(int(std::max<int64_t>(TW, 1)), int(std::max<int64_t>(TH, 1)));
}

bool ThumbnailIsScaled(int w, int h, int DefaultColWidth, int DefaultRowHeight, bool enlargeSmall) {
    // The row height includes the band for the name.
    return enlargeSmall || w + 10 > DefaultColWidth || h + 10 > DefaultRowHeight;
}

namespace {

// Whether an embedded thumbnail shows the photo's shape, allowing for its
// rounded size. One that a tool forgot to turn with the photo does not.
bool SameShape(QSize thumbnail, int w, int h) {
    if (thumbnail.isEmpty()) return false;
    const bool landscape = w >= h;
    const double longSide = landscape ? thumbnail.width() : thumbnail.height();
    const double shortSide = landscape ? thumbnail.height() : thumbnail.width();
    const double expected = longSide * (landscape ? double(h) / w : double(w) / h);
    return std::abs(shortSide - expected) <= std::max(1.0, 0.02 * expected);
}

QImage MatchingExifThumbnail(const std::vector<uint8_t>& head, int w, int h) {
    QImage thumbnail = imaging::DecodeExifThumbnail(head.data(), head.size());
    return SameShape(thumbnail.size(), w, h) ? thumbnail : QImage();
}

}  // namespace

std::unique_ptr<TGPBitmapEx> BuildThumbnail(const QString& S, int DefaultColWidth, int DefaultRowHeight,
                                            bool highQuality, bool enlargeSmall, bool* unreadable,
                                            ThumbnailTrace* trace) {
    bool unreadableHere = false;
    bool& failed = unreadable ? *unreadable : unreadableHere;
    ThumbnailTrace traceHere;
    ThumbnailTrace& how = trace ? *trace : traceHere;
    failed = false;
    how = ThumbnailTrace();

    if (!quill::FileExists(quill::NativePath(S))) return nullptr;
    imaging::JpegFileReader file(S);
    const jpeg::ImageHeader header = jpeg::ReadImageHeader(file.head().data(), file.head().size());
    int w = header.width, h = header.height;
    if (!header.readable || w <= 0 || h <= 0) {
        // Some damaged layouts (stray bytes between segments) still decode.
        const std::vector<uint8_t>& bytes = file.all();
        if (!imaging::ReadJpegSize(bytes.data(), bytes.size(), w, h)) {
            failed = true;
            return nullptr;
        }
    }

    const bool scaled = ThumbnailIsScaled(w, h, DefaultColWidth, DefaultRowHeight, enlargeSmall);
    const QSize size = scaled ? ThumbnailTargetSize(w, h, DefaultColWidth, DefaultRowHeight) : QSize(w, h);
    QImage picture;
    if (scaled && !highQuality) {
        picture = MatchingExifThumbnail(file.head(), w, h);
        how.fromExifThumbnail = !picture.isNull();
    }
    if (picture.isNull()) {
        const std::vector<uint8_t>& bytes = file.all();
        // Scaled pictures lose far more than the fast IDCT's rounding.
        imaging::DecodedJpeg decoded =
            imaging::DecodeJpeg(bytes.data(), bytes.size(), scaled ? size : QSize(),
                                scaled ? imaging::DecodeSpeed::Fast : imaging::DecodeSpeed::Accurate);
        if (decoded.image.isNull()) {
            failed = true;
            return nullptr;
        }
        how.decodedSize = decoded.image.size();
        picture = std::move(decoded.image);
    }
    if (picture.size() != size)
        picture = picture.scaled(size, Qt::IgnoreAspectRatio,
                                 highQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    return std::make_unique<TGPBitmapEx>(picture, header.orientation);
}
