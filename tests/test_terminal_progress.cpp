// The progress line of long runs, drawn on a pseudo-terminal: when it
// appears, how often, how it fits the terminal, how other writes pass it,
// and that a file or pipe never gets it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "terminal_progress.h"

using namespace std::chrono_literals;
using quill::ProgressState;
using quill::TerminalProgress;

namespace {

// Carriage return to column 0, then the ANSI erase-to-end-of-line sequence: the whole output of
// clearing the progress line.
const std::string kClear = "\r\033[K";

// Formats a state as "done of total: folder"; in the tests' braces the second, third and fourth
// values are done, total and folder, so {0, 1, 4, "/photos"} gives "1 of 4: /photos".
QString Line(const ProgressState& s) {
    return QString("%1 of %2: %3").arg(s.done).arg(s.total).arg(s.folder);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search restarts one byte after each hit, so overlapping matches count: Count("aaa",
    // "aa") is 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A pseudo-terminal pair with a chosen width and 24 rows; the code under test writes to the slave
// end, and the test reads what arrives at the master end.
class PseudoTerminal {
public:
    explicit PseudoTerminal(unsigned short columns = 80) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        // On failure both descriptors stay -1, so ok() is false and the destructor closes nothing.
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        termios raw{};
        // Raw mode turns off output processing, so a written "\n" arrives as "\n" and not "\r\n",
        // which the exact comparisons below rely on.
        if (::tcgetattr(slave_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave_, TCSANOW, &raw);
        }
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    int fd() const { return slave_; }
    // What was written so far.
    std::string Read() {
        std::string out;
        pollfd p{master_, POLLIN, 0};
        char buffer[4096];
        // Keeps reading until 20 ms pass with nothing new, so a draw in progress is read whole;
        // each call drains what it returns, so the next call sees only later output, and a quiet
        // terminal gives "" after one 20 ms wait.
        while (::poll(&p, 1, 20) > 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }

private:
    int master_ = -1, slave_ = -1;
};

}  // namespace

TEST(TerminalProgress, AppearsAfterTheDelayInPlaceAndIsClearedAtTheEnd) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    // The line first shows after 300 ms, then draws at most once each 50 ms.
    TerminalProgress progress(terminal.fd(), Line, {300ms, 50ms});
    progress.Update({0, 1, 4, "/photos"});
    EXPECT_EQ(terminal.Read(), "") << "a short run shows nothing";
    std::this_thread::sleep_for(400ms);  // no update comes: the line appears anyway
    // The pending state is drawn without another update once the delay runs out; each draw starts
    // at column 0 and ends by erasing whatever a longer earlier line left.
    EXPECT_EQ(terminal.Read(), "\r1 of 4: /photos\033[K");
    progress.Update({0, 2, 4, "/photos/b"});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(terminal.Read(), "\r2 of 4: /photos/b\033[K");
    progress.Finish();
    // Finish erases the line and leaves the cursor at column 0.
    EXPECT_EQ(terminal.Read(), kClear);
    progress.Update({0, 3, 4, "/photos"});
    EXPECT_EQ(terminal.Read(), "") << "nothing after the end";
}

// A thousand updates in half a second draw about five times, not a thousand.
TEST(TerminalProgress, DrawsAtMostOnceAnInterval) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    // With no delay the first update draws at once; after that, one draw per 100 ms.
    TerminalProgress progress(terminal.fd(), Line, {0ms, 100ms});
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 1; i <= 1000; ++i) {
        progress.Update({0, i, 1000, "/photos"});
        std::this_thread::sleep_for(500us);
    }
    // Sleeps can run longer than asked, so the bound uses the real elapsed time: one draw per 100
    // ms, plus two for the immediate first draw and rounding at the ends.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string drawn = terminal.Read();
    EXPECT_GE(Count(drawn, "\r"), 1u);
    EXPECT_LE(double(Count(drawn, "\r")), seconds * 10 + 2) << seconds << " s";
    // rfind with position 0 matches only at the start, so this checks that the output begins with
    // the first state.
    EXPECT_EQ(drawn.rfind("\r1 of 1000: /photos\033[K", 0), 0u) << "the first update draws at once";
}

TEST(TerminalProgress, OtherWritesPassAboveTheLine) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    TerminalProgress progress(terminal.fd(), Line, {0ms, 0ms});
    progress.Update({0, 1, 2, "/a"});
    ASSERT_EQ(terminal.Read(), "\r1 of 2: /a\033[K");
    // Though it is given no progress object, the call clears this terminal's line, runs the write,
    // and then draws the line again below the written text.
    quill::WriteBesideProgress([&] { ASSERT_EQ(::write(terminal.fd(), "error\n", 6), 6); });
    EXPECT_EQ(terminal.Read(), kClear + "error\n" + "\r1 of 2: /a\033[K");
}

TEST(TerminalProgress, ALongLineFitsTheTerminalWidth) {
    PseudoTerminal terminal(30);
    ASSERT_TRUE(terminal.ok());
    TerminalProgress progress(terminal.fd(), Line, {0ms, 0ms});
    // The full text is "7 of 9: /photos/" plus 40 x's plus "/summer", 63 characters, far wider
    // than 30 columns.
    progress.Update({0, 7, 9, "/photos/" + QString(40, 'x') + "/summer"});
    const QString drawn = QString::fromUtf8(terminal.Read());
    ASSERT_TRUE(drawn.startsWith('\r') && drawn.endsWith("\033[K")) << drawn.toStdString();
    // Drops the leading "\r" (one character) and the trailing "\033[K" (three), leaving only the
    // drawn text.
    const QString text = drawn.mid(1, drawn.size() - 4);
    EXPECT_EQ(text.size(), 29) << "one column left free, so that the cursor never wraps";
    EXPECT_TRUE(text.startsWith("7 of 9: /photo")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("/summer")) << text.toStdString();
    // U+2026 is the ellipsis that marks where the middle of the text was cut.
    EXPECT_TRUE(text.contains(QChar(0x2026)));
}

// Control characters of a folder's name never reach the terminal.
TEST(TerminalProgress, NamesCannotSendTerminalEscapes) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    TerminalProgress progress(terminal.fd(), Line, {0ms, 0ms});
    // ESC ] 0 ; ... BEL is the xterm sequence that sets the window title.
    progress.Update({0, 1, 1, "/a\033]0;title\007"});
    const std::string drawn = terminal.Read();
    // The line's own output holds just one ESC, in the closing "\033[K", so a second one could
    // only come from the name.
    EXPECT_EQ(Count(drawn, "\033"), 1u) << "only the line's own clear";
}

TEST(TerminalProgress, NeverOnAFileOrPipe) {
    int pipeFds[2];
    // Non-blocking, so reading the empty pipe fails at once with EAGAIN instead of waiting.
    ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
    {
        // The inner scope destroys the progress before the read, so anything written on
        // destruction would be caught too.
        TerminalProgress progress(pipeFds[1], Line, {0ms, 0ms});
        progress.Update({0, 1, 2, "/a"});
        quill::WriteBesideProgress([] {});
    }
    char byte = 0;
    // Shows that no byte at all reached the pipe: no line, no clear and no redraw.
    EXPECT_EQ(::read(pipeFds[0], &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}
