#include "input_habits.h"

#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>

#include "desktop_files.h"
#include "grid.h"
#include "native_path.h"
#include "path_edit.h"

namespace quill {

namespace {

const char* const kUriListType = "text/uri-list";

// A local file URL's path with its bytes as the file system has them.
QString LocalPathOfUrl(const QUrl& url) {
    if (!url.isLocalFile()) return QString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return PathFromNative(std::string_view(bytes.constData(), size_t(bytes.size())));
}

}  // namespace

InputHabits::InputHabits(TDrawGrid& grid, TPathEdit& path, QAction& viewer, InputHost host)
    : grid_(grid), path_(path), viewer_(viewer), host_(std::move(host)) {}

bool InputHabits::GridKey(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        host_.clearSelection();
        return true;
    }
    if (event->key() == Qt::Key_Space && mods == Qt::NoModifier) {
        // Space opens the chosen photo in the viewer (its shortcut, where
        // the window is not the active one); with none chosen it chooses
        // the current cell.
        if (viewer_.isEnabled())
            viewer_.trigger();
        else
            host_.chooseCurrent();
        return true;
    }
    if (event->key() == Qt::Key_Space && mods == Qt::ControlModifier) {
        host_.toggleCurrent();
        return true;
    }
    return false;
}

void InputHabits::FocusGrid(const QWidget* focus) {
    // The window's focus widget: a progress window may be the active one.
    if (focus == &path_ && pathInUse_) return;
    pathInUse_ = false;
    grid_.setFocus(Qt::OtherFocusReason);
}

QMimeData* InputHabits::SelectionMimeData() const {
    QByteArray uris;
    for (const QString& path : host_.chosenPaths()) uris += DesktopFileUri(path) + "\r\n";
    if (uris.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    data->setData(QLatin1String(kUriListType), uris);
    return data;
}

void InputHabits::StartDrag() {
    QMimeData* data = SelectionMimeData();
    if (!data) return;
    auto* drag = new QDrag(&grid_);
    drag->setMimeData(data);
    if (const QImage picture = host_.currentPicture(); !picture.isNull())
        drag->setPixmap(
            QPixmap::fromImage(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Never a move: the photos stay where the grid shows them.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

bool InputHabits::OpenDropped(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString path = LocalPathOfUrl(url);
        if (path.isEmpty()) continue;
        if (QFileInfo(path).isDir()) {
            host_.openFolder(path, QString());
            return true;
        }
        if (QFileInfo(path).isFile()) {
            host_.openFolder(QFileInfo(path).absolutePath(), path);
            return true;
        }
    }
    return false;
}

void InputHabits::DragEnter(QDragEnterEvent* event) const {
    // The grid's own photos dropped back would only reload the folder.
    if (event->source() != &grid_ && event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
    }
    event->ignore();
}

void InputHabits::Drop(QDropEvent* event) {
    if (event->source() == &grid_ || !OpenDropped(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

}  // namespace quill
