#pragma once
// The properties of an XMP text (a sidecar file, RDF/XML) that describe the
// pixels: the orientation and the pixel dimensions. Found where they stand
// and rewritten there, every other byte kept, so that a photo manager's own
// data stays exactly as it wrote it.
//
// Why own code: the rewrite must keep every other byte, so the numbers'
// byte positions are needed, which no XML reader at hand gives (Qt's counts
// decoded characters, and none for attributes). The text is untrusted: a
// document type declaration (the only way to entities and their expansion)
// is refused, nesting is bounded, and everything is read within the bytes
// given, in one pass.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quill::xmp {

enum class Property {
    Orientation,      // tiff:Orientation
    ImageWidth,       // tiff:ImageWidth
    ImageLength,      // tiff:ImageLength
    PixelXDimension,  // exif:PixelXDimension
    PixelYDimension,  // exif:PixelYDimension
};

// One value: a decimal number, at `offset` for `length` bytes of the text.
struct Value {
    Property property;
    size_t offset = 0, length = 0;
    uint32_t number = 0;
};

struct Properties {
    bool readable = false;
    std::string error;  // when not readable, in English
    std::vector<Value> values;
};

// The properties of an rdf:Description, as its attributes
// (tiff:Orientation="6") or as child elements holding the number
// (<tiff:Orientation>6</tiff:Orientation>), their namespaces known by URI
// whatever their prefix. Values that are no plain decimal number (entity
// references, CDATA, structures) are not listed.
Properties FindProperties(const uint8_t* text, size_t size);

// What the properties are to say; 0 leaves one as it is.
struct Changes {
    uint32_t orientation = 0;
    uint32_t width = 0, height = 0;  // ImageWidth and PixelXDimension, ImageLength and PixelYDimension
};

// The text with the found values rewritten as `changes` says; `changed`
// tells whether any differs from before.
std::vector<unsigned char> Rewrite(const uint8_t* text, size_t size, const Properties& found,
                                   const Changes& changes, bool& changed);

}  // namespace quill::xmp
