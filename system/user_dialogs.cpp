#include "user_dialogs.h"

#include <unistd.h>

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <iostream>
#include <string>

#include "native_path.h"
#include "terminal_progress.h"

namespace {

QMutex gDialogsLock;
std::shared_ptr<Dialogs> gDialogs;
QString gErrorPrefix;  // set once at the start

// Each error of a text begins with the prefix; a cause in parentheses
// continues the error on the line above it.
QString WithErrorPrefix(const QString& text) {
    if (gErrorPrefix.isEmpty()) return text;
    QStringList lines = text.split('\n');
    for (QString& line : lines)
        if (!line.isEmpty() && !line.startsWith('(')) line.prepend(gErrorPrefix);
    return lines.join('\n');
}

void WriteToStderr(const DialogRequest& request) {
    const QString text = request.icon == DialogIcon::Error ? WithErrorPrefix(request.text) : request.text;
    const QByteArray bytes = SanitizeForTerminal(text).toUtf8();
    quill::WriteBesideProgress([&] {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        if (!text.endsWith('\n')) std::fputc('\n', stderr);
        std::fflush(stderr);
    });
}

QString Prompt(const DialogRequest& request) {
    const bool yesNo = request.buttons == DialogButtons::YesNo;
    QString choices = yesNo ? "y/n" : "ok/cancel";
    if (!request.suppressWord.isEmpty()) choices += "/" + request.suppressWord;
    const QString fallback = request.defaultResult == DialogResult::Yes  ? "y"
                             : request.defaultResult == DialogResult::No ? "n"
                             : request.defaultResult == DialogResult::Ok ? "ok"
                                                                         : "cancel";
    return QString("%1 [%2] (%3) ").arg(request.text, choices, fallback);
}

DialogResult Positive(const DialogRequest& r) {
    return r.buttons == DialogButtons::YesNo ? DialogResult::Yes : DialogResult::Ok;
}

DialogResult Negative(const DialogRequest& r) {
    return r.buttons == DialogButtons::YesNo ? DialogResult::No : DialogResult::Cancel;
}

// Questions on stderr, answers from stdin. Pool threads may ask at the same
// time: one question at a time.
class TerminalDialogs : public Dialogs {
public:
    DialogAnswer Ask(const DialogRequest& request, QObject*) override {
        QMutexLocker lock(&lock_);
        if (request.buttons == DialogButtons::Ok) {
            WriteToStderr(request);
            return {DialogResult::Ok, false};
        }
        DialogAnswer answer;
        // The progress line stays away until the answer is in.
        quill::WriteBesideProgress([&] { answer = AskOnTerminal(request); });
        return answer;
    }

    void Show(const DialogRequest& request, QObject*) override {
        QMutexLocker lock(&lock_);
        WriteToStderr(request);
    }

private:
    static DialogAnswer AskOnTerminal(const DialogRequest& request) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QByteArray prompt = SanitizeForTerminal(Prompt(request)).toUtf8();
            std::fwrite(prompt.constData(), 1, size_t(prompt.size()), stderr);
            std::fflush(stderr);
            std::string line;
            if (!std::getline(std::cin, line)) {
                std::fputc('\n', stderr);
                return {request.unattendedResult, false};
            }
            const QString answer = QString::fromUtf8(line.c_str()).trimmed().toCaseFolded();
            if (answer.isEmpty()) return {request.defaultResult, false};
            if (!request.suppressWord.isEmpty() && answer == request.suppressWord.toCaseFolded())
                return {Positive(request), true};
            if (answer == "y" || answer == "yes" || answer == "ok" || answer == "o")
                return {Positive(request), false};
            if (answer == "n" || answer == "no" || answer == "c" || answer == "cancel")
                return {Negative(request), false};
        }
        return {request.unattendedResult, false};
    }

    QMutex lock_;
};

