#pragma once
// The lossless transform library: one call that turns a JPEG file in place.

#include <stdint.h>
#include <time.h>

#if defined(_WIN32)
#define QUILLXF_API __declspec(dllexport)
#else
#define QUILLXF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Transform codes: 1 rotate right, 2 rotate 180, 3 rotate left,
// 4 flip vertical, 5 flip horizontal, 6 transpose (mirror across the
// top-left to bottom-right diagonal), 7 transverse (across the other one).
//
// Transforms `fileName` (a zero-terminated path in the file system's
// encoding) in place, losslessly. Edge blocks that do not fit the transform
// are trimmed. Returns 0 on success and a non-zero value on failure; on
// failure the file is byte-identical to what it was.
QUILLXF_API int16_t gflJpegLosslessTransform(const char* fileName, uint16_t code);

// The same, and the EXIF orientation of the new file set to `orientation`
// (the main image's, the Exif sub-directory's and the thumbnail's, with an
// XMP tiff:Orientation following) in the same replace; 0 leaves it as it is.
QUILLXF_API int16_t gflJpegLosslessTransformOrient(const char* fileName, uint16_t code, uint16_t orientation);

// The same, and `times` (access and modification, as utimensat takes them)
// set on the new content before it takes the file's place, so that a crash
// never leaves a turned photo with today's time; NULL sets none.
QUILLXF_API int16_t gflJpegLosslessTransformTimes(const char* fileName, uint16_t code, uint16_t orientation,
                                                  const struct timespec times[2]);

// The reason for the last failure of a transform in the calling
// thread (English; empty after a success).
QUILLXF_API const char* gflLastError(void);

// What kind of failure the last transform in the calling thread had, so
// that the program can say it in the person's language; 0 after a success.
enum {
    QUILLXF_FAILED = 1,         // none of the others: gflLastError() says what
    QUILLXF_NOT_JPEG,           // the file is no JPEG file
    QUILLXF_DAMAGED,            // its data is damaged (the decoder failed or warned)
    QUILLXF_TRUNCATED,          // its image data ends before the end-of-image marker
    QUILLXF_LOSSLESS,           // a lossless JPEG (no DCT blocks to move)
    QUILLXF_HIERARCHICAL,       // a hierarchical JPEG
    QUILLXF_PRECISION,          // samples of other than 8 bits
    QUILLXF_HEIGHT_AFTER_DATA,  // its height comes only after the image data (DNL)
    QUILLXF_LAYOUT,             // its components or sampling factors cannot be coded again
    QUILLXF_TOO_LARGE,          // too many pixels or scans to hold
    QUILLXF_NO_MEMORY,
    QUILLXF_METADATA_LOST,  // the new file would lose a metadata segment
    QUILLXF_FILE            // reading or writing the file failed: gflLastError() has the system's words
};
QUILLXF_API int gflLastFailure(void);

// What the last successful transform in the calling thread did to the
// EXIF thumbnail (IFD1) and the JPEG thumbnail of a JFIF extension segment
// (a failure with either is told).
enum {
    QUILLXF_THUMBNAIL_NONE = 0,    // the photo has none
    QUILLXF_THUMBNAIL_TURNED,      // turned like the photo
    QUILLXF_THUMBNAIL_NOT_JPEG,    // kept: stored uncompressed, not as a JPEG
    QUILLXF_THUMBNAIL_UNREADABLE,  // kept: it cannot be decoded or turned
    QUILLXF_THUMBNAIL_NO_ROOM,     // kept: the turned one does not fit in the EXIF segment
    QUILLXF_THUMBNAIL_MISPLACED    // kept: it lies outside its EXIF block or across other values
};
QUILLXF_API int gflLastThumbnail(void);

#ifdef __cplusplus
}
#endif
