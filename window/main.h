#pragma once
// The main window: toolbar, path bar, folder tree, thumbnail grid, status bar.
// It keeps the widgets and their handlers and wires its parts: the folder's
// photos with their choice (photo_list.h) and the folder load with the
// pixels of the grid (folder_load.h).
//
// Threads: everything here runs on the user-interface thread. A folder load
// (thumbnail_worker.h), the pager that brings back the pixels of cells
// scrolled into view (thumbnail_pager.h) and a transform batch
// (transform_worker.h) run their files on the pools of batch runners, which
// never touch a widget; their results, their completion steps and their
// questions come back to the user-interface thread. Only one load and one
// batch run at a time.

#include <QElapsedTimer>
#include <QIcon>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMargins>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "command_queue.h"
#include "folder_history.h"
#include "folder_load.h"
#include "grid.h"
#include "input_habits.h"
#include "path_edit.h"
#include "photo_list.h"
#include "run_report.h"
#include "settings_schema.h"
#include "stall_watch.h"
#include "thumbnail_builder.h"
#include "thumbnail_store.h"
#include "thumbnail_worker.h"
#include "undo_store.h"

class QAction;
class QActionGroup;
class QCheckBox;
class TFolderTreeModel;  // folder_tree_model.h
class QLabel;
class QMimeData;
class QMenu;
class QPushButton;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTranslator;
class QToolButton;
class QTreeView;
class TLanguage;
class TProgressWindow;
class TAsyncProgressWindowRotate;  // transform_worker.h
namespace quill {
class BatchTransform;  // transform_worker.h
}
class TUndoOutcome;  // undo_outcome.h
class TFormQuill;
class TViewer;  // viewer.h

// The tooltip of the warning about unreadable files: a line per file, its
// name within `folder` and why it could not be read; at most `limit` lines
// and one that counts the others.
QString UnreadablePhotosText(const TLanguage& language, const std::vector<TUnreadablePhoto>& photos,
                             const QString& folder, size_t limit = 40);

// Cell size of the grid for a client width, a scroll-bar width and a column
// count: the columns share the width left of the scroll bar and a margin;
// each row is 20 pixels taller than a column is wide, for the name band.
QSize GridCellSize(int clientWidth, int scrollBarWidth, int colCount);

// The contrast of two colours as WCAG 2 defines it: 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);
// The background of a selected cell under names of the given colour.
QColor SelectionColor(const QColor& text);

// Stored colours keep red in the lowest byte.
QColor ColorFromStored(int value);
int ColorToStored(const QColor& color);

// The user's Documents folder ("" when it cannot be found or made).
QString GetDocumentsFolder();

// Navigation, options and settings
class SettingsStore;
// The program's major and minor version ("1.0").
QString GetProgramVersion();

// One of the program's named images ("star", "camera", ...; "quillon" for
// the program icon).
QIcon LoadNamedImage(const QString& name);

