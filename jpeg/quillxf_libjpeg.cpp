/*
 * Makes libjpeg jump back on fatal errors instead of ending the process, and writes compressed
 * output into a heap buffer that doubles when full. PrepareLibjpegPair points both structures at
 * one LibjpegErrors. OpenLibjpegPair creates them, with the reader keeping every COM and APPn
 * segment. A GrowingDestination is started, filled through libjpeg's callbacks, then measured and
 * handed over by BytesWritten and TakeWritten.
 */
#include "quillxf_libjpeg.h"

#include <cstdlib>
#include <cstring>

// clang-format off
#include <jerror.h>
// clang-format on

namespace quill::xf {

namespace {

// Never returns: control goes back to the setjmp on the pair's jump buffer. The cast holds because
// pub is the first member of LibjpegErrors.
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

// libjpeg calls this only when free_in_buffer is zero, so all capacity bytes are data. For
// example, a full 4096-byte buffer becomes 8192 bytes, with writing resuming at byte 4096. If
// realloc fails, ERREXIT1 jumps away and d->data still holds the old buffer.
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

void PrepareLibjpegPair(LibjpegPair& pair) {
    // Zeroed first because the documented order puts the setjmp before OpenLibjpegPair, so
    // CloseLibjpegPair may meet structures that were never fully created.
    std::memset(&pair.source, 0, sizeof pair.source);
    std::memset(&pair.target, 0, sizeof pair.target);
    jpeg_std_error(&pair.errors.pub);
    pair.errors.pub.error_exit = JumpOnError;
    pair.errors.pub.output_message = Quiet;
    pair.source.err = pair.target.err = &pair.errors.pub;
}

void OpenLibjpegPair(LibjpegPair& pair, const uint8_t* jpeg, size_t size) {
    jpeg_create_decompress(&pair.source);
    jpeg_create_compress(&pair.target);
    jpeg_mem_src(&pair.source, jpeg, static_cast<unsigned long>(size));
    jpeg_save_markers(&pair.source, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(&pair.source, JPEG_APP0 + n, 0xFFFF);
}

void CloseLibjpegPair(LibjpegPair& pair) {
    jpeg_destroy_compress(&pair.target);
    jpeg_destroy_decompress(&pair.source);
}

bool StartGrowingDestination(GrowingDestination& destination, size_t capacity) {
    destination = GrowingDestination{};
    destination.pub.init_destination = StartWriting;
    destination.pub.empty_output_buffer = GrowBuffer;
    destination.pub.term_destination = FinishWriting;
    // A request below 4096 bytes, even 0, still gets 4096, so the doubling in GrowBuffer never
    // starts from zero.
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
