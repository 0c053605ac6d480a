#pragma once
// Runs the event loop until a condition holds: GUI tests wait for what they expect, never
// for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

#include <QCoreApplication>

namespace ovra::testing {

// True once `done` holds; false when `ms` passed first.
inline bool wait_until(const std::function<bool()>& done, int ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ovra::testing
