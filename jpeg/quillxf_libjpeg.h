#pragma once
// What the transform library's direct uses of libjpeg share: an error
// handler that jumps back instead of ending the process, and a destination
// that grows a malloc'ed buffer. Both are plain C data, so that a jump out
// of the library leaves nothing to destroy but the buffer.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

namespace quill::xf {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps to `jump`. Warnings are counted (num_warnings), never printed.
struct LibjpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// A reading and a writing libjpeg structure that share the error handler.
// Use: PrepareLibjpegPair(), then `if (setjmp(pair.errors.jump))` (the
// jump comes back there: CloseLibjpegPair() and fail), then
// OpenLibjpegPair(); CloseLibjpegPair() at the end.
struct LibjpegPair {
    jpeg_decompress_struct source;
    jpeg_compress_struct target;
    LibjpegErrors errors;
};
void PrepareLibjpegPair(LibjpegPair& pair);
// Creates both structures; the source reads `jpeg`, keeping every APPn and
// COM segment.
void OpenLibjpegPair(LibjpegPair& pair, const uint8_t* jpeg, size_t size);
void CloseLibjpegPair(LibjpegPair& pair);

struct GrowingDestination {
    jpeg_destination_mgr pub;
    unsigned char* data;
    size_t capacity;
};

// A destination with `capacity` bytes to start with; false when there is no
// memory for them. Free `destination.data` with std::free.
bool StartGrowingDestination(GrowingDestination& destination, size_t capacity);
// The bytes written so far.
size_t BytesWritten(const GrowingDestination& destination);
// Moves what was written to `out` and frees the buffer.
void TakeWritten(GrowingDestination& destination, size_t written, std::vector<unsigned char>& out);

// Whether every kept segment was kept whole.
bool AllMarkersWhole(const jpeg_decompress_struct& source);
// Writes the kept segments in the order they came (after jpeg_write_coefficients).
void CopyMarkers(const jpeg_decompress_struct& source, j_compress_ptr target);

}  // namespace quill::xf
