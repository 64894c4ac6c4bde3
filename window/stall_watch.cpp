/*
 * Measures event-loop stalls with a precise 5 ms timer, recording how far each tick's gap
 * overshoots 5 ms. Start resets the measure and arms the timer; Stop reports the worst overshoot
 * once.
 */
#include "stall_watch.h"

#include <algorithm>

namespace quill {

namespace {

constexpr int kTickMs = 5;

}  // namespace

StallWatch::StallWatch(Category category, QString during, QObject* parent)
    : QObject(parent), category_(category), during_(std::move(during)) {
    timer_.setInterval(kTickMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void StallWatch::Start() {
    if (!category_().isDebugEnabled()) return;
    longest_ = 0;
    clock_.start();
    timer_.start();
}

// A 23 ms gap between ticks records 18 ms. restart() makes each tick measure only the gap since
// the previous one.
void StallWatch::Tick() { longest_ = std::max(longest_, clock_.restart() - kTickMs); }

void StallWatch::Stop() {
    // The timer is also inactive when Start returned early because debug output was off, so no
    // line is written.
    if (!timer_.isActive()) return;
    timer_.stop();
    // The step that ends the work counts too.
    longest_ = std::max(longest_, clock_.elapsed() - kTickMs);
    qCDebug(category_).noquote() << QStringLiteral("longest user-interface stall during %1: %2 ms")
                                        .arg(during_)
                                        .arg(std::max<qint64>(0, longest_));
}

}  // namespace quill
