#pragma once
// The lossless transforms. The numbers are those of the transform library's
// C call and of the command line's switches; the number is read or written
// only there (TransformCodeOfNumber, TransformCodeNumber).

#include <array>
#include <cstdint>
#include <optional>

enum class TTransformCode : uint16_t {
    RotateRight = 1,
    Rotate180 = 2,
    RotateLeft = 3,
    FlipVertical = 4,
    FlipHorizontal = 5,
    // Only the automatic rotation of mirrored photos uses these two.
    Transpose = 6,   // across the diagonal from the top left
    Transverse = 7,  // across the other diagonal
};

constexpr std::array<TTransformCode, 7> kAllTransformCodes = {
    TTransformCode::RotateRight,  TTransformCode::Rotate180,      TTransformCode::RotateLeft,
    TTransformCode::FlipVertical, TTransformCode::FlipHorizontal, TTransformCode::Transpose,
    TTransformCode::Transverse};

// The transform of a number (1..7); nothing for any other.
constexpr std::optional<TTransformCode> TransformCodeOfNumber(int number) {
    if (number < 1 || number > 7) return std::nullopt;
    return TTransformCode(number);
}

constexpr uint16_t TransformCodeNumber(TTransformCode code) { return uint16_t(code); }

// Whether the transform swaps width and height.
constexpr bool SwapsSides(TTransformCode code) {
    return code == TTransformCode::RotateRight || code == TTransformCode::RotateLeft ||
           code == TTransformCode::Transpose || code == TTransformCode::Transverse;
}
