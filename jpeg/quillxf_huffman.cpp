#include "quillxf_huffman.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "quillxf_libjpeg.h"

namespace quill::xf {

namespace {

// The libjpeg work. It may jump back here from any call, so only plain C
// objects live in this frame; `destination->data` is the caller's to free.
bool Recode(const uint8_t* jpeg, size_t size, GrowingDestination* destination, size_t* written) {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    LibjpegErrors errors;
    std::memset(&source, 0, sizeof source);
    std::memset(&target, 0, sizeof target);
    UseLibjpegErrors(errors, reinterpret_cast<j_common_ptr>(&source),
                     reinterpret_cast<j_common_ptr>(&target));
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&target);
        jpeg_destroy_decompress(&source);
        return false;
    }
    jpeg_create_decompress(&source);
    jpeg_create_compress(&target);

    jpeg_mem_src(&source, jpeg, static_cast<unsigned long>(size));
    SaveAllMarkers(&source);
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
        ok = errors.pub.num_warnings == 0;
    }
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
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
