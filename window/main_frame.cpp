// The frame of the main window: its parts, start-up, settings read at
// start, the folder tree, the path bar, resizing and closing.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTranslator>
#include <QTreeView>
#include <QVBoxLayout>

#include "Lang.h"
#include "arguments.h"
#include "common.h"
#include "folder_tree_model.h"
#include "main.h"
#include "settings_schema.h"
#include "toolbar_captions.h"
#include "window_mode.h"

namespace {

// The window never gets smaller than the size it has by default.
constexpr int kDefaultWidth = quill::settings::kWinWidth.defaultValue;
constexpr int kDefaultHeight = quill::settings::kWinHeight.defaultValue;
constexpr int kTreeWidth = quill::settings::kTreeWidth.defaultValue, kMinTreeWidth = 100;
// How long the size must stay unchanged before the grid is rebuilt: the
// end of a resize drag.
constexpr int kResizeSettleMs = 400;
constexpr int kActionUpdateMs = 200;
// After the tree is shown or the splitter moves: long enough for the layout
// and a splitter drag to settle.
constexpr int kRefitMs = 100;

QToolButton* MakeToolButton(QWidget* parent, const char* name) {
    auto* button = new TToolBarButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(64, 62);
    return button;
}

}  // namespace

QColor ColorFromStored(int value) {
    const auto v = static_cast<unsigned>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

int ColorToStored(const QColor& color) { return color.red() | (color.green() << 8) | (color.blue() << 16); }

QString GetDocumentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) return QString();
    return folder;
}

TFormQuill::TFormQuill(QWidget* parent) : QMainWindow(parent) { FormCreate(); }

TFormQuill::~TFormQuill() {
    // The focus leaving the grid and the path field as the children go
    // would call back into this half-destroyed window.
    DrawGrid->Detach();
    edPath->OnKeyDown = nullptr;
    edPath->OnUserFocus = nullptr;
    // A load or a transform still running refers to the image list and the grid.
    FCommands->Stop(false);
    StopThumbnailWorker(false);
    FLoad->StopPager();
    ClearImages();
    SaveSettings();
}

void TFormQuill::FormCreate() {
    setObjectName(QStringLiteral("FormQuill"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setWindowIcon(LoadNamedImage(QStringLiteral("quillon")));
    Language = new TLanguage(this);
    Language->setObjectName(QStringLiteral("Language"));
    CreateCommandQueue();

    CreateActions();
    CreateMenus();
    ConnectOptionsMenu();
    BuildLanguageMenu(LanguageFolders());
    BuildToolBar();
    BuildPathBar();
    BuildCentre();
    BuildStatusBar();
    CreateCommandHandlers();
    CreateInputHabits();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnTop);
    layout->addWidget(ShellSplitter, 1);
    setCentralWidget(central);

    FForeColor = palette().color(QPalette::WindowText);
    DrawGrid->setColor(palette().color(QPalette::Window));
    // Our own dark style goes without the dotted focus rectangle.
    DrawGrid->DrawFocusRect = ActiveStyleName().isEmpty();

    Language->setProperties(TranslatedPaths());
    // The toolbar's captions fit the window in every language.
    Language->OnAfterTranslation = [this](TLanguage*) { FitToolBar(); };
    Language->Translate();

    setMinimumSize(kDefaultWidth, kDefaultHeight);
    resize(kDefaultWidth, kDefaultHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.left() + area.width() / 2 - kDefaultWidth / 2,
             area.top() + area.height() / 2 - kDefaultHeight / 2);
    }

    // The enable rules run on every change of the selection and the load,
    // and from this timer for whatever else may change.
    FActionTimer.setInterval(kActionUpdateMs);
    connect(&FActionTimer, &QTimer::timeout, this, &TFormQuill::UpdateActions);
    FActionTimer.start();
    FResizeTimer.setSingleShot(true);
    FResizeTimer.setInterval(kResizeSettleMs);
    connect(&FResizeTimer, &QTimer::timeout, this, &TFormQuill::ResizeSettled);
    FRefitTimer.setSingleShot(true);
    FRefitTimer.setInterval(kRefitMs);
    connect(&FRefitTimer, &QTimer::timeout, this, &TFormQuill::RefitCells);
    connect(ShellSplitter, &QSplitter::splitterMoved, this, [this] { FRefitTimer.start(); });
    UpdateActions();
}

