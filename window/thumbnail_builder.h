#pragma once
// Thumbnails for the grid: one small picture per photo, made at exactly the
// size at which a cell draws it, with the photo's EXIF orientation. The
// picture shows the pixels as the file stores them, never turned.

#include <QImage>
#include <QSize>
#include <QString>
#include <memory>

// A thumbnail: the picture (Format_ARGB32_Premultiplied) and the EXIF
// orientation of its photo (1..8, 0 when the photo has none).
class TGPBitmapEx {
public:
    explicit TGPBitmapEx(const QImage& image, int orientation = 0);

    const QImage& Image() const { return FImage; }
    int GetWidth() const { return FImage.width(); }
    int GetHeight() const { return FImage.height(); }

    int Orientation = 0;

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

// How a thumbnail was made, for measurements and tests.
struct ThumbnailTrace {
    bool fromExifThumbnail = false;  // the camera's embedded thumbnail was used
    QSize decodedSize;               // the photo decoded at this size; empty when not decoded
};

// Builds the thumbnail of the photo at S. Returns nullptr when the file does
// not exist (*unreadable false) or cannot be read as a JPEG (*unreadable
// true; the caller decides whether to tell the user). High quality decodes
// at the smallest DCT scale that covers the target and scales smoothly; low
// quality takes the camera's embedded thumbnail when it shows the same
// picture shape, and scales fast. Safe to call from any thread.
std::unique_ptr<TGPBitmapEx> BuildThumbnail(const QString& S, int DefaultColWidth, int DefaultRowHeight,
                                            bool highQuality, bool enlargeSmall, bool* unreadable,
                                            ThumbnailTrace* trace = nullptr);
