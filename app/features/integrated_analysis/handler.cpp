#include "app/features/integrated_analysis/handler.h"

#include <exception>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_utils.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/exports/handler.h"
#include "app/features/exports/service.h"
#include "app/features/integrated_analysis/runtime.h"
#include "app/features/integrated_analysis/service.h"
#include "app/features/records/handler.h"
#include "app/features/records/record_file_items.h"

namespace ovra::features::integrated_analysis {

namespace {

constexpr const char* ACTION = "integratedAnalysis";
constexpr const char* PICKED_ACTION = "integratedAnalysisPicked";

bool has_pdf(const QStringList& paths) {
    for (const QString& path : paths)
        if (path.trimmed().toLower().endsWith(QStringLiteral(".pdf")))
            return true;
    return false;
}

bool has_protected_pdf(const QStringList& paths) {
    for (const QString& path : paths)
        if (is_protected_pdf(fs::path(path.toStdString())))
            return true;
    return false;
}

}  // namespace

KindDialog kind_dialog(const std::string& kind) {
    if (kind == "basic_records")
        return KindDialog{"기본 진료 기록 파일 선택", "기본 진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)"};
    if (kind == "detail_records")
        return KindDialog{"상세 진료 기록 파일 선택", "상세 진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)"};
    if (kind == "insurance_pdf")
        return KindDialog{"KB 보장분석 PDF 선택", "KB 보장분석 PDF (*.pdf);;모든 파일 (*.*)"};
    return KindDialog{"파일 선택", "모든 파일 (*.*)"};
}

IntegratedAnalysisBridgeHandler::IntegratedAnalysisBridgeHandler(bridge::Bridge& bridge, std::filesystem::path root_dir)
    : _bridge(bridge), m_root_dir(std::move(root_dir)) {}

void IntegratedAnalysisBridgeHandler::emit_workspace(const Json& workspace) {
    _bridge.emit_data_ready(ACTION, common::json_compact(workspace));
}

void IntegratedAnalysisBridgeHandler::get_workspace() {
    _bridge._start_data_fetch(
        ACTION, [] { return Json(integrated_analysis_workspace_text()); }, "integrated.workspace.load_failed");
}

void IntegratedAnalysisBridgeHandler::create_session() {
    try {
        emit_workspace(create_integrated_analysis_session());
        _bridge._toast("integrated.session_created", "success");
    } catch (const std::exception& error) {
        _bridge._toast("integrated.session_create_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::create_session_for_customer(const std::string& customer_key) {
    try {
        emit_workspace(create_integrated_analysis_session_for_customer(customer_key));
        _bridge._toast("integrated.customer_session_created", "success");
    } catch (const std::exception& error) {
        _bridge._toast("integrated.customer_session_create_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::select_files(const std::string& session_id, const std::string& kind) {
    const std::string normalized = common::strip(kind);
    const KindDialog dialog = kind_dialog(normalized);
    const QStringList chosen = records::open_files_dialog()(QString::fromUtf8(dialog.title),
                                                            QString::fromStdString(exports::downloads_dir().string()),
                                                            QString::fromUtf8(dialog.filter));
    if (chosen.isEmpty())
        return;
    try {
        Json paths = Json::array();
        for (const QString& path : chosen)
            paths.push_back(path.toStdString());
        const bool records = normalized == "basic_records" || normalized == "detail_records";
        if (records ? has_pdf(chosen) : has_protected_pdf(chosen)) {
            std::vector<std::string> picked;
            for (const Json& path : paths)
                picked.push_back(path.get<std::string>());
            _bridge.emit_data_ready(PICKED_ACTION, common::json_compact(Json{{"session_id", session_id},
                                                                             {"kind", normalized},
                                                                             {"items", records::read_record_file_items(picked)}}));
            return;
        }
        emit_workspace(stage_integrated_analysis_files(session_id, normalized, paths));
        _bridge._toast("integrated.files_uploaded", "success", {{"count", chosen.size()}});
    } catch (const std::exception& error) {
        _bridge._toast("integrated.file_upload_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::upload_files(const std::string& session_id, const std::string& kind,
                                                   const std::string& files_json, const std::string& birth_date) {
    if (_bridge._shutting_down)
        return;
    Json items;
    try {
        bridge::check_upload_text_sizes(files_json);
        try {
            items = common::json_parse(files_json);
        } catch (const std::exception&) {
            throw ValueError(records::INVALID_FILE_DATA);
        }
        bridge::check_upload_item_sizes(items);
    } catch (const std::exception& error) {
        _bridge._toast("integrated.file_upload_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    const long long count = items.is_array() ? static_cast<long long>(items.size()) : 0;
    QPointer<bridge::Bridge> guard(&_bridge);
    const UploadProgress progress = [guard](const std::string& text, const std::string& sub, int current, int total) {
        if (guard)
            guard->_emit_progress(text, sub, current, total);
    };
    bridge::start_worker_thread(
        &_bridge, _bridge._data_fetch_threads,
        bridge::make_data_fetch_worker(ACTION,
                                       [session_id, kind, items = std::move(items), birth_date, progress] {
                                           return stage_integrated_analysis_uploads(session_id, kind, items,
                                                                                    birth_date, progress);
                                       }),
        [guard, count](const QString& action, const QString& payload) {
            if (!guard || guard->_shutting_down)
                return;
            guard->emit_data_ready(action, payload);
            guard->_toast("integrated.files_uploaded", "success", {{"count", count}});
        },
        [guard](const QString& error) {
            if (!guard || guard->_shutting_down)
                return;
            guard->_toast("integrated.file_upload_failed", "error", {{"error", error.toStdString()}});
        });
}

void IntegratedAnalysisBridgeHandler::analyze_session(const std::string& session_id) {
    try {
        emit_workspace(analyze_integrated_analysis_session(session_id));
        _bridge._toast("integrated.analysis_completed", "success");
    } catch (const std::exception& error) {
        _bridge._toast("integrated.analysis_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::save_session(const std::string& session_id, const std::string& json_str) {
    try {
        const Json payload = common::json_parse(json_str);
        if (!payload.is_object())
            throw ValueError("저장할 내용은 JSON 객체여야 합니다.");
        emit_workspace(save_integrated_analysis_session(session_id, payload));
        _bridge._toast("integrated.saved_to_customer", "success");
    } catch (const std::exception& error) {
        _bridge._toast("integrated.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::delete_session(const std::string& session_id) {
    try {
        const bool removed = delete_integrated_analysis_session(session_id);
        emit_workspace(get_integrated_analysis_workspace());
        if (removed)
            _bridge._toast("integrated.session_deleted", "success");
        else
            _bridge._toast("integrated.session_not_found", "info");
    } catch (const std::exception& error) {
        _bridge._toast("integrated.session_delete_failed", "error", {{"error", failure_text(error)}});
    }
}

void IntegratedAnalysisBridgeHandler::delete_all_sessions() {
    try {
        const long long count = delete_all_integrated_analysis_sessions();
        emit_workspace(get_integrated_analysis_workspace());
        _bridge._toast("integrated.sessions_deleted", "success", {{"count", count}});
    } catch (const std::exception& error) {
        _bridge._toast("integrated.sessions_delete_failed", "error", {{"error", failure_text(error)}});
    }
}

std::string IntegratedAnalysisBridgeHandler::session_person(const Json& session) {
    for (const char* owner : {"saved_customer", "source_customer"}) {
        const std::string name =
            common::strip(common::text_form(common::member_or_null(common::member_or_null(session, owner), "name")));
        if (!name.empty())
            return name;
    }
    const Json& summary = common::member_or_null(common::member_or_null(session, "analysis"), "insurance_summary");
    return common::strip(common::text_form(common::member_or_null(summary, "customer_name")));
}

void IntegratedAnalysisBridgeHandler::preview_report_pdf(const std::string& session_id, const std::string& body_html,
                                                         const std::string& head_markup) {
    const std::string failed = "integrated_report_preview_failed";
    std::string person;
    try {
        Json store = read_integrated_analysis_store();
        const Json* session = get_integrated_session(store, common::strip(session_id));
        if (!session || common::strip(session_id).empty())
            throw ValueError("통합 분석 세션을 찾을 수 없습니다. 세션을 다시 열어 주세요.");
        person = session_person(*session);
    } catch (const std::exception& error) {
        _bridge.emit_data_ready(failed, failure_text(error));
        _bridge._toast("pdf.preview_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    // A printed medical analysis names its customer and its day, so that it is not mixed up
    // with another customer's.
    const std::string title = person.empty() ? std::string("통합 분석") : person + " 고객 통합 분석";
    const std::string heading = "<header class=\"report-heading\"><h1>" +
                                QString::fromStdString(title).toHtmlEscaped().toStdString() +
                                "</h1><p class=\"muted\">분석일 " + common::format_date(m_clock()) + "</p></header>\n";
    exports::open_report_pdf_preview(
        _bridge, m_root_dir,
        {.title = title,
         .body_html = common::strip(body_html).empty() ? std::string() : heading + body_html,
         .head_markup = head_markup,
         .source = "integrated_report",
         .ready_action = "integrated_report_preview_ready",
         .failed_action = failed},
        "PDF로 저장할 통합 분석 결과가 없습니다. 분석을 실행한 뒤 다시 눌러 주세요.");
}

}  // namespace ovra::features::integrated_analysis