void TFormQuill::BuildToolBar() {
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setIconSize(QSize(32, 32));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    tbFavorites = MakeToolButton(ToolBar, "tbFavorites");
    tbFavorites->setText(QStringLiteral("Favorites"));
    tbFavorites->setIcon(LoadNamedImage(QStringLiteral("star")));
    tbFavorites->setMenu(pmMru);
    tbFavorites->setPopupMode(QToolButton::InstantPopup);

    tbAuto = MakeToolButton(ToolBar, "tbAuto");
    tbAuto->setText(QStringLiteral("Automatic"));
    tbAuto->setIcon(LoadNamedImage(QStringLiteral("magic_wand")));

    const auto forAction = [this](const char* name, QAction* action) {
        QToolButton* button = MakeToolButton(ToolBar, name);
        button->setDefaultAction(action);
        return button;
    };
    tbViewImage = forAction("tbViewImage", ActionOpen);
    tbRotateLeft = forAction("tbRotateLeft", ActionRotateLeft);
    tbRotateRight = forAction("tbRotateRight", ActionRotateRight);
    tbRotate180 = forAction("tbRotate180", ActionRotate180);
    tbRotate180->setMenu(pmFlip);
    tbRotate180->setPopupMode(QToolButton::MenuButtonPopup);
    tbDelete = forAction("tbDelete", ActionDelete);
    tbExif = forAction("tbExif", ActionDisplayExif);

    tbEdit = MakeToolButton(ToolBar, "tbEdit");
    tbEdit->setText(QStringLiteral("Edit"));
    tbEdit->setIcon(LoadNamedImage(QStringLiteral("clock_back")));
    tbEdit->setMenu(pmEdit);
    tbEdit->setPopupMode(QToolButton::InstantPopup);

    tbOptions = MakeToolButton(ToolBar, "tbOptions");
    tbOptions->setText(QStringLiteral("Options"));
    tbOptions->setIcon(LoadNamedImage(QStringLiteral("gearwheels")));
    tbOptions->setMenu(pmOptions);
    tbOptions->setPopupMode(QToolButton::InstantPopup);

    for (QToolButton* button : {tbFavorites, tbAuto, tbViewImage, tbRotateLeft, tbRotateRight, tbRotate180,
                                tbDelete, tbExif, tbEdit, tbOptions})
        ToolBar->addWidget(button);
}

void TFormQuill::FitToolBar() { FitToolBarCaptions(ToolBar, kDefaultWidth); }

void TFormQuill::BuildPathBar() {
    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));

    btnRecent = new QToolButton(pnTop);
    btnRecent->setObjectName(QStringLiteral("btnRecent"));
    btnRecent->setAutoRaise(true);
    btnRecent->setFixedSize(24, 24);
    btnRecent->setIconSize(QSize(16, 16));
    btnRecent->setIcon(LoadNamedImage(QStringLiteral("clock_back")));
    btnRecent->setToolTip(QStringLiteral("Recent folder"));
    connect(btnRecent, &QToolButton::clicked, this, &TFormQuill::btnRecentClick);

    edPath = new TPathEdit(pnTop);
    edPath->setObjectName(QStringLiteral("edPath"));
    edPath->OnKeyDown = [this](QKeyEvent* event) { edPathKeyDown(event); };

    btnBrowse = new QPushButton(QStringLiteral("Browse..."), pnTop);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setMinimumSize(105, 24);
    connect(btnBrowse, &QPushButton::clicked, this, &TFormQuill::btnBrowseClick);

    cbSubFolders = new QCheckBox(QStringLiteral("Include subfolders"), pnTop);
    cbSubFolders->setObjectName(QStringLiteral("cbSubFolders"));
    connect(cbSubFolders, &QCheckBox::toggled, this, &TFormQuill::cbSubFoldersClick);

    auto* row = new QHBoxLayout(pnTop);
    row->setContentsMargins(5, 5, 5, 5);
    row->addWidget(btnRecent);
    row->addWidget(edPath, 1);
    row->addWidget(btnBrowse);
    row->addWidget(cbSubFolders);
}

