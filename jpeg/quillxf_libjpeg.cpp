#include "quillxf_libjpeg.h"

#include <cstdlib>

// clang-format off
#include <jerror.h>
// clang-format on

namespace quill::xf {

namespace {

void JumpOnError(j_common_ptr info) { longjmp(reinterpret_cast<LibjpegErrors*>(info->err)->jump, 1); }

void Quiet(j_common_ptr) {}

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

}  // namespace

void UseLibjpegErrors(LibjpegErrors& errors, j_common_ptr decompress, j_common_ptr compress) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = JumpOnError;
    errors.pub.output_message = Quiet;
    if (decompress) decompress->err = &errors.pub;
    if (compress) compress->err = &errors.pub;
}

bool StartGrowingDestination(GrowingDestination& destination, size_t capacity) {
    destination = GrowingDestination{};
    destination.pub.init_destination = StartWriting;
    destination.pub.empty_output_buffer = GrowBuffer;
    destination.pub.term_destination = FinishWriting;
    destination.capacity = capacity < 4096 ? 4096 : capacity;
    destination.data = static_cast<unsigned char*>(std::malloc(destination.capacity));
    return destination.data != nullptr;
}

size_t BytesWritten(const GrowingDestination& destination) {
    return destination.capacity - destination.pub.free_in_buffer;
}

void TakeWritten(GrowingDestination& destination, size_t written, std::vector<unsigned char>& out) {
    out.assign(destination.data, destination.data + written);
    std::free(destination.data);
    destination.data = nullptr;
}

void SaveAllMarkers(j_decompress_ptr source) {
    jpeg_save_markers(source, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(source, JPEG_APP0 + n, 0xFFFF);
}

bool AllMarkersWhole(const jpeg_decompress_struct& source) {
    for (jpeg_saved_marker_ptr m = source.marker_list; m; m = m->next)
        if (m->data_length != m->original_length) return false;
    return true;
}

void CopyMarkers(const jpeg_decompress_struct& source, j_compress_ptr target) {
    for (jpeg_saved_marker_ptr m = source.marker_list; m; m = m->next)
        jpeg_write_marker(target, m->marker, m->data, m->data_length);
}

}  // namespace quill::xf
