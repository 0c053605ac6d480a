#pragma once
// The worker that runs one page data fetch away from the GUI thread.

#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "app/common/json.h"

namespace ovra::bridge {

// A fetch function: runs on the worker thread and returns the answer. A string value is
// published as it is; any other value is sent as compact JSON text (non-ASCII kept).
using Fetcher = std::function<Json()>;

// The text a fetch result is published as.
QString fetch_payload(const Json& result);

// Run a bridge data fetch callback on a QThread and emit serialized JSON.
class DataFetchWorker : public QObject {
    Q_OBJECT
public:
    // The action is kept trimmed of white space at both ends.
    DataFetchWorker(const std::string& action, Fetcher fetcher);

    const std::string& action() const { return m_action; }

signals:
    void finished(const QString& action, const QString& payload);
    void failed(const QString& detail);

public slots:
    void run();

private:
    std::string m_action;
    Fetcher m_fetcher;
};

// How the bridge and the handlers build fetch workers (tests hand in their own).
using DataFetchWorkerFactory = std::function<DataFetchWorker*(const std::string& action, Fetcher fetcher)>;
DataFetchWorker* make_data_fetch_worker(const std::string& action, Fetcher fetcher);

}  // namespace ovra::bridge
