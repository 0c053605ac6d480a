#include "app/features/ai_analysis/handler.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <utility>

#include <QPointer>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/features/ai_analysis/runtime.h"
#include "app/features/exports/service.h"

namespace ovra::features::ai_analysis {

namespace fs = std::filesystem;

namespace {

Json cancelled_result() {
    return Json{{"ok", false}, {"error", "cancelled"}, {"_cancelled", true}};
}

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

fs::path write_prompt_file(const fs::path& folder, const std::string& prompt) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    const fs::path file = folder / (std::string("ai_prompt_") + stamp + ".txt");
    const std::string text = common::replace_all("=== USER PROMPT ===\n" + prompt, "\n", "\r\n");
    common::atomic_write_bytes(file, text);
    return file;
}

AiAnalysisBridgeHandler::AiAnalysisBridgeHandler(bridge::Bridge& bridge, std::string api_base,
                                                 std::string ai_analyze_url)
    : m_bridge(bridge), m_api_base(std::move(api_base)), m_ai_analyze_url(std::move(ai_analyze_url)) {}

void AiAnalysisBridgeHandler::emit_json(const std::string& action, const Json& payload) {
    m_bridge.emit_data_ready(action, common::json_compact(payload));
}

void AiAnalysisBridgeHandler::get_ai_config() {
    emit_json(AI_CONFIG_ACTION, Json{{"ok", false}});
}

void AiAnalysisBridgeHandler::get_medical_ai_stats(const std::string& rows_json) {
    m_bridge._start_data_fetch(
        MEDICAL_STATS_ACTION,
        [rows_json] {
            Json rows = json_or_none(rows_json.empty() ? std::string("{}") : rows_json).value_or(Json::object());
            if (!rows.is_object())
                throw RuntimeError("진료 기록 형식이 올바르지 않습니다");
            const Json basic = rows.contains("basic_rows") ? rows["basic_rows"] : Json::array();
            const Json detail = rows.contains("detail_rows") ? rows["detail_rows"] : Json::array();
            Json stats = compute_medical_ai_stats(basic, detail);
            // Beside the summary, whose keys are fixed: the page shows how the surgeries rank.
            stats["surgery_tiers"] = surgery_tier_counts(detail);
            return stats;
        },
        "ai_analysis.stats_failed");
}

void AiAnalysisBridgeHandler::analyze_with_gemini(const std::string& prompt) {
    if (m_bridge._ai_abort_flag) {
        m_bridge._ai_abort_flag = false;
        m_bridge._data_fetch_actions_inflight.erase(AI_ANALYSIS_ACTION);
    }
    const std::string origin_page = m_bridge._current_page;
    const bool starts =
        !m_bridge._shutting_down && m_bridge._data_fetch_actions_inflight.count(AI_ANALYSIS_ACTION) == 0;
    if (!starts)
        return;  // the bridge would drop it: the request in flight keeps its number
    m_bridge._track_usage_quiet("ai_analysis_start", Json{{"source", "ai_analysis"}});
    const unsigned long long number = ++*m_request_number;

    QPointer<bridge::Bridge> guard(&m_bridge);
    std::atomic<bool>* abort_flag = &m_bridge._ai_abort_flag;
    const std::string url = m_ai_analyze_url;
    auto fetch = [prompt, url, abort_flag]() -> Json {
        const std::string token = common::get_token();
        common::HttpHeaders headers = {{"Content-Type", "application/json"}};
        if (!token.empty())
            headers.emplace_back("Authorization", "Bearer " + token);
        if (*abort_flag)
            return cancelled_result();
        if (common::get_profile().value("login_id", std::string()) == "admin") {
            try {
                const fs::path file = write_prompt_file(features::exports::downloads_dir(), prompt);
                print_line("[ai-debug] prompt saved -> " + file.string());
            } catch (const std::exception& error) {
                print_line(std::string("[ai-debug] prompt save failed: ") + error.what());
            }
        }
        common::HttpResponse reply;
        try {
            reply = common::http_send_json("POST", url, Json{{"prompt", prompt}}, headers, AI_REQUEST_TIMEOUT_SECONDS);
        } catch (const std::exception& error) {
            return Json{{"ok", false}, {"error", error.what()}};
        }
        if (*abort_flag)
            return cancelled_result();
        return ai_request_result(reply.status, reply.body);
    };
    m_bridge._start_data_fetch(
        AI_ANALYSIS_ACTION, std::move(fetch), "ai_analysis.gemini_failed",
        [this, guard, origin_page, number](const std::string& action, const std::string& payload) {
            if (guard)
                on_ai_done(action, payload, origin_page, number);
        });
}

void AiAnalysisBridgeHandler::cancel_ai_analysis() {
    if (m_bridge._data_fetch_actions_inflight.count(AI_ANALYSIS_ACTION) != 0)
        m_bridge._ai_abort_flag = true;
}

void AiAnalysisBridgeHandler::on_ai_done(const std::string& action, const std::string& payload,
                                         const std::string& origin_page, unsigned long long request_number) {
    if (m_bridge._current_page != origin_page || request_number != *m_request_number)
        return;
    const std::optional<Json> parsed = json_or_none(payload);
    if (parsed && parsed->is_object() && common::json_truthy(parsed->value("_cancelled", Json())))
        return;
    if (!parsed || !parsed->is_object())
        common::log::get("app.features.ai_analysis.bridge")
            ->warn("AI 분석 결과 payload 파싱 실패(원본 그대로 전달): {}", common::cp_slice(payload, 0, 200));
    m_bridge.emit_data_ready(action, payload);
}

void AiAnalysisBridgeHandler::save_ai_analysis_session(const std::string& customer_code,
                                                       const std::string& ai_result_json) {
    try {
        Json result;
        try {
            result = common::json_parse(ai_result_json);
        } catch (const JsonError&) {
            // The parser's words are no planner's.
            throw ValueError("AI 분석 결과 형식이 올바르지 않습니다.");
        }
        const Json listing = ai_analysis::save_ai_analysis_session(Json(customer_code), result);
        emit_json(AI_SESSIONS_ACTION, listing);
    } catch (const std::exception& error) {
        m_bridge._toast("ai_analysis.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void AiAnalysisBridgeHandler::get_ai_analysis_sessions() {
    m_bridge._start_data_fetch(
        AI_SESSIONS_ACTION, [] { return ai_analysis::get_ai_analysis_sessions(); }, "ai_analysis.load_failed");
}

}  // namespace ovra::features::ai_analysis
