#include "desktop_thumbnails.h"

#include <sys/stat.h>
#include <zlib.h>

#include <QBuffer>
#include <QImageWriter>
#include <algorithm>
#include <utility>
#include <vector>

#include "desktop_files.h"
#include "image_reader.h"
#include "jpeg_meta.h"
#include "native_path.h"

namespace quill::imaging {

namespace {

constexpr size_t kPngSignatureBytes = 8;
constexpr size_t kIhdrChunkBytes = 4 + 4 + 13 + 4;  // length, type, data, CRC

void AppendBigEndian(QByteArray& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((value >> shift) & 0xFF));
}

// A PNG tEXt chunk. Readers that check a cache picture quickly (GLib's) look
// only at tEXt, so the facts are never compressed into zTXt, as Qt's writer
// does with long values.
QByteArray TextChunk(const QByteArray& key, const QByteArray& value) {
    QByteArray chunk = "tEXt" + key + '\0' + value;
    QByteArray out;
    AppendBigEndian(out, uint32_t(chunk.size() - 4));
    out += chunk;
    AppendBigEndian(out,
                    uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData()),
                                   uInt(chunk.size()))));
    return out;
}

// Both sides of `size` brought within `pixels`, the proportions kept (and
// never below one pixel); a smaller size stays as it is.
QSize Fitted(QSize size, int pixels) {
    if (std::max(size.width(), size.height()) <= pixels) return size;
    return size.scaled(pixels, pixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// The photo as shown, decoded once at a scale that covers `pixels`, and
// what the pictures say of it (all but the URI); a null picture when it
// cannot be decoded.
std::pair<QImage, DesktopThumbnailFacts> DecodePhoto(const uint8_t* bytes, size_t size, int64_t mtime,
                                                     int pixels) {
    const jpeg::ImageHeader header = jpeg::ReadImageHeader(bytes, size);
    int width = 0, height = 0;
    if (!ReadJpegSize(bytes, size, width, height)) return {};
    const bool sideways = SwapsSides(header.orientation);
    const QSize shownSize = sideways ? QSize(height, width) : QSize(width, height);
    const QSize cover = Fitted(shownSize, pixels);
    // Fast: the picture is scaled down anyway.
    const DecodedJpeg decoded =
        DecodeJpeg(bytes, size, sideways ? cover.transposed() : cover, DecodeSpeed::Fast);
    if (decoded.image.isNull()) return {};
    DesktopThumbnailFacts facts;
    facts.mtime = mtime;
    facts.size = uint64_t(size);
    facts.width = shownSize.width();
    facts.height = shownSize.height();
    return {OrientedPicture(decoded.image, header.orientation), facts};
}

bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

QByteArray DesktopThumbnailPng(const QImage& shown, int pixels, const DesktopThumbnailFacts& facts) {
    const QImage picture =
        shown.scaled(Fitted(shown.size(), pixels), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB888);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (picture.isNull() || !writer.write(picture)) return {};
    QByteArray png = buffer.data();
    const size_t afterHeader = kPngSignatureBytes + kIhdrChunkBytes;
    if (size_t(png.size()) < afterHeader || png.mid(int(kPngSignatureBytes) + 4, 4) != "IHDR") return {};
    const QByteArray text = TextChunk("Thumb::URI", facts.uri) +
                            TextChunk("Thumb::MTime", QByteArray::number(qint64(facts.mtime))) +
                            TextChunk("Thumb::Size", QByteArray::number(quint64(facts.size))) +
                            TextChunk("Thumb::Mimetype", "image/jpeg") +
                            TextChunk("Thumb::Image::Width", QByteArray::number(facts.width)) +
                            TextChunk("Thumb::Image::Height", QByteArray::number(facts.height)) +
                            TextChunk("Software", "Quillon");
    return png.insert(qsizetype(afterHeader), text);
}

void StoreDesktopThumbnails(const QString& photo, const uint8_t* bytes, size_t size, int64_t mtime) {
    const DesktopThumbnailCache cache;
    if (!cache.usable()) return;
    struct Held {
        QByteArray uri;
        std::string name;
        std::vector<DesktopThumbnailSize> sizes;
    };
    std::vector<Held> held;
    int pixels = 0;
    for (QByteArray& uri : DesktopFileUris(photo)) {
        std::string name = DesktopThumbnailName(uri);
        std::vector<DesktopThumbnailSize> sizes = cache.SizesHolding(name);
        if (sizes.empty()) continue;
        pixels = std::max(pixels, sizes.back().pixels);
        held.push_back({std::move(uri), std::move(name), std::move(sizes)});
    }
    if (held.empty()) return;
    auto [shown, facts] = DecodePhoto(bytes, size, mtime, pixels);
    for (const Held& pictures : held) {
        facts.uri = pictures.uri;
        for (const DesktopThumbnailSize& size : pictures.sizes) {
            const QByteArray png =
                shown.isNull() ? QByteArray() : DesktopThumbnailPng(shown, size.pixels, facts);
            if (png.isEmpty() || !cache.Store(size, pictures.name, png)) cache.Remove(size, pictures.name);
        }
    }
}

void RefreshDesktopThumbnails(const QString& photo) {
    const std::string path = NativePath(photo);
    struct stat before {
    }, after{};
    if (::stat(path.c_str(), &before) != 0) return;
    JpegFileReader file(photo);
    const std::vector<uint8_t>& bytes = file.all();
    if (::stat(path.c_str(), &after) != 0 || !SameVersion(before, after)) return;
    StoreDesktopThumbnails(photo, bytes.data(), bytes.size(), before.st_mtim.tv_sec);
}

}  // namespace quill::imaging