class TFormQuill : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormQuill(QWidget* parent = nullptr);
    ~TFormQuill() override;

    // ---- components, named as in the language files
    QToolBar* ToolBar = nullptr;
    QToolButton *tbFavorites = nullptr, *tbAuto = nullptr, *tbViewImage = nullptr, *tbRotateLeft = nullptr,
                *tbRotateRight = nullptr, *tbRotate180 = nullptr, *tbDelete = nullptr, *tbExif = nullptr,
                *tbOptions = nullptr;
    QWidget* pnTop = nullptr;
    QToolButton* btnRecent = nullptr;
    TPathEdit* edPath = nullptr;
    QPushButton* btnBrowse = nullptr;
    QCheckBox* cbSubFolders = nullptr;
    QSplitter* ShellSplitter = nullptr;
    QTreeView* FShellTree = nullptr;
    TFolderTreeModel* FShellModel = nullptr;
    TDrawGrid* DrawGrid = nullptr;
    QStatusBar* StatusBar = nullptr;

    QAction *ActionOpen = nullptr, *ActionRotateLeft = nullptr, *ActionRotateRight = nullptr,
            *ActionRotate180 = nullptr, *ActionDisplayExif = nullptr, *ActionDelete = nullptr,
            *ActionFlipHor = nullptr, *ActionFlipVer = nullptr, *ActionShowTree = nullptr,
            *ActionRename = nullptr, *ActionUndo = nullptr, *ActionRedo = nullptr;
    // Opens the photo in the viewer inside the program (Space, Enter, a double click).
    QAction* ActionViewer = nullptr;
    QToolButton* tbEdit = nullptr;
    QMenu* pmEdit = nullptr;
    QMenu *pmOptions = nullptr, *pmMru = nullptr, *pmFlip = nullptr, *PopupMenu = nullptr,
          *pmiLanguage = nullptr;
    QAction *pmiRefresh = nullptr, *pmiRebuildWhenResized = nullptr, *pmiKeepTimestamp = nullptr,
            *pmiMakeBackup = nullptr, *pmiHiQuality = nullptr, *pmiLowQuality = nullptr,
            *pmiThumbsInRow = nullptr, *pmiEnlargeSmall = nullptr, *pmiBackColor = nullptr,
            *pmiForeColor = nullptr, *pmiConfirmAutoRotation = nullptr, *pmiDeleteConfirm = nullptr,
            *pmiDisplayCrop = nullptr, *pmiAbout = nullptr, *pmiWebsite = nullptr;
    QActionGroup* QualityGroup = nullptr;

    // ---- state shared by the parts of the window
    QString RecentFolder;
    QString CurrentFolder;
    QString FileName;
    bool MakingThumbNails = false;
    TLanguage* Language = nullptr;

    // ---- folder loading
    // Lists and sorts the folder's JPEG files, shows a cell for each at
    // once and fills the cells in place, those in view first, behind a
    // progress window that leaves the grid in use. Asked while another load
    // runs, it cancels that load and loads this folder after it. Files that
    // cannot be read drop out at the end.
    void LoadFolder(const QString& Folder);
    // The folder that waits for the running load to end ("" for none).
    const QString& FolderAfterLoad() const { return FLoad->FolderAfterLoad(); }
    void ClearImages();
    TAsyncProgressWindowThumb* RunningLoad() const { return FLoad->Worker(); }
    // One thumbnail, made with the window's current settings. On the
    // user-interface thread an unreadable file also sets the status warning.
    std::unique_ptr<TGPBitmapEx> CreateThumbnail(const QString& S);
    TThumbnailSettings ThumbnailSettings() const;
    // The image indices first..last-1 whose thumbnails are kept decoded:
    // the cells in view and kPixelMarginScreens screens above and below.
    std::pair<size_t, size_t> PixelRange() const { return FLoad->PixelRange(); }
    static constexpr int kPixelMarginScreens = quill::FolderLoad::kPixelMarginScreens;

    // ---- grid
    void RebuildGrid();
    void DrawGridDrawCell(QPainter& painter, int ACol, int ARow, const QRect& Rect);
    void DrawGridSelectCell(int ACol, int ARow, bool& CanSelect);
    int SelectedIndex() const;
    int SelectionCount() const { return int(FPhotos.ChosenCount()); }
    bool IsImageChosen() const;
    // The cells of the chosen photos, in the order of the choice.
    std::vector<QPoint> GridSelection() const;
    // The image list: the folder's photos, the chosen ones and the current one.
    const quill::PhotoList& Images() const { return FPhotos; }
    QColor ForeColor() const { return FForeColor; }
    void SetForeColor(const QColor& color);

    // ---- navigation
    void btnRecentClick();
    void OpenStartFolder();
    int IndexToChoose() const;
    void ChangeFolder(const QString& Folder);

    // ---- keyboard, focus, drag and drop (main_input.cpp)
    QAction *ActionSelectAll = nullptr, *ActionParentFolder = nullptr, *ActionBack = nullptr,
            *ActionForward = nullptr, *ActionQuit = nullptr, *ActionFewerPerRow = nullptr,
            *ActionMorePerRow = nullptr;
    // Chooses every cell that shows a photo.
    void SelectAll();
    // Chooses nothing; the current cell stays where it is.
    void ClearSelection();
    // Chooses the photos of the grid at these paths (those not there are
    // passed over), the first one current and in view; nothing changes when
    // none is there.
    void ChoosePhotos(const QStringList& paths);
    void OpenParentFolder();
    // Back and forward through the folders opened this session.
    void GoBack();
    void GoForward();
    const quill::FolderHistory& History() const { return FFolders; }
    // Changes the thumbnails per row by delta, within the dialog's range.
    void ChangeThumbsPerRow(int delta);
    // The grid takes the keyboard focus, unless the person is typing in the
    // path field.
    void FocusGrid();
    // The keys of the grid, the focus, drag and drop.
    quill::InputHabits& Input() const { return *FInput; }

    // ---- status bar panels (0: status text, 1: file count)
    QString StatusText(int panel) const;
    QString StatusToolTip(int panel) const;
    // A new text drops the tooltip of the one before.
    void SetStatusText(int panel, const QString& text, const QString& toolTip = QString());
    // The files the last load left out because they could not be read.
    const std::vector<TUnreadablePhoto>& UnreadablePhotos() const { return FLoad->Unreadable(); }

    // Runs the enable rules of the actions.
    void UpdateActions();

    // Every path of the language files that this window translates.
    static QStringList TranslatedPaths();

    // ---- image commands
    void ActionRotate(QAction* Sender);
    void tbAutoClick();
    void ActionOpenExecute();
    void ActionViewerExecute();
    // The viewer, once it was opened.
    TViewer* Viewer() const { return FViewer; }
    void ActionDeleteExecute();
    void ActionRenameExecute();
    void ActionDisplayExifExecute();
    void ShowCannotOpen(const QString& fileName);
    // Builds the thumbnail of one photo of the list anew, after it changed.
    void RefreshThumbnail(const QString& FileName);
    // The commands that change photos, one at a time, with undo and redo.
    quill::CommandQueue& Commands() const { return *FCommands; }
    // Shows the number of photos of the grid in the status bar.
    void ShowFileCount();

    // ---- undo and redo (main_undo.cpp)
    // The captions and enable state of Undo and Redo.
    void UpdateUndoActions();

    // ---- navigation, options and settings
    // Favourite folders, most recently added first, at most 10.
    QStringList Mru;
    // Full paths of the language files behind the Language items.
    QStringList Languages;
    QActionGroup* LanguageGroup = nullptr;
    // Rebuilds the favourites menu from Mru; each folder item's data is its index.
    void BuildRecentMenu();
    // A favourite's caption: the folder's own name, or the whole entry
    // when it ends with "/" or has none.
    static QString MruCaption(const QString& entry);
    void AddCurrentFolderClick();
    void MruItemClick(int Tag);
    // Removes favourites and puts them in another order.
    void OrganizeFavouritesClick();
    // "lang" beside the program, then the installed data folder.
    static QStringList LanguageFolders();
    // Adds an item per language file of the folders, skipping a language
    // already listed.
    void BuildLanguageMenu(const QStringList& folders);
    void LanguageItemClick(QAction* item);
    // Qt's own texts (buttons, standard dialogs) in the chosen language:
    // Qt's translations for the language file's code (its message "en").
    void ApplyQtTranslation();
    void pmiThumbsInRowClick();
    void pmiBackColorClick();
    void pmiForeColorClick();
    void pmiAboutClick();
    void pmiWebsiteClick();
    void pmiKeepTimestampClick();
    // Writes every setting; reports a failed write on stderr.
    void SaveSettings();

