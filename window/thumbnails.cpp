#include "thumbnails.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

#include "Lang.h"

namespace {

// A number field that takes any typed number of up to three digits and
// brings it into its range when the typing ends, instead of dropping the
// key that would leave the range ("25" of 1 to 20 becomes 20, not 2).
class TClampingSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    QValidator::State validate(QString& text, int& pos) const override {
        const QString digits = text.trimmed();
        if (digits.isEmpty()) return QValidator::Intermediate;
        bool ok = false;
        const int number = digits.toInt(&ok);
        if (!ok || digits.size() > 3 || number < 0) return QSpinBox::validate(text, pos);
        return number >= minimum() && number <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }

    void fixup(QString& text) const override {
        bool ok = false;
        const int number = text.trimmed().toInt(&ok);
        text = QString::number(ok ? std::clamp(number, minimum(), maximum()) : value());
    }
};

const QSize kClientSize(245, 102);
const QSize kButtonSize(75, 25);
constexpr int kLabelSpacing = 10;

}  // namespace

TThumbForm::TThumbForm(QWidget* owner, const TLanguage* ownerLanguage)
    // A fixed dialog frame: no resizing, no minimise or maximise buttons.
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("ThumbForm"));
    setWindowTitle(QStringLiteral("Thumbnails in Row"));

    udQty = new TClampingSpinBox(this);
    udQty->setObjectName(QStringLiteral("udQty"));
    udQty->setRange(kMinimum, kMaximum);
    udQty->setValue(kMinimum);
    leQty = udQty->findChild<QLineEdit*>();
    leQty->setObjectName(QStringLiteral("leQty"));

    lblQty = new QLabel(QStringLiteral("Thumbnails per Row"), this);
    lblQty->setObjectName(QStringLiteral("lblQty"));
    lblQty->setBuddy(udQty);
    // The range, beside the field: a number outside it is brought into it.
    lblRange = new QLabel(QStringLiteral("(%1\u2013%2)").arg(kMinimum).arg(kMaximum), this);
    lblRange->setObjectName(QStringLiteral("lblRange"));
    udQty->setToolTip(lblRange->text());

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
    numberRow->addWidget(lblRange);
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