class UnattendedDialogs : public Dialogs {
public:
    DialogAnswer Ask(const DialogRequest& request, QObject*) override {
        return {request.unattendedResult, false};
    }
    void Show(const DialogRequest& request, QObject*) override {
        QMutexLocker lock(&lock_);
        WriteToStderr(request);
    }

private:
    QMutex lock_;
};

// Messages go to stderr as well as to the dialogs that show them: the
// console a windowed program was started from, or the session's log, keeps
// what a box said once it is closed.
class EchoedDialogs : public Dialogs {
public:
    explicit EchoedDialogs(std::shared_ptr<Dialogs> shown) : shown_(std::move(shown)) {}

    DialogAnswer Ask(const DialogRequest& request, QObject* owner) override {
        if (request.buttons == DialogButtons::Ok) stderr_.Show(request, owner);
        return shown_->Ask(request, owner);
    }
    void Show(const DialogRequest& request, QObject* owner) override {
        stderr_.Show(request, owner);
        shown_->Show(request, owner);
    }

private:
    std::shared_ptr<Dialogs> shown_;
    UnattendedDialogs stderr_;  // its messages go to stderr
};

}  // namespace

DialogRequest DialogRequest::Notice(const QString& text, DialogIcon icon, const QString& caption) {
    DialogRequest request;
    request.text = text;
    request.icon = icon;
    request.caption = caption;
    return request;
}

DialogRequest DialogRequest::Question(const QString& text, DialogButtons buttons, DialogResult defaultResult,
                                      DialogResult unattendedResult, DialogIcon icon,
                                      const QString& caption) {
    DialogRequest request = Notice(text, icon, caption);
    request.buttons = buttons;
    request.defaultResult = defaultResult;
    request.unattendedResult = unattendedResult;
    return request;
}

void SetErrorPrefix(const QString& prefix) { gErrorPrefix = prefix; }

bool HaveTerminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

std::shared_ptr<Dialogs> MakeTerminalDialogs() { return std::make_shared<TerminalDialogs>(); }
std::shared_ptr<Dialogs> MakeUnattendedDialogs() { return std::make_shared<UnattendedDialogs>(); }
std::shared_ptr<Dialogs> MakeEchoedDialogs(std::shared_ptr<Dialogs> shown) {
    return std::make_shared<EchoedDialogs>(std::move(shown));
}

Dialogs& UserDialogs() {
    QMutexLocker lock(&gDialogsLock);
    if (!gDialogs) gDialogs = HaveTerminal() ? MakeTerminalDialogs() : MakeUnattendedDialogs();
    return *gDialogs;
}

void SetUserDialogs(std::shared_ptr<Dialogs> dialogs) {
    QMutexLocker lock(&gDialogsLock);
    gDialogs = std::move(dialogs);
}

QString SanitizeForTerminal(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = (u < 0x20 && u != '\n' && u != '\t') || (u >= 0x7F && u < 0xA0);
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        clean += (control || bidi) ? QChar(0xFFFD) : c;
    }
    // Bytes of a file name that are not UTF-8 show as U+FFFD too.
    return quill::DisplayPath(clean);
}

namespace {

bool IsBreak(QChar c) { return c == ' ' || c == '-' || c == '\t'; }

QString WrapLine(const QString& line, int width) {
    QString out;
    int start = 0;
    while (line.size() - start > width) {
        // The last break within the line's room; a hyphen stays at the end
        // of its line, a blank or tab is dropped.
        int cut = -1;
        for (int i = start + width; i > start; --i)
            if (IsBreak(line[i - 1])) {
                cut = i;
                break;
            }
        if (cut < 0) cut = start + width;
        QString piece = line.mid(start, cut - start);
        if (piece.endsWith(' ') || piece.endsWith('\t')) piece.chop(1);
        out += piece + "\n";
        start = cut;
    }
    return out + line.mid(start);
}

}  // namespace

QString WrapText(const QString& text, int width) {
    if (width <= 0) return text;
    QStringList lines = text.split('\n');
    for (QString& line : lines) line = WrapLine(line, width);
    return lines.join('\n');
}
