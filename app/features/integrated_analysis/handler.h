#pragma once
// The integrated analysis page handler of the bridge: the workspace on a fetch worker; the
// sessions, staging through the file dialog, the analysis and saving inline; files sent by the
// page (record PDFs read into record CSVs) staged on a worker with progress. Every answer is
// the workspace as "integratedAnalysis" and a toast; no failure goes past the handler.

#include <filesystem>
#include <functional>
#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::integrated_analysis {

// The file dialog's title and filter for a kind; the generic ones for a kind the sessions do not
// keep, which staging then refuses.
struct KindDialog {
    const char* title;
    const char* filter;
};
KindDialog kind_dialog(const std::string& kind);

class IntegratedAnalysisBridgeHandler : public bridge::FeatureHandler {
public:
    using Clock = std::function<common::DateTime()>;

    // `root_dir` is the installation folder that holds the report template.
    explicit IntegratedAnalysisBridgeHandler(bridge::Bridge& bridge,
                                             std::filesystem::path root_dir = bridge::bridge_root_dir());

    void get_workspace();
    void create_session();
    void create_session_for_customer(const std::string& customer_key);
    // Record files picked with a PDF among them, and reports with a protected one among them,
    // go back to the page as "integratedAnalysisPicked" {"session_id", "kind", "items"}, so that
    // it asks for the birth date of a protected one and sends them through upload_files.
    void select_files(const std::string& session_id, const std::string& kind);
    void upload_files(const std::string& session_id, const std::string& kind, const std::string& files_json,
                      const std::string& birth_date);
    void analyze_session(const std::string& session_id);
    void save_session(const std::string& session_id, const std::string& json_str);
    void delete_session(const std::string& session_id);
    void delete_all_sessions();
    // The session's result as the PDF file preview prints it: titled "<이름> 고객 통합 분석"
    // with today's "분석일" above the page's result, the site, the planner and the page numbers
    // in the margins. Answers "integrated_report_preview_ready" or "..._failed".
    void preview_report_pdf(const std::string& session_id, const std::string& body_html,
                            const std::string& head_markup);
    // The report's day; the program's clock unless a test sets another.
    void set_clock(Clock clock) { m_clock = std::move(clock); }

    // The person a session is about: the customer it was saved to or opened from, else the
    // coverage report's insured person; "" when none is known.
    static std::string session_person(const Json& session);

private:
    void emit_workspace(const Json& workspace);

    bridge::Bridge& _bridge;
    std::filesystem::path m_root_dir;
    Clock m_clock = common::now_local;
};

}  // namespace ovra::features::integrated_analysis
