#pragma once
// Worker threads of the bridge: start a worker on its own QThread, keep it in a registry
// until it has reported, de-duplicate data fetches by action, and stop everything at
// shutdown without ever killing a thread.

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThread>

#include "app/bridge/bridge_workers.h"
#include "app/common/exception_hooks.h"

namespace ovra::bridge {

// One started worker and its thread. Pairs compare by the identity of both objects; the
// guards tell whether the objects still exist.
struct WorkerPair {
    QThread* thread = nullptr;
    QObject* worker = nullptr;
    QPointer<QThread> thread_guard;
    QPointer<QObject> worker_guard;

    bool operator==(const WorkerPair& other) const { return thread == other.thread && worker == other.worker; }
};

// Started workers in start order.
using WorkerRegistry = std::vector<WorkerPair>;

namespace detail {

// Runs the worker's callback, then the clean-up whatever happened. A callback failure goes
// to the application's handler of unhandled errors: it must not unwind into the event loop.
template <class Callback, class... Args>
void deliver_worker_report(const Callback& callback, const std::function<void()>& cleanup, Args&&... args) {
    try {
        if constexpr (!std::is_null_pointer_v<Callback>) {
            if constexpr (std::is_constructible_v<bool, const Callback&>) {
                if (callback)
                    callback(std::forward<Args>(args)...);
            } else {
                callback(std::forward<Args>(args)...);
            }
        }
    } catch (const std::exception&) {
        cleanup();
        common::report_global_exception(std::current_exception());
        return;
    }
    cleanup();
}

}  // namespace detail

// Start a QObject worker on a QThread and register it for bridge shutdown.
// `Worker` has a slot `run()` and signals `finished` and `failed`; their arguments reach
// `on_finished` / `on_failed` (callables or nullptr) on the thread of `parent`, queued. The
// worker must have no Qt parent; `parent` (the bridge) becomes the thread's Qt parent and
// must outlive `registry`'s use. When the worker reports, its pair leaves `registry` and
// its thread is asked to quit (once); the thread's end deletes both objects.
template <class Worker, class OnFinished = std::nullptr_t, class OnFailed = std::nullptr_t>
WorkerPair start_worker_thread(QObject* parent, WorkerRegistry& registry, Worker* worker,
                               OnFinished on_finished = nullptr, OnFailed on_failed = nullptr) {
    auto* thread = new QThread(parent);
    worker->moveToThread(thread);
    const WorkerPair pair{thread, worker, thread, worker};
    auto cleaned = std::make_shared<bool>(false);
    std::function<void()> cleanup = [&registry, pair, cleaned] {
        if (*cleaned)
            return;
        *cleaned = true;
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if (*it == pair) {
                registry.erase(it);
                break;
            }
        }
        if (pair.thread_guard)
            pair.thread->quit();
    };

    QObject::connect(thread, &QThread::started, worker, &Worker::run);
    QObject::connect(worker, &Worker::finished, parent, [on_finished, cleanup](const auto&... args) {
        detail::deliver_worker_report(on_finished, cleanup, args...);
    });
    QObject::connect(worker, &Worker::failed, parent, [on_failed, cleanup](const auto&... args) {
        detail::deliver_worker_report(on_failed, cleanup, args...);
    });
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    registry.push_back(pair);
    thread->start();
    return pair;
}

using FetchResultCallback = std::function<void(const QString& action, const QString& payload)>;
using FetchErrorCallback = std::function<void(const QString& detail)>;

// The de-duplication key of an action: the action trimmed of white space at both ends.
std::string action_key(const std::string& action);

// Start a de-duplicated bridge data fetch worker.
// Returns false, doing nothing at all, when the action key is empty or already in
// `inflight_actions`. Otherwise the key stays in flight until `on_result` / `on_error`
// has returned (also when it failed) on the GUI thread.
bool start_data_fetch(QObject* parent, WorkerRegistry& registry, std::set<std::string>& inflight_actions,
                      const bridge::DataFetchWorkerFactory& worker_cls, const std::string& action,
                      bridge::Fetcher fetcher, FetchResultCallback on_result, FetchErrorCallback on_error);

// Stop bridge-owned worker thread registries during shutdown.
// Each worker's signals are blocked and each thread is asked to quit and waited for
// `wait_msec`, then `terminate_wait_msec` more. A thread is never killed: killing one inside
// a file write or while it holds a data lock would corrupt data or abort the process. A
// thread still running after both waits is cut off from every receiver and released from
// its Qt parent, so that it ends on its own (or with the process) and nothing of it reaches
// a page. Every registry is empty afterwards.
struct ShutdownWaits {
    int wait_msec = 5000;
    int terminate_wait_msec = 1000;
};
void shutdown_worker_registries(const std::vector<WorkerRegistry*>& registries, ShutdownWaits waits = {});

}  // namespace ovra::bridge
