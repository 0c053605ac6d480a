#include "app/common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace ovra::common::parallel_detail {

namespace {

constexpr size_t kMaxWorkers = 7;

struct Job {
    Job(size_t count, void (*part)(void*, size_t), void* task) : count(count), part(part), task(task) {}

    size_t count;
    void (*part)(void*, size_t);
    void* task;
    std::atomic<size_t> next{0};
    std::mutex error_lock;
    std::exception_ptr error;
    // Under the pool's lock: workers asked for that have not come, and workers in its parts.
    size_t wanted = 0;
    size_t helping = 0;
    std::condition_variable helped;

    void work() {
        for (size_t i = next++; i < count; i = next++) {
            try {
                part(task, i);
            } catch (...) {
                std::lock_guard guard(error_lock);
                if (!error)
                    error = std::current_exception();
            }
        }
    }
};

// Threads started on first use and kept: a thread's start and end cost more than many parts
// (an allocator may give back a thread's whole arena when its last thread ends).
class Pool {
public:
    static Pool& instance() {
        // Never freed: a run_parallel after the exit's stop still finds it, and runs alone.
        static Pool* const pool = [] {
            auto* p = new Pool;
            std::atexit([] { instance().stop(); });
            return p;
        }();
        return *pool;
    }

    // Room for every worker up front: starting one throws nothing but its own start's failure.
    Pool() { m_threads.reserve(kMaxWorkers); }

    // Asks up to `helpers` workers to join `job`, starting workers up to the pool's size; a
    // worker that cannot be started leaves its share to the others.
    void offer(Job& job, size_t helpers) {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        try {
            m_jobs.push_back(&job);
        } catch (const std::bad_alloc&) {
            return;  // the caller runs every part itself
        }
        job.wanted = helpers;
        m_wanted += helpers;
        size_t coming = m_idle;
        while (coming < m_wanted && m_threads.size() < kMaxWorkers) {
            try {
                m_threads.emplace_back([this] { serve(); });
            } catch (...) {
                // No thread (system_error) or no memory for its state (bad_alloc): the job is
                // listed, so this must not throw.
                break;
            }
            ++coming;
        }
        for (size_t k = 0; k < helpers; ++k)
            m_wake.notify_one();
    }

    // Asks no more workers for `job` and waits for those in its parts: they run parts, which end.
    void withdraw(Job& job) {
        std::unique_lock lock(m_lock);
        if (job.wanted > 0) {
            m_wanted -= job.wanted;
            job.wanted = 0;
            m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
        }
        job.helped.wait(lock, [&] { return job.helping == 0; });
    }

private:
    void serve() {
        std::unique_lock lock(m_lock);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_stopping)
                return;
            Job* job = m_jobs.front();
            --m_wanted;
            if (--job->wanted == 0)
                m_jobs.erase(m_jobs.begin());
            ++job->helping;
            lock.unlock();
            job->work();
            lock.lock();
            // Told under the lock: the job's owner cannot go on, and free the job, before this
            // thread lets go of it.
            if (--job->helping == 0)
                job->helped.notify_all();
        }
    }

    // At exit: workers end after the parts they run; callers still running finish alone.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
            threads.swap(m_threads);
        }
        m_wake.notify_all();
        for (std::thread& thread : threads) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // exit called from a part on this worker
            else
                thread.join();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Job*> m_jobs;  // jobs still asking for workers, oldest first
    std::vector<std::thread> m_threads;
    size_t m_wanted = 0;  // workers all listed jobs still ask for
    size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace

void run_parts(size_t count, void (*part)(void*, size_t), void* task) {
    if (count == 0)
        return;
    static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t helpers = std::min({count, kMaxWorkers + 1, cores}) - 1;
    Job job(count, part, task);
    if (helpers > 0)
        Pool::instance().offer(job, helpers);
    job.work();
    if (helpers > 0)
        Pool::instance().withdraw(job);
    if (job.error)
        std::rethrow_exception(job.error);
}

}  // namespace ovra::common::parallel_detail
