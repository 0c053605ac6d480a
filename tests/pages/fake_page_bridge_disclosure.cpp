// The disclosure page's slots of the fake bridge: each call is recorded; the tabs answer
// like a fetch and the stored result comes back directly.

#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

void FakePageBridge::getDisclosureTabsLite() {
    fetch(QStringLiteral("getDisclosureTabsLite"), QStringLiteral("disclosure_tabs_lite"));
}

void FakePageBridge::getDisclosureExistingFiles(const QString& customer_id) {
    record(QStringLiteral("getDisclosureExistingFiles"), {customer_id});
}

QString FakePageBridge::getDisclosureResultForCriteria(const QString& customer_id, const QString& criteria) {
    record(QStringLiteral("getDisclosureResultForCriteria"), {customer_id, criteria});
    const auto found = disclosure_results.find(customer_id + QStringLiteral("|") + criteria);
    return found == disclosure_results.end() ? QString() : found->second;
}

QString FakePageBridge::getDisclosureResultFilesChanged(const QString& customer_id, const QString& criteria) {
    record(QStringLiteral("getDisclosureResultFilesChanged"), {customer_id, criteria});
    const auto found = disclosure_files_changed.find(customer_id + QStringLiteral("|") + criteria);
    return found == disclosure_files_changed.end() ? QString() : found->second;
}

void FakePageBridge::runDisclosureAnalysis(const QString& customer_id, const QString& criteria) {
    record(QStringLiteral("runDisclosureAnalysis"), {customer_id, criteria});
}

void FakePageBridge::refreshDisclosureStage1Only(const QString& customer_id, const QString& criteria) {
    record(QStringLiteral("refreshDisclosureStage1Only"), {customer_id, criteria});
}

void FakePageBridge::openDisclosureFileDialog() {
    record(QStringLiteral("openDisclosureFileDialog"));
}

void FakePageBridge::processDisclosurePdfFiles(const QString& files_json, const QString& birth_date) {
    record(QStringLiteral("processDisclosurePdfFiles"), {files_json, birth_date});
}

void FakePageBridge::openDrugInfo(const QString& drug_name) {
    record(QStringLiteral("openDrugInfo"), {drug_name});
}

void FakePageBridge::previewDisclosureReportPdfForCriteria(const QString& customer_id, const QString& body_html,
                                                           const QString& criteria) {
    record(QStringLiteral("previewDisclosureReportPdfForCriteria"), {customer_id, body_html, criteria});
}

void FakePageBridge::saveDisclosureReportHtmlForCriteria(const QString& customer_id, const QString& body_html,
                                                         const QString& criteria) {
    record(QStringLiteral("saveDisclosureReportHtmlForCriteria"), {customer_id, body_html, criteria});
}

}  // namespace ovra::testing
