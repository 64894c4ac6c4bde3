/*
 * A QFileSystemModel whose hasChildren answers from a table of looked-up results. A folder with no
 * answer yet reads as having none and is queued once. hasChildren is const, so its queue and flags
 * are mutable. It posts a single StartLookups, which runs the whole queue as one batch on a
 * two-thread runner. Each result goes to TakeLookup, which records it and tells the view. The
 * batch's end calls StartLookups again for folders queued meanwhile. KnowAncestorsOf records true
 * for the parents of a path without any lookup.
 */
#include "folder_tree_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDir>
#include <memory>
#include <utility>
#include <vector>

#include "batch_runner.h"
#include "native_path.h"

namespace {

// Two at a time: the lookups are reads of the disk, not work for every core.
constexpr unsigned kLookupThreads = 2;

}  // namespace

bool HoldsVisibleSubfolder(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return false;
    bool holds = false;
    while (!holds) {
        const dirent* entry = ::readdir(folder);
        if (!entry) break;
        // The tree leaves out hidden folders, "." and "..".
        if (entry->d_name[0] == '.') continue;
        // Links, and entries whose type the file system does not report, are checked with stat,
        // which follows links, so a link to a folder counts.
        if (entry->d_type == DT_DIR) {
            holds = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            // The separator is left out when the path is "/", so a child reads "/name", not
            // "//name".
            const std::string child = path + (path.size() > 1 ? "/" : "") + entry->d_name;
            holds = ::stat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
    }
    ::closedir(folder);
    return holds;
}

TFolderTreeModel::TFolderTreeModel(QObject* parent)
    : QFileSystemModel(parent),
      FRunner(std::make_unique<quill::BatchRunner>(this, kLookupThreads, quill::WorkerPriority::Background)) {
}

TFolderTreeModel::~TFolderTreeModel() = default;

bool TFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return QFileSystemModel::hasChildren(parent);
    // Only the first column carries an expander, and a file never has one.
    if (parent.column() > 0 || !isDir(parent)) return false;
    // Read already, with folders in it.
    if (rowCount(parent) > 0) return true;
    const QString path = filePath(parent);
    if (const auto known = FKnown.constFind(path); known != FKnown.constEnd()) return *known;
    // FAsked keeps a folder from being queued again while the view keeps asking about it before
    // its answer comes.
    if (!FAsked.contains(path)) {
        FAsked.insert(path);
        FWaiting.append(path);
        // Started from the event loop, not from inside the view's layout.
        if (!FStartPosted) {
            FStartPosted = true;
            QMetaObject::invokeMethod(const_cast<TFolderTreeModel*>(this), &TFolderTreeModel::StartLookups,
                                      Qt::QueuedConnection);
        }
    }
    // False until the answer comes: the folder shows no expander yet.
    return false;
}

void TFolderTreeModel::KnowAncestorsOf(const QString& path) {
    // For "/a/b/c" this records "/a/b", then "/a", then "/", and stops once the folder is "/". A
    // path with no slash ends the loop at once.
    for (QString folder = QDir::cleanPath(path); !folder.isEmpty() && folder != QLatin1String("/");) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) break;
        folder = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        // value() gives false for a path missing from the table, so both unknown folders and
        // folders known as false are set to true.
        if (FKnown.value(folder) != true) TakeLookup(folder, true);
    }
}

bool TFolderTreeModel::Idle() const { return FWaiting.isEmpty() && !FRunner->Busy() && !FStartPosted; }

void TFolderTreeModel::StartLookups() {
    // The flag is cleared first so that a later hasChildren can post a new start.
    FStartPosted = false;
    // One batch at a time; its end starts what was asked for meanwhile.
    if (FRunner->Busy() || FWaiting.isEmpty()) return;
    // Both callbacks share the paths. Taking the queue empties it for the next batch.
    auto paths = std::make_shared<const QStringList>(std::exchange(FWaiting, QStringList()));
    auto native = std::make_shared<std::vector<std::string>>();
    for (const QString& path : *paths) native->push_back(quill::NativePath(path));
    FRunner->StartWithResults<bool>(
        native->size(), [native](size_t i) { return HoldsVisibleSubfolder((*native)[i]); },
        [this, paths](size_t i, bool holds) { TakeLookup((*paths)[qsizetype(i)], holds); },
        [this] { StartLookups(); });
}

void TFolderTreeModel::TakeLookup(const QString& path, bool holds) {
    FKnown.insert(path, holds);
    FAsked.remove(path);
    // The view asks again for this row: its expander follows.
    if (holds)
        if (const QModelIndex found = index(path); found.isValid()) emit dataChanged(found, found);
    emit SubfoldersKnown(path);
}
