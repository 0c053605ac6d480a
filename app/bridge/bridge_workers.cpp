#include "app/bridge/bridge_workers.h"

#include <exception>
#include <utility>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/text.h"

namespace ovra::bridge {

QString fetch_payload(const Json& result) {
    if (result.is_string())
        return QString::fromStdString(result.get_ref<const std::string&>());
    return QString::fromStdString(common::json_compact(result));
}

DataFetchWorker::DataFetchWorker(const std::string& action, Fetcher fetcher)
    : m_action(common::strip(action)), m_fetcher(std::move(fetcher)) {}

void DataFetchWorker::run() {
    // A value is freed after it is sent: freeing a large one is time nobody waits for. A text
    // goes at once, as its page text holds it all again.
    Json result;
    QString payload;
    try {
        result = m_fetcher();
        payload = fetch_payload(result);
        if (result.is_string())
            Json().swap(result);
    } catch (const std::exception& error) {
        const std::string text = failure_text(error);
        // The planner reads the Korean sentence; the log keeps the error's own words.
        if (text != error.what())
            common::log::get("ovra.action")->warn("{} failed: {}", m_action, error.what());
        emit failed(QString::fromStdString(text));
        return;
    }
    emit finished(QString::fromStdString(m_action), payload);
}

DataFetchWorker* make_data_fetch_worker(const std::string& action, Fetcher fetcher) {
    return new DataFetchWorker(action, std::move(fetcher));
}

}  // namespace ovra::bridge
