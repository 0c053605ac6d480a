#include "tests/bridge/upload_like_worker.h"

namespace ovra::testing {

void UploadLikeWorker::run() {
    if (m_report)
        emit finished(m_result, QStringLiteral("done"));
}

}  // namespace ovra::testing
