/*
 * Polls a condition every 20 ms inside a local event loop and ends that loop when the condition
 * holds or the time limit passes.
 */
#include "event_wait.h"

#include <QEventLoop>
#include <QTimer>

namespace zelq::guitesting {

bool wait_until(const std::function<bool()>& condition, int limit_ms) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    poll.start(20);
    QTimer::singleShot(limit_ms, &loop, &QEventLoop::quit);
    // When the condition already holds, the loop never runs, so the call returns at once.
    if (!condition()) {
        loop.exec();
    }
    // Asked once more after the loop, so a condition that became true just as the deadline quit
    // the loop still counts.
    return condition();
}

}  // namespace zelq::guitesting
