#pragma once
// The lossless transform done on the DCT coefficients with libjpeg, for the
// JPEG files that TurboJPEG's transform refuses: arithmetic coding (kept as
// it is), and components sampled in ways TurboJPEG does not name (2x2, 2x1
// and 1x2 in one image, interleaved or not). The same pixels as
// `jpegtran -copy all -trim`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_failure.h"
#include "transform_code.h"

namespace quill::xf {

// Turns one complete JPEG image held in memory (SOI to EOI) by transform
// `code`, trimming the edge blocks that cannot move. The output keeps
// the input's coding (arithmetic or Huffman, progressive or sequential,
// with a scan script of its own), its quantization tables (transposed with
// the blocks) and every APPn and COM segment as it is, in its order; no
// segment is added. On failure `failure` is its cause and `detail`
// says it in English.
bool TransformCoefficients(const uint8_t* jpeg, size_t size, TTransformCode code,
                           std::vector<unsigned char>& out, quill::jpeg::JpegFailure& failure,
                           std::string& detail);

// Writes the 8 x 8 block `from` (libjpeg's natural order: row v, column u)
// into `to` as the block of the pixels mirrored left to right (mirrorX) and
// top to bottom (mirrorY), then transposed.
void TransformBlock(const int16_t* from, int16_t* to, bool mirrorX, bool mirrorY, bool transpose);

}  // namespace quill::xf
