#pragma once
// The dialog that organizes the favourite folders: removes them and puts
// them in another order. Each row shows a folder's full path.

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;
class TLanguage;

class TFavouritesDialog : public QDialog {
    Q_OBJECT
public:
    TFavouritesDialog(QWidget* owner, const QStringList& folders, const TLanguage& language);

    // The folders as the person left them.
    QStringList Folders() const;

    QListWidget* lstFolders = nullptr;
    QPushButton *btnUp = nullptr, *btnDown = nullptr, *btnRemove = nullptr, *btnOk = nullptr,
                *btnCancel = nullptr;

private:
    void MoveCurrent(int step);
    void RemoveCurrent();
    void UpdateButtons();
};
