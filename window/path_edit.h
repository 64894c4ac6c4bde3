#pragma once
// The path field of the main window.

#include <QLineEdit>
#include <functional>

// The path field keeps its own editing keys: Ctrl+V, Ctrl+H, Ctrl+Del and
// Enter never reach a window shortcut while it has the focus.
class TPathEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TPathEdit(QWidget* parent = nullptr);
    // The folder as the person reads and types it: with the system's
    // separators (backslashes on Windows); the program's own form in and out.
    void ShowFolder(const QString& folder);
    QString Folder() const;
    std::function<void(QKeyEvent*)> OnKeyDown;
    // The person put the focus here: clicked, tabbed or typed.
    std::function<void()> OnUserFocus;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};
