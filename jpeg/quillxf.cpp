#include "quillxf.h"

#include <jconfig.h>  // LIBJPEG_TURBO_VERSION_NUMBER
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "file_read.h"
#include "jpeg_meta.h"
#include "quillxf_exif.h"
#include "quillxf_huffman.h"
#include "safe_replace.h"

namespace {

using quill::Bytes;
namespace jpeg = quill::jpeg;
namespace xf = quill::xf;

thread_local std::string t_lastError;

// The transform holds the coefficients of the image twice; this bounds the
// memory a small crafted file can claim through its frame header.
constexpr uint64_t kMaxPixels = uint64_t(1) << 29;

int TurboJpegOperation(uint16_t code) {
    switch (code) {
        case 1:
            return TJXOP_ROT90;
        case 2:
            return TJXOP_ROT180;
        case 3:
            return TJXOP_ROT270;
        case 4:
            return TJXOP_VFLIP;
        case 5:
            return TJXOP_HFLIP;
        case 6:
            return TJXOP_TRANSPOSE;
        case 7:
            return TJXOP_TRANSVERSE;
        default:
            return -1;
    }
}

bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

bool IsJfif(const uint8_t* data, const jpeg::Segment& s) {
    return s.marker == 0xE0 && s.dataLength >= 5 && std::memcmp(data + s.dataStart, "JFIF", 5) == 0;
}

// A JFIF segment without a thumbnail: "JFIF\0", version, units, densities,
// then the thumbnail's width and height, 0 x 0.
bool IsPlainJfif(const uint8_t* data, const jpeg::Segment& s) {
    return IsJfif(data, s) &&
           (s.dataLength < 14 || (data[s.dataStart + 12] == 0 && data[s.dataStart + 13] == 0));
}

bool IsAdobe(const uint8_t* data, const jpeg::Segment& s) {
    return s.marker == 0xEE && s.dataLength >= 5 && std::memcmp(data + s.dataStart, "Adobe", 5) == 0;
}

bool IsAppOrComment(uint8_t marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }

// Refuses the kinds of JPEG that TurboJPEG cannot transform, with a reason
// that says so (the library's own message would be cryptic or missing).
bool CheckFrame(const uint8_t* data, const std::vector<jpeg::Segment>& segments, const jpeg::FrameInfo& frame,
                std::string& error) {
    const uint8_t m = frame.sofMarker;
    if (m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF)
        return Fail(error, "lossless JPEG is not supported");
    if (m >= 0xC9) return Fail(error, "arithmetic coding is not supported");
    if (m >= 0xC5) return Fail(error, "hierarchical JPEG is not supported");
    const auto sof = std::find_if(segments.begin(), segments.end(),
                                  [&](const jpeg::Segment& s) { return s.marker == m && s.dataLength >= 1; });
    if (sof != segments.end() && data[sof->dataStart] != 8)
        return Fail(error, std::to_string(data[sof->dataStart]) + "-bit JPEG is not supported");
    if (uint64_t(frame.width) * uint64_t(frame.height) > kMaxPixels)
        return Fail(error, "the image is too large (" + std::to_string(frame.width) + " x " +
                               std::to_string(frame.height) + ")");
    return true;
}

// TurboJPEG writes a JFIF segment of its own unless the image starts with
// EXIF; an image that had none gets none.
void DropAddedJfif(Bytes& image) {
    std::vector<jpeg::Segment> segments;
    if (!jpeg::WalkHeader(image.data(), image.size(), segments) || segments.empty()) return;
    const jpeg::Segment& first = segments.front();
    if (!IsJfif(image.data(), first)) return;
    image.erase(image.begin() + long(first.start), image.begin() + long(first.dataStart + first.dataLength));
}

// TurboJPEG up to 3.1.3 does not free the caller's buffer when it moves the
// output to a larger one; later versions do.
#if defined(LIBJPEG_TURBO_VERSION_NUMBER) && LIBJPEG_TURBO_VERSION_NUMBER >= 3001004
constexpr bool kGrowingKeepsCallerBuffer = false;
#else
constexpr bool kGrowingKeepsCallerBuffer = true;
#endif

class TurboJpegTransformer {
public:
    TurboJpegTransformer() : handle_(tjInitTransform()) {}
    ~TurboJpegTransformer() {
        tjFree(output_);
        if (handle_) tjDestroy(handle_);
    }
    TurboJpegTransformer(const TurboJpegTransformer&) = delete;
    TurboJpegTransformer& operator=(const TurboJpegTransformer&) = delete;

