#pragma once
// The habits of hands in the main window: the keys of a file browser on
// the grid, the keyboard focus going back to the grid after a command
// unless the person is typing a path, photos dragged out of the grid as
// file URLs, and folders or photos dropped onto the window.
//
// Threads: the user-interface thread only.
//
// What is chosen, and what opening a folder means, stay the window's: the
// habits reach them through InputHost.

#include <QImage>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <functional>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QMimeData;
class QWidget;
class TDrawGrid;  // grid.h
class TPathEdit;  // path_edit.h

namespace quill {

struct InputHost {
    // Escape: nothing chosen, the current cell where it is.
    std::function<void()> clearSelection;
    // Space with no photo chosen: the current cell is chosen.
    std::function<void()> chooseCurrent;
    // Ctrl+Space: the current cell added or removed.
    std::function<void()> toggleCurrent;
    // The paths of the chosen photos, in the order chosen.
    std::function<QStringList()> chosenPaths;
    // The current photo's thumbnail (null for none), the picture of a drag.
    std::function<QImage()> currentPicture;
    // Opens a folder; `choose` ("" for none) is chosen once it has loaded.
    std::function<void(const QString& folder, const QString& choose)> openFolder;
};

class InputHabits {
public:
    // `viewer` opens the chosen photo in the viewer.
    InputHabits(TDrawGrid& grid, TPathEdit& path, QAction& viewer, InputHost host);

    // A key pressed on the grid; false: the grid's own.
    bool GridKey(QKeyEvent* event);

    // The person clicked or typed into the path field.
    void PathUsed() { pathInUse_ = true; }
    // A load began: the path field's text is the folder's.
    void LoadBegan() { pathInUse_ = false; }
    // The grid takes the keyboard focus, unless the person is typing in the
    // path field; `focus`: the window's focus widget.
    void FocusGrid(const QWidget* focus);

    // What a drag of the chosen photos carries: their file URLs; nullptr
    // for none.
    QMimeData* SelectionMimeData() const;
    void StartDrag();
    // Opens a dropped folder, or the folder of a dropped photo and chooses
    // that photo; false when nothing dropped can be opened.
    bool OpenDropped(const QList<QUrl>& urls);
    void DragEnter(QDragEnterEvent* event) const;
    void Drop(QDropEvent* event);

private:
    TDrawGrid& grid_;
    TPathEdit& path_;
    QAction& viewer_;
    const InputHost host_;
    // The person clicked or typed into the path field since the load began
    // or the grid last took the focus.
    bool pathInUse_ = false;
};

}  // namespace quill
