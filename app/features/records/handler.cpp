#include "app/features/records/handler.h"

#include <QFileDialog>
#include <QPointer>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_utils.h"
#include "app/bridge/feature_wiring.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/setting_lines.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/records/record_file_items.h"
#include "app/features/records/record_workspace.h"
#include "app/features/records/runtime.h"
#include "app/features/records/tab_lists.h"
#include "app/features/records/workspace_runtime.h"
#include "app/rules/local_surgery_filters.h"
#include "app/rules/surgery_master.h"

namespace ovra::features::records {

namespace {

constexpr const char* EXCLUDE_KEY = "surgery_exclude_keywords";
constexpr const char* PDF_PASSWORD_ACTION = "pdfPasswordVerify:";
constexpr size_t MAX_WORKSPACE_PARCELS = 8;

std::vector<std::string> exclude_keywords() {
    const Json current = wired_table<RecordsSources>().app_settings();
    const auto it = current.find(EXCLUDE_KEY);
    return common::setting_lines(it == current.end() ? Json(nullptr) : *it);
}

Json write_exclude_keywords(const std::vector<std::string>& keywords) {
    return wired_table<RecordsSources>().update_app_settings(Json{{EXCLUDE_KEY, keywords}});
}

// A request value that counts as given: anything but null, false, 0, "", [] and {}.
std::optional<std::string> given_text(const Json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !common::json_truthy(*it))
        return std::nullopt;
    return common::text_form(*it);
}

std::vector<std::string> chosen_paths(const QString& caption, const QString& filter) {
    const QString folder = QString::fromStdString(downloads_dir().string());
    std::vector<std::string> paths;
    for (const QString& path : open_files_dialog()(caption, folder, filter))
        paths.push_back(path.toStdString());
    return paths;
}

}  // namespace

OpenFilesDialog& open_files_dialog() {
    static OpenFilesDialog dialog = [](const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileNames(nullptr, caption, folder, filter);
    };
    return dialog;
}

RecordsBridgeHandler::RecordsBridgeHandler(bridge::Bridge& bridge, bridge::DataFetchWorkerFactory data_fetch_worker_cls)
    : m_bridge(bridge), m_data_fetch_worker_cls(std::move(data_fetch_worker_cls)) {}

void RecordsBridgeHandler::start_worker(const std::string& action, bridge::Fetcher job, OnFinished on_finished,
                                        OnFailed on_failed) {
    bridge::DataFetchWorker* worker = m_data_fetch_worker_cls(action, std::move(job));
    bridge::start_worker_thread(&m_bridge, m_bridge._data_fetch_threads, worker, std::move(on_finished),
                                std::move(on_failed));
}

void RecordsBridgeHandler::emit_json(const std::string& action, const Json& payload) {
    m_bridge.emit_data_ready(action, common::json_compact(payload));
}

RecordsBridgeHandler::OnFinished RecordsBridgeHandler::forward_result() {
    QPointer<bridge::Bridge> bridge(&m_bridge);
    return [bridge](const QString& action, const QString& payload) {
        if (bridge)
            bridge->emit_data_ready(action, payload);
    };
}

RecordsBridgeHandler::OnFinished RecordsBridgeHandler::forward_loaded() {
    QPointer<bridge::Bridge> bridge(&m_bridge);
    return [bridge](const QString& action, const QString& payload) {
        if (!bridge)
            return;
        bridge->emit_data_ready(action, payload);
        bridge->_toast("records.files_loaded", "success");
    };
}

RecordsBridgeHandler::OnFailed RecordsBridgeHandler::toast_upload_failed() {
    QPointer<bridge::Bridge> bridge(&m_bridge);
    return [bridge](const QString& error) {
        if (bridge)
            bridge->_toast("records.files_upload_failed", "error", {{"error", error.toStdString()}});
    };
}

RecordsBridgeHandler::OnFailed RecordsBridgeHandler::failure_as(const std::string& action) {
    QPointer<bridge::Bridge> bridge(&m_bridge);
    return [bridge, action](const QString& error) {
        if (bridge)
            bridge->emit_data_ready(action, common::json_compact(Json{{"ok", false}, {"error", error.toStdString()}}));
    };
}

