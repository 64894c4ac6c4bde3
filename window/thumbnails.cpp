#include "thumbnails.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "Lang.h"

namespace {

const QSize kClientSize(245, 102);
const QSize kButtonSize(75, 25);
constexpr int kLabelSpacing = 10;

}  // namespace

TThumbForm::TThumbForm(QWidget* owner, const TLanguage* ownerLanguage)
    // A fixed dialog frame: no resizing, no minimise or maximise buttons.
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("ThumbForm"));
    setWindowTitle(QStringLiteral("Thumbnails in Row"));

    udQty = new QSpinBox(this);
    udQty->setObjectName(QStringLiteral("udQty"));
    udQty->setRange(kMinimum, kMaximum);
    udQty->setValue(kMinimum);
    leQty = udQty->findChild<QLineEdit*>();
    leQty->setObjectName(QStringLiteral("leQty"));

    lblQty = new QLabel(QStringLiteral("Thumbnails per Row"), this);
    lblQty->setObjectName(QStringLiteral("lblQty"));
    lblQty->setBuddy(udQty);

    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    // Escape rejects the dialog too, as QDialog's own key handling.
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    for (QPushButton* button : {btnOk, btnCancel}) button->setMinimumSize(kButtonSize);

    // The label sits left of the number, the buttons below it, all to the right.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(12, 24, 28, 9);
    layout->setVerticalSpacing(20);
    layout->setColumnStretch(0, 1);
    auto* numberRow = new QHBoxLayout;
    numberRow->setSpacing(kLabelSpacing);
    numberRow->addWidget(lblQty);
    numberRow->addWidget(udQty);
    layout->addLayout(numberRow, 0, 1, 1, 2, Qt::AlignRight);
    layout->addWidget(btnOk, 1, 1);
    layout->addWidget(btnCancel, 1, 2);

    setTabOrder(udQty, btnOk);
    setTabOrder(btnOk, btnCancel);

    FormCreate(ownerLanguage);
}

void TThumbForm::FormCreate(const TLanguage* ownerLanguage) {
    Language = new TLanguage(this);
    if (ownerLanguage) Language->setLanguageFile(ownerLanguage->LanguageFile());
    Language->Properties() << QStringLiteral("ThumbForm.Caption") << QStringLiteral("ThumbForm.btnOk.Caption")
                           << QStringLiteral("ThumbForm.btnCancel.Caption");
    Language->Translate();
    // The label repeats the title, in whatever language that is.
    lblQty->setText(windowTitle());
    // A translation may need more room than the English texts.
    setFixedSize(sizeHint().expandedTo(kClientSize));
}