void TFormQuill::BuildCentre() {
    ShellSplitter = new QSplitter(Qt::Horizontal, this);
    ShellSplitter->setObjectName(QStringLiteral("ShellSplitter"));
    ShellSplitter->setChildrenCollapsible(false);

    FShellTree = new QTreeView(ShellSplitter);
    FShellTree->setObjectName(QStringLiteral("FShellTree"));
    FShellTree->setMinimumWidth(kMinTreeWidth);
    FShellTree->setHeaderHidden(true);
    FShellTree->setRootIsDecorated(false);
    FShellTree->setVisible(false);
    connect(FShellTree, &QTreeView::clicked, this, &TFormQuill::ShellTreeClick);

    DrawGrid = new TDrawGrid(ShellSplitter);
    FLoad = std::make_unique<quill::FolderLoad>(this, FPhotos, *DrawGrid, *Language);
    DrawGrid->setObjectName(QStringLiteral("DrawGrid"));
    DrawGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DrawGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(DrawGrid->viewport()->mapToGlobal(at)); });
    DrawGrid->OnDrawCell = [this](QPainter& painter, int c, int r, const QRect& rect) {
        DrawGridDrawCell(painter, c, r, rect);
    };
    DrawGrid->OnSelectCell = [this](int c, int r, bool& canSelect) { DrawGridSelectCell(c, r, canSelect); };
    DrawGrid->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        DrawGridMouseDown(b, m, x, y);
    };
    DrawGrid->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers m, int x, int y) {
        DrawGridMouseUp(b, m, x, y);
    };
    DrawGrid->OnDblClick = [this] { DrawGridDblClick(); };
    DrawGrid->OnViewChanged = [this] { FLoad->GridViewChanged(); };

    ShellSplitter->addWidget(FShellTree);
    ShellSplitter->addWidget(DrawGrid);
    ShellSplitter->setStretchFactor(0, 0);
    ShellSplitter->setStretchFactor(1, 1);
    ShellSplitter->setSizes({kTreeWidth, kDefaultWidth - kTreeWidth});
}

void TFormQuill::BuildStatusBar() {
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(true);
    for (int i = 0; i < 2; ++i) {
        FStatusPanels[i] = new QLabel(StatusBar);
        // A file name must never be read as markup.
        FStatusPanels[i]->setTextFormat(Qt::PlainText);
        FStatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    }
    FStatusPanels[0]->setMinimumWidth(550);
    FStatusPanels[1]->setMinimumWidth(50);
    StatusBar->addWidget(FStatusPanels[0], 1);
    StatusBar->addPermanentWidget(FStatusPanels[1]);
    setStatusBar(StatusBar);
}

QString TFormQuill::StatusText(int panel) const {
    return (panel == 0 || panel == 1) ? FStatusPanels[panel]->text() : QString();
}

QString TFormQuill::StatusToolTip(int panel) const {
    return (panel == 0 || panel == 1) ? FStatusPanels[panel]->toolTip() : QString();
}

void TFormQuill::SetStatusText(int panel, const QString& text, const QString& toolTip) {
    if (panel != 0 && panel != 1) return;
    FStatusPanels[panel]->setText(text);
    FStatusPanels[panel]->setToolTip(toolTip);
}

// ---------------------------------------------------------------- start-up

void TFormQuill::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    FormShow();
}

void TFormQuill::FormShow() {
    ReadSettings();
    RebuildGrid();
    // Once the window is on screen (painted), so that a question of the load
    // has a window to stand over.
    FStartPath = WindowStartOf(ProgramArguments()).path;
    FOpenRecentPending =
        !FStartPath.isEmpty() || FindCmdLineSwitch(ProgramArguments(), QStringLiteral("openlastfolder"));
    if (FOpenRecentPending) update();
}

bool TFormQuill::event(QEvent* event) {
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Move && FRestoringPos) RestoreFramePos();
    if (event->type() == QEvent::Paint && FOpenRecentPending) {
        FOpenRecentPending = false;
        QMetaObject::invokeMethod(this, &TFormQuill::OpenStartFolder, Qt::QueuedConnection);
    }
    return handled;
}

// ---------------------------------------------------------------- closing

void TFormQuill::closeEvent(QCloseEvent* event) {
    if (FClosing) {
        event->ignore();
        return;
    }
    FClosing = true;
    // A running load is cancelled and its last thumbnails taken in before
    // the window goes; events go on being handled meanwhile.
    StopThumbnailWorker(true);
    // Likewise a transform: the files in progress finish, no other starts.
    FCommands->Stop(true);
    FClosing = false;
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- resizing

void TFormQuill::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (FShown && pmiRebuildWhenResized->isChecked()) FResizeTimer.start();
}