signals:
    // A load's completion step has run.
    void LoadFinished();
    // A transform batch has ended and its errors were shown.
    void TransformFinished();
    // A photo of the list was changed by a command and its thumbnail made anew.
    void PhotoChanged(const QString& path);
    // An undo or redo has ended and its messages were shown.
    void UndoFinished();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // image commands
    void CreateCommandHandlers();
    // `trimAnswered`: the person already agreed to the edge pixels that the
    // turns trim (the preview of the automatic rotation marks them).
    void StartTransform(QStringList files, quill::BatchTransform command, bool trimAnswered = false);
    // The window's share of a batch's end: the grid and the status bar.
    void RotateThreadTerminate(TAsyncProgressWindowRotate* Sender);
    // In the status bar: the photos of a batch whose thumbnail was left as it was.
    void ShowThumbnailsKept(const std::vector<std::pair<QString, TThumbnailResult>>& kept);
    void SetThumbnail(const QString& FileName, quill::ObtainedThumbnail thumbnail);
    // Moves the photos to the trash (asking first when that option is on).
    void DeletePhotos(QStringList files);
    void FocusAfterDelete();
    void UpdateRowCount();
    TViewer* FViewer = nullptr;
    void CreateViewer();

    // undo and redo
    void CreateUndoActions();
    void CreateCommandQueue();
    // What an undo or redo changed: one entry that went through, then the
    // whole outcome.
    void RestoreEntry(const quill::UndoEntry& entry, bool undo);
    void ShowUndoOutcome(const TUndoOutcome& outcome);
    std::unique_ptr<quill::CommandQueue> FCommands;

    // navigation, options and settings
    void ConnectOptionsMenu();
    void ChooseStartLanguage(const QString& stored);
    void ReadGeometry(const SettingsStore& store);
    void ApplyTreeWidth();
    void RestoreFramePos();
    bool ChooseColor(QColor& color, const QColor& current);
    std::unique_ptr<QTranslator> FQtTranslator;
    int FTreeWidth = quill::settings::kTreeWidth.defaultValue;

    // frame
    void FormCreate();
    void FormShow();
    void BuildToolBar();
    // Lays out the toolbar's captions anew, after a change of their texts.
    void FitToolBar();
    void BuildPathBar();
    void BuildCentre();
    void BuildStatusBar();
    void ReadSettings();
    void UpdateTreeVisibility();
    void ShellTreeClick(const QModelIndex& index);
    void edPathKeyDown(QKeyEvent* event);
    void btnBrowseClick();
    void cbSubFoldersClick();
    void ResizeSettled();
    // Fits the cells to the grid's width anew when that changed (the tree
    // shown or hidden, the splitter moved); the load redraws from the
    // thumbnail cache.
    void RefitCells();
    // Shows the current folder in the tree, without moving the view while
    // it is in sight.
    void FollowInTree();
    QTimer FRefitTimer;
    // The frame's place asked for at start, kept until the window manager
    // has put its frame around the window.
    QPoint FRestoredFramePos{-1, -1};
    QMargins FFrameMargins;
    bool FRestoringPos = false;
    void StopThumbnailWorker(bool processEvents);

    // keyboard, focus, drag and drop
    void CreateInputHabits();
    void MoveInHistory(int step);
    quill::FolderHistory FFolders;
    std::unique_ptr<quill::InputHabits> FInput;

    // actions
    void CreateActions();
    void CreateMenus();
    QAction* MakeAction(const char* name, const QString& caption, const QString& hint, const QString& image,
                        int tag);

    // grid
    void DrawGridMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void DrawGridMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void DrawGridDblClick();
    void SelectRectangle(int ACol, int ARow);
    void SelectRangeFromAnchor(int ACol, int ARow, bool add);
    void ToggleCell(int ACol, int ARow);
    bool IsPhotoAt(int ACol, int ARow, const QPoint& at) const;
    void RepaintCell(int ACol, int ARow);
    bool IsSelected(int ACol, int ARow) const;
    // The photo a cell of the grid shows; nullptr for a cell beyond the list.
    const TImageEntry* EntryAt(const QPoint& cell) const;
    void ShowPictureSize(const QString& path);

    // loading
    std::shared_ptr<quill::PictureStore> Pictures() { return FLoad->Pictures(); }
    void SortPaths(QStringList& paths) const;
    void FillImages(const QStringList& files);
    void ThumbThreadTerminate(TAsyncProgressWindowThumb* Sender);
    void ReportLoadEnd(bool partial);
    void UpdatePixelRange() { FLoad->UpdatePixelRange(); }
    bool TakeObtained(size_t index, quill::ObtainedThumbnail& result) {
        return FLoad->TakeObtained(index, result);
    }

    QColor FForeColor;
    bool FMouseDown = false;
    QPoint FMouseCord{-1, -1};
    quill::PhotoList FPhotos;
    // The load and the pixels of the cells in view (folder_load.h); made
    // with the grid.
    std::unique_ptr<quill::FolderLoad> FLoad;
    QLabel* FStatusPanels[2] = {nullptr, nullptr};
    QTimer FActionTimer;
    QTimer FResizeTimer;
    QSize FSizeAtRebuild;
    // The grid's outer width, which the scroll bar does not change.
    int FGridWidthAtRebuild = 0;
    bool FShown = false;
    bool FOpenRecentPending = false;
    // The file or folder of "quill PATH"; the photo chosen when its folder
    // has loaded.
    QString FStartPath;
    QString FChooseAfterLoad;
    bool FFavouritesRemoved = false;
    bool FClosing = false;
};
