#pragma once
// The folders of the folder tree, with an expander only on folders that
// have subfolders, as the file managers' trees show them.
//
// QFileSystemModel offers every folder as one that may have children until
// it has read it. Whether a folder holds a subfolder is looked up here on a
// batch runner instead, for the folders the tree shows: reading a slow or
// large folder never holds up the window thread. Until the answer comes a
// folder shows no expander; a folder known to hold one (the ancestors of a
// folder shown, a folder whose children are read) shows it at once.
//
// Threads: the lookups run on the runner's pool threads and read only
// their own paths; everything else runs on the user-interface thread.

#include <QFileSystemModel>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

namespace quill {
class BatchRunner;
}

// Whether the folder at `path` (the file system's bytes) holds a folder,
// or a link to one, whose name does not begin with a dot. False when it
// cannot be read.
bool HoldsVisibleSubfolder(const std::string& path);

class TFolderTreeModel : public QFileSystemModel {
    Q_OBJECT
public:
    explicit TFolderTreeModel(QObject* parent);
    ~TFolderTreeModel() override;

    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

    // The folders above `path` hold a subfolder: it.
    void KnowAncestorsOf(const QString& path);
    // No lookup waits or runs.
    bool Idle() const;

signals:
    // A lookup has ended: its folder's expander may have changed.
    void SubfoldersKnown(const QString& path);

private:
    void StartLookups();
    void TakeLookup(const QString& path, bool holds);

    // Known answers by folder path; the folders waiting for one.
    mutable QHash<QString, bool> FKnown;
    mutable QStringList FWaiting;
    mutable QSet<QString> FAsked;
    mutable bool FStartPosted = false;
    // Last: it goes first, waiting for the lookups in progress.
    std::unique_ptr<quill::BatchRunner> FRunner;
};
