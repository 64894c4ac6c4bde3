#pragma once
// How long the user-interface thread went without reaching its event loop
// while some work ran (a load, the viewer's walk, a transform batch): a
// timer ticks every few milliseconds, and a late tick is a stall. Runs only
// while the category's debug output is on, so that it costs nothing
// otherwise.

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

namespace quill {

class StallWatch : public QObject {
public:
    using Category = const QLoggingCategory& (*)();

    // `during` completes the line the watch writes when it stops:
    // "longest user-interface stall during <during>: N ms".
    StallWatch(Category category, QString during, QObject* parent = nullptr);

    void Start();
    // Writes the line, when the watch was running.
    void Stop();

private:
    void Tick();

    const Category category_;
    const QString during_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

}  // namespace quill
