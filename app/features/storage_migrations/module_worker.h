#pragma once
// The one background thread of a module: a second start is refused while it runs (and, for
// a once-per-process worker, after it ran); the process's exit waits for it; shutdown can
// wait for it with a time-out. The thread never runs an event loop.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ovra::features::storage_migrations {

class ModuleWorker {
public:
    explicit ModuleWorker(bool once_per_process) : m_once(once_per_process) {}
    ~ModuleWorker();
    ModuleWorker(const ModuleWorker&) = delete;
    ModuleWorker& operator=(const ModuleWorker&) = delete;

    // Runs `body` on a new thread named `name`; false (nothing started) when refused. When
    // the thread cannot be started the error reaches the caller and a later start is possible.
    bool start(const std::string& name, std::function<void()> body);
    bool running() const;
    // Whether the most recent thread has not ended yet.
    bool alive() const;
    // Waits at most `timeout_seconds` for the most recent thread; true when it has ended.
    bool wait_for(double timeout_seconds) const;
    // The most recent thread's identifier as text.
    std::string thread_id() const;

private:
    struct Run {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
    };

    const bool m_once;
    mutable std::mutex m_mutex;
    bool m_running = false;
    bool m_done = false;
    std::thread m_thread;
    std::shared_ptr<Run> m_run;
};

}  // namespace ovra::features::storage_migrations
