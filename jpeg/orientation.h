#pragma once
// The EXIF orientation of a photo (tag 274): how its pixels are stored.
// Each is named for what shows the photo upright, which is the transform of
// the same name (TTransformCode). The number is read or written only where
// the bytes are (EXIF and XMP, the thumbnail cache's column, the transform
// library's C call): OrientationOfNumber, OrientationNumber.

#include <cstdint>

#include "transform_code.h"

namespace quill {

enum class Orientation : uint8_t {
    None = 0,  // the photo has no orientation
    Normal = 1,
    FlipHorizontal = 2,  // stored mirrored
    Rotate180 = 3,       // stored upside down
    FlipVertical = 4,    // stored upside down and mirrored
    Transpose = 5,       // stored mirrored and turned left
    RotateRight = 6,     // stored turned left
    Transverse = 7,      // stored mirrored and turned right
    RotateLeft = 8,      // stored turned right
    // A number that is none of the eight: carried, never acted on (nothing
    // turns it, nothing rewrites it), yet not normal either.
    Other = 9,
};

// The orientation of a number read from a photo (0 for none).
constexpr Orientation OrientationOfNumber(uint32_t number) {
    return number <= 8 ? Orientation(number) : Orientation::Other;
}

constexpr uint16_t OrientationNumber(Orientation orientation) { return uint16_t(orientation); }

// One of the eight that EXIF defines: what may be written and acted on.
constexpr bool IsExifOrientation(Orientation orientation) {
    return orientation >= Orientation::Normal && orientation <= Orientation::RotateLeft;
}

// Whether the photo is shown with width and height swapped.
constexpr bool SwapsSides(Orientation orientation) {
    return orientation >= Orientation::Transpose && orientation <= Orientation::RotateLeft;
}

}  // namespace quill
