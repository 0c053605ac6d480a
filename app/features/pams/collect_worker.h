#pragma once
// The blocking HTTP collection of one run, on a thread of its own. Every signal carries the
// run's id, so that a late result of a stopped run is never taken for the current one.

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::pams {

struct CollectResult {
    std::vector<Json> records;
    Json meta;  // {collected_at, period_start, period_end}
};

// The collection error log in the PAMS folder (only the last failure).
std::filesystem::path collect_error_log_path();

class CollectWorker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<common::DateTime()>;

    CollectWorker(std::string cookie_header, Json site, qint64 run_id, Clock clock = common::now_local);

    // Asks the collection to end at its next progress point; its outcome is then a failure.
    void request_stop() { m_stop = true; }
    qint64 run_id() const { return m_run_id; }

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void finished(qint64 run_id, ovra::features::pams::CollectResult result);
    void failed(qint64 run_id, QString detail);
    void progress(qint64 run_id, QString stage, QString message);

private:
    std::string m_cookie;
    Json m_site;
    qint64 m_run_id;
    Clock m_clock;
    std::atomic<bool> m_stop{false};
};

// A worker on its own thread. Stopping waits for the thread, so nothing of the run is left
// running; the worker stops at its next page, one request at most.
class CollectJob : public QObject {
    Q_OBJECT
public:
    CollectJob(std::string cookie_header, Json site, qint64 run_id, QObject* parent = nullptr,
               CollectWorker::Clock clock = common::now_local);
    ~CollectJob() override;

    CollectWorker* worker() const { return m_worker; }
    void start();
    void stop();
    bool running() const { return m_thread != nullptr && m_thread->isRunning(); }

private:
    QThread* m_thread = nullptr;
    CollectWorker* m_worker = nullptr;
};

}  // namespace ovra::features::pams

Q_DECLARE_METATYPE(ovra::features::pams::CollectResult)
