#pragma once
// A progress line for long command-line runs, on a terminal's standard
// error: first shown once the run has lasted a while, redrawn in place at
// most a few times a second, cleared at the end. Whatever else is written to
// the terminal meanwhile goes through WriteBesideProgress, which takes the
// line away first and draws it again below.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace quill {

// How far a run is; `phase` is the caller's own code for what it does.
struct ProgressState {
    int phase = 0;
    size_t done = 0;
    size_t total = 0;
    QString folder;
};

class TerminalProgress {
public:
    // The text of the line; called once per drawing, on any thread.
    using Format = std::function<QString(const ProgressState& state)>;
    struct Timing {
        std::chrono::milliseconds delay{2000};    // nothing is shown before
        std::chrono::milliseconds interval{100};  // the least time between two drawings
    };

    // Draws on `fd` only when it is a terminal. One at a time in a process.
    TerminalProgress(int fd, Format format, Timing timing);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Any thread; draws at once when a drawing is due.
    void Update(const ProgressState& state);
    // Clears the line for good; the destructor does it too.
    void Finish();

private:
    friend void WriteBesideProgress(const std::function<void()>& write);

    using Clock = std::chrono::steady_clock;

    void Tick();
    // These three run with the terminal's output lock held.
    void DrawIfDue();
    void Draw(const ProgressState& state);
    void Clear();
    void Write(const QByteArray& bytes) const;

    const int fd_;
    const bool enabled_;
    const Format format_;
    const Timing timing_;
    const Clock::time_point start_ = Clock::now();

    std::mutex stateLock_;
    std::condition_variable wake_;
    ProgressState state_;  // under stateLock_, with the two below
    bool hasState_ = false;
    bool changed_ = false;
    bool stop_ = false;

    // Under the terminal's output lock.
    bool drawn_ = false;
    Clock::time_point lastDrawn_{};

    std::thread ticker_;  // draws when no update comes
};

// Runs `write`, which writes to the terminal (standard output or error),
// with the progress line out of the way; one such writer at a time.
void WriteBesideProgress(const std::function<void()>& write);

}  // namespace quill
