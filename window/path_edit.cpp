/*
 * A line edit for a folder path. It shows the path with the platform's separators and gives it
 * back with forward slashes. Return, Enter, Ctrl+V, Ctrl+H and Ctrl+Delete are claimed ahead of
 * the window's shortcuts. OnUserFocus is called when the person brings focus here or types text.
 * Every key goes to OnKeyDown before the field handles it.
 */
#include "path_edit.h"

#include <QDir>
#include <QFocusEvent>
#include <QKeyEvent>

namespace {

// The path field's own editing keys.
bool IsPathEditingKey(const QKeyEvent* event) {
    // The keypad flag is masked out, so Enter on the numeric keypad counts as a plain Enter.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return mods == Qt::NoModifier;
        case Qt::Key_V:
        case Qt::Key_H:
        case Qt::Key_Delete:
            return mods == Qt::ControlModifier;
        default:
            return false;
    }
}

}  // namespace

TPathEdit::TPathEdit(QWidget* parent) : QLineEdit(parent) {}

void TPathEdit::ShowFolder(const QString& folder) { setText(QDir::toNativeSeparators(folder)); }

// On Windows, a shown "C:\Photos" comes back as "C:/Photos".
QString TPathEdit::Folder() const { return QDir::fromNativeSeparators(text()); }

bool TPathEdit::event(QEvent* event) {
    // Claiming the key here keeps the window's shortcuts from taking it.
    if (event->type() == QEvent::ShortcutOverride && IsPathEditingKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void TPathEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Focus set by the program or by window activation does not count as the person's.
    switch (event->reason()) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            if (OnUserFocus) OnUserFocus();
            break;
        default:
            break;
    }
}

void TPathEdit::keyPressEvent(QKeyEvent* event) {
    // A typed character counts as the person's focus even when focus came another way, so
    // OnUserFocus may run more than once.
    if (OnUserFocus && !event->text().isEmpty()) OnUserFocus();
    if (OnKeyDown) OnKeyDown(event);
    // The modifier test uses a mask, so Ctrl+Shift+H backspaces here too, though only plain Ctrl+H
    // is claimed from shortcuts.
    if (event->key() == Qt::Key_H && (event->modifiers() & Qt::ControlModifier)) {
        // Ctrl+H is the classic backspace of text fields.
        backspace();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
