#include "quillxf_huffman.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace quill::xf {

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to Recode. Warnings are counted, never printed.
struct ErrorHandler {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JumpOnError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorHandler*>(info->err)->jump, 1); }

void Quiet(j_common_ptr) {}

// A destination that grows a malloc'ed buffer; plain C data, so that a jump
// out of the library leaves nothing to destroy but the buffer.
struct GrowingDestination {
    jpeg_destination_mgr pub;
    unsigned char* data;
    size_t capacity;
};

GrowingDestination* DestinationOf(j_compress_ptr info) {
    return reinterpret_cast<GrowingDestination*>(info->dest);
}

void StartWriting(j_compress_ptr info) {
    GrowingDestination* d = DestinationOf(info);
    d->pub.next_output_byte = d->data;
    d->pub.free_in_buffer = d->capacity;
}

boolean GrowBuffer(j_compress_ptr info) {
    GrowingDestination* d = DestinationOf(info);
    // Called when the buffer is full: everything in it is written.
    const size_t used = d->capacity;
    unsigned char* bigger = static_cast<unsigned char*>(std::realloc(d->data, 2 * d->capacity));
    if (!bigger) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    d->data = bigger;
    d->capacity *= 2;
    d->pub.next_output_byte = d->data + used;
    d->pub.free_in_buffer = d->capacity - used;
    return TRUE;
}

void FinishWriting(j_compress_ptr) {}

bool AllMarkersWhole(const jpeg_decompress_struct& source) {
    for (jpeg_saved_marker_ptr m = source.marker_list; m; m = m->next)
        if (m->data_length != m->original_length) return false;
    return true;
}

// The libjpeg work. It may jump back here from any call, so only plain C
// objects live in this frame; `destination->data` is the caller's to free.
bool Recode(const uint8_t* jpeg, size_t size, GrowingDestination* destination, size_t* written) {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    ErrorHandler errors;
    std::memset(&source, 0, sizeof source);
    std::memset(&target, 0, sizeof target);
    source.err = target.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = JumpOnError;
    errors.pub.output_message = Quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&target);
        jpeg_destroy_decompress(&source);
        return false;
    }
    jpeg_create_decompress(&source);
    jpeg_create_compress(&target);

    jpeg_mem_src(&source, jpeg, static_cast<unsigned long>(size));
    jpeg_save_markers(&source, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&source, JPEG_APP0 + n, 0xFFFF);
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
        for (jpeg_saved_marker_ptr m = source.marker_list; m; m = m->next)
            jpeg_write_marker(&target, m->marker, m->data, m->data_length);
        jpeg_finish_compress(&target);
        jpeg_finish_decompress(&source);
        *written = destination->capacity - destination->pub.free_in_buffer;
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
    GrowingDestination destination{};
    destination.pub.init_destination = StartWriting;
    destination.pub.empty_output_buffer = GrowBuffer;
    destination.pub.term_destination = FinishWriting;
    destination.capacity = size + 4096;  // optimal tables rarely make it larger
    destination.data = static_cast<unsigned char*>(std::malloc(destination.capacity));
    if (!destination.data) return false;
    size_t written = 0;
    const bool ok = Recode(jpeg, size, &destination, &written);
    const std::unique_ptr<unsigned char, void (*)(void*)> buffer(destination.data, std::free);
    if (ok) out.assign(buffer.get(), buffer.get() + written);
    return ok;
}

}  // namespace quill::xf
