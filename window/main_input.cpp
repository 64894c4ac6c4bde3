// The keys of the window and the selection they make, Back and Forward
// through the folders opened this session, and the window's share of the
// habits of hands (input_habits.h): what is chosen, and opening a folder.

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "Lang.h"
#include "main.h"
#include "native_path.h"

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

    quill::InputHost host;
    host.clearSelection = [this] { ClearSelection(); };
    host.chooseCurrent = [this] {
        bool choose = true;
        DrawGridSelectCell(DrawGrid->Col(), DrawGrid->Row(), choose);
    };
    host.toggleCurrent = [this] {
        const int col = DrawGrid->Col(), row = DrawGrid->Row();
        ToggleCell(col, row);
        FPhotos.SetAnchor(DrawGrid->IndexOfCell(col, row));
        bool keep = false;
        DrawGridSelectCell(col, row, keep);
    };
    host.chosenPaths = [this] { return FPhotos.ChosenPaths(); };
    host.currentPicture = [this] {
        const TImageEntry* entry = FPhotos.Photo(SelectedIndex());
        return entry && entry->Thumbnail ? entry->Thumbnail->Image() : QImage();
    };
    host.openFolder = [this](const QString& folder, const QString& choose) {
        if (!choose.isEmpty()) FChooseAfterLoad = choose;
        ChangeFolder(folder);
    };
    FInput = std::make_unique<quill::InputHabits>(*DrawGrid, *edPath, *ActionViewer, std::move(host));
    edPath->OnUserFocus = [this] { FInput->PathUsed(); };

    DrawGrid->IsPhotoAt = [this](int c, int r, const QPoint& at) { return IsPhotoAt(c, r, at); };
    DrawGrid->IsCellSelected = [this](int c, int r) { return IsSelected(c, r); };
    DrawGrid->OnStartDrag = [this] { FInput->StartDrag(); };
    DrawGrid->OnKey = [this](QKeyEvent* event) { return FInput->GridKey(event); };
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

// ---------------------------------------------------------------- folders

void TFormQuill::OpenParentFolder() {
    if (CurrentFolder.isEmpty()) return;
    const QString parent = QFileInfo(CurrentFolder).absolutePath();
    if (parent != CurrentFolder && QFileInfo(parent).isDir()) ChangeFolder(parent);
}

void TFormQuill::GoBack() { MoveInHistory(-1); }

void TFormQuill::GoForward() { MoveInHistory(+1); }

void TFormQuill::MoveInHistory(int step) {
    FFolders.Move(step, [this](const QString& folder) {
        LoadFolder(folder);
        return CurrentFolder == folder;
    });
}

void TFormQuill::ChangeThumbsPerRow(int delta) {
    const int count = std::clamp(DrawGrid->ColCount() + delta, quill::settings::kThumbsInRow.minimum,
                                 quill::settings::kThumbsInRow.maximum);
    if (count == DrawGrid->ColCount()) return;
    DrawGrid->setColCount(count);
    RebuildGrid();
}

// ---------------------------------------------------------------- focus

void TFormQuill::FocusGrid() { FInput->FocusGrid(focusWidget()); }

// ---------------------------------------------------------------- drag and drop

void TFormQuill::dragEnterEvent(QDragEnterEvent* event) { FInput->DragEnter(event); }

void TFormQuill::dropEvent(QDropEvent* event) { FInput->Drop(event); }
