#pragma once
// Helpers of the tests that look at pictures Qt made.

#include <QImage>

namespace quilltest {

// The centre pixel of a picture.
inline QRgb Centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

}  // namespace quilltest