// --- workspace and tab list

void RecordsBridgeHandler::get_records() {
    m_bridge._start_data_fetch(
        "records", [] { return synced_record_workspace(); }, "records.load_failed");
}

void RecordsBridgeHandler::get_records_tabs_lite() {
    m_bridge._start_data_fetch(
        "records_tabs_lite", [] { return records::get_records_tabs_lite(); }, "records.tabs_lite_failed");
}

QString RecordsBridgeHandler::request_record_workspace(const std::string& request) {
    const std::string text = common::strip(request);
    Json asked = Json::object();
    if (text.starts_with("{")) {
        try {
            asked = common::json_parse(text);
        } catch (const std::exception&) {
            return {};
        }
    }
    const std::string wanted =
        asked.is_object() && asked.contains("key") ? common::strip(common::text_form(asked["key"])) : text;
    if (wanted.empty() || wanted.starts_with("{") || wanted.size() > bridge::MAX_PAGE_TICKET_CHARS)
        return {};
    std::optional<RecordPart> part;
    try {
        part = record_part_of(asked);
    } catch (const std::exception&) {
        return {};  // no ticket: a part no page asks for
    }
    const std::string ticket = "w" + std::to_string(++m_last_ticket);
    const std::string claim = bridge::parcel_claim(ticket);
    const std::string build = wanted + "|" + record_part_text(*part);
    auto& waiters = m_workspace_waiters[build];
    waiters.push_back(claim);
    if (waiters.size() > 1)
        return QString::fromStdString(claim);  // that build answers this asker too
    // Set on the worker before it reports, read on the GUI thread after. The text becomes the
    // page's string there, once, so the GUI thread only hands it over.
    auto built = std::make_shared<QString>();
    auto failed = std::make_shared<std::string>();
    m_bridge._start_data_fetch(
        "records_workspace:" + build,
        [wanted, part = *part, built, failed]() -> Json {
            try {
                ensure_surgery_master_synced();
                *built = QString::fromStdString(record_workspace_entry_text(wanted, part));
            } catch (const std::exception& error) {
                *failed = failure_text(error);
                if (failed->empty())
                    *failed = "진료기록을 불러오지 못했습니다.";
            }
            return Json("");
        },
        "records.load_failed",
        [this, wanted, build, built, failed](const std::string&, const std::string&) {
            const auto node = m_workspace_waiters.extract(build);
            if (node.empty())
                return;
            for (const std::string& each : node.mapped()) {
                const std::string ticket = each.substr(0, each.find('.'));
                if (!failed->empty()) {
                    emit_json("records_workspace_ready",
                              Json{{"key", wanted}, {"ticket", ticket}, {"ok", false}, {"error", *failed}});
                    continue;
                }
                m_workspace_parcels.emplace_back(each, *built);
                while (m_workspace_parcels.size() > MAX_WORKSPACE_PARCELS)
                    m_workspace_parcels.pop_front();
                emit_json("records_workspace_ready", Json{{"key", wanted}, {"ticket", ticket}, {"ok", true}});
            }
        });
    return QString::fromStdString(claim);
}

QString RecordsBridgeHandler::take_record_workspace(const std::string& claim) {
    const std::string wanted = common::strip(claim);
    for (auto it = m_workspace_parcels.begin(); it != m_workspace_parcels.end(); ++it) {
        if (it->first != wanted)
            continue;
        QString text = std::move(it->second);
        m_workspace_parcels.erase(it);
        return text;
    }
    return {};
}

void RecordsBridgeHandler::refresh_record_classification_cache() {
    clear_record_classification_cache();
}

// --- surgery-evidence exclusion

Json RecordsBridgeHandler::_append_surgery_exclude_keyword(const std::string& target) {
    const std::string keyword = common::strip(target);
    if (keyword.empty())
        throw ValueError("제외할 키워드를 입력해 주세요.");
    std::vector<std::string> keywords = exclude_keywords();
    const bool added = std::find(keywords.begin(), keywords.end(), keyword) == keywords.end();
    if (added)
        keywords.push_back(keyword);
    Json written = write_exclude_keywords(keywords);
    return Json{{"target", keyword}, {"settings", std::move(written)}, {"added", added}};
}

