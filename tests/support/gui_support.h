#pragma once
// Helpers of the tests that look at pictures Qt made.

#include <QImage>
#include <cstdlib>
#include <limits>

namespace quilltest {

// The centre pixel of a picture.
inline QRgb Centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2); }

// The mean difference of two pictures of the same size, per colour channel
// (0..255); the largest there is for pictures of different sizes. A
// thumbnail made from a photo's pixels and one decoded from its stored,
// compressed picture differ by a few units (more on the tests' sharp
// synthetic patterns than on photographs).
inline double MeanDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return std::numeric_limits<double>::max();
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace quilltest
