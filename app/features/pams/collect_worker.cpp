#include "app/features/pams/collect_worker.h"

#include <cxxabi.h>

#include <fstream>
#include <typeinfo>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/pams/collect/pams_collect.h"
#include "app/features/pams/pams_store.h"

namespace ovra::features::pams {

namespace {

class CollectStopped : public RuntimeError {
public:
    CollectStopped() : RuntimeError("수집 중단") {}
};

std::string kind_name(const std::exception& e) {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name != nullptr ? name : typeid(e).name();
    std::free(name);
    return out;
}

void write_error_log(const std::exception& e) {
    try {
        const auto path = collect_error_log_path();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "PAMS 수집 실패 " << common::format_datetime(common::now_local()) << "\n"
            << "kind: " << kind_name(e) << "\n"
            << "message: " << e.what() << "\n";
    } catch (...) {
    }
}

}  // namespace

std::filesystem::path collect_error_log_path() {
    return pams_folder() / "collect_qt_error.log";
}

CollectWorker::CollectWorker(std::string cookie_header, Json site, qint64 run_id, Clock clock)
    : m_cookie(std::move(cookie_header)), m_site(std::move(site)), m_run_id(run_id), m_clock(std::move(clock)) {}

void CollectWorker::run() {
    try {
        if (!m_site.is_object() || !m_site.contains("api") || !m_site["api"].is_object() ||
            !m_site["api"].contains("base_url") || !m_site["api"]["base_url"].is_string())
            throw KeyError("PAMS 사이트 정보에 접속 주소(api.base_url)가 없습니다.");
        collect::PamsHttp http(m_site["api"]["base_url"].get<std::string>(), m_cookie);
        const collect::Log log = [this](const std::string& line) {
            if (m_stop)
                throw CollectStopped();
            Q_EMIT progress(m_run_id, QString(), QString::fromStdString(line));
        };
        const auto [start, end] = collect::default_year_range(common::date_only(m_clock()));
        const auto periods = collect::month_slices(start, end);
        CollectResult result;
        result.records = collect::collect_adaptive(http, periods, log);
        result.meta = Json{{"collected_at", common::format_datetime(m_clock())},
                           {"period_start", common::format_date(start)},
                           {"period_end", common::format_date(end)}};
        Q_EMIT finished(m_run_id, std::move(result));
    } catch (const std::exception& e) {
        write_error_log(e);
        // The report file keeps the error's own words; the planner reads the Korean sentence.
        Q_EMIT failed(m_run_id, QString::fromStdString(common::cp_slice(failure_text(e), 0, 300)));
    }
}

CollectJob::CollectJob(std::string cookie_header, Json site, qint64 run_id, QObject* parent, CollectWorker::Clock clock)
    : QObject(parent) {
    m_thread = new QThread(this);
    m_worker = new CollectWorker(std::move(cookie_header), std::move(site), run_id, std::move(clock));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &CollectWorker::run);
    // The thread's loop ends once the run has reported; the job keeps both until it is stopped.
    connect(m_worker, &CollectWorker::finished, m_thread, &QThread::quit);
    connect(m_worker, &CollectWorker::failed, m_thread, &QThread::quit);
}

CollectJob::~CollectJob() {
    stop();
}

void CollectJob::start() {
    m_thread->start();
}

void CollectJob::stop() {
    if (m_worker == nullptr)
        return;
    m_worker->request_stop();
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    m_worker = nullptr;
}

}  // namespace ovra::features::pams
