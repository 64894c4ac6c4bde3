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
#include "settings.h"

namespace {

const QString kMain = QStringLiteral("Main");
constexpr int kDefaultThumbsInRow = 5;
// What a stored number per row outside the dialog's range becomes.
constexpr int kOutOfRangeThumbsInRow = 3;
constexpr int kMaxFavourites = 10;
constexpr int kDefaultWinWidth = 800, kDefaultWinHeight = 600;

QString MruName(int i) { return QStringLiteral("MRU%1").arg(i); }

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
    ChooseStartLanguage(store.ReadString(kMain, QStringLiteral("Language"), QString()));

    pmiRebuildWhenResized->setChecked(store.ReadBool(kMain, QStringLiteral("RebuildWhenResized"), true));
    pmiKeepTimestamp->setChecked(store.ReadBool(kMain, QStringLiteral("KeepTimestamp"), true));
    pmiEnlargeSmall->setChecked(store.ReadBool(kMain, QStringLiteral("EnlargeSmall"), true));
    pmiDeleteConfirm->setChecked(store.ReadBool(kMain, QStringLiteral("ConfirmDelete"), true));
    pmiDisplayCrop->setChecked(store.ReadBool(kMain, QStringLiteral("DisplayCropWarning"), true));
    pmiConfirmAutoRotation->setChecked(store.ReadBool(kMain, QStringLiteral("ConfirmAutoRotate"), true));
    cbSubFolders->setChecked(store.ReadBool(kMain, QStringLiteral("LookInSubfolders"), false));

    int thumbsInRow = store.ReadInteger(kMain, QStringLiteral("ThumbsInRow"), kDefaultThumbsInRow);
    if (thumbsInRow > 20 || thumbsInRow < 1) thumbsInRow = kOutOfRangeThumbsInRow;
    DrawGrid->setColCount(thumbsInRow);

    const bool high = store.ReadBool(kMain, QStringLiteral("HighQuality"), true);
    (high ? pmiHiQuality : pmiLowQuality)->setChecked(true);
    RecentFolder = store.ReadString(kMain, QStringLiteral("LastFolder"), QString());
    pmiMakeBackup->setChecked(store.ReadBool(kMain, QStringLiteral("MakeBackup"), false));

    ReadGeometry(store);

    // The defaults follow the style chosen at start (light or dark).
    const QPalette colors = QApplication::palette();
    DrawGrid->setColor(ColorFromStored(
        store.ReadInteger(kMain, QStringLiteral("BackColor"), ColorToStored(colors.color(QPalette::Window)))));
    SetForeColor(ColorFromStored(
        store.ReadInteger(kMain, QStringLiteral("ForeColor"), ColorToStored(colors.color(QPalette::WindowText)))));

    Mru.clear();
    for (int i = 0; i < kMaxFavourites; ++i)
        if (store.ValueExists(kMain, MruName(i))) Mru.append(store.ReadString(kMain, MruName(i), QString()));
    BuildRecentMenu();

    ActionShowTree->setChecked(store.ReadBool(kMain, QStringLiteral("ShowTree"), false));
    FTreeWidth = store.ReadInteger(kMain, QStringLiteral("TreeWidth"), FTreeWidth);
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
    if (store.ReadBool(kMain, QStringLiteral("WinMax"), false)) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    // Each default uses the size just set; the window's minimum size applies.
    resize(store.ReadInteger(kMain, QStringLiteral("WinWidth"), kDefaultWinWidth), height());
    resize(width(), store.ReadInteger(kMain, QStringLiteral("WinHeight"), kDefaultWinHeight));
    const QSize screen = PrimaryScreenSize();
    const int top = store.ReadInteger(kMain, QStringLiteral("WinTop"), screen.height() / 2 - height() / 2);
    const int left = store.ReadInteger(kMain, QStringLiteral("WinLeft"), screen.width() / 2 - width() / 2);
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
    store.WriteBool(kMain, QStringLiteral("RebuildWhenResized"), pmiRebuildWhenResized->isChecked());
    store.WriteInteger(kMain, QStringLiteral("BackColor"), ColorToStored(DrawGrid->Color()));
    store.WriteInteger(kMain, QStringLiteral("ForeColor"), ColorToStored(FForeColor));
    store.WriteBool(kMain, QStringLiteral("KeepTimestamp"), pmiKeepTimestamp->isChecked());
    store.WriteBool(kMain, QStringLiteral("EnlargeSmall"), pmiEnlargeSmall->isChecked());
    const bool maximized = windowState() & Qt::WindowMaximized;
    store.WriteBool(kMain, QStringLiteral("WinMax"), maximized);
    store.WriteString(kMain, QStringLiteral("Language"), Language->LanguageFile());
    if (!maximized && !(windowState() & Qt::WindowFullScreen)) {
        // A minimised window keeps the bounds it is restored to.
        store.WriteInteger(kMain, QStringLiteral("WinWidth"), width());
        store.WriteInteger(kMain, QStringLiteral("WinHeight"), height());
        store.WriteInteger(kMain, QStringLiteral("WinTop"), y());
        store.WriteInteger(kMain, QStringLiteral("WinLeft"), x());
    }
    store.WriteBool(kMain, QStringLiteral("LookInSubfolders"), cbSubFolders->isChecked());
    store.WriteBool(kMain, QStringLiteral("ConfirmDelete"), pmiDeleteConfirm->isChecked());
    store.WriteBool(kMain, QStringLiteral("DisplayCropWarning"), pmiDisplayCrop->isChecked());
    store.WriteBool(kMain, QStringLiteral("ConfirmAutoRotate"), pmiConfirmAutoRotation->isChecked());
    store.WriteBool(kMain, QStringLiteral("HighQuality"), pmiHiQuality->isChecked());
    store.WriteBool(kMain, QStringLiteral("MakeBackup"), pmiMakeBackup->isChecked());
    const QString path = edPath->text();
    if (!path.isEmpty() && QFileInfo(path).isDir()) store.WriteString(kMain, QStringLiteral("LastFolder"), path);
    store.WriteInteger(kMain, QStringLiteral("ThumbsInRow"), DrawGrid->ColCount());
    // Entries beyond the list's length stay as they are.
    for (int i = 0; i < Mru.size(); ++i) store.WriteString(kMain, MruName(i), Mru[i]);
    store.WriteBool(kMain, QStringLiteral("ShowTree"), ActionShowTree->isChecked());
    if (!FShellTree->isHidden()) FTreeWidth = ShellSplitter->sizes().value(0, FTreeWidth);
    store.WriteInteger(kMain, QStringLiteral("TreeWidth"), FTreeWidth);
    if (!store.Flush())
        std::fprintf(stderr, "quill: cannot save the settings to %s\n",
                     qUtf8Printable(TSettingsStore::FilePath()));
}

void TFormQuill::pmiKeepTimestampClick() { SaveSettings(); }
