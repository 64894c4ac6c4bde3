#include "user_dialogs_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <memory>

#include "batch_runner.h"

namespace {

QMessageBox::Icon BoxIcon(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::Information:
            return QMessageBox::Information;
        case DialogIcon::Warning:
            return QMessageBox::Warning;
        case DialogIcon::Error:
            return QMessageBox::Critical;
        case DialogIcon::Question:
            return QMessageBox::Question;
        case DialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(DialogButtons buttons) {
    switch (buttons) {
        case DialogButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case DialogButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case DialogButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton BoxButton(DialogResult result) {
    switch (result) {
        case DialogResult::Ok:
            return QMessageBox::Ok;
        case DialogResult::Cancel:
            return QMessageBox::Cancel;
        case DialogResult::Yes:
            return QMessageBox::Yes;
        case DialogResult::No:
            return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

DialogResult ResultOf(int button, const DialogRequest& request) {
    switch (button) {
        case QMessageBox::Ok:
            return DialogResult::Ok;
        case QMessageBox::Cancel:
            return DialogResult::Cancel;
        case QMessageBox::Yes:
            return DialogResult::Yes;
        case QMessageBox::No:
            return DialogResult::No;
        default:
            // Closed without a button: the answer that refuses.
            return request.buttons == DialogButtons::YesNo      ? DialogResult::No
                   : request.buttons == DialogButtons::OkCancel ? DialogResult::Cancel
                                                                : DialogResult::Ok;
    }
}

// The window a question belongs to, if the owner is (inside) one.
QWidget* OwnerWindow(QObject* owner) {
    auto* widget = qobject_cast<QWidget*>(owner);
    return widget ? widget->window() : nullptr;
}

// Shows the box; user-interface thread only.
DialogAnswer AskHere(const DialogRequest& request, QObject* owner) {
    QMessageBox box(BoxIcon(request.icon), request.caption, WrapText(request.text, request.wrapAt),
                    BoxButtons(request.buttons), OwnerWindow(owner));
    // File names are text, never markup.
    box.setTextFormat(Qt::PlainText);
    const QMessageBox::StandardButton preferred = BoxButton(request.defaultResult);
    if (box.button(preferred)) box.setDefaultButton(preferred);
    QPointer<QCheckBox> suppress;
    if (!request.suppressText.isEmpty()) {
        suppress = new QCheckBox(request.suppressText, &box);
        box.setCheckBox(suppress);
    }
    const int clicked = box.exec();
    return {ResultOf(clicked, request), suppress && suppress->isChecked()};
}

class TWindowDialogs : public Dialogs {
public:
    TWindowDialogs() : carrier_(QCoreApplication::instance()) {}

    DialogAnswer Ask(const DialogRequest& request, QObject* owner) override {
        const DialogAnswer unattended{request.unattendedResult, false};
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return unattended;
        if (QThread::currentThread() == app->thread()) return AskHere(request, owner);
        // Another thread: the box is shown on the user-interface thread by the
        // runner of the batch that asks (whose rules then apply), or by the
        // carrier for a thread of no batch. The question keeps copies of what
        // it shows.
        quill::BatchRunner* runner = quill::BatchRunner::OfThisThread();
        if (!runner) runner = &carrier_;
        return runner->Ask<DialogAnswer>([request, owner] { return AskHere(request, owner); }, unattended);
    }

    void Show(const DialogRequest& request, QObject* owner) override { Ask(request, owner); }

private:
    // A runner without items, for the questions of threads of no batch.
    quill::BatchRunner carrier_;
};

}  // namespace

std::shared_ptr<Dialogs> MakeWindowDialogs() { return std::make_shared<TWindowDialogs>(); }
