// libFuzzer target for the transform on the DCT coefficients (what
// TurboJPEG's transform refuses): any bytes as a JPEG, any of the seven
// transforms, chosen by the last byte. Beyond "no crash, no hang, no leak":
// a success gives a whole JPEG (SOI to EOI), and a failure says why.
// libjpeg holds the coefficients in memory; JPEGMEM bounds it here, as the
// library's caller bounds the pixels of a frame.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillxf_coefficients.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("JPEGMEM", "128M", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const TTransformCode code = TTransformCode(1 + data[size - 1] % 7);
    std::vector<unsigned char> out;
    quill::jpeg::JpegFailure failure = quill::jpeg::JpegFailure::None;
    std::string detail;
    if (quill::xf::TransformCoefficients(data, size - 1, code, out, failure, detail)) {
        Check(failure == quill::jpeg::JpegFailure::None && out.size() >= 4);
        Check(out[0] == 0xFF && out[1] == 0xD8 && out[out.size() - 2] == 0xFF && out[out.size() - 1] == 0xD9);
    } else {
        Check(failure != quill::jpeg::JpegFailure::None && !detail.empty());
    }
    return 0;
}
