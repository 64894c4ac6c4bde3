#pragma once
// The EXIF property items of an image file, as a list of tag, type and value,
// for the main image directory, its Exif sub-directory and GPS. The
// thumbnail directory and maker notes are left out: their tags would show up
// under the same numbers as the main image's.

#include <cstdint>
#include <string>
#include <vector>

namespace quill::exif {

// TIFF type codes.
enum : uint16_t {
    kTypeByte = 1,
    kTypeAscii = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
    kTypeUndefined = 7,
    kTypeSLong = 9,
    kTypeSRational = 10,
};

struct PropertyItem {
    uint32_t id = 0;     // tag number
    uint16_t type = 0;   // TIFF type code
    uint32_t count = 0;  // number of values
    // The value bytes with every number in this machine's byte order.
    std::vector<uint8_t> value;
};

// The items in the order of the file's directories. A file that cannot be
// read, or whose EXIF data cannot be parsed, gives no items; nothing throws.
std::vector<PropertyItem> ReadPropertyItems(const std::string& path);

}  // namespace quill::exif
