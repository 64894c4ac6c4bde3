#include "file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_ops.h"
#include "native_path.h"
#include "safe_replace.h"
#include "settings.h"
#include "settings_schema.h"

using quill::NativePath;
using quill::PathFromNative;
using quill::RealPath;

bool HasJpegExtension(const QString& name) {
    const int dot = name.lastIndexOf('.');
    if (dot < 0) return false;
    const QString ext = name.mid(dot);
    return ext.compare(".jpg", Qt::CaseInsensitive) == 0 || ext.compare(".jpeg", Qt::CaseInsensitive) == 0;
}

namespace {

using FolderId = std::pair<dev_t, ino_t>;

bool IsInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

struct TFileSearch {
    QStringList& list;
    const TJpegSearchOptions& options;
    std::vector<std::string> excludePatterns;  // as the file system's bytes
    QStringList* foldersWithLeftovers;
    std::string rootReal;  // the folder given, every link resolved
    std::set<FolderId> entered;
};

// `relative` is the entry's path within the folder searched.
bool IsLeftOut(const TFileSearch& search, const std::string& name, const std::string& relative) {
    if (search.options.skipHidden && name[0] == '.') return true;
    for (const std::string& pattern : search.excludePatterns)
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0 ||
            ::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0)
            return true;
    return false;
}

bool IsLeftoverName(const std::string& name) {
    return name.compare(0, std::strlen(quill::kTempPrefix), quill::kTempPrefix) == 0;
}

// Whether a link leads to a place inside the folder given.
bool LeadsInside(const TFileSearch& search, const std::string& link) {
    return IsInside(RealPath(link), search.rootReal);
}

// Whether the entry is a subfolder to enter. A link is followed only to a
// folder inside the one given: a link to "/" must not take a folder run
// across the whole machine.
bool IsSubfolderToEnter(TFileSearch& search, const std::string& path, unsigned char type, FolderId& id) {
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !LeadsInside(search, path))
            return false;
    } else if (!S_ISDIR(st.st_mode)) {
        return false;
    }
    id = {st.st_dev, st.st_ino};
    return true;
}

// Whether a file entry stays in the list. A link to a file counts only when
// it leads to a file inside the folder given: a name planted in a shared
// folder must not take a run to a photo elsewhere.
bool IsFileToList(const TFileSearch& search, const std::string& path, unsigned char type) {
    if (type != DT_LNK && type != DT_UNKNOWN) return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return !S_ISLNK(st.st_mode) || LeadsInside(search, path);
}

// `relativeFolder`: the folder's path within the one searched ("" for that one).
void FindJpegFilesIn(TFileSearch& search, const QString& folder, const std::string& relativeFolder) {
    if (search.options.onFolder) search.options.onFolder(folder);
    const std::string nativeFolder = NativePath(folder);
    DIR* dir = ::opendir(nativeFolder.c_str());
    if (!dir) return;
    bool leftovers = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string rawName = entry->d_name;
        if (rawName == "." || rawName == "..") continue;
        leftovers = leftovers || IsLeftoverName(rawName);
        const std::string relative = relativeFolder.empty() ? rawName : relativeFolder + "/" + rawName;
        if (IsLeftOut(search, rawName, relative)) continue;
        const QString name = PathFromNative(rawName);
        const QString path = folder + "/" + name;
        FolderId id;
        if (search.options.includeSubfolders &&
            IsSubfolderToEnter(search, nativeFolder + "/" + rawName, entry->d_type, id) &&
            search.entered.insert(id).second)
            FindJpegFilesIn(search, path, relative);
        if (HasJpegExtension(name) && IsFileToList(search, nativeFolder + "/" + rawName, entry->d_type))
            search.list.append(path);
    }
    ::closedir(dir);
    if (leftovers && search.foldersWithLeftovers) search.foldersWithLeftovers->append(folder);
}

}  // namespace

void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders) {
    FindJpegFiles(Folder, List, IncludeSubfolders, nullptr);
}

void FindJpegFiles(const QString& Folder, QStringList& List, bool IncludeSubfolders,
                   QStringList* FoldersWithLeftovers) {
    TJpegSearchOptions options;
    options.includeSubfolders = IncludeSubfolders;
    FindJpegFiles(Folder, List, options, FoldersWithLeftovers);
}

void FindJpegFiles(const QString& Folder, QStringList& List, const TJpegSearchOptions& Options,
                   QStringList* FoldersWithLeftovers) {
    TFileSearch search{List, Options, {}, FoldersWithLeftovers, RealPath(NativePath(Folder)), {}};
    for (const QString& pattern : Options.excludePatterns)
        search.excludePatterns.push_back(NativePath(pattern));
    struct stat st {};
    if (search.rootReal.empty() || ::stat(search.rootReal.c_str(), &st) != 0) return;
    search.entered.insert({st.st_dev, st.st_ino});
    FindJpegFilesIn(search, Folder, {});
}

TJpegSearchOptions StoredJpegSearchOptions(bool IncludeSubfolders) {
    const SettingsStore store;
    TJpegSearchOptions options;
    options.includeSubfolders = IncludeSubfolders;
    options.excludePatterns = store.Read(quill::settings::kExcludePatterns);
    options.skipHidden = store.Read(quill::settings::kSkipHidden);
    return options;
}

QStringList UniquePhotos(const QStringList& Files) {
    std::set<FolderId> seen;
    QStringList unique;
    for (const QString& file : Files) {
        struct stat st {};
        if (::stat(NativePath(file).c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second)
            continue;
        unique.append(file);
    }
    return unique;
}
