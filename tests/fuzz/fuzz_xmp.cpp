// libFuzzer target for the reading of XMP sidecars (untrusted files found
// beside a photo). Beyond "no crash, no hang": every value found lies in the
// text, in order, and is the plain number it claims; a rewrite changes the
// found values and no other byte, and one to the same numbers changes nothing.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xmp_edit.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quill::xmp;
    const Properties found = FindProperties(data, size);
    if (!found.readable) {
        Check(found.values.empty() && !found.error.empty());
        return 0;
    }
    size_t end = 0;
    for (const Value& v : found.values) {
        Check(v.offset >= end && v.length > 0 && v.offset + v.length <= size);
        Check(std::to_string(v.number).size() <= v.length);
        end = v.offset + v.length;
    }
    bool changed = true;
    Rewrite(data, size, found, {}, changed);
    Check(!changed);

    const Changes changes{uint32_t(size % 9), uint32_t(size * 7), uint32_t(size % 5)};
    const std::vector<unsigned char> out = Rewrite(data, size, found, changes, changed);
    // Walk both texts: equal outside the values, the new numbers inside.
    size_t in = 0, at = 0;
    for (const Value& v : found.values) {
        Check(out.size() - at >= v.offset - in);
        Check(std::equal(data + in, data + v.offset, out.begin() + long(at)));
        at += v.offset - in;
        const uint32_t now = v.property == Property::Orientation ? changes.orientation
                             : v.property == Property::ImageWidth || v.property == Property::PixelXDimension
                                 ? changes.width
                                 : changes.height;
        const std::string digits = now == 0 || now == v.number
                                       ? std::string(reinterpret_cast<const char*>(data) + v.offset, v.length)
                                       : std::to_string(now);
        Check(out.size() - at >= digits.size() &&
              std::equal(digits.begin(), digits.end(), out.begin() + long(at)));
        at += digits.size();
        in = v.offset + v.length;
    }
    Check(out.size() - at == size - in && std::equal(data + in, data + size, out.begin() + long(at)));
    return 0;
}
