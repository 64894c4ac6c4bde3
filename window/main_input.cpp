// The habits of hands: the keys of a file browser, the keyboard focus after
// a load or a command, the folders opened this session, photos dragged out
// of the grid and folders or photos dropped onto the window.

#include <QAction>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "Lang.h"
#include "desktop_files.h"
#include "main.h"
#include "native_path.h"

namespace {

const char* const kUriListType = "text/uri-list";

// A local file URL's path with its bytes as the file system has them.
QString LocalPathOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return QString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return quill::PathFromNative(std::string_view(bytes.constData(), size_t(bytes.size())));
}

}  // namespace

void TFormQuill::CreateInputHabits() {
    ActionSelectAll = MakeAction("ActionSelectAll", QStringLiteral("Select All"), QString(), QString(), 0);
    ActionSelectAll->setShortcut(QKeySequence::SelectAll);
    ActionParentFolder =
        MakeAction("ActionParentFolder", QStringLiteral("Parent Folder"), QString(), QString(), 0);
    ActionParentFolder->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::Key_Backspace)});
    ActionBack = MakeAction("ActionBack", QStringLiteral("Back"), QString(), QString(), 0);
    ActionBack->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    ActionForward = MakeAction("ActionForward", QStringLiteral("Forward"), QString(), QString(), 0);
    ActionForward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    ActionQuit = MakeAction("ActionQuit", QStringLiteral("Quit"), QString(), QString(), 0);
    ActionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    ActionFewerPerRow =
        MakeAction("ActionFewerPerRow", QStringLiteral("Larger Thumbnails"), QString(), QString(), 0);
    // Ctrl+= is Ctrl+plus without Shift on many keyboards.
    ActionFewerPerRow->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ActionMorePerRow =
        MakeAction("ActionMorePerRow", QStringLiteral("Smaller Thumbnails"), QString(), QString(), 0);
    ActionMorePerRow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    // The window's other keys: Delete beside Ctrl+Del, F2 renames, F5 refreshes.
    ActionDelete->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Delete), QKeySequence(Qt::Key_Delete)});
    ActionRename->setShortcut(QKeySequence(Qt::Key_F2));
    ActionRename->setShortcutContext(Qt::WindowShortcut);
    pmiRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    addActions({ActionSelectAll, ActionParentFolder, ActionBack, ActionForward, ActionQuit, ActionFewerPerRow,
                ActionMorePerRow, ActionRename, pmiRefresh});

    connect(ActionSelectAll, &QAction::triggered, this, &TFormQuill::SelectAll);
    connect(ActionParentFolder, &QAction::triggered, this, &TFormQuill::OpenParentFolder);
    connect(ActionBack, &QAction::triggered, this, &TFormQuill::GoBack);
    connect(ActionForward, &QAction::triggered, this, &TFormQuill::GoForward);
    connect(ActionQuit, &QAction::triggered, this, &QWidget::close);
    connect(ActionFewerPerRow, &QAction::triggered, this, [this] { ChangeThumbsPerRow(-1); });
    connect(ActionMorePerRow, &QAction::triggered, this, [this] { ChangeThumbsPerRow(+1); });

    // After every command the grid has the keys again: connected after the
    // commands' own handlers, so this runs once they have returned.
    for (QAction* command :
         {ActionOpen,      ActionRotateLeft,  ActionRotateRight, ActionRotate180, ActionDisplayExif,
          ActionDelete,    ActionFlipHor,     ActionFlipVer,     ActionRename,    ActionShowTree,
          ActionSelectAll, ActionFewerPerRow, ActionMorePerRow,  pmiRefresh,      pmiThumbsInRow,
          pmiBackColor,    pmiForeColor,      pmiEnlargeSmall,   pmiHiQuality,    pmiLowQuality})
        connect(command, &QAction::triggered, this, &TFormQuill::FocusGrid);
    connect(this, &TFormQuill::TransformFinished, this, &TFormQuill::FocusGrid);
    edPath->OnUserFocus = [this] { FPathInUse = true; };

    DrawGrid->IsPhotoAt = [this](int c, int r, const QPoint& at) { return IsPhotoAt(c, r, at); };
    DrawGrid->IsCellSelected = [this](int c, int r) { return IsSelected(c, r); };
    DrawGrid->OnStartDrag = [this] { StartPhotoDrag(); };
    DrawGrid->OnKey = [this](QKeyEvent* event) { return GridKey(event); };
    DrawGrid->OnItemCount = [this] { return int(FPhotos.Count()); };
    DrawGrid->OnItemName = [this](int index) {
        const TImageEntry* entry = FPhotos.Photo(index);
        return entry ? quill::DisplayPath(quill::FileNameOfPath(entry->Path)) : QString();
    };
    setAcceptDrops(true);

    // Names for assistive technology where a control shows no text; the
    // language files translate them (TranslatedPaths).
    DrawGrid->setAccessibleName(QStringLiteral("Photos"));
    edPath->setAccessibleName(QStringLiteral("Folder"));
    btnRecent->setAccessibleName(QStringLiteral("Recent folder"));
    FShellTree->setAccessibleName(QStringLiteral("Folders"));
    StatusBar->setAccessibleName(QStringLiteral("Status"));
}

// ---------------------------------------------------------------- selection

void TFormQuill::SelectAll() {
    FPhotos.ChooseAll();
    DrawGrid->Refresh();
    UpdateActions();
}

void TFormQuill::ClearSelection() {
    FPhotos.ClearChoice();
    FileName.clear();
    DrawGrid->Refresh();
    UpdateActions();
}

