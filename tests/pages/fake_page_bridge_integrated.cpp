// The integrated analysis page's slots of the fake bridge: the workspace answers like a
// fetch; the inline slots are recorded and may answer through `on_inline_call` before they
// return, as the real handler does.

#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

namespace {

void inline_call(FakePageBridge& bridge, const QString& slot, QStringList args) {
    bridge.calls.push_back({slot, std::move(args)});
    if (bridge.on_inline_call)
        bridge.on_inline_call(bridge.calls.back());
}

}  // namespace

void FakePageBridge::getIntegratedAnalysisWorkspace() {
    fetch(QStringLiteral("getIntegratedAnalysisWorkspace"), QStringLiteral("integratedAnalysis"));
}

void FakePageBridge::createIntegratedAnalysisSession() {
    inline_call(*this, QStringLiteral("createIntegratedAnalysisSession"), {});
}

void FakePageBridge::createIntegratedAnalysisSessionForCustomer(const QString& customer_key) {
    inline_call(*this, QStringLiteral("createIntegratedAnalysisSessionForCustomer"), {customer_key});
}

void FakePageBridge::selectIntegratedAnalysisFiles(const QString& session_id, const QString& kind) {
    inline_call(*this, QStringLiteral("selectIntegratedAnalysisFiles"), {session_id, kind});
}

void FakePageBridge::analyzeIntegratedAnalysisSession(const QString& session_id) {
    inline_call(*this, QStringLiteral("analyzeIntegratedAnalysisSession"), {session_id});
}

void FakePageBridge::saveIntegratedAnalysisSession(const QString& session_id, const QString& json_str) {
    inline_call(*this, QStringLiteral("saveIntegratedAnalysisSession"), {session_id, json_str});
}

void FakePageBridge::deleteIntegratedAnalysisSession(const QString& session_id) {
    inline_call(*this, QStringLiteral("deleteIntegratedAnalysisSession"), {session_id});
}

void FakePageBridge::deleteAllIntegratedAnalysisSessions() {
    inline_call(*this, QStringLiteral("deleteAllIntegratedAnalysisSessions"), {});
}

void FakePageBridge::uploadIntegratedAnalysisFiles(const QString& session_id, const QString& kind,
                                                   const QString& files_json, const QString& birth_date) {
    inline_call(*this, QStringLiteral("uploadIntegratedAnalysisFiles"), {session_id, kind, files_json, birth_date});
}

void FakePageBridge::previewIntegratedAnalysisPdf(const QString& session_id, const QString& body_html,
                                                  const QString& head_markup) {
    record(QStringLiteral("previewIntegratedAnalysisPdf"), {session_id, body_html, head_markup});
}

}  // namespace ovra::testing
