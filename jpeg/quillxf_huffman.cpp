#include "quillxf_huffman.h"

#include <csetjmp>
#include <cstdlib>

#include "quillxf_libjpeg.h"

namespace quill::xf {

namespace {

// The libjpeg work. It may jump back here from any call, so only plain C
// objects live in this frame; `destination->data` is the caller's to free.
bool Recode(const uint8_t* jpeg, size_t size, GrowingDestination* destination, size_t* written) {
    LibjpegPair pair;
    PrepareLibjpegPair(pair);
    if (setjmp(pair.errors.jump)) {
        CloseLibjpegPair(pair);
        return false;
    }
    OpenLibjpegPair(pair, jpeg, size);
    jpeg_decompress_struct& source = pair.source;
    jpeg_compress_struct& target = pair.target;
    bool ok = jpeg_read_header(&source, TRUE) == JPEG_HEADER_OK && !source.progressive_mode &&
              !source.arith_code && AllMarkersWhole(source);
    if (ok) {
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
        jpeg_copy_critical_parameters(&source, &target);
        target.optimize_coding = TRUE;
        // The source's own JFIF and Adobe segments are among the copied ones.
        target.write_JFIF_header = FALSE;
        target.write_Adobe_marker = FALSE;
        target.dest = &destination->pub;
        jpeg_write_coefficients(&target, coefficients);
        CopyMarkers(source, &target);
        jpeg_finish_compress(&target);
        jpeg_finish_decompress(&source);
        *written = BytesWritten(*destination);
        // A warning means damaged data that the library patched over.
        ok = pair.errors.pub.num_warnings == 0;
    }
    CloseLibjpegPair(pair);
    return ok;
}

}  // namespace

bool OptimizeHuffmanCoding(const uint8_t* jpeg, size_t size, std::vector<unsigned char>& out) {
    if (size == 0) return false;
    GrowingDestination destination;
    // Optimal tables rarely make it larger.
    if (!StartGrowingDestination(destination, size + 4096)) return false;
    size_t written = 0;
    const bool ok = Recode(jpeg, size, &destination, &written);
    if (ok)
        TakeWritten(destination, written, out);
    else
        std::free(destination.data);
    return ok;
}

}  // namespace quill::xf