    // `bound` is the expected upper limit of the output's size: the buffer is
    // allocated once (its pages are only touched as they are written) and
    // TurboJPEG grows it should the image need more.
    bool run(const uint8_t* data, size_t size, size_t bound, int operation, int options, Bytes& out,
             std::string& error) {
        if (!handle_) return Fail(error, tjGetErrorStr2(nullptr));
        const size_t allocated = std::min<size_t>(bound, INT_MAX);
        output_ = tjAlloc(int(allocated));
        if (!output_) return Fail(error, "not enough memory");
        unsigned char* const callerBuffer = output_;
        tjtransform transform{};
        transform.op = operation;
        transform.options = options;
        unsigned long outSize = allocated;
        // A warning still yields an image, but one that lost pixels: refuse it.
        const int rc = tjTransform(handle_, data, size, 1, &output_, &outSize, &transform,
                                   TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS);
        if (output_ != callerBuffer && kGrowingKeepsCallerBuffer) tjFree(callerBuffer);
        if (rc != 0) {
            const char* reason = tjGetErrorStr2(handle_);
            return Fail(error, reason && *reason ? reason : "the lossless transform failed");
        }
        if (!output_ || outSize == 0) return Fail(error, "the lossless transform gave no image");
        out.assign(output_, output_ + outSize);
        return true;
    }

private:
    tjhandle handle_;
    unsigned char* output_ = nullptr;
};

// The expected upper limit of a transformed image's size: TurboJPEG's worst
// case for the pixels (of up to three full-size components; more count
// extra), plus every segment before the scan (the APPn and COM segments are
// copied), plus room for the tables and headers TurboJPEG writes itself.
size_t OutputBound(const jpeg::FrameInfo& frame, size_t headerBytes) {
    const unsigned long worst = tjBufSize(frame.width, frame.height, TJSAMP_444);
    const size_t pixels = worst == static_cast<unsigned long>(-1) ? 0 : worst;  // no size: it fails anyway
    const size_t components = size_t(std::max(frame.components, 3));
    return pixels / 3 * components + headerBytes + 65536;
}

// Turns one complete JPEG image held in memory (SOI to EOI) with TurboJPEG's
// lossless transform, trimming the edge blocks that do not fit; refuses the
// kinds of JPEG it cannot turn. A new TurboJPEG instance per call: this runs
// on several threads at once.
bool TransformWithTurboJpeg(const uint8_t* data, size_t size, uint16_t code, Bytes& out, std::string& error) {
    std::vector<jpeg::Segment> segments;
    if (!jpeg::WalkHeader(data, size, segments, &error)) return false;
    jpeg::FrameInfo frame;
    if (!jpeg::ReadFrame(data, size, segments, frame))
        return Fail(error, "the JPEG file has no frame header");
    if (!CheckFrame(data, segments, frame, error)) return false;

    const int options = TJXOPT_TRIM | (frame.progressive ? TJXOPT_PROGRESSIVE : 0);
    const size_t headerBytes = segments.back().dataStart;
    TurboJpegTransformer transformer;
    if (!transformer.run(data, size, OutputBound(frame, headerBytes), TurboJpegOperation(code), options, out,
                         error))
        return false;
    const bool hadJfif = std::any_of(segments.begin(), segments.end(),
                                     [&](const jpeg::Segment& s) { return IsJfif(data, s); });
    if (!hadJfif) DropAddedJfif(out);
    return true;
}

// The EXIF thumbnail, transformed like the main image and coded with its own
// optimal Huffman tables, so that it fits its old place more often. A
// progressive thumbnail has optimal tables already.
bool TransformThumbnail(const uint8_t* data, size_t size, uint16_t code, Bytes& out) {
    std::string ignored;
    if (!TransformWithTurboJpeg(data, size, code, out, ignored)) return false;
    Bytes optimized;
    if (xf::OptimizeHuffmanCoding(out.data(), out.size(), optimized)) out = std::move(optimized);
    return true;
}

Bytes SegmentBytes(const uint8_t* data, const jpeg::Segment& s) {
    return Bytes(data + s.start, data + s.dataStart + s.dataLength);
}

// TurboJPEG copies the APPn and COM segments; make sure none went missing
// before the old file is replaced. Plain JFIF and Adobe segments are written
// anew by the library (a JFIF thumbnail would be dropped: that one counts),
// and the first EXIF segment is rebuilt by us.
bool CheckSegmentsKept(const Bytes& in, const std::vector<jpeg::Segment>& inSegments, size_t inExifIndex,
                       const Bytes& out, const std::vector<jpeg::Segment>& outSegments, std::string& error) {
    std::vector<Bytes> kept;
    for (const jpeg::Segment& s : outSegments)
        if (IsAppOrComment(s.marker)) kept.push_back(SegmentBytes(out.data(), s));
    for (size_t i = 0; i < inSegments.size(); ++i) {
        const jpeg::Segment& s = inSegments[i];
        if (!IsAppOrComment(s.marker) || i == inExifIndex || IsPlainJfif(in.data(), s) ||
            IsAdobe(in.data(), s))
            continue;
        auto found = std::find(kept.begin(), kept.end(), SegmentBytes(in.data(), s));
        if (found == kept.end()) return Fail(error, "the transform would lose a metadata segment");
        kept.erase(found);
    }
    return true;
}

xf::FrameSize FrameSizeOf(const uint8_t* data, size_t size) {
    std::vector<jpeg::Segment> segments;
    jpeg::WalkHeader(data, size, segments);
    jpeg::FrameInfo frame;
    if (!jpeg::ReadFrame(data, size, segments, frame)) return {};
    return {frame.width, frame.height};
}

// Carries the EXIF segment of the original over to the transformed image.
bool CarryExif(const Bytes& in, const std::vector<jpeg::Segment>& inSegments, const jpeg::ExifBlock& inExif,
               uint16_t code, Bytes& image, std::string& error) {
    std::vector<jpeg::Segment> segments;
    jpeg::ExifBlock exif;
    if (!jpeg::WalkHeader(image.data(), image.size(), segments) ||
        !jpeg::FindExif(image.data(), image.size(), segments, exif))
        return Fail(error, "the transform lost the EXIF segment");

    xf::ExifChanges changes;
    changes.before = FrameSizeOf(in.data(), in.size());
    changes.after = FrameSizeOf(image.data(), image.size());
    changes.transformThumbnail = [code](const uint8_t* data, size_t size, Bytes& out) {
        return TransformThumbnail(data, size, code, out);
    };
    const jpeg::Segment& source = inSegments[inExif.segmentIndex];
    const Bytes rebuilt =
        xf::RebuildExifSegment(in.data() + source.start, source.dataStart + source.dataLength - source.start,
                               inExif.tiffOffset - source.start, changes);

    const jpeg::Segment& target = segments[exif.segmentIndex];
    const auto from = image.begin() + long(target.start);
    const auto to = image.begin() + long(target.dataStart + target.dataLength);
    image.insert(image.erase(from, to), rebuilt.begin(), rebuilt.end());
    return true;
}

// Keeps the images stored behind the first (MPF) reachable at their new place.
void CarryMpf(const Bytes& in, const std::vector<jpeg::Segment>& inSegments, size_t inImageEnd, Bytes& image,
              size_t trailerSize) {
    xf::MpfPlacement before, after;
    size_t oldTiffSize = 0, newTiffSize = 0;
    if (!xf::FindMpf(in.data(), in.size(), inSegments, before.tiffOffset, oldTiffSize)) return;
    std::vector<jpeg::Segment> segments;
    if (!jpeg::WalkHeader(image.data(), image.size(), segments) ||
        !xf::FindMpf(image.data(), image.size(), segments, after.tiffOffset, newTiffSize))
        return;
    before.imageEnd = inImageEnd;
    before.fileSize = in.size();
    after.imageEnd = image.size();
    after.fileSize = image.size() + trailerSize;
    xf::FixMpfEntries(image.data() + after.tiffOffset, newTiffSize, before, after);
}

bool BuildTransformedFile(const Bytes& in, uint16_t code, Bytes& out, std::string& error) {
    std::vector<jpeg::Segment> segments;
    if (!jpeg::WalkHeader(in.data(), in.size(), segments, &error)) return false;

    // Whatever follows the image (a motion photo's video, further MPF images)
    // is not TurboJPEG's business and goes back behind the new image.
    const size_t imageEnd = jpeg::FindImageEnd(in.data(), in.size());
    if (imageEnd == 0) {
        Bytes ignored;
        if (!TransformWithTurboJpeg(in.data(), in.size(), code, ignored, error)) return false;
        return Fail(error, "the end of the image was not found");
    }

    Bytes image;
    if (!TransformWithTurboJpeg(in.data(), imageEnd, code, image, error)) return false;

    std::vector<jpeg::Segment> imageSegments;
    if (!jpeg::WalkHeader(image.data(), image.size(), imageSegments, &error)) return false;
    jpeg::ExifBlock exif;
    const bool hasExif = jpeg::FindExif(in.data(), in.size(), segments, exif);
    if (!CheckSegmentsKept(in, segments, hasExif ? exif.segmentIndex : segments.size(), image, imageSegments,
                           error))
        return false;
    if (hasExif && !CarryExif(in, segments, exif, code, image, error)) return false;

    const size_t trailerSize = in.size() - imageEnd;
    CarryMpf(in, segments, imageEnd, image, trailerSize);
    out = std::move(image);
    out.insert(out.end(), in.begin() + long(imageEnd), in.end());
    return true;
}

// Sets the EXIF orientation of the new file before it is written, so that
// pixels and orientation change in one replace.
void SetOrientation(Bytes& file, uint16_t orientation) {
    for (const quill::BytePatch& p : jpeg::PlanOrientationPatches(file.data(), file.size(), orientation))
        std::copy(p.replacement.begin(), p.replacement.end(), file.begin() + long(p.offset));
}

struct Announce {
    QuillxfBeforeReplace call = nullptr;
    void* context = nullptr;
};

bool TransformFile(const char* fileName, uint16_t code, uint16_t orientation, const quill::FileTimes* times,
                   const Announce& announce, std::string& error) {
    if (!fileName || !*fileName) return Fail(error, "no file name");
    if (TurboJpegOperation(code) < 0) return Fail(error, "unknown transform code " + std::to_string(code));
    Bytes original;
    if (quill::FileResult read = quill::ReadWholeFile(fileName, original); !read)
        return Fail(error, read.error);
    Bytes transformed;
    if (!BuildTransformedFile(original, code, transformed, error)) return false;
    if (orientation != 0) SetOrientation(transformed, orientation);
    if (announce.call) announce.call(transformed.data(), transformed.size(), announce.context);
    if (quill::FileResult written = quill::SafeReplaceFile(fileName, transformed, times); !written)
        return Fail(error, written.error);
    return true;
}

int16_t Run(const char* fileName, uint16_t code, uint16_t orientation, const timespec* times = nullptr,
            const Announce& announce = {}) {
    std::string error;
    bool ok = false;
    try {
        quill::FileTimes keep;
        if (times) keep = {times[0], times[1]};
        ok = TransformFile(fileName, code, orientation, times ? &keep : nullptr, announce, error);
    } catch (const std::bad_alloc&) {
        error = "not enough memory";
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error.clear();  // reported as a failed transform below
    }
    t_lastError = ok ? std::string() : (error.empty() ? "the lossless transform failed" : error);
    return ok ? 0 : 1;
}

}  // namespace

extern "C" int16_t gflJpegLosslessTransform(const char* fileName, uint16_t code) {
    return Run(fileName, code, 0);
}

extern "C" int16_t gflJpegLosslessTransformOrient(const char* fileName, uint16_t code, uint16_t orientation) {
    return Run(fileName, code, orientation);
}

extern "C" int16_t gflJpegLosslessTransformTimes(const char* fileName, uint16_t code, uint16_t orientation,
                                                 const struct timespec times[2]) {
    return Run(fileName, code, orientation, times);
}

extern "C" int16_t gflJpegLosslessTransformNotify(const char* fileName, uint16_t code, uint16_t orientation,
                                                  const struct timespec times[2],
                                                  QuillxfBeforeReplace beforeReplace, void* context) {
    return Run(fileName, code, orientation, times, {beforeReplace, context});
}

extern "C" const char* gflLastError(void) { return t_lastError.c_str(); }
