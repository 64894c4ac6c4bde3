#pragma once
// What the desktop keeps about a file elsewhere: the file's URI, and the
// thumbnail cache that file managers share ($XDG_CACHE_HOME/thumbnails, laid
// out as the freedesktop.org thumbnail standard says: one folder per
// size, each picture named by the MD5 of the file's URI).

#include <QByteArray>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "file_types.h"

// The file's URI as GLib writes it (g_filename_to_uri), and so as the file
// managers name it: the path made absolute, not resolved; its bytes escaped.
QByteArray DesktopFileUri(const QString& filePath);

namespace quill {

// Every URI under which file managers keep pictures of the file, each once:
// GLib's (GNOME, Cinnamon, Xfce) and KDE's, which resolves links and leaves
// "[", "]", ";" and a few others unescaped (QUrl's encoding).
std::vector<QByteArray> DesktopFileUris(const QString& filePath);

// A size of the shared thumbnail cache: its folder, and the longest side of
// its pictures.
struct DesktopThumbnailSize {
    const char* folder;
    int pixels;
};
constexpr std::array<DesktopThumbnailSize, 4> kDesktopThumbnailSizes{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// The name of a file's pictures in the cache: the MD5 of its URI in hex, ".png".
std::string DesktopThumbnailName(const QByteArray& uri);

// This user's own thumbnail cache. A folder of it is used only when it is a
// folder, not a link, owned by this user and writable by nobody else; a
// size folder that does not exist is never made. Every name inside is
// reached from the opened folders without following links, so a link
// planted in the cache leads nowhere.
class DesktopThumbnailCache {
public:
    // $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails).
    DesktopThumbnailCache();
    explicit DesktopThumbnailCache(const std::string& folder);
    ~DesktopThumbnailCache();
    DesktopThumbnailCache(const DesktopThumbnailCache&) = delete;
    DesktopThumbnailCache& operator=(const DesktopThumbnailCache&) = delete;

    // Whether the cache folder is there and this user's own.
    bool usable() const { return fd_ >= 0; }
    // The sizes that hold a picture named `name`, smallest first.
    std::vector<DesktopThumbnailSize> SizesHolding(const std::string& name) const;
    // Puts `png` in place of the picture at `size` in one step: written to a
    // temporary file in the size's folder and renamed over the old picture,
    // so that a file manager reads the old picture or the new, never a part.
    FileResult Store(const DesktopThumbnailSize& size, const std::string& name, const QByteArray& png) const;
    // Removes the picture at `size`.
    void Remove(const DesktopThumbnailSize& size, const std::string& name) const;
    // Removes what thumbnailers recorded of their failures on the file
    // (fail/<thumbnailer>/name), so that they try again.
    void ForgetFailures(const std::string& name) const;

private:
    int fd_ = -1;
};

}  // namespace quill
