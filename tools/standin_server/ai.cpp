// The AI analysis and the drug item lookup.
//   POST /api/ai/analyze {"type", "user_payload", "criteria", "criteria_label"}
//        knob "ai"/"mode": "fenced" (the default): {"ok": true, "ai_analysis": the knob "ai"/"analysis"
//        as JSON text in a ```json code fence}; "error": 500; "null": "ai_analysis" null; "oops": the
//        text "{oops"; "slow": the fenced answer after "ai"/"slow_ms" milliseconds (3000 by default).
//        A body that is not a JSON object answers 400.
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

Reply analyze(const Call& call, State& state) {
    if (!call.json.is_object())
        return Reply::json(error_envelope("bad_request", "JSON 본문이 필요합니다."), 400);
    const std::string mode = state.get(Json::json_pointer("/ai/mode"), Json("fenced")).get<std::string>();
    if (mode == "error")
        return Reply::json(error_envelope("ai_failed", "AI 분석 서버 오류"), 500);
    if (mode == "null")
        return Reply::json(Json{{"ok", true}, {"ai_analysis", nullptr}});
    if (mode == "oops")
        return Reply::json(Json{{"ok", true}, {"ai_analysis", "{oops"}});
    if (mode == "slow") {
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(state.get(Json::json_pointer("/ai/slow_ms"), Json(3000)).get<long long>());
        while (std::chrono::steady_clock::now() < until && !state.stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
