// The favourite folders: the list Mru, its menu behind "Favorites", adding
// the current folder and opening a favourite.

#include <QAction>
#include <QFileInfo>
#include <QMenu>

#include "Lang.h"
#include "favourites_dialog.h"
#include "main.h"
#include "settings_schema.h"
#include "user_dialogs.h"

QString TFormQuill::MruCaption(const QString& entry) {
    // A root or any entry ending with a separator is shown whole; so is one
    // without any ("C:").
    QString caption = entry;
    if (!entry.endsWith(QLatin1Char('/'))) {
        const qsizetype slash = entry.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) caption = entry.mid(slash + 1);
    }
    // A folder named "Tom & Jerry" is not an accelerator.
    caption.replace(QLatin1Char('&'), QLatin1String("&&"));
    return caption;
}

void TFormQuill::BuildRecentMenu() {
    pmMru->clear();
    QAction* add = pmMru->addAction(Language->TranslateUserMessage(QStringLiteral("Add Current Folder")));
    add->setObjectName(QStringLiteral("pmiAddCurrentFolder"));
    connect(add, &QAction::triggered, this, &TFormQuill::AddCurrentFolderClick);
    pmMru->setDefaultAction(add);
    pmMru->setToolTipsVisible(true);
    for (int i = 0; i < Mru.size(); ++i) {
        QAction* item = pmMru->addAction(MruCaption(Mru[i]));
        item->setData(i);
        item->setProperty("Tag", i);
        item->setToolTip(Mru[i]);
        connect(item, &QAction::triggered, this, [this, i] { MruItemClick(i); });
    }
    if (Mru.isEmpty()) return;
    pmMru->addSeparator();
    QAction* organize =
        pmMru->addAction(Language->TranslateUserMessage(QStringLiteral("Organize Favorites...")));
    organize->setObjectName(QStringLiteral("pmiOrganizeFavorites"));
    connect(organize, &QAction::triggered, this, &TFormQuill::OrganizeFavouritesClick);
}

void TFormQuill::OrganizeFavouritesClick() {
    TFavouritesDialog dialog(this, Mru, *Language);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList folders = dialog.Folders();
    if (folders.size() < Mru.size()) FFavouritesRemoved = true;
    Mru = folders;
    BuildRecentMenu();
    // The stored list is written whole: a removed entry does not come back.
    SaveSettings();
}

void TFormQuill::AddCurrentFolderClick() {
    if (CurrentFolder.isEmpty() || !QFileInfo(CurrentFolder).isDir()) return;
    // A folder already there keeps its place.
    if (Mru.contains(CurrentFolder, Qt::CaseInsensitive)) return;
    Mru.prepend(CurrentFolder);
    while (Mru.size() > quill::settings::kFavouriteCount) Mru.removeLast();
    BuildRecentMenu();
}

void TFormQuill::MruItemClick(int Tag) {
    if (Tag < 0 || Tag >= Mru.size()) return;
    edPath->ShowFolder(Mru[Tag]);
    const QString folder = edPath->Folder();
    if (QFileInfo(folder).isDir()) {
        LoadFolder(folder);
        return;
    }
    // The entry stays: the folder may come back (a drive not mounted).
    const QString text = Language->Message(
        QStringLiteral("Cannot open \"%s\". The file or folder has been moved or deleted."), {folder});
    UserDialogs().Show(DialogRequest::Notice(text, DialogIcon::Warning), this);
}