Json RecordsBridgeHandler::_remove_surgery_exclude_keyword(const std::string& target) {
    const std::string keyword = common::strip(target);
    const std::vector<std::string> before = exclude_keywords();
    std::vector<std::string> after;
    for (const std::string& item : before)
        if (item != keyword)
            after.push_back(item);
    Json written = write_exclude_keywords(after);
    return Json{{"target", keyword}, {"settings", std::move(written)}, {"changed", after.size() < before.size()}};
}

void RecordsBridgeHandler::exclude_surgery_evidence(const std::string& payload_json) {
    const std::string action = "records_surgery_exclusion_saved";
    try {
        Json request;
        try {
            request = common::json_parse(payload_json.empty() ? std::string("{}") : payload_json);
        } catch (const JsonError&) {
            throw ValueError("요청 내용을 읽을 수 없습니다.");
        }
        if (!request.is_object())
            request = Json::object();
        std::string name;
        for (const char* key : {"target", "code_name", "name"}) {
            if (auto value = given_text(request, key)) {
                name = common::strip(*value);
                break;
            }
        }
        const Json result = _append_surgery_exclude_keyword(name);
        const Json metadata =
            request.contains("metadata") && request["metadata"].is_object() ? request["metadata"] : Json::object();
        const Json item{
            {"target", result["target"]},
            {"source", given_text(request, "source").value_or("records")},
            {"match_type", given_text(request, "match_type").value_or("exact")},
            {"reason", given_text(request, "reason").value_or(rules::local_surgery_filters::DEFAULT_REASON)},
            {"metadata", metadata}};
        rules::surgery_master::clear_match_cache();
        clear_record_classification_cache();
        emit_json(action, Json{{"ok", true}, {"item", item}, {"settings", result["settings"]}});
        emit_json("appSettingsUpdated", result["settings"]);
        start_worker(
            "records_surgery_feedback_submitted",
            [item] { return rules::local_surgery_filters::submit_feedback(item); }, forward_result(),
            failure_as("records_surgery_feedback_submitted"));
    } catch (const std::exception& error) {
        emit_json(action, Json{{"ok", false}, {"error", failure_text(error)}});
    }
}

void RecordsBridgeHandler::undo_surgery_evidence_exclusion(const std::string& target) {
    const std::string action = "records_surgery_exclusion_undone";
    try {
        const Json result = _remove_surgery_exclude_keyword(target);
        const bool changed = result.value("changed", false);
        rules::surgery_master::clear_match_cache();
        clear_record_classification_cache();
        emit_json(action,
                  Json{{"ok", true}, {"changed", changed}, {"target", target}, {"settings", result["settings"]}});
        emit_json("appSettingsUpdated", result["settings"]);
        start_worker(
            "records_surgery_feedback_cancelled",
            [target] { return rules::local_surgery_filters::cancel_feedback(target, "records"); }, forward_result(),
            failure_as("records_surgery_feedback_cancelled"));
    } catch (const std::exception& error) {
        emit_json(action, Json{{"ok", false}, {"error", failure_text(error)}});
    }
}

// --- file selection

void RecordsBridgeHandler::select_standalone_record_files() {
    const std::vector<std::string> paths = chosen_paths(
        QStringLiteral("진료 기록 파일 선택"), QStringLiteral("진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)"));
    if (paths.empty())
        return;
    start_worker(
        "records", [paths] { return stage_temp_record_files(paths); }, forward_loaded(), toast_upload_failed());
}

