#include "app_wait.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr int kClientWidth = 284;
constexpr int kBorder = 7;

// Where a window of `size` goes to be centred over `area`; not clamped to
// any screen.
QPoint CentredIn(const QRect& area, const QSize& size) {
    return QPoint(area.left() + area.width() / 2 - size.width() / 2,
                  area.top() + area.height() / 2 - size.height() / 2);
}

}  // namespace

TfrmWait::TfrmWait(QWidget* owner)
    // A title bar without a close button.
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmWait"));
    setWindowTitle(QString());
    setModal(false);

    lblInfo = new QLabel(this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedHeight(15);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);

    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(75, 25);
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmWait::btnCancelClick);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(btnCancel);
    buttonRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    layout->addWidget(lblInfo);
    layout->addWidget(ProgressBar);
    layout->addSpacing(8);
    layout->addLayout(buttonRow);

    setFixedWidth(kClientWidth + 2 * kBorder);
    setFixedHeight(sizeHint().height());
    setTabOrder(ProgressBar, btnCancel);
    btnCancel->setFocus();
}

void TfrmWait::btnCancelClick() {
    // Disabled first: a disabled button cannot ask twice.
    btnCancel->setEnabled(false);
    FCancel = true;
    if (OnCancel) OnCancel();
}

void TfrmWait::reject() {
    // Escape acts as the cancel button, and never closes the window.
    if (btnCancel->isEnabled()) btnCancel->click();
}

void TfrmWait::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F4 && (event->modifiers() & Qt::AltModifier)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmWait::closeEvent(QCloseEvent* event) {
    // Alt+F4 handled by the window manager arrives here.
    if (FOwnerCloses)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TfrmWait::CloseByOwner() {
    FOwnerCloses = true;
    // A dialog's close would go through reject(), which here only cancels.
    hide();
}

bool TfrmWait::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        // Only after the activation has moved can we see where it went.
        QTimer::singleShot(0, this, &TfrmWait::FormDeactivate);
    } else if (event->type() == QEvent::WindowActivate && FOwnerCloses) {
        // An activation that arrives after the job ended belongs to the owner.
        if (QWidget* owner = parentWidget(); owner && owner->isVisible()) owner->activateWindow();
    }
    return QDialog::event(event);
}

void TfrmWait::FormDeactivate() {
    if (!isVisible() || !isEnabled() || FOwnerCloses || !TakesActivationBack) return;
    QWidget* active = QApplication::activeWindow();
    // Only take the activation back from the program's own ordinary windows:
    // never from another application, a question box or another progress window.
    if (!active || active == this || QApplication::activeModalWidget() || active->inherits("TfrmWait"))
        return;
    raise();
    activateWindow();
}

TProgressWindow::TProgressWindow(QWidget* Owner, bool TakesFocus) {
    frmWait = new TfrmWait(Owner);
    if (!TakesFocus) {
        frmWait->TakesActivationBack = false;
        frmWait->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    }
    frmWait->OnCancel = [this] {
        FCancelRequested = true;
        if (OnCancel) OnCancel();
    };
    frmWait->setAttribute(Qt::WA_ShowWithoutActivating);
    frmWait->show();
    // Placed once shown, when its outer size is known.
    QRect area;
    if (Owner) {
        area = Owner->window()->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    frmWait->move(CentredIn(area, frmWait->frameGeometry().size()));
    frmWait->raise();
    Update();
}

TProgressWindow::~TProgressWindow() { Destroy(); }

void TProgressWindow::Destroy() {
    FDestroyed = true;
    if (!frmWait) return;
    frmWait->OnCancel = nullptr;
    // Hand the activation back to the window the job belongs to.
    QWidget* owner = frmWait->parentWidget();
    const bool wasActive = frmWait->isActiveWindow();
    frmWait->CloseByOwner();
    if (wasActive && owner && owner->isVisible()) owner->activateWindow();
    frmWait->deleteLater();
    frmWait = nullptr;
}

void TProgressWindow::SetLabelText(const QString& s) {
    if (!frmWait) return;
    frmWait->lblInfo->setText(s);
    Update();
}

void TProgressWindow::SetCaptionText(const QString& s) {
    if (!frmWait) return;
    frmWait->setWindowTitle(s);
    Update();
}

void TProgressWindow::SetButtonCaption(const QString& S) {
    if (frmWait) frmWait->btnCancel->setText(S);
}

void TProgressWindow::SetProgressBounds(int nFrom, int nTo) {
    if (!frmWait) return;
    QProgressBar* bar = frmWait->ProgressBar;
    bar->setMinimum(nFrom);
    // An empty range would make Qt's bar a busy indicator; keep it a bar
    // that shows nothing done.
    bar->setMaximum(nTo > nFrom ? nTo : nFrom + 1);
    if (bar->value() < nFrom) bar->setValue(nFrom);
    Update();
}

void TProgressWindow::SetProgressBy(int By) {
    if (!frmWait) return;
    QProgressBar* bar = frmWait->ProgressBar;
    bar->setValue(std::min(bar->maximum(), std::max(bar->minimum(), bar->value() + By)));
    Update();
}

void TProgressWindow::Update() {
    if (frmWait) frmWait->update();
}
