#include "exif_reader.h"

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <mutex>
#include <utility>
#ifdef _WIN32
#include "win/utf16.h"
#endif

namespace quill::exif {

namespace {

// exiv2 0.28 replaced its auto_ptr types and moved sizes to size_t.
#if EXIV2_TEST_VERSION(0, 28, 0)
using IoPointer = Exiv2::BasicIo::UniquePtr;
using ImagePointer = Exiv2::Image::UniquePtr;
#else
using IoPointer = Exiv2::BasicIo::AutoPtr;
using ImagePointer = Exiv2::Image::AutoPtr;
#endif

constexpr Exiv2::ByteOrder kNativeOrder =
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    Exiv2::bigEndian;
#else
    Exiv2::littleEndian;
#endif

// Exiv2's group names of the directories we report.
bool IsReportedGroup(const std::string& group) {
    return group == "Image" || group == "Photo" || group == "GPSInfo";
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PrepareLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A broken file is an ordinary case here, not worth a line on stderr.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

PropertyItem ToItem(const Exiv2::Exifdatum& datum) {
    PropertyItem item;
    item.id = datum.tag();
    item.type = static_cast<uint16_t>(datum.typeId());
    item.count = static_cast<uint32_t>(datum.count());
    const auto size = static_cast<long long>(datum.size());
    if (size > 0) {
        item.value.resize(static_cast<size_t>(size));
        const auto written = static_cast<long long>(datum.copy(item.value.data(), kNativeOrder));
        item.value.resize(static_cast<size_t>(written > 0 && written <= size ? written : 0));
    }
    return item;
}

}  // namespace

std::vector<PropertyItem> ReadPropertyItems(const std::string& path) {
    std::vector<PropertyItem> items;
    // Only plain files: no devices or pipes, and never one of Exiv2's
    // protocols ("-" for standard input, URLs), so the I/O object is made here.
    if (!IsRegularFile(path)) return items;
    try {
        PrepareLibrary();
#ifdef _WIN32
        // Exiv2's narrow paths are in the ANSI code page on Windows.
        IoPointer io(new Exiv2::FileIo(quill::win::Utf16(path)));
#else
        IoPointer io(new Exiv2::FileIo(path));
#endif
        ImagePointer image = Exiv2::ImageFactory::open(std::move(io));
        if (image.get() == nullptr) return items;
        image->readMetadata();
        for (const Exiv2::Exifdatum& datum : image->exifData())
            if (IsReportedGroup(datum.groupName())) items.push_back(ToItem(datum));
    } catch (...) {
        // Exiv2's error for a file it cannot parse, std::bad_alloc for
        // absurd sizes: either way the file has no items we can show.
        items.clear();
    }
    return items;
}

}  // namespace quill::exif
