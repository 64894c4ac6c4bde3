// The window's settings between runs: read and applied when the window is
// first shown, written when it is destroyed and on every click of "Keep File
// Timestamp". Nothing else writes them.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

#include "Lang.h"
#include "main.h"
#include "settings_schema.h"

namespace settings = quill::settings;

namespace {

QString WithoutAccelerators(QString caption) {
    caption.replace(QLatin1String("&&"), QLatin1String("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return caption;
}

QSize PrimaryScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

// How long the window manager may take to put its frame around the window.
constexpr int kFrameSettleMs = 2000;
// The frame comes without an event of its own: it is looked for this often.
constexpr int kFrameLookMs = 25;

// The frame's top-left moved so that a frame of `size` at `topLeft` lies on
// a screen: the one that holds most of it, else the primary one. A frame
// whose corner and at least half are on a screen stays where it is.
QPoint OnAScreen(const QPoint& topLeft, const QSize& size) {
    const QRect frame(topLeft, size);
    const long long whole = (long long)size.width() * size.height();
    const QScreen* best = nullptr;
    long long bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(frame);
        const long long area = (long long)common.width() * common.height();
        if (screen->availableGeometry().contains(topLeft) && 2 * area >= whole) return topLeft;
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best) best = QGuiApplication::primaryScreen();
    if (!best) return topLeft;
    const QRect area = best->availableGeometry();
    // A window larger than the screen keeps its top-left corner in sight.
    return QPoint(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - size.width())),
                  std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - size.height())));
}

}  // namespace

// ---------------------------------------------------------------- reading

void TFormQuill::ReadSettings() {
    const SettingsStore store;
    // Before the language: choosing one renames the first favourites item.
    BuildRecentMenu();
    ChooseStartLanguage(store.Read(settings::kLanguage));

    pmiRebuildWhenResized->setChecked(store.Read(settings::kRebuildWhenResized));
    pmiKeepTimestamp->setChecked(store.Read(settings::kKeepTimestamp));
    pmiEnlargeSmall->setChecked(store.Read(settings::kEnlargeSmall));
    pmiDeleteConfirm->setChecked(store.Read(settings::kConfirmDelete));
    pmiDisplayCrop->setChecked(store.Read(settings::kDisplayCropWarning));
    pmiConfirmAutoRotation->setChecked(store.Read(settings::kConfirmAutoRotate));
    cbSubFolders->setChecked(store.Read(settings::kLookInSubfolders));
    DrawGrid->setColCount(store.Read(settings::kThumbsInRow));
    (store.Read(settings::kHighQuality) ? pmiHiQuality : pmiLowQuality)->setChecked(true);
    RecentFolder = store.Read(settings::kLastFolder);
    pmiMakeBackup->setChecked(store.Read(settings::kMakeBackup));
    // The picture store opens its cache now, before any thread asks for it.
    FLoad->SetPictureLimit(int64_t(store.Read(settings::kThumbnailCacheLimitMB)) << 20);
    // The undo history opens now, so that Undo names the last change at once.
    FCommands->SetHistoryLimitMB(store.Read(settings::kUndoHistoryLimitMB));
    FCommands->History();
    Pictures();

    ReadGeometry(store);

    const QPalette colors = QApplication::palette();
    DrawGrid->setColor(
        ColorFromStored(store.Read(settings::kBackColor, ColorToStored(colors.color(QPalette::Window)))));
    SetForeColor(
        ColorFromStored(store.Read(settings::kForeColor, ColorToStored(colors.color(QPalette::WindowText)))));

    Mru.clear();
    for (const StringSetting& favourite : settings::kFavourites)
        if (store.Exists(favourite)) Mru.append(store.Read(favourite));
    BuildRecentMenu();

    ActionShowTree->setChecked(store.Read(settings::kShowTree));
    FTreeWidth = store.Read(settings::kTreeWidth);
    UpdateTreeVisibility();
    ApplyTreeWidth();
    // Showing the tree later gives it back its width.
    connect(ActionShowTree, &QAction::triggered, this, &TFormQuill::ApplyTreeWidth, Qt::UniqueConnection);
}

void TFormQuill::ChooseStartLanguage(const QString& stored) {
    if (!stored.isEmpty() && QFileInfo(stored).isFile()) {
        Language->setLanguageFile(stored);
        Language->Translate();
        ApplyQtTranslation();
        int index = -1;
        for (int i = 0; i < Languages.size() && index < 0; ++i)
            if (Languages[i].compare(stored, Qt::CaseInsensitive) == 0) index = i;
        for (QAction* item : pmiLanguage->actions())
            if (item->data().toInt() == index) item->trigger();
        return;
    }
    for (QAction* item : pmiLanguage->actions())
        if (WithoutAccelerators(item->text()).compare(QLatin1String("English"), Qt::CaseInsensitive) == 0)
            item->trigger();
}