void RecordsBridgeHandler::select_record_files_to_stage() {
    try {
        const std::vector<std::string> paths =
            chosen_paths(QStringLiteral("진료 기록 파일 선택 (CSV / PDF / XLS)"),
                         QStringLiteral("진료기록 파일 (*.csv *.pdf *.xls *.xlsx);;CSV (*.csv);;PDF (*.pdf);;"
                                        "투약이력 (*.xls *.xlsx);;모든 파일 (*.*)"));
        if (paths.empty())
            return;
        start_worker(
            "records_file_picker", [paths] { return read_record_file_items(paths); }, forward_result(),
            toast_upload_failed());
    } catch (const std::exception& error) {
        m_bridge._toast("records.files_upload_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- password check

void RecordsBridgeHandler::verify_pdf_passwords(const std::string& source, const std::string& files_json,
                                                const std::string& birth_date) {
    const std::string action = PDF_PASSWORD_ACTION + source;
    Json items;
    try {
        bridge::check_upload_text_sizes(files_json);
        items = common::json_parse(files_json);
    } catch (const JsonError&) {
        emit_json(action, Json{{"ok", false}, {"error", INVALID_FILE_DATA}});
        return;
    } catch (const ValueError& error) {
        emit_json(action, Json{{"ok", false}, {"error", failure_text(error)}});
        return;
    } catch (const std::exception&) {
        emit_json(action, Json{{"ok", false}, {"error", INVALID_FILE_DATA}});
        return;
    }
    const std::string password = common::birth_date_password(birth_date);
    QPointer<bridge::Bridge> bridge(&m_bridge);
    start_worker(
        action, [items, password] { return verify_record_file_passwords(items, password); }, forward_result(),
        [bridge, action](const QString& error) {
            if (!bridge)
                return;
            const std::string text = error.isEmpty() ? std::string("검증 실패") : error.toStdString();
            bridge->emit_data_ready(action, common::json_compact(Json{{"ok", false}, {"error", text}}));
        });
}

// --- uploads

void RecordsBridgeHandler::process_record_pdf_files(const std::string& files_json, const std::string& birth_date) {
    Json items;
    try {
        bridge::check_upload_text_sizes(files_json);
        items = common::json_parse(files_json);
    } catch (const JsonError&) {
        m_bridge._toast("records.files_upload_failed", "error", {{"error", INVALID_FILE_DATA}});
        return;
    } catch (const ValueError& error) {
        m_bridge.emit_data_ready("records_stage_failed", failure_text(error));
        m_bridge._toast("records.files_upload_failed", "error", {{"error", failure_text(error)}});
        return;
    } catch (const std::exception&) {
        m_bridge._toast("records.files_upload_failed", "error", {{"error", INVALID_FILE_DATA}});
        return;
    }
    try {
        bridge::check_upload_item_sizes(items);
    } catch (const ValueError& error) {
        m_bridge.emit_data_ready("records_stage_failed", failure_text(error));
        m_bridge._toast("records.files_upload_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    const std::string trimmed = common::birth_date_password(birth_date);
    const std::optional<std::string> password = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    QPointer<bridge::Bridge> bridge(&m_bridge);
    const features::temp_sessions::ProgressCallback progress = [bridge](const std::string& text, const std::string& sub,
                                                                        long long current, long long total) {
        if (bridge)
            bridge->_emit_progress(text, sub, static_cast<int>(current), static_cast<int>(total));
    };
    start_worker(
        "records",
        [items = std::move(items), password, progress] {
            return stage_record_file_items(items, password, MANUAL_UPLOAD_SOURCE, progress);
        },
        forward_loaded(),
        [bridge, toast = toast_upload_failed()](const QString& error) {
            if (bridge)
                bridge->emit_data_ready("records_stage_failed", error.toStdString());
            toast(error);
        });
}

// --- temporary sessions

void RecordsBridgeHandler::save_standalone_record_session(const std::string& session_id,
                                                          const std::string& customer_code) {
    try {
        const Json answer = save_temp_record_session(session_id, customer_code);
        emit_json("records", answer);
        m_bridge._toast("records.session_saved", "success");
    } catch (const std::exception& error) {
        m_bridge._toast("records.session_save_failed", "error", {{"error", failure_text(error)}});
    }
}

void RecordsBridgeHandler::close_temp_record_session(const std::string& session_id) {
    try {
        const std::string id = common::strip(session_id);
        // A session already gone (closed in another view) is no error: the tab is refreshed away.
        if (id.empty())
            clear_temp_record_session();
        else
            clear_temp_record_session_by_id(id);
        emit_json("records", records::get_records_tabs_lite());
        m_bridge._toast("records.temp_session_closed", "success");
    } catch (const std::exception& error) {
        m_bridge._toast("records.temp_session_close_failed", "error", {{"error", failure_text(error)}});
    }
}

}  // namespace ovra::features::records
