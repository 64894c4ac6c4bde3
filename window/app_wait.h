#pragma once
// The progress window of the long jobs (building thumbnails, transforming
// images): one line of text, a progress bar and a cancel button. It is not
// modal: the main window goes on running, but the progress window stays in
// front of it and, unless told otherwise, takes the activation back from
// the program's other windows. The person cannot close it; Escape and the button only ask the
// job to cancel, once.

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmWait : public QDialog {
    Q_OBJECT
public:
    explicit TfrmWait(QWidget* owner);

    QProgressBar* ProgressBar = nullptr;
    QLabel* lblInfo = nullptr;
    QPushButton* btnCancel = nullptr;

    // True once the person asked to cancel; never reset for this window.
    bool Cancel() const { return FCancel; }
    // Called on the user-interface thread when Cancel turns true.
    std::function<void()> OnCancel;
    // Whether the window takes the activation back from the program's other
    // windows; a job whose owner stays in use (a folder load) turns it off.
    bool TakesActivationBack = true;

    // Only the controller closes the window.
    void CloseByOwner();

protected:
    void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void reject() override;

private:
    void btnCancelClick();
    void FormDeactivate();

    bool FCancel = false;
    bool FOwnerCloses = false;
};

// Creates the progress window, updates it from the user-interface thread, and
// tells the job when the person asks to cancel. One per job.
class TProgressWindow {
public:
    // Shows the window without activating it, centred over `Owner` (or the
    // primary screen without one). A window that does not take the focus
    // leaves the keyboard to its owner, whose keys then go on working
    // (its button still takes a click). User-interface thread only.
    explicit TProgressWindow(QWidget* Owner, bool TakesFocus = true);
    // Closes the window and releases it at the next pass of the event loop.
    ~TProgressWindow();
    TProgressWindow(const TProgressWindow&) = delete;
    TProgressWindow& operator=(const TProgressWindow&) = delete;

    void SetLabelText(const QString& s);
    void SetCaptionText(const QString& s);
    void SetButtonCaption(const QString& S);
    void SetProgressBounds(int nFrom, int nTo);
    void SetProgressBy(int By);
    // Schedules a repaint. The user-interface thread is never blocked during a
    // job, so its own event loop paints and handles input between the steps;
    // nothing here processes events, which would re-enter the callers.
    void Update();

    // Any thread: whether the person asked to cancel (false once destroyed).
    bool WantCancel() const { return !FDestroyed && FCancelRequested; }
    // Called on the user-interface thread when the person asks to cancel.
    std::function<void()> OnCancel;

    // Closes and releases the window; WantCancel answers false from then on.
    void Destroy();

    TfrmWait* Form() const { return frmWait; }

private:
    QPointer<TfrmWait> frmWait;
    std::atomic<bool> FCancelRequested{false};
    std::atomic<bool> FDestroyed{false};
};