void TFormQuill::ChoosePhotos(const QStringList& paths) {
    // In grid order.
    const QSet<QString> wanted(paths.begin(), paths.end());
    std::vector<size_t> chosen;
    for (size_t i = 0; i < FPhotos.Count(); ++i)
        if (wanted.contains(FPhotos.At(i).Path)) chosen.push_back(i);
    if (chosen.empty()) return;
    const QPoint first = DrawGrid->CellOfIndex(chosen.front()), last = DrawGrid->CellOfIndex(chosen.back());
    // The last first, then the first: as many as fit are in view, the first surely.
    DrawGrid->MakeVisible(last.x(), last.y());
    DrawGrid->FocusCell(first.x(), first.y());
    DrawGrid->MakeVisible(first.x(), first.y());
    FPhotos.ChooseExactly(chosen);
    FPhotos.SetAnchor((long long)chosen.front());
    bool canSelect = false;
    DrawGridSelectCell(first.x(), first.y(), canSelect);
    DrawGrid->Refresh();
}

bool TFormQuill::GridKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        ClearSelection();
        return true;
    }
    if (event->key() == Qt::Key_Space && mods == Qt::NoModifier) {
        // Space opens the chosen photo in the viewer (its shortcut, where
        // the window is not the active one); with none chosen it chooses
        // the current cell.
        if (ActionViewer->isEnabled()) {
            ActionViewer->trigger();
        } else {
            bool choose = true;
            DrawGridSelectCell(DrawGrid->Col(), DrawGrid->Row(), choose);
        }
        return true;
    }
    if (event->key() == Qt::Key_Space && mods == Qt::ControlModifier) {
        // Ctrl+Space adds or removes the current cell.
        const int col = DrawGrid->Col(), row = DrawGrid->Row();
        ToggleCell(col, row);
        FPhotos.SetAnchor(DrawGrid->IndexOfCell(col, row));
        bool keep = false;
        DrawGridSelectCell(col, row, keep);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- folders

void TFormQuill::RememberFolder(const QString& folder) {
    if (FMovingInHistory) return;
    if (FHistoryPos >= 0 && FHistory[FHistoryPos] == folder) return;
    // A new way from here forgets the folders ahead.
    while (FHistory.size() > FHistoryPos + 1) FHistory.removeLast();
    FHistory.append(folder);
    FHistoryPos = int(FHistory.size()) - 1;
}

void TFormQuill::OpenParentFolder() {
    if (CurrentFolder.isEmpty()) return;
    const QString parent = QFileInfo(CurrentFolder).absolutePath();
    if (parent != CurrentFolder && QFileInfo(parent).isDir()) ChangeFolder(parent);
}

void TFormQuill::GoBack() {
    if (FHistoryPos <= 0) return;
    const int from = FHistoryPos;
    FMovingInHistory = true;
    FHistoryPos = from - 1;
    LoadFolder(FHistory[FHistoryPos]);
    FMovingInHistory = false;
    // Refused (a load runs): nothing moved.
    if (CurrentFolder != FHistory[FHistoryPos]) FHistoryPos = from;
}

void TFormQuill::GoForward() {
    if (FHistoryPos < 0 || FHistoryPos + 1 >= FHistory.size()) return;
    const int from = FHistoryPos;
    FMovingInHistory = true;
    FHistoryPos = from + 1;
    LoadFolder(FHistory[FHistoryPos]);
    FMovingInHistory = false;
    if (CurrentFolder != FHistory[FHistoryPos]) FHistoryPos = from;
}

void TFormQuill::ChangeThumbsPerRow(int delta) {
    const int count = std::clamp(DrawGrid->ColCount() + delta, quill::settings::kThumbsInRow.minimum,
                                 quill::settings::kThumbsInRow.maximum);
    if (count == DrawGrid->ColCount()) return;
    DrawGrid->setColCount(count);
    RebuildGrid();
}

// ---------------------------------------------------------------- focus

void TFormQuill::FocusGrid() {
    // The window's focus widget: a progress window may be the active one.
    if (focusWidget() == edPath && FPathInUse) return;
    FPathInUse = false;
    DrawGrid->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- drag and drop

QMimeData* TFormQuill::SelectionMimeData() const {
    QByteArray uris;
    for (const QString& path : FPhotos.ChosenPaths()) uris += DesktopFileUri(path) + "\r\n";
    if (uris.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(kUriListType), uris);
    return data;
}

void TFormQuill::StartPhotoDrag() {
    QMimeData* data = SelectionMimeData();
    if (!data) return;
    auto* drag = new QDrag(DrawGrid);
    drag->setMimeData(data);
    if (const TImageEntry* chosen = FPhotos.Photo(FPhotos.Current()); chosen && chosen->Thumbnail) {
        const QImage& picture = chosen->Thumbnail->Image();
        drag->setPixmap(
            QPixmap::fromImage(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    // Never a move: the photos stay where the grid shows them.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

bool TFormQuill::OpenDropped(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString path = LocalPathOfUrl(url);
        if (path.isEmpty()) continue;
        if (QFileInfo(path).isDir()) {
            ChangeFolder(path);
            return true;
        }
        if (QFileInfo(path).isFile()) {
            const QString folder = QFileInfo(path).absolutePath();
            FChooseAfterLoad = path;
            ChangeFolder(folder);
            return true;
        }
    }
    return false;
}

void TFormQuill::dragEnterEvent(QDragEnterEvent* event) {
    // The grid's own photos dropped back would only reload the folder.
    if (event->source() != DrawGrid && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    }
    event->ignore();
}

void TFormQuill::dropEvent(QDropEvent* event) {
    if (event->source() == DrawGrid || !OpenDropped(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}
