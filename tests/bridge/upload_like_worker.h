#pragma once
// A worker whose signals carry other values than a data fetch: a result map and a text.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace ovra::testing {

class UploadLikeWorker : public QObject {
    Q_OBJECT
public:
    explicit UploadLikeWorker(QVariantMap result, bool report = true) : m_result(std::move(result)), m_report(report) {}

signals:
    void finished(const QVariantMap& result, const QString& note);
    void failed(const QString& detail);

public slots:
    void run();

private:
    QVariantMap m_result;
    bool m_report;
};

}  // namespace ovra::testing
