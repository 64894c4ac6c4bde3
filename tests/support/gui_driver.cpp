#include "gui_driver.h"

#include <QFileInfo>
#include <QSignalSpy>

#include "main.h"

namespace quilltest {

bool GuiDriver::Open(const QString& folder, int timeoutMs) {
    QSignalSpy finished(&form_, &TFormQuill::LoadFinished);
    form_.LoadFolder(folder);
    return finished.count() > 0 || finished.wait(timeoutMs);
}

bool GuiDriver::Loading() const { return form_.MakingThumbNails; }

QString GuiDriver::Folder() const { return form_.CurrentFolder; }

QString GuiDriver::FolderAfterLoad() const { return form_.FolderAfterLoad(); }

const std::vector<TUnreadablePhoto>& GuiDriver::Unreadable() const { return form_.UnreadablePhotos(); }

const quill::PhotoList& GuiDriver::Photos() const { return form_.Images(); }

QStringList GuiDriver::Names() const {
    QStringList names;
    for (const TImageEntry& entry : form_.Images()) names.append(QFileInfo(entry.Path).fileName());
    return names;
}

void GuiDriver::Choose(int col, int row) {
    bool canSelect = true;
    form_.DrawGridSelectCell(col, row, canSelect);
}

std::vector<QPoint> GuiDriver::ChosenCells() const { return form_.GridSelection(); }

QString GuiDriver::ChosenFile() const { return form_.FileName; }

QString GuiDriver::Status(int panel) const { return form_.StatusText(panel); }

QString GuiDriver::StatusTip(int panel) const { return form_.StatusToolTip(panel); }

}  // namespace quilltest
