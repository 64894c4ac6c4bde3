/*
 * Makes OK first run the rename callback; the dialog closes only when the callback returns an
 * empty string. A refusal is shown under the original prompt, and the name is selected for
 * retyping.
 */
#include "rename_dialog.h"

#include <QLabel>
#include <QLineEdit>

TRenameDialog::TRenameDialog(QWidget* owner, const QString& prompt, const QString& name, TTry tryName)
    : QInputDialog(owner), FPrompt(prompt), FTry(std::move(tryName)) {
    setObjectName(QStringLiteral("RenameDialog"));
    setLabelText(prompt);
    setTextValue(name);
    // A file name is never read as markup.
    for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // Room for a long name.
    resize(std::max(sizeHint().width(), 420), sizeHint().height());
}

void TRenameDialog::done(int result) {
    if (result == QDialog::Accepted) {
        const QString refusal = FTry(textValue());
        if (!refusal.isEmpty()) {
            // The label is rebuilt from FPrompt each time, so a second refusal replaces the first
            // message instead of adding to it.
            setLabelText(FPrompt + QLatin1Char('\n') + refusal);
            if (auto* edit = findChild<QLineEdit*>()) {
                edit->setFocus();
                edit->selectAll();
            }
            // Returning without the base done() keeps the dialog open.
            return;
        }
    }
    QInputDialog::done(result);
}
