#include "user_dialogs_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>
#include <mutex>

namespace {

QMessageBox::Icon BoxIcon(TDialogIcon icon) {
    switch (icon) {
    case TDialogIcon::Information: return QMessageBox::Information;
    case TDialogIcon::Warning: return QMessageBox::Warning;
    case TDialogIcon::Error: return QMessageBox::Critical;
    case TDialogIcon::Question: return QMessageBox::Question;
    case TDialogIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(TDialogButtons buttons) {
    switch (buttons) {
    case TDialogButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TDialogButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TDialogButtons::Ok: break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton BoxButton(TDialogResult result) {
    switch (result) {
    case TDialogResult::Ok: return QMessageBox::Ok;
    case TDialogResult::Cancel: return QMessageBox::Cancel;
    case TDialogResult::Yes: return QMessageBox::Yes;
    case TDialogResult::No: return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

TDialogResult ResultOf(int button, const TDialogRequest& request) {
    switch (button) {
    case QMessageBox::Ok: return TDialogResult::Ok;
    case QMessageBox::Cancel: return TDialogResult::Cancel;
    case QMessageBox::Yes: return TDialogResult::Yes;
    case QMessageBox::No: return TDialogResult::No;
    default:
        // Closed without a button: the answer that refuses.
        return request.buttons == TDialogButtons::YesNo ? TDialogResult::No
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

// Carries a question from another thread to the user-interface thread, on
// which it lives. What crosses is kept under a plain mutex, and the call
// itself is made by name, so that all of the hand-over that Qt does not do
// is visible to thread checkers.
class TDialogCarrier : public QObject {
    Q_OBJECT
public:
    // Asks the question set by the other thread and keeps the answer.
    Q_INVOKABLE void askPending() {
        TDialogRequest asked;
        QObject* askedOwner;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            asked = request_;
            askedOwner = owner_;
        }
        const TDialogAnswer answer = AskHere(asked, askedOwner);
        const std::lock_guard<std::mutex> lock(lock_);
        answer_ = answer;
    }

    // From the other thread: blocks until the user-interface thread answered.
    TDialogAnswer Carry(const TDialogRequest& request, QObject* owner) {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            request_ = request;
            owner_ = owner;
            answer_ = {request.unattendedResult, false};
        }
        if (!QMetaObject::invokeMethod(this, "askPending", Qt::BlockingQueuedConnection))
            return {request.unattendedResult, false};
        const std::lock_guard<std::mutex> lock(lock_);
        return answer_;
    }

private:
    std::mutex lock_;
    TDialogRequest request_;
    QObject* owner_ = nullptr;
    TDialogAnswer answer_;
};

class TWindowDialogs : public TUserDialogs {
public:
    TWindowDialogs() {
        if (QCoreApplication* app = QCoreApplication::instance()) carrier_.moveToThread(app->thread());
    }

    TDialogAnswer Ask(const TDialogRequest& request, QObject* owner) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return {request.unattendedResult, false};
        if (QThread::currentThread() == app->thread()) return AskHere(request, owner);
        // Another thread: one question at a time. The user-interface thread
        // must go on handling events meanwhile, and the owner must outlive
        // the question.
        const std::lock_guard<std::mutex> oneAtATime(askLock_);
        return carrier_.Carry(request, owner);
    }

    void Show(const TDialogRequest& request, QObject* owner) override { Ask(request, owner); }

private:
    std::mutex askLock_;
    TDialogCarrier carrier_;
};

}  // namespace

std::shared_ptr<TUserDialogs> MakeWindowDialogs() { return std::make_shared<TWindowDialogs>(); }

#include "user_dialogs_gui.moc"
