#include "jpeg_failure.h"

#include <vector>

#include "jpeg_meta.h"

namespace quill::jpeg {

namespace {

constexpr uint8_t kDNL = 0xDC;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool IsLossless(uint8_t m) { return m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF; }
bool IsHierarchical(uint8_t m) { return (m >= 0xC5 && m <= 0xC7) || (m >= 0xCD && m <= 0xCF); }

// The sample precision of the first frame header; 0 when there is none.
int FramePrecision(const uint8_t* data, const std::vector<Segment>& segments, uint8_t sofMarker) {
    for (const Segment& s : segments)
        if (s.marker == sofMarker && s.dataLength >= 1) return data[s.dataStart];
    return 0;
}

}  // namespace

JpegFailure JpegFailureFromValue(int value) {
    if (value < int(JpegFailure::None) || value > int(JpegFailure::SamplingLayout))
        return JpegFailure::Unknown;
    return JpegFailure(value);
}

JpegFailure DiagnoseStructure(const uint8_t* data, size_t size) {
    if (!data || size == 0) return JpegFailure::Empty;
    if (size < 2 || data[0] != 0xFF || data[1] != kSOI) return JpegFailure::NotJpeg;
    std::vector<Segment> segments;
    std::string error;
    if (!WalkHeader(data, size, segments, &error, StrayBytes::Skip))
        return Has(error, "ends early") || Has(error, "past the end") ? JpegFailure::EndsEarly
                                                                      : JpegFailure::Corrupt;
    FrameInfo frame;
    if (!ReadFrame(data, size, segments, frame)) return JpegFailure::Corrupt;
    if (IsLossless(frame.sofMarker)) return JpegFailure::Lossless;
    if (IsHierarchical(frame.sofMarker)) return JpegFailure::Hierarchical;
    if (FramePrecision(data, segments, frame.sofMarker) != 8) return JpegFailure::HighPrecision;
    // A height of 0 is left to a DNL marker behind the first scan, which
    // libjpeg does not read; without one it is missing.
    if (frame.height == 0 && frame.width > 0) {
        bool dnl = false;
        WalkScans(data, size, segments, [&dnl](const Segment& s, size_t) {
            dnl = s.marker == kDNL;
            return !dnl;
        });
        if (dnl) return JpegFailure::HeightAtEnd;
    }
    if (frame.width == 0 || frame.height == 0) return JpegFailure::NoPictureSize;
    if (frame.componentTable.empty() || frame.mcuWidth == 0) return JpegFailure::Corrupt;
    return JpegFailure::None;
}

JpegFailure ClassifyReason(const std::string& reason) {
    if (reason.empty()) return JpegFailure::None;
    // Damage in the middle first: libjpeg words some of it "premature end".
    if (Has(reason, "Corrupt JPEG data") || Has(reason, "Bogus") || Has(reason, "Invalid") ||
        Has(reason, "was not defined") || Has(reason, "Unsupported marker") ||
        Has(reason, "Inconsistent progression") || Has(reason, "Sampling factors") ||
        Has(reason, "more than") || Has(reason, "broken marker chain") || Has(reason, "segment length") ||
        Has(reason, "no scan") || Has(reason, "no frame header"))
        return JpegFailure::Corrupt;
    if (Has(reason, "Premature end") || Has(reason, "ends early") || Has(reason, "past the end") ||
        Has(reason, "contains no image") || Has(reason, "end of the image was not found") ||
        Has(reason, "Empty input file"))
        return JpegFailure::EndsEarly;
    if (Has(reason, "Not a JPEG") || Has(reason, "not a JPEG")) return JpegFailure::NotJpeg;
    if (Has(reason, "Empty JPEG image")) return JpegFailure::NoPictureSize;
    if (Has(reason, "Maximum supported image dimension") || Has(reason, "too wide") ||
        Has(reason, "too large"))
        return JpegFailure::TooLarge;
    if (Has(reason, "Insufficient memory") || Has(reason, "not enough memory") || Has(reason, "Memory"))
        return JpegFailure::NoMemory;
    if (Has(reason, "not supported") || Has(reason, "Unsupported") || Has(reason, "Not implemented") ||
        Has(reason, "Could not determine subsampling") || Has(reason, "Too many color components"))
        return JpegFailure::Unsupported;
    if (Has(reason, "metadata segment") || Has(reason, "EXIF segment")) return JpegFailure::MetadataNotKept;
    return JpegFailure::Unknown;
}

JpegFailure DiagnoseFailure(const uint8_t* data, size_t size, const std::string& reason) {
    if (const JpegFailure structural = DiagnoseStructure(data, size); structural != JpegFailure::None)
        return structural;
    const JpegFailure said = ClassifyReason(reason);
    if (said != JpegFailure::Unknown && said != JpegFailure::None && said != JpegFailure::Corrupt)
        return said;
    // Image data that never reaches its end was cut short, whatever the
    // decoder made of what it found last.
    std::vector<Segment> segments;
    WalkHeader(data, size, segments, nullptr, StrayBytes::Skip);
    const bool ends = WalkScans(data, size, segments, [](const Segment&, size_t) { return true; }) != 0;
    if (!ends) return JpegFailure::EndsEarly;
    return said == JpegFailure::None ? JpegFailure::Unknown : said;
}

}  // namespace quill::jpeg
