// The insurance page's slots of the fake bridge: the workspace answers like a fetch, the
// rest are only recorded.

#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

void FakePageBridge::getInsuranceWorkspace() {
    fetch(QStringLiteral("getInsuranceWorkspace"), QStringLiteral("insurance"));
}

void FakePageBridge::selectStandaloneInsuranceFiles() {
    record(QStringLiteral("selectStandaloneInsuranceFiles"));
}

void FakePageBridge::uploadStandaloneInsuranceFiles(const QString& json_str) {
    record(QStringLiteral("uploadStandaloneInsuranceFiles"), {json_str});
}

void FakePageBridge::saveStandaloneInsuranceSession(const QString& snapshot_id, const QString& customer_code) {
    record(QStringLiteral("saveStandaloneInsuranceSession"), {snapshot_id, customer_code});
}

void FakePageBridge::deleteInsuranceSnapshot(const QString& snapshot_id) {
    record(QStringLiteral("deleteInsuranceSnapshot"), {snapshot_id});
}

void FakePageBridge::deleteAllInsuranceSnapshots() {
    record(QStringLiteral("deleteAllInsuranceSnapshots"));
}

void FakePageBridge::previewInsuranceReportPdf(const QString& body_html, const QString& head_markup) {
    record(QStringLiteral("previewInsuranceReportPdf"), {body_html, head_markup});
}

}  // namespace ovra::testing
