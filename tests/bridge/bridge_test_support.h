#pragma once
// What the bridge tests share: a record of everything the bridge sends to pages, in order,
// and a log capture.

#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <spdlog/sinks/base_sink.h>

#include "app/main_bridge.h"
#include "source/log_handler.h"

namespace ovra::testing {

struct PageEvent {
    std::string signal;  // "dataReady", "toastMessage", "progressUpdate", ...
    std::vector<std::string> args;
    bool operator==(const PageEvent&) const = default;
};

// Records every signal of a bridge, in emission order, on whatever thread emits it.
class PageRecorder {
public:
    explicit PageRecorder(Bridge& bridge) {
        auto add = [this](std::string signal, std::vector<std::string> args) {
            std::lock_guard guard(m_lock);
            m_events.push_back({std::move(signal), std::move(args)});
        };
        QObject::connect(
            &bridge, &Bridge::dataReady, &bridge,
            [add](const QString& a, const QString& p) {
                add("dataReady", {a.toStdString(), p.toStdString()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &Bridge::toastMessage, &bridge,
            [add](const QString& t, const QString& l) {
                add("toastMessage", {t.toStdString(), l.toStdString()});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &Bridge::progressUpdate, &bridge,
            [add](const QString& t, const QString& s, int c, int n) {
                add("progressUpdate", {t.toStdString(), s.toStdString(), std::to_string(c), std::to_string(n)});
            },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &Bridge::showPage, &bridge, [add](const QString& p) { add("showPage", {p.toStdString()}); },
            Qt::DirectConnection);
        QObject::connect(
            &bridge, &Bridge::pageReady, &bridge, [add](const QString& p) { add("pageReady", {p.toStdString()}); },
            Qt::DirectConnection);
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

// Keeps the records written on the named loggers while it lives.
class LogCapture {
public:
    struct Record {
        std::string logger;
        spdlog::level::level_enum level;
        std::string text;
    };

    LogCapture() : m_sink(std::make_shared<Sink>()) { log::add_root_sink(m_sink); }
    ~LogCapture() { log::remove_root_sink(m_sink); }

    std::vector<Record> records(const std::string& logger) const {
        std::lock_guard guard(m_sink->lock);
        std::vector<Record> out;
        for (const auto& r : m_sink->records)
            if (r.logger == logger)
                out.push_back(r);
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lock;
        std::vector<Record> records;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard guard(lock);
            records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                               std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> m_sink;
};

// Lets queued deliveries run for `ms` milliseconds.
inline void settle(int ms = 100) {
    QTest::qWait(ms);
}

}  // namespace ovra::testing
