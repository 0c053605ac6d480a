// The AI analysis page's slots of the fake bridge.

#include "tests/pages/fake_page_bridge.h"

namespace ovra::testing {

void FakePageBridge::getMedicalAiStats(const QString& rows_json) {
    record(QStringLiteral("getMedicalAiStats"), {rows_json});
    answer(QStringLiteral("medicalAiStats"));
}

void FakePageBridge::analyzeAiWithGemini(const QString& prompt) {
    record(QStringLiteral("analyzeAiWithGemini"), {prompt});
}

void FakePageBridge::cancelAiAnalysis() {
    record(QStringLiteral("cancelAiAnalysis"));
}

void FakePageBridge::saveAiAnalysisSession(const QString& customer_code, const QString& ai_result_json) {
    record(QStringLiteral("saveAiAnalysisSession"), {customer_code, ai_result_json});
    answer(QStringLiteral("aiAnalysisSessions"));
}

void FakePageBridge::getAiAnalysisSessions() {
    fetch(QStringLiteral("getAiAnalysisSessions"), QStringLiteral("aiAnalysisSessions"));
}

}  // namespace ovra::testing
