#pragma once
// One insurance upload on a thread of its own: stages picked paths or page uploads and
// reports the refreshed workspace, or the failure's text.

#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "app/common/json.h"

namespace ovra::features::insurance {

// The two staging operations a worker calls (the runtime's unless a test sets others).
struct UploadStagers {
    std::function<Json(const Json&)> paths;
    std::function<Json(const Json&)> uploads;
};

class InsuranceUploadWorker : public QObject {
    Q_OBJECT
public:
    // The mode is kept trimmed; its case is kept.
    InsuranceUploadWorker(const std::string& mode, Json payload, UploadStagers stagers = {});

    const std::string& mode() const { return m_mode; }

signals:
    // The workspace as compact JSON text.
    void finished(const QString& workspace);
    void failed(const QString& message);

public slots:
    void run();

private:
    std::string m_mode;
    Json m_payload;
    UploadStagers m_stagers;
};

}  // namespace ovra::features::insurance
