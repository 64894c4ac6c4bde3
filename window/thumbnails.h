#pragma once
// The dialog that asks for the number of thumbnails in a row of the grid.

#include <QDialog>

#include "settings_schema.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TLanguage;

class TThumbForm : public QDialog {
    Q_OBJECT
public:
    // Centred over `owner`; speaks the language of `ownerLanguage` (English
    // when it is nullptr).
    TThumbForm(QWidget* owner, const TLanguage* ownerLanguage);

    static constexpr int kMinimum = quill::settings::kThumbsInRow.minimum;
    static constexpr int kMaximum = quill::settings::kThumbsInRow.maximum;

    // The number field: the edit with its label, and the up-down control
    // whose position is the number (always within kMinimum to kMaximum; a
    // number typed outside it is brought into it), and the range shown.
    QLabel* lblQty = nullptr;
    QLabel* lblRange = nullptr;
    QLineEdit* leQty = nullptr;
    QSpinBox* udQty = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // The dialog's own language object, a copy of the owner's choice.
    TLanguage* Language = nullptr;

private:
    void FormCreate(const TLanguage* ownerLanguage);
};