void TFormQuill::ResizeSettled() {
    if (!isVisible() || isMinimized() || size() == FSizeAtRebuild) return;
    if (MakingThumbNails) {
        // The load runs at the old cell size; rebuild once it is done.
        FResizeTimer.start();
        return;
    }
    RebuildGrid();
}

void TFormQuill::RefitCells() {
    if (!isVisible() || isMinimized()) return;
    if (MakingThumbNails) {
        // The load runs at the old cell size; refit once it is done.
        FRefitTimer.start();
        return;
    }
    if (DrawGrid->width() != FGridWidthAtRebuild) RebuildGrid();
}

// ---------------------------------------------------------------- folder tree

void TFormQuill::UpdateTreeVisibility() {
    const bool show = ActionShowTree->isChecked();
    if (show && !FShellModel) {
        // The model watches the file system with a thread of its own: made
        // only when the tree is first shown.
        FShellModel = new TFolderTreeModel(FShellTree);
        // An expander that comes with a lookup lies left of its row, where
        // the view repaints nothing by itself.
        connect(FShellModel, &TFolderTreeModel::SubfoldersKnown, FShellTree->viewport(),
                qOverload<>(&QWidget::update));
        FShellModel->setObjectName(QStringLiteral("FShellModel"));
        FShellModel->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
        FShellModel->setRootPath(QStringLiteral("/"));
        FShellTree->setModel(FShellModel);
        for (int column = 1; column < FShellModel->columnCount(); ++column) FShellTree->hideColumn(column);
        // The rows that come in as folders are read keep their places.
        FShellTree->setUniformRowHeights(true);
        FShellTree->setAutoScroll(false);
    }
    FShellTree->setVisible(show);
    if (show) FollowInTree();
    FRefitTimer.start();
}

void TFormQuill::FollowInTree() {
    if (!FShellModel || FShellTree->isHidden()) return;
    // The home folder until a folder is shown.
    const QString path =
        CurrentFolder.isEmpty() || !QFileInfo(CurrentFolder).isDir() ? QDir::homePath() : CurrentFolder;
    const QModelIndex index = FShellModel->index(path);
    if (!index.isValid()) return;
    FShellModel->KnowAncestorsOf(path);
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        FShellTree->expand(parent);
    FShellTree->setCurrentIndex(index);
    // A view the person points at stays where it is.
    if (!FShellTree->underMouse()) FShellTree->scrollTo(index, QAbstractItemView::EnsureVisible);
}

void TFormQuill::ShellTreeClick(const QModelIndex& index) {
    if (!FShellModel) return;
    const QString path = FShellModel->filePath(index);
    if (path.isEmpty() || !QFileInfo(path).isDir() || path == CurrentFolder) return;
    ChangeFolder(path);
    FShellTree->setFocus();
}

// ---------------------------------------------------------------- path bar

void TFormQuill::edPathKeyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return;
    const QString text = edPath->Folder();
    if (!text.isEmpty() && QFileInfo(text).isDir()) LoadFolder(text);
}

void TFormQuill::btnBrowseClick() {
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), edPath->Folder());
    if (!folder.isEmpty()) ChangeFolder(folder);
}

void TFormQuill::cbSubFoldersClick() {
    if (!CurrentFolder.isEmpty() && QFileInfo(CurrentFolder).isDir()) LoadFolder(CurrentFolder);
}

void TFormQuill::ChangeFolder(const QString& Folder) {
    LoadFolder(Folder);
    btnRecent->setEnabled(false);
}

// The folder of the command line ("quill PATH"), as a click of the
// recent-folder button otherwise: a folder opens as it is; a file opens its
// folder, with the file chosen once the folder has loaded.
void TFormQuill::OpenStartFolder() {
    if (FStartPath.isEmpty()) return btnRecentClick();
    const QFileInfo info(FStartPath);
    if (!info.exists()) return ShowCannotOpen(FStartPath);
    CurrentFolder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (!info.isDir()) FChooseAfterLoad = info.absoluteFilePath();
    edPath->ShowFolder(CurrentFolder);
    btnRecent->setEnabled(false);
    RebuildGrid();
}

void TFormQuill::btnRecentClick() {
    if (!RecentFolder.isEmpty() && QFileInfo(RecentFolder).isDir())
        CurrentFolder = RecentFolder;
    else
        CurrentFolder = GetDocumentsFolder();
    edPath->ShowFolder(CurrentFolder);
    btnRecent->setEnabled(false);
    RebuildGrid();
}
