#pragma once
// What the bridge tests share: a record of everything the bridge sends to pages, in order.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include "app/bridge/bridge.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace ovra::testing {

struct PageEvent {
    std::string signal;  // "dataReady", "toastMessage", "progressUpdate", ...
    std::vector<std::string> args;
    bool operator==(const PageEvent&) const = default;
};

// Records every signal of a bridge, in emission order, on whatever thread emits it.
class PageRecorder {
public:
    explicit PageRecorder(ovra::bridge::Bridge& bridge) {
        auto add = [this](std::string signal, std::vector<std::string> args) {
            std::lock_guard guard(m_lock);
            m_events.push_back({std::move(signal), std::move(args)});
        };
        QObject::connect(
            bridge.native(), &ovra::bridge::NativeEvents::dataReady, &bridge,
            [add](const QString& a, const QString& p) {
                add("dataReady", {a.toStdString(), p.toStdString()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &ovra::bridge::Bridge::toastMessage, &bridge,
            [add](const QString& t, const QString& l) {
                add("toastMessage", {t.toStdString(), l.toStdString()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &ovra::bridge::Bridge::progressUpdate, &bridge,
            [add](const QString& t, const QString& s, int c, int n) {
                add("progressUpdate", {t.toStdString(), s.toStdString(), std::to_string(c), std::to_string(n)});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &ovra::bridge::Bridge::showPage, &bridge,
            [add](const QString& p) { add("showPage", {p.toStdString()}); }, Qt::DirectConnection);
        QObject::connect(
            &bridge, &ovra::bridge::Bridge::pageReady, &bridge,
            [add](const QString& p) { add("pageReady", {p.toStdString()}); }, Qt::DirectConnection);
    }

    std::vector<PageEvent> events() const {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    size_t size() const {
        std::lock_guard guard(m_lock);
        return m_events.size();
    }

private:
    mutable std::mutex m_lock;
    std::vector<PageEvent> m_events;
};

// The records of one logger, in order.
inline std::vector<LogRecord> records_of(const LogCapture& capture, const std::string& logger) {
    std::vector<LogRecord> out;
    for (const LogRecord& record : capture.records())
        if (record.logger == logger)
            out.push_back(record);
    return out;
}

// Lets queued deliveries run for `ms` milliseconds: only for what no worker of the bridge
// reports (a timer, another program); `settle_workers` waits for the bridge's own.
inline void settle(int ms = 100) {
    QTest::qWait(ms);
}

// Waits until every fetch and job the bridge started has reported (a report leaves its worker's
// registry once delivered), then delivers what those reports queued: after it, nothing more of
// theirs comes.
inline void settle_workers(bridge::Bridge& bridge) {
    EXPECT_TRUE(wait_until([&] { return bridge._data_fetch_threads.empty(); }, 20000));
    QCoreApplication::processEvents();
}

}  // namespace ovra::testing
