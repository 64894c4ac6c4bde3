#pragma once
// What the window tests do to the main window, through its public
// interfaces: open a folder and wait for its load, choose photos, read the
// photo list, the status texts and the load's state. The tests read no
// field of the window; what they need of it is asked here.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <vector>

class TFormQuill;
struct TUnreadablePhoto;
namespace quill {
class PhotoList;
}

namespace quilltest {

class GuiDriver {
public:
    explicit GuiDriver(TFormQuill& form) : form_(form) {}

    // Loads a folder and waits for the load's completion step; false when
    // it did not come within the time.
    bool Open(const QString& folder, int timeoutMs = 20000);
    // A folder load runs.
    bool Loading() const;
    // The folder shown (or being loaded).
    QString Folder() const;
    // The folder that waits for the running load to end ("" for none).
    QString FolderAfterLoad() const;
    // The files the last load left out because they could not be read.
    const std::vector<TUnreadablePhoto>& Unreadable() const;

    // The photos of the grid, in grid order, with the choice.
    const quill::PhotoList& Photos() const;
    // The file names of the photos, in grid order.
    QStringList Names() const;
    // Chooses the photo of a cell as a plain click does.
    void Choose(int col, int row);
    // The cells of the chosen photos, in the order of the choice.
    std::vector<QPoint> ChosenCells() const;
    // The photo the window's commands act on ("" for none).
    QString ChosenFile() const;

    // The status bar's panels: 0 the status text, 1 the file count.
    QString Status(int panel) const;
    QString StatusTip(int panel) const;

private:
    TFormQuill& form_;
};

}  // namespace quilltest
