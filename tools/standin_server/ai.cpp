// The AI analysis and the drug item lookup.
//   POST /api/ai/analyze {"type", "user_payload", "criteria", "criteria_label"}
//        knob "ai"/"mode": "fenced" (the default): {"ok": true, "ai_analysis": the knob "ai"/"analysis"
//        as JSON text in a ```json code fence}; "error": 500; "null": "ai_analysis" null; "oops": the
//        text "{oops"; "slow": the fenced answer after "ai"/"slow_ms" milliseconds (3000 by default).
//        A body that is not a JSON object answers 400.
//   POST /api/ai/analyze {"prompt"} (the AI analysis page): {"ok": true, "text": knob "ai"/"text"};
//        the same modes: "error": 500; "null": "text" null; "oops": {"ok": false} without an error;
//        "slow": the answer after "ai"/"slow_ms" milliseconds.
//   GET  /webapp/drug_itemseq.php?name=N
//        knob "drugs"/<N>: the detail address: {"ok": true, "detail_url"}; else 404 {"ok": false}.

#include <chrono>
#include <thread>

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

Json default_analysis() {
    return Json{{"summary", "고지 대상 질환에 대한 AI 분석 요약입니다."},
                {"items", Json::array({Json{{"disease", "2형 당뇨병"}, {"comment", "최근 5년 내 지속 치료"}}})}};
}

Json default_text() {
    return "## 종합 의견\n최근 5년간 고혈압으로 꾸준히 진료를 받았습니다.\n\n"
           "## 주요 질환\n- 고혈압: 장기 복약 중\n- 위염: 단기 치료 후 재발 없음\n\n"
           "## 보험 설계 시 참고\n- 고혈압 관련 고지 필요 여부를 확인하세요.";
}

void wait_if_slow(const std::string& mode, State& state) {
    if (mode != "slow")
        return;
    const auto until =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(state.get(Json::json_pointer("/ai/slow_ms"), Json(3000)).get<long long>());
    while (std::chrono::steady_clock::now() < until && !state.stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

Reply analyze_prompt(const std::string& mode, State& state) {
    if (mode == "error")
        return Reply::json(error_envelope("ai_failed", "AI 분석 서버 오류"), 500);
    if (mode == "null")
        return Reply::json(Json{{"ok", true}, {"text", nullptr}});
    if (mode == "oops")
        return Reply::json(Json{{"ok", false}});
    wait_if_slow(mode, state);
    return Reply::json(Json{{"ok", true}, {"text", state.get(Json::json_pointer("/ai/text"), default_text())}});
}

Reply analyze(const Call& call, State& state) {
    if (!call.json.is_object())
        return Reply::json(error_envelope("bad_request", "JSON 본문이 필요합니다."), 400);
    const std::string mode = state.get(Json::json_pointer("/ai/mode"), Json("fenced")).get<std::string>();
    if (call.json.contains("prompt") && !call.json.contains("type"))
        return analyze_prompt(mode, state);
    if (mode == "error")
        return Reply::json(error_envelope("ai_failed", "AI 분석 서버 오류"), 500);
    if (mode == "null")
        return Reply::json(Json{{"ok", true}, {"ai_analysis", nullptr}});
    if (mode == "oops")
        return Reply::json(Json{{"ok", true}, {"ai_analysis", "{oops"}});
    wait_if_slow(mode, state);
    const Json analysis = state.get(Json::json_pointer("/ai/analysis"), default_analysis());
    return Reply::json(Json{{"ok", true}, {"ai_analysis", "```json\n" + analysis.dump(2) + "\n```"}});
}

Reply drug_itemseq(const Call& call, State& state) {
    const std::string name = call.param("name");
    const Json drugs = state.get(Json::json_pointer("/drugs"), Json::object());
    if (drugs.is_object() && drugs.contains(name) && drugs[name].is_string())
        return Reply::json(Json{{"ok", true}, {"detail_url", drugs[name]}});
    return Reply::json(Json{{"ok", false}}, 404);
}

GroupRegistration ai("ai", [](Registry& r) {
    r.defaults(Json{{"ai", {{"mode", "fenced"}, {"slow_ms", 3000}}}, {"drugs", Json::object()}});
    r.route("POST", "/api/ai/analyze", analyze);
    r.route("GET", "/webapp/drug_itemseq.php", drug_itemseq);
});

}  // namespace
}  // namespace standin
