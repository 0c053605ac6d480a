#include "app/features/insurance/workers.h"

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/insurance/runtime.h"

namespace ovra::features::insurance {

InsuranceUploadWorker::InsuranceUploadWorker(const std::string& mode, Json payload, UploadStagers stagers)
    : m_mode(common::strip(mode)), m_payload(std::move(payload)), m_stagers(std::move(stagers)) {
    if (!m_stagers.paths)
        m_stagers.paths = [](const Json& items) { return stage_temp_insurance_files(items); };
    if (!m_stagers.uploads)
        m_stagers.uploads = [](const Json& items) { return stage_temp_insurance_uploads(items); };
}

void InsuranceUploadWorker::run() {
    QString text;
    try {
        const Json items = m_payload.is_array() ? m_payload : Json::array();
        Json result;
        if (m_mode == "paths")
            result = m_stagers.paths(items);
        else if (m_mode == "uploads")
            result = m_stagers.uploads(items);
        else
            throw ValueError("지원하지 않는 보장분석 업로드 방식입니다.");
        text = QString::fromStdString(common::json_compact(result));
    } catch (const std::exception& error) {
        emit failed(QString::fromStdString(failure_text(error)));
        return;
    }
    emit finished(text);
}

}  // namespace ovra::features::insurance