void TFormQuill::ReadGeometry(const SettingsStore& store) {
    if (store.Read(settings::kWinMax)) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // Each default uses the size just set; the window's minimum size applies.
    resize(store.Read(settings::kWinWidth), height());
    resize(width(), store.Read(settings::kWinHeight));
    const QSize screen = PrimaryScreenSize();
    const int top = store.Read(settings::kWinTop, screen.height() / 2 - height() / 2);
    const int left = store.Read(settings::kWinLeft, screen.width() / 2 - width() / 2);
    // The stored place is the frame's top-left; a place that is on no screen
    // any more (another screen layout, another scale) comes onto one.
    FRestoredFramePos = OnAScreen(QPoint(left, top), frameGeometry().size().expandedTo(size()));
    move(FRestoredFramePos);
    // The window manager may place the window before it knows its frame:
    // the frame is put back where it was asked for when its frame comes.
    const QRect frame = frameGeometry(), client = geometry();
    FFrameMargins = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                             frame.right() - client.right(), frame.bottom() - client.bottom());
    FRestoringPos = true;
    auto* look = new QTimer(this);
    look->setInterval(kFrameLookMs);
    connect(look, &QTimer::timeout, this, &TFormQuill::RestoreFramePos);
    look->start();
    QTimer::singleShot(kFrameSettleMs, this, [this, look] {
        FRestoringPos = false;
        look->deleteLater();
    });
}

void TFormQuill::RestoreFramePos() {
    if (!FRestoringPos || isMaximized()) return;
    // Only a frame that the window manager has just put around the window
    // moves it back: a move of the person or the program stays.
    const QRect frame = frameGeometry(), client = geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    if (margins == FFrameMargins) return;
    FFrameMargins = margins;
    if (pos() != FRestoredFramePos) move(FRestoredFramePos);
}

void TFormQuill::ApplyTreeWidth() {
    if (FShellTree->isHidden()) return;
    const QList<int> sizes = ShellSplitter->sizes();
    int total = 0;
    for (const int size : sizes) total += size;
    ShellSplitter->setSizes({FTreeWidth, std::max(1, total - FTreeWidth)});
}

// ---------------------------------------------------------------- writing

void TFormQuill::SaveSettings() {
    SettingsStore store;
    store.Write(settings::kRebuildWhenResized, pmiRebuildWhenResized->isChecked());
    store.Write(settings::kBackColor, ColorToStored(DrawGrid->Color()));
    store.Write(settings::kForeColor, ColorToStored(FForeColor));
    store.Write(settings::kKeepTimestamp, pmiKeepTimestamp->isChecked());
    store.Write(settings::kEnlargeSmall, pmiEnlargeSmall->isChecked());
    const bool maximized = windowState() & Qt::WindowMaximized;
    store.Write(settings::kWinMax, maximized);
    store.Write(settings::kLanguage, Language->LanguageFile());
    if (!maximized && !(windowState() & Qt::WindowFullScreen)) {
        // A minimised window keeps the bounds it is restored to.
        store.Write(settings::kWinWidth, width());
        store.Write(settings::kWinHeight, height());
        // The frame's top-left, as ReadGeometry places it.
        store.Write(settings::kWinTop, y());
        store.Write(settings::kWinLeft, x());
    }
    store.Write(settings::kLookInSubfolders, cbSubFolders->isChecked());
    store.Write(settings::kConfirmDelete, pmiDeleteConfirm->isChecked());
    store.Write(settings::kDisplayCropWarning, pmiDisplayCrop->isChecked());
    store.Write(settings::kConfirmAutoRotate, pmiConfirmAutoRotation->isChecked());
    store.Write(settings::kHighQuality, pmiHiQuality->isChecked());
    store.Write(settings::kMakeBackup, pmiMakeBackup->isChecked());
    const QString path = edPath->Folder();
    if (!path.isEmpty() && QFileInfo(path).isDir()) store.Write(settings::kLastFolder, path);
    store.Write(settings::kThumbsInRow, DrawGrid->ColCount());
    // Entries beyond the list's length stay as they are, unless the person
    // removed favourites.
    for (int i = 0; i < settings::kFavouriteCount; ++i) {
        if (i < Mru.size())
            store.Write(settings::kFavourites[i], Mru[i]);
        else if (FFavouritesRemoved)
            store.Remove(settings::kFavourites[i]);
    }
    store.Write(settings::kShowTree, ActionShowTree->isChecked());
    if (!FShellTree->isHidden()) FTreeWidth = ShellSplitter->sizes().value(0, FTreeWidth);
    store.Write(settings::kTreeWidth, FTreeWidth);
    if (!store.Flush())
        std::fprintf(stderr, "quill: cannot save the settings to %s\n",
                     qUtf8Printable(SettingsStore::FilePath()));
}

void TFormQuill::pmiKeepTimestampClick() { SaveSettings(); }
