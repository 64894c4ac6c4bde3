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

QMessageBox::Icon BoxIcon(TDialogIcon icon) {
    switch (icon) {
        case TDialogIcon::Information:
            return QMessageBox::Information;
        case TDialogIcon::Warning:
            return QMessageBox::Warning;
        case TDialogIcon::Error:
            return QMessageBox::Critical;
        case TDialogIcon::Question:
            return QMessageBox::Question;
        case TDialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(TDialogButtons buttons) {
    switch (buttons) {
        case TDialogButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case TDialogButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case TDialogButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton BoxButton(TDialogResult result) {
    switch (result) {
        case TDialogResult::Ok:
            return QMessageBox::Ok;
        case TDialogResult::Cancel:
            return QMessageBox::Cancel;
        case TDialogResult::Yes:
            return QMessageBox::Yes;
        case TDialogResult::No:
            return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

TDialogResult ResultOf(int button, const TDialogRequest& request) {
    switch (button) {
        case QMessageBox::Ok:
            return TDialogResult::Ok;
        case QMessageBox::Cancel:
            return TDialogResult::Cancel;
        case QMessageBox::Yes:
            return TDialogResult::Yes;
        case QMessageBox::No:
            return TDialogResult::No;
        default:
            // Closed without a button: the answer that refuses.
            return request.buttons == TDialogButtons::YesNo      ? TDialogResult::No
                   : request.buttons == TDialogButtons::OkCancel ? TDialogResult::Cancel
                                                                 : TDialogResult::Ok;
    }
}

// The window a question belongs to, if the owner is (inside) one.
QWidget* OwnerWindow(QObject* owner) {
    auto* widget = qobject_cast<QWidget*>(owner);
    return widget ? widget->window() : nullptr;
}

// Shows the box; user-interface thread only.
TDialogAnswer AskHere(const TDialogRequest& request, QObject* owner) {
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

class TWindowDialogs : public TUserDialogs {
public:
    TWindowDialogs() : carrier_(QCoreApplication::instance()) {}

    TDialogAnswer Ask(const TDialogRequest& request, QObject* owner) override {
        const TDialogAnswer unattended{request.unattendedResult, false};
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return unattended;
        if (QThread::currentThread() == app->thread()) return AskHere(request, owner);
        // Another thread: the box is shown on the user-interface thread by the
        // runner of the batch that asks (whose rules then apply), or by the
        // carrier for a thread of no batch. The question keeps copies of what
        // it shows.
        quill::TBatchRunner* runner = quill::TBatchRunner::OfThisThread();
        if (!runner) runner = &carrier_;
        return runner->Ask<TDialogAnswer>([request, owner] { return AskHere(request, owner); }, unattended);
    }

    void Show(const TDialogRequest& request, QObject* owner) override { Ask(request, owner); }

private:
    // A runner without items, for the questions of threads of no batch.
    quill::TBatchRunner carrier_;
};

}  // namespace

std::shared_ptr<TUserDialogs> MakeWindowDialogs() { return std::make_shared<TWindowDialogs>(); }
