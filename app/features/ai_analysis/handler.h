#pragma once
// The AI analysis page handler of the bridge: local medical statistics from the rows the page
// sends, the page's prompt to the server's AI interface, and one saved AI result per customer.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/reply.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::ai_analysis {

inline constexpr const char* AI_CONFIG_ACTION = "aiConfig";
inline constexpr const char* MEDICAL_STATS_ACTION = "medicalAiStats";
inline constexpr const char* AI_ANALYSIS_ACTION = "aiAnalysisGemini";
inline constexpr const char* AI_SESSIONS_ACTION = "aiAnalysisSessions";
inline constexpr double AI_REQUEST_TIMEOUT_SECONDS = 60.0;

// The prompt file of the "admin" account: "ai_prompt_<%Y%m%d_%H%M%S>.txt" in `folder`, the
// header line and the prompt with CR LF line ends. Returns its path.
std::filesystem::path write_prompt_file(const std::filesystem::path& folder, const std::string& prompt);

class AiAnalysisBridgeHandler : public bridge::FeatureHandler {
public:
    AiAnalysisBridgeHandler(bridge::Bridge& bridge, std::string api_base, std::string ai_analyze_url);

    void get_ai_config();
    void get_medical_ai_stats(const std::string& rows_json);
    void analyze_with_gemini(const std::string& prompt);
    // The page's cancel: the request in flight is ended as when the planner leaves the page, so
    // its answer is never shown and the next request starts at once.
    void cancel_ai_analysis();
    void save_ai_analysis_session(const std::string& customer_code, const std::string& ai_result_json);
    void get_ai_analysis_sessions();

    const std::string& api_base() const { return m_api_base; }
    const std::string& ai_analyze_url() const { return m_ai_analyze_url; }

private:
    // Delivers a finished request's payload when its page is still on screen, the request was
    // not cancelled and no later request replaced it.
    void on_ai_done(const std::string& action, const std::string& payload, const std::string& origin_page,
                    unsigned long long request_number);
    void emit_json(const std::string& action, const Json& payload);

    bridge::Bridge& m_bridge;
    std::string m_api_base;
    std::string m_ai_analyze_url;
    // Numbers the AI requests so a late reply of a replaced request is never shown.
    std::shared_ptr<std::atomic<unsigned long long>> m_request_number =
        std::make_shared<std::atomic<unsigned long long>>(0);
};

}  // namespace ovra::features::ai_analysis
