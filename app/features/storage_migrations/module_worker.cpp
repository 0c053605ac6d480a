#include "app/features/storage_migrations/module_worker.h"

#include <pthread.h>

#include <chrono>
#include <sstream>

namespace ovra::features::storage_migrations {

ModuleWorker::~ModuleWorker() {
    std::thread last;
    {
        std::lock_guard lock(m_mutex);
        last = std::move(m_thread);
    }
    if (last.joinable())
        last.join();
}

bool ModuleWorker::start(const std::string& name, std::function<void()> body) {
    {
        std::lock_guard lock(m_mutex);
        if (m_running || (m_once && m_done))
            return false;
        m_running = true;
    }
    auto run = std::make_shared<Run>();
    std::thread previous;
    try {
        std::thread thread([this, run, name, body = std::move(body)] {
            // The system keeps 15 characters of a thread's name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                body();
            } catch (...) {
                // The body reports its own errors; nothing may end the process from here.
            }
            {
                std::lock_guard lock(m_mutex);
                m_running = false;
                m_done = true;
            }
            std::lock_guard lock(run->mutex);
            run->ended = true;
            run->ended_cv.notify_all();
        });
        std::lock_guard lock(m_mutex);
        previous = std::move(m_thread);
        m_thread = std::move(thread);
        m_run = run;
    } catch (...) {
        std::lock_guard lock(m_mutex);
        m_running = false;
        throw;
    }
    // The previous thread's body has returned (the flag was down), so this wait is short.
    if (previous.joinable())
        previous.join();
    return true;
}

bool ModuleWorker::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool ModuleWorker::alive() const {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_run;
    }
    if (!run)
        return false;
    std::lock_guard lock(run->mutex);
    return !run->ended;
}

bool ModuleWorker::wait_for(double timeout_seconds) const {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_mutex);
        run = m_run;
    }
    if (!run)
        return true;
    std::unique_lock lock(run->mutex);
    return run->ended_cv.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return run->ended; });
}

std::string ModuleWorker::thread_id() const {
    std::lock_guard lock(m_mutex);
    std::ostringstream out;
    out << m_thread.get_id();
    return out.str();
}

}  // namespace ovra::features::storage_migrations
