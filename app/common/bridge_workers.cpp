#include "app/common/bridge_workers.h"

#include <exception>
#include <utility>

#include "app/common/text.h"

namespace ovra::common {

std::string fetch_payload(const Json& result) {
    if (result.is_string())
        return result.get<std::string>();
    return json_compact(result);
}

DataFetchWorker::DataFetchWorker(const std::string& action, Fetcher fetcher)
    : m_action(strip(action)), m_fetcher(std::move(fetcher)) {}

void DataFetchWorker::run() {
    QString payload;
    try {
        payload = QString::fromStdString(fetch_payload(m_fetcher()));
    } catch (const std::exception& error) {
        emit failed(QString::fromUtf8(error.what()));
        return;
    }
    emit finished(QString::fromStdString(m_action), payload);
}

DataFetchWorker* make_data_fetch_worker(const std::string& action, Fetcher fetcher) {
    return new DataFetchWorker(action, std::move(fetcher));
}

}  // namespace ovra::common
