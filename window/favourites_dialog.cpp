/*
 * Builds a dialog that lists folder paths, one row each, with side buttons that move the current
 * row up or down or remove it, and OK and Cancel. Every side button acts on the list's current
 * row. UpdateButtons enables each button only where its action is possible, and runs on every
 * change of the current row. Folders() reads the rows back in their present order.
 */
#include "favourites_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Lang.h"

TFavouritesDialog::TFavouritesDialog(QWidget* owner, const QStringList& folders, const TLanguage& language)
    : QDialog(owner) {
    setObjectName(QStringLiteral("FavouritesDialog"));
    setWindowTitle(language.TranslateUserMessage(QStringLiteral("Organize Favorites")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lstFolders = new QListWidget(this);
    lstFolders->setObjectName(QStringLiteral("lstFolders"));
    for (const QString& folder : folders) {
        auto* item = new QListWidgetItem(folder, lstFolders);
        item->setToolTip(folder);
    }
    lstFolders->setAccessibleName(windowTitle());

    const auto makeButton = [this](const char* name, const QString& caption) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QLatin1String(name));
        // With auto-default off, pressing Enter while one of these buttons has focus goes to the
        // box's OK rather than moving or removing a folder.
        button->setAutoDefault(false);
        return button;
    };
    btnUp = makeButton("btnUp", language.TranslateUserMessage(QStringLiteral("Move &Up")));
    btnDown = makeButton("btnDown", language.TranslateUserMessage(QStringLiteral("Move &Down")));
    btnRemove = makeButton("btnRemove", language.TranslateUserMessage(QStringLiteral("&Remove")));
    connect(btnUp, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
    connect(btnDown, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
    connect(btnRemove, &QPushButton::clicked, this, &TFavouritesDialog::RemoveCurrent);
    connect(lstFolders, &QListWidget::currentRowChanged, this, &TFavouritesDialog::UpdateButtons);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    btnOk = box->button(QDialogButtonBox::Ok);
    btnCancel = box->button(QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* side = new QVBoxLayout;
    side->addWidget(btnUp);
    side->addWidget(btnDown);
    side->addWidget(btnRemove);
    side->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(lstFolders, 1);
    row->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(box);
    // Room for long paths.
    resize(520, 300);

    // On an empty list, row 0 cannot be made current and no currentRowChanged comes, so
    // UpdateButtons is called here to disable all three buttons.
    lstFolders->setCurrentRow(0);
    UpdateButtons();
}

QStringList TFavouritesDialog::Folders() const {
    QStringList folders;
    for (int i = 0; i < lstFolders->count(); ++i) folders.append(lstFolders->item(i)->text());
    return folders;
}

void TFavouritesDialog::MoveCurrent(int step) {
    const int from = lstFolders->currentRow(), to = from + step;
    // This returns when there is no current row, or when the step would leave the list: with 3
    // rows and row 2 current, +1 gives 3, which is not less than the count.
    if (from < 0 || to < 0 || to >= lstFolders->count()) return;
    // Inserting after the take still lands right for a one-row step: in [a,b,c], moving b down
    // takes it to give [a,c], and inserting at 2 gives [a,c,b].
    lstFolders->insertItem(to, lstFolders->takeItem(from));
    lstFolders->setCurrentRow(to);
}

void TFavouritesDialog::RemoveCurrent() {
    const int row = lstFolders->currentRow();
    if (row < 0) return;
    delete lstFolders->takeItem(row);
    // The last remaining row is chosen when the removed one was last: removing row 2 of 3 leaves 2
    // rows, and min(2, 1) is 1. Removing the only row gives -1, which means no row is current. The
    // row number may stay the same, so no signal is sure to come, and the buttons are updated
    // directly.
    lstFolders->setCurrentRow(std::min(row, lstFolders->count() - 1));
    UpdateButtons();
}

void TFavouritesDialog::UpdateButtons() {
    const int row = lstFolders->currentRow();
    btnUp->setEnabled(row > 0);
    btnDown->setEnabled(row >= 0 && row + 1 < lstFolders->count());
    btnRemove->setEnabled(row >= 0);
}
