#pragma once
// Runs the event loop until a condition holds: GUI tests wait for what they expect, never
// for a fixed time. Between checks the wait sleeps in the event dispatcher, never in a sleep
// call: the web engine's browser side runs on this thread's events, and a wait that slept
// between rounds made every page load and script answer take seconds (and run out of time
// under load).

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace ovra::testing {

// True once `done` holds; false when `ms` passed first. `done` is checked after each round of
// events and at least every 2 ms, for what other threads change without an event.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace ovra::testing
