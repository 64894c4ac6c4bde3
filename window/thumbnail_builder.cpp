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

TGPBitmapEx::TGPBitmapEx(const QImage& image, quill::Orientation orientation)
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

// A read buffer larger than this is not kept for the next photo.
constexpr size_t kKeptReadBuffer = size_t(64) << 20;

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

// A photo's stored size and orientation, from its header segments or, for
// some damaged layouts (stray bytes between segments) that still decode, as
// the decoder reads them.
struct PhotoHeader {
    bool readable = false;
    int width = 0, height = 0;
    quill::Orientation orientation = quill::Orientation::None;
    jpeg::JpegFailure failure = jpeg::JpegFailure::None;  // why it is not readable
};

PhotoHeader ReadPhotoHeader(imaging::JpegFileReader& file) {
    const jpeg::ImageHeader header = jpeg::ReadImageHeader(file.head().data(), file.head().size());
    PhotoHeader photo{true, header.width, header.height, header.orientation};
    if (!header.readable || photo.width <= 0 || photo.height <= 0) {
        const std::vector<uint8_t>& bytes = file.all();
        photo.readable =
            imaging::ReadJpegSize(bytes.data(), bytes.size(), photo.width, photo.height, &photo.failure);
        if (file.failure() != jpeg::JpegFailure::None) photo.failure = file.failure();
    }
    return photo;
}

quill::CachedThumbnail UnreadableMark(jpeg::JpegFailure why) {
    quill::CachedThumbnail mark;
    mark.failure = int(why == jpeg::JpegFailure::None ? jpeg::JpegFailure::Unknown : why);
    return mark;
}

// The size of the stored picture of a w x h photo for the cells of `settings`.
QSize StoredPictureSize(int w, int h, const TThumbnailSettings& settings) {
    const QSize cell = ThumbnailSize(w, h, settings);
    const int photoSide = std::max(w, h);
    const int side = std::min(photoSide, std::max({kStoredPictureSide, cell.width(), cell.height()}));
    if (side == photoSide) return QSize(w, h);
    const auto shortSide = [side, photoSide](int v) {
        return std::max(1, int(std::lround(double(v) * side / photoSide)));
    };
    return w >= h ? QSize(side, shortSide(h)) : QSize(shortSide(w), side);
}

}  // namespace

QSize ThumbnailSize(int w, int h, const TThumbnailSettings& settings) {
    return ThumbnailIsScaled(w, h, settings.DefaultColWidth, settings.DefaultRowHeight, settings.EnlargeSmall)
               ? ThumbnailTargetSize(w, h, settings.DefaultColWidth, settings.DefaultRowHeight)
               : QSize(w, h);
}

// ---------------------------------------------------------------- stored pictures

bool PictureServes(const quill::CachedThumbnail& picture, const TThumbnailSettings& settings) {
    // Unreadable stays unreadable until the file changes.
    if (picture.Unreadable()) return true;
    const int w = picture.width, h = picture.height;
    if (!picture.fromFullImage)
        return !settings.HighQuality && ThumbnailIsScaled(w, h, settings.DefaultColWidth,
                                                          settings.DefaultRowHeight, settings.EnlargeSmall);
    const QSize cell = ThumbnailSize(w, h, settings);
    return picture.side >= std::max(cell.width(), cell.height()) || picture.side >= std::max(w, h);
}

std::optional<quill::CachedThumbnail> BuildStoredPicture(const QString& S, const TThumbnailSettings& settings,
                                                         ThumbnailTrace* trace, QImage* pixels) {
    ThumbnailTrace traceHere;
    ThumbnailTrace& how = trace ? *trace : traceHere;
    how = ThumbnailTrace();
    if (!quill::FileExists(quill::NativePath(S))) return std::nullopt;

    // The file's bytes in a buffer that the thread keeps from photo to
    // photo; one that a rare huge photo grew is let go.
    thread_local std::vector<uint8_t> storage;
    struct Bounded {
        std::vector<uint8_t>& bytes;
        ~Bounded() {
            if (bytes.capacity() > kKeptReadBuffer) std::vector<uint8_t>().swap(bytes);
        }
    } bounded{storage};
    imaging::JpegFileReader file(S, storage);
    const PhotoHeader photo = ReadPhotoHeader(file);
    if (!photo.readable) return UnreadableMark(photo.failure);
    const int w = photo.width, h = photo.height;
    quill::CachedThumbnail entry;
    entry.width = w;
    entry.height = h;
    entry.orientation = quill::OrientationNumber(photo.orientation);

    if (!settings.HighQuality &&
        ThumbnailIsScaled(w, h, settings.DefaultColWidth, settings.DefaultRowHeight, settings.EnlargeSmall)) {
        const QImage exif = MatchingExifThumbnail(file.head(), w, h);
        entry.picture = imaging::EncodeJpeg(exif, kStoredPictureQuality);
        if (!entry.picture.isEmpty()) {
            how.fromExifThumbnail = true;
            entry.side = std::max(exif.width(), exif.height());
            if (pixels) *pixels = exif;
            return entry;
        }
    }

    const QSize size = StoredPictureSize(w, h, settings);
    const std::vector<uint8_t>& bytes = file.all();
    imaging::DecodedJpeg decoded = imaging::DecodeJpeg(
        bytes.data(), bytes.size(), size,
        size == QSize(w, h) ? imaging::DecodeSpeed::Accurate : imaging::DecodeSpeed::Fast);
    if (decoded.image.isNull()) return UnreadableMark(decoded.failure);
    how.decodedSize = decoded.image.size();
    QImage picture = std::move(decoded.image);
    if (picture.size() != size)
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    entry.picture = imaging::EncodeJpeg(picture, kStoredPictureQuality);
    if (entry.picture.isEmpty()) return UnreadableMark(jpeg::JpegFailure::NoMemory);
    entry.side = std::max(size.width(), size.height());
    entry.fromFullImage = true;
    if (pixels) *pixels = std::move(picture);
    return entry;
}

std::unique_ptr<TGPBitmapEx> ThumbnailFromPicture(const quill::CachedThumbnail& picture,
                                                  const TThumbnailSettings& settings) {
    if (picture.Unreadable()) return nullptr;
    const QSize size = ThumbnailSize(picture.width, picture.height, settings);
    const auto* data = reinterpret_cast<const uint8_t*>(picture.picture.constData());
    // A picture larger than the cell decodes at the DCT scale that covers it.
    imaging::DecodedJpeg decoded = imaging::DecodeJpeg(data, size_t(picture.picture.size()), size);
    if (decoded.image.isNull()) return nullptr;
    return ThumbnailFromPixels(std::move(decoded.image), picture, settings);
}

std::unique_ptr<TGPBitmapEx> ThumbnailFromPixels(QImage image, const quill::CachedThumbnail& picture,
                                                 const TThumbnailSettings& settings) {
    if (image.isNull()) return nullptr;
    const QSize size = ThumbnailSize(picture.width, picture.height, settings);
    if (image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio,
                             settings.HighQuality ? Qt::SmoothTransformation : Qt::FastTransformation);
    return std::make_unique<TGPBitmapEx>(image, quill::OrientationOfNumber(uint32_t(picture.orientation)));
}
