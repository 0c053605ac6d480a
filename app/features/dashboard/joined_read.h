#pragma once
// A read that callers coming while it runs share: the dashboard and its status panel ask for
// the same tables at once on every show, and each read of them builds the whole book's
// customer maps again. Only a read under way is shared; a caller after it reads anew.

#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "app/common/json.h"

namespace ovra::features::dashboard {

class JoinedRead {
public:
    explicit JoinedRead(std::function<Json()> read) : m_read(std::move(read)) {}

    // The rows of the read under way, else of a read made now; its error is every caller's.
    Json operator()() {
        std::promise<Json> own;
        std::shared_future<Json> running;
        {
            std::lock_guard guard(m_lock);
            if (m_running.valid()) {
                running = m_running;
                ++m_waiting;
            } else {
                m_running = own.get_future().share();
            }
        }
        if (running.valid()) {
            running.wait();
            {
                std::lock_guard guard(m_lock);
                --m_waiting;
            }
            return running.get();
        }
        try {
            Json rows = m_read();
            finish();
            own.set_value(rows);
            return rows;
        } catch (...) {
            finish();
            own.set_exception(std::current_exception());
            throw;
        }
    }

    // Callers waiting for the read under way.
    int waiting() const {
        std::lock_guard guard(m_lock);
        return m_waiting;
    }

private:
    void finish() {
        std::lock_guard guard(m_lock);
        m_running = {};
    }

    std::function<Json()> m_read;
    mutable std::mutex m_lock;
    std::shared_future<Json> m_running;
    int m_waiting = 0;
};

}  // namespace ovra::features::dashboard
