#include "app/bridge/bridge_threading.h"

#include "app/common/text.h"

namespace ovra::bridge {

std::string action_key(const std::string& action) {
    return common::strip(action);
}

bool start_data_fetch(QObject* parent, WorkerRegistry& registry, std::set<std::string>& inflight_actions,
                      const DataFetchWorkerFactory& worker_cls, const std::string& action, Fetcher fetcher,
                      FetchResultCallback on_result, FetchErrorCallback on_error) {
    const std::string key = action_key(action);
    if (key.empty() || inflight_actions.count(key) != 0)
        return false;
    inflight_actions.insert(key);
    DataFetchWorker* worker = nullptr;
    try {
        worker = worker_cls(action, std::move(fetcher));
    } catch (...) {
        // Nothing started: the action must not stay blocked.
        inflight_actions.erase(key);
        throw;
    }

    // The key is released after the caller's callback, also when it failed.
    auto* inflight = &inflight_actions;
    auto release = [inflight, key] { inflight->erase(key); };
    auto result_handler = [on_result = std::move(on_result), release](const QString& result_action,
                                                                      const QString& payload) {
        try {
            if (on_result)
                on_result(result_action, payload);
        } catch (...) {
            release();
            throw;
        }
        release();
    };
    auto error_handler = [on_error = std::move(on_error), release](const QString& detail) {
        try {
            if (on_error)
                on_error(detail);
        } catch (...) {
            release();
            throw;
        }
        release();
    };
    start_worker_thread(parent, registry, worker, std::move(result_handler), std::move(error_handler));
    return true;
}

void shutdown_worker_registries(const std::vector<WorkerRegistry*>& registries, ShutdownWaits waits) {
    for (WorkerRegistry* registry : registries) {
        const WorkerRegistry snapshot = *registry;
        for (const WorkerPair& pair : snapshot) {
            if (pair.worker_guard) {
                pair.worker->blockSignals(true);
                // Queued deliveries posted before this point may still arrive; the bridge
                // drops them because it is shutting down.
                QObject::disconnect(pair.worker, nullptr, nullptr, nullptr);
            }
            if (!pair.thread_guard)
                continue;
            pair.thread->quit();
            if (pair.thread == QThread::currentThread())
                continue;
            if (pair.thread->wait(waits.wait_msec))
                continue;
            if (pair.thread->wait(waits.terminate_wait_msec))
                continue;
            // Still busy: leave it to finish on its own. Without a Qt parent it is not
            // destroyed (fatally) with the bridge; its end still deletes it and its worker.
            if (pair.thread_guard)
                pair.thread->setParent(nullptr);
        }
        registry->clear();
    }
}

}  // namespace ovra::bridge
