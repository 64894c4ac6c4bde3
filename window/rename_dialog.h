#pragma once
// The question of F2: the new name of one photo. OK tries the rename at
// once; a name that is taken or cannot be used keeps the dialog open, says
// why under the prompt and selects the name, so that another can be typed.

#include <QInputDialog>
#include <functional>

class QLabel;

class TRenameDialog : public QInputDialog {
    Q_OBJECT
public:
    // Tries the name typed: "" when the photo was renamed, else why not.
    using TTry = std::function<QString(const QString& typed)>;

    TRenameDialog(QWidget* owner, const QString& prompt, const QString& name, TTry tryName);

    // What the last refused name was told; "" while none was refused.

    void done(int result) override;

private:
    const QString FPrompt;
    const TTry FTry;
};
