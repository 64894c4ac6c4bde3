// libFuzzer target for the segment walker, the EXIF walker, the orientation
// patch planner and the diagnosis of a JPEG that fails. Properties checked beyond "no crash, no hang":
// a planned patch stays inside the data, changes only the bytes it names,
// and reading the orientation back gives the new value.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jpeg_failure.h"
#include "jpeg_meta.h"

using namespace quill::jpeg;

namespace {

quill::Orientation OrientationOf(const uint8_t* data, size_t size) {
    std::vector<Segment> segments;
    WalkHeader(data, size, segments);
    ExifBlock exif;
    if (!FindExif(data, size, segments, exif)) return quill::Orientation::None;
    return ReadOrientation(TiffReader(data + exif.tiffOffset, exif.tiffSize));
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadImageHeader(data, size);
    FindImageEnd(data, size);
    const JpegFailure failure = DiagnoseFailure(data, size, "Corrupt JPEG data: bad Huffman code");
    // A cause the cache can store and read back.
    Check(failure != JpegFailure::None && JpegFailureFromValue(int(failure)) == failure);

    const quill::Orientation before = OrientationOf(data, size);
    const quill::Orientation wanted = quill::OrientationOfNumber(uint32_t(1 + (size % 8)));
    const std::vector<quill::BytePatch> patches = PlanOrientationPatches(data, size, wanted);
    if (patches.empty()) return 0;

    std::vector<uint8_t> copy(data, data + size);
    for (const quill::BytePatch& p : patches) {
        Check(p.offset <= size && p.replacement.size() == p.expected.size() &&
              p.expected.size() <= size - p.offset);
        for (size_t i = 0; i < p.expected.size(); ++i) Check(copy[p.offset + i] == p.expected[i]);
        std::copy(p.replacement.begin(), p.replacement.end(), copy.begin() + long(p.offset));
    }
    if (before != quill::Orientation::None) Check(OrientationOf(copy.data(), copy.size()) == wanted);
    return 0;
}
