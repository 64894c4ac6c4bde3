#pragma once
// Why a JPEG could not be read or turned, as a small set of causes that a
// person can be told in their own language (the words are chosen by the
// caller). The decoder's own messages (libjpeg's, TurboJPEG's) are mapped
// onto these causes and never shown.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quill::jpeg {

// The values are kept in the thumbnail cache and passed through the
// transform library: never renumber them.
enum class JpegFailure : uint8_t {
    None = 0,              // no failure, or one that is not about the photo's bytes
    Unknown = 1,           // a failure none of the others describes
    CannotRead = 2,        // the file cannot be read (permissions, a read error)
    Empty = 3,             // the file holds no bytes
    NotJpeg = 4,           // it does not start as a JPEG does
    EndsEarly = 5,         // its data ends before the picture does
    NoPictureSize = 6,     // its frame header gives no width or height
    Corrupt = 7,           // damaged data in the middle: bad markers, codes or tables
    Unsupported = 8,       // a JPEG coding that is not handled (lossless, 12-bit, ...)
    TooLarge = 9,          // more pixels or bytes than the program will take
    NoMemory = 10,         // the memory ran out
    MetadataNotKept = 11,  // a transform would have lost metadata of the photo
    HeightAtEnd = 12,      // its height comes only behind the first scan (a DNL marker)
    Lossless = 13,         // a lossless JPEG: no DCT blocks to move
    Hierarchical = 14,     // a hierarchical JPEG
    HighPrecision = 15,    // samples of more than 8 bits
    SamplingLayout = 16    // components or sampling factors that cannot be coded again
};

// The cause a stored value stands for; Unknown for a value out of range.
JpegFailure JpegFailureFromValue(int value);

// What the structure of the bytes shows: a JPEG that cannot be decoded
// because of its first segments or its frame header. None when these are
// sound (the decoder's reason then decides). Stray bytes between segments
// are passed over, as the decoder does.
JpegFailure DiagnoseStructure(const uint8_t* data, size_t size);

// The cause behind an English reason given by libjpeg, TurboJPEG or the
// transform library; Unknown for one that is not recognised, None for an
// empty reason.
JpegFailure ClassifyReason(const std::string& reason);

// Why the JPEG in `data` failed, given the reason that came with the
// failure: the structure first, then the reason, then whether its image
// data reaches an end of image at all.
JpegFailure DiagnoseFailure(const uint8_t* data, size_t size, const std::string& reason);

}  // namespace quill::jpeg
