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
#include <QTreeView>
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

}  // namespace

// ---------------------------------------------------------------- reading

void TFormQuill::ReadSettings() {
    const TSettingsStore store;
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
    FThumbnailCacheLimitMB = store.Read(settings::kThumbnailCacheLimitMB);
    // The undo history opens now, so that Undo names the last change at once.
    FUndoHistoryLimitMB = store.Read(settings::kUndoHistoryLimitMB);
    UndoHistory();
    Pictures();

    ReadGeometry(store);

    const QPalette colors = QApplication::palette();
    DrawGrid->setColor(
        ColorFromStored(store.Read(settings::kBackColor, ColorToStored(colors.color(QPalette::Window)))));
    SetForeColor(
        ColorFromStored(store.Read(settings::kForeColor, ColorToStored(colors.color(QPalette::WindowText)))));

    Mru.clear();
    for (const TStringSetting& favourite : settings::kFavourites)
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

void TFormQuill::ReadGeometry(const TSettingsStore& store) {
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
    // Not clamped to any screen: used as stored.
    move(left, top);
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
    TSettingsStore store;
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
        store.Write(settings::kWinTop, y());
        store.Write(settings::kWinLeft, x());
    }
    store.Write(settings::kLookInSubfolders, cbSubFolders->isChecked());
    store.Write(settings::kConfirmDelete, pmiDeleteConfirm->isChecked());
    store.Write(settings::kDisplayCropWarning, pmiDisplayCrop->isChecked());
    store.Write(settings::kConfirmAutoRotate, pmiConfirmAutoRotation->isChecked());
    store.Write(settings::kHighQuality, pmiHiQuality->isChecked());
    store.Write(settings::kMakeBackup, pmiMakeBackup->isChecked());
    const QString path = edPath->text();
    if (!path.isEmpty() && QFileInfo(path).isDir()) store.Write(settings::kLastFolder, path);
    store.Write(settings::kThumbsInRow, DrawGrid->ColCount());
    // Entries beyond the list's length stay as they are.
    for (int i = 0; i < Mru.size() && i < settings::kFavouriteCount; ++i)
        store.Write(settings::kFavourites[i], Mru[i]);
    store.Write(settings::kShowTree, ActionShowTree->isChecked());
    if (!FShellTree->isHidden()) FTreeWidth = ShellSplitter->sizes().value(0, FTreeWidth);
    store.Write(settings::kTreeWidth, FTreeWidth);
    if (!store.Flush())
        std::fprintf(stderr, "quill: cannot save the settings to %s\n",
                     qUtf8Printable(TSettingsStore::FilePath()));
}

void TFormQuill::pmiKeepTimestampClick() { SaveSettings(); }
