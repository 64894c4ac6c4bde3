#pragma once
// Questions and messages to the person, answered where the person is: in a
// window, on the terminal, or nowhere (scripts, pipes, CI), where every
// question gets its safe answer.
//
// Any thread may ask; the window implementation carries the question to the
// user-interface thread and asks one question at a time.

#include <QObject>
#include <QString>
#include <memory>

enum class DialogButtons { Ok, OkCancel, YesNo };
enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogResult { Ok, Cancel, Yes, No };

struct DialogRequest {
    QString text;
    QString caption;  // empty: no caption
    DialogButtons buttons = DialogButtons::Ok;
    DialogIcon icon = DialogIcon::None;
    DialogResult defaultResult = DialogResult::Ok;
    // The answer when nobody can be asked.
    DialogResult unattendedResult = DialogResult::Cancel;
    // Offers "Do not show this message again" (already translated text);
    // the answer tells whether it was ticked.
    QString suppressText;
    // The terminal's word for ticking it (translated "always").
    QString suppressWord;
    // Window boxes wrap the text into lines of at most this many characters
    // (0: as it is); the terminal prints it as it is.
    int wrapAt = 0;

    // A message to show.
    static DialogRequest Notice(const QString& text, DialogIcon icon, const QString& caption = {});
    // A question: its buttons, the answer Enter gives, and the answer when
    // nobody can be asked.
    static DialogRequest Question(const QString& text, DialogButtons buttons, DialogResult defaultResult,
                                  DialogResult unattendedResult, DialogIcon icon,
                                  const QString& caption = {});
};

struct DialogAnswer {
    DialogResult result = DialogResult::Cancel;
    bool suppress = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // `owner` is the window the question belongs to; nullptr for none.
    virtual DialogAnswer Ask(const DialogRequest& request, QObject* owner) = 0;
    virtual void Show(const DialogRequest& request, QObject* owner) = 0;
};

// The dialogs of this process. Defaults to the terminal when standard input
// and standard error are terminals, else to the unattended kind.
Dialogs& UserDialogs();
void SetUserDialogs(std::shared_ptr<Dialogs> dialogs);

// Whether standard input and standard error are both terminals.
bool HaveTerminal();

// Asks on the terminal (questions on stderr, answers from stdin).
std::shared_ptr<Dialogs> MakeTerminalDialogs();
// Asks nobody: questions get their unattended answer, messages go to stderr.
std::shared_ptr<Dialogs> MakeUnattendedDialogs();
// Asks and shows in `shown`, and writes each message to stderr too.
std::shared_ptr<Dialogs> MakeEchoedDialogs(std::shared_ptr<Dialogs> shown);
// What the errors these three write to stderr begin with ("quill: "), each
// error of a text on its own line; none by default. Set once at the start.
void SetErrorPrefix(const QString& prefix);

// Breaks text into lines of at most `width` characters at blanks, hyphens
// and tabs; a word longer than a line is broken where it must.
QString WrapText(const QString& text, int width);

// Removes control characters (terminal escapes, bidi overrides) before a
// text reaches a terminal; line breaks and tabs stay.
QString SanitizeForTerminal(const QString& text);
