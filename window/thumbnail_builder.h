#pragma once
// Thumbnails for the grid: one small picture per photo, made at exactly the
// size at which a cell draws it, with the photo's EXIF orientation. The
// picture shows the pixels as the file stores them, never turned.

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

#include "orientation.h"
#include "thumbnail_cache.h"

// A thumbnail: the picture (Format_ARGB32_Premultiplied) and the EXIF
// orientation of its photo.
class TGPBitmapEx {
public:
    explicit TGPBitmapEx(const QImage& image, quill::Orientation orientation = quill::Orientation::None);

    const QImage& Image() const { return FImage; }
    int GetWidth() const { return FImage.width(); }
    int GetHeight() const { return FImage.height(); }

    quill::Orientation Orientation = quill::Orientation::None;

private:
    QImage FImage;
};

// The size TW x TH that a scaled w x h picture gets in a cell of the grid
// (column width C, row height R): the long side fills the cell less its
// margins. A side that would come out as 0 (a very elongated picture) is
// kept at 1 pixel, so that every thumbnail has a picture.
QSize ThumbnailTargetSize(int w, int h, int DefaultColWidth, int DefaultRowHeight);

// Whether a w x h picture is scaled to ThumbnailTargetSize, rather than kept
// at its own size because it already fits the cell.
bool ThumbnailIsScaled(int w, int h, int DefaultColWidth, int DefaultRowHeight, bool enlargeSmall);

// The cells thumbnails are made for: read from the window once, when a load
// or a batch starts, so that the pool threads never read a widget.
struct TThumbnailSettings {
    int DefaultColWidth = 110;
    int DefaultRowHeight = 130;
    bool HighQuality = true;
    bool EnlargeSmall = true;
    bool operator==(const TThumbnailSettings& o) const {
        return DefaultColWidth == o.DefaultColWidth && DefaultRowHeight == o.DefaultRowHeight &&
               HighQuality == o.HighQuality && EnlargeSmall == o.EnlargeSmall;
    }
    bool operator!=(const TThumbnailSettings& o) const { return !(*this == o); }
};

// The size of the thumbnail of a w x h photo in the cells of `settings`:
// ThumbnailTargetSize when it is scaled, else its own size.
QSize ThumbnailSize(int w, int h, const TThumbnailSettings& settings);

// How a thumbnail was made, for measurements and tests.
struct ThumbnailTrace {
    bool fromExifThumbnail = false;  // the camera's embedded thumbnail was used
    QSize decodedSize;               // the photo decoded at this size; empty when not decoded
};

// ---- the pictures kept between loads (thumbnail_cache.h)
//
// A photo is decoded once into a stored picture: its pixels as stored,
// scaled so that the long side is the larger of kStoredPictureSide and the
// long side of the cell's thumbnail (never beyond the photo's own), and
// compressed. Every thumbnail is then made from a stored picture: from its
// pixels before compression when it was just made, decoded when it was
// found, so that a photo is decoded once and a cell shows the same picture
// (up to the compression's loss) either way.

// Covers the default cells on common screens, and TurboJPEG reaches it by
// its 1/8 scaling from a 12-megapixel photo.
constexpr int kStoredPictureSide = 400;
constexpr int kStoredPictureQuality = 85;

// Whether a stored picture makes the thumbnail for `settings` as well as the
// photo would: one made from the image itself serves every thumbnail not
// larger than it (every size, when it is the whole photo); one made from the
// camera's EXIF thumbnail serves only what low quality scales.
bool PictureServes(const quill::CachedThumbnail& picture, const TThumbnailSettings& settings);

// Makes the stored picture of the photo at S for the cells of `settings`
// (low quality takes the camera's EXIF thumbnail when it shows the same
// picture shape; high quality decodes at the smallest DCT scale that covers
// the picture and scales smoothly).
// Nothing when the file does not exist; an entry marked unreadable when it
// cannot be read as a JPEG. `pixels`, when given, receives the picture
// before it was compressed, so that a thumbnail wanted at once need not
// decode it again. Safe to call from any thread.
std::optional<quill::CachedThumbnail> BuildStoredPicture(const QString& S, const TThumbnailSettings& settings,
                                                         ThumbnailTrace* trace = nullptr,
                                                         QImage* pixels = nullptr);

// The thumbnail for `settings` made from a stored picture; nullptr when the
// picture is the unreadable mark or cannot be decoded.
std::unique_ptr<TGPBitmapEx> ThumbnailFromPicture(const quill::CachedThumbnail& picture,
                                                  const TThumbnailSettings& settings);
// The same from the picture's pixels, decoded or as BuildStoredPicture made
// them; nullptr when `image` is null.
std::unique_ptr<TGPBitmapEx> ThumbnailFromPixels(QImage image, const quill::CachedThumbnail& picture,
                                                 const TThumbnailSettings& settings);
