#pragma once
// The EXIF properties dialog: a table of selected EXIF properties of one
// photo, in English, with codes spelled out and a few photographic values in
// everyday units; and a button that resets the orientation to normal.

#include <QDialog>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>

#include "exif_reader.h"

class QPushButton;
class QTreeWidget;
class TLanguage;

// The row label of a listed tag; a null text for a tag that is not shown.
QString ExifTagLabel(uint32_t tag);

// The value column of a listed tag: an enumeration's text, else the generic
// rule of FormatPropertyValue.
QString ExifValueText(const quill::exif::PropertyItem& item);

// The generic text of an item's first value, by its type code; "N/A" for a
// type without a rule. Numbers use the decimal separator of the default
// locale. A rational with denominator 0 reads "n/d" with its two numbers.
QString FormatPropertyValue(const quill::exif::PropertyItem& item);

// A fraction as whole part and reduced remainder: 72/1 -> "72",
// 10/1250 -> "1/125", 5/2 -> "2 1/2", 0/1 -> "". When the reduction would
// divide by zero or overflow (denominator 0, the most negative number over
// -1), the plain "n/d" of the two numbers.
QString RationalToText(int32_t n, int32_t d);

class TFormExif : public QDialog {
    Q_OBJECT
public:
    // `ownerLanguage` is the main window's language object, whose file this
    // dialog's own one copies (nullptr: English). `rowIcon` marks each row.
    TFormExif(QWidget* AOwner, const QString& FileName, bool KeepTime,
              const TLanguage* ownerLanguage = nullptr, const QIcon& rowIcon = QIcon());

    bool FixedExif() const { return FFixedExif; }
    // When set, the orientation reset runs inside it (the undo history keeps
    // the photo's versions around it); false: the photo was left alone.
    std::function<bool(const std::function<void()>& reset)> RecordReset;

    // Refills the table from the file as it is now.
    void ListExifProperties();
    // Sets the file's orientation to normal (keeping its times when asked)
    // and shows the file anew.
    void btnFixExifClick();

    QTreeWidget* ListView = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnFixExif = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildComponents();
    void FormCreate(const TLanguage* ownerLanguage);
    void FormShow();
    void AddRow(const QString& caption, const QString& value);
    void ShowError(const QString& text);

    QString FFileName;
    bool FKeepTime = false;
    bool FFixedExif = false;
    TLanguage* Language = nullptr;  // owned by the dialog
    QIcon FRowIcon;
};
