// Record files of the disclosure page: the file picker, staging uploaded files as a temporary
// record session, the page's customer tabs and a person's existing record files.

#include <sys/stat.h>

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

#include "app/bridge/bridge.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/package.h"
#include "app/features/disclosure/handler.h"
#include "app/features/disclosure/runtime.h"
#include "app/features/disclosure/service.h"
#include "app/features/records/record_file_items.h"
#include "app/features/records/record_files.h"
#include "app/features/records/runtime.h"
#include "app/features/records/service.h"
#include "app/features/records/tab_lists.h"

namespace ovra::features::disclosure {

namespace {

using common::member_or_null;
using common::strip;
using common::text_form;

constexpr const char* PICKER_CAPTION = "고지의무 분석 - 진료기록 파일 선택 (CSV / PDF / XLS)";
constexpr const char* PICKER_FILTER =
    "진료기록 파일 (*.csv *.pdf *.xls *.xlsx);;CSV (*.csv);;PDF (*.pdf);;투약이력 (*.xls *.xlsx);;모든 파일 (*.*)";

std::vector<std::string> native_pick_files(const std::string& caption, const std::string& folder,
                                           const std::string& filter) {
    const QStringList chosen = QFileDialog::getOpenFileNames(
        nullptr, QString::fromStdString(caption), QString::fromStdString(folder), QString::fromStdString(filter));
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toStdString());
    return paths;
}

// The meta of the stored result of the criteria: in the criteria folder, or in the legacy
// folder when that serves the same criteria.
std::optional<std::filesystem::path> stored_meta_path(const std::filesystem::path& root, const std::string& customer_id,
                                                      const std::string& criteria_id) {
    namespace engine = ovra::disclosure;
    if (!engine::load_disclosure_meta(root, customer_id, criteria_id).is_null())
        return engine::get_meta_path(root, customer_id, criteria_id);
    const Json legacy = engine::load_disclosure_meta(root, customer_id, nullptr);
    if (legacy.is_null() || engine::_norm_criteria(legacy.value("criteria", Json())) != criteria_id)
        return std::nullopt;
    return engine::get_meta_path(root, customer_id);
}

}  // namespace

void DisclosureBridgeHandler::open_file_dialog() {
    try {
        const std::string folder = records::downloads_dir().string();
        const FilePicker pick = m_pick_files ? m_pick_files : native_pick_files;
        const std::vector<std::string> chosen = pick(PICKER_CAPTION, folder, PICKER_FILTER);
        if (chosen.empty())
            return;
        bridge::Fetcher fetcher = [chosen] { return records::read_record_file_items(chosen); };
        start_worker(
            "disclosure_file_picker", std::move(fetcher),
            [this](const std::string& action, const std::string& payload) {
                m_bridge.emit_data_ready(action, payload);
            },
            [this](const std::string& error) {
                m_bridge._toast("disclosure.file_dialog_failed", "error", {{"error", error}});
            });
    } catch (const std::exception& error) {
        m_bridge._toast("disclosure.file_dialog_failed", "error", {{"error", failure_text(error)}});
    }
}

void DisclosureBridgeHandler::process_pdf_files(const std::string& files_json, const std::string& birth_date) {
    Json parsed;
    try {
        parsed = common::json_parse(files_json);
    } catch (const std::exception&) {
        m_bridge._toast("records.files_upload_failed", "error", {{"error", records::INVALID_FILE_DATA}});
        return;
    }
    const std::string password_text = common::birth_date_password(birth_date);
    const std::optional<std::string> password =
        password_text.empty() ? std::nullopt : std::optional<std::string>(password_text);
    QPointer<bridge::Bridge> bridge(&m_bridge);

    bridge::Fetcher fetcher = [parsed, password, bridge]() -> Json {
        const auto progress = [bridge](const std::string& text, const std::string& sub, long long current,
                                       long long total) {
            if (bridge)
                bridge->_emit_progress(text, sub, static_cast<int>(current), static_cast<int>(total));
        };
        return records::stage_record_file_items(parsed, password, records::DISCLOSURE_UPLOAD_SOURCE, progress);
    };
    start_worker(
        "records", std::move(fetcher),
        [this](const std::string& action, const std::string& payload) {
            m_bridge.emit_data_ready(action, payload);
            m_bridge._toast("records.files_loaded", "success");
        },
        [this](const std::string& error) {
            m_bridge.emit_data_ready("records_stage_failed", error);
            m_bridge._toast("records.files_upload_failed", "error", {{"error", error}});
        });
}

void DisclosureBridgeHandler::get_tabs_lite() {
    start_worker(
        "disclosure_tabs_lite", [] { return records::get_disclosure_tabs_lite(); },
        [this](const std::string& action, const std::string& payload) { m_bridge.emit_data_ready(action, payload); },
        [this](const std::string&) {
            m_bridge.emit_data_ready("disclosure_tabs_lite", common::json_compact(Json{{"customers", Json::array()}}));
        });
}

void DisclosureBridgeHandler::get_existing_files(const std::string& customer_id) {
    std::string answer;
    try {
        const Json listed = list_customer_record_files(customer_id);
        if (listed.is_array()) {
            answer = common::json_compact(listed);
        } else {
            const Json records = load_customer_records(customer_id);
            Json files = Json::array();
            if (common::json_truthy(records)) {
                for (const auto& [key, kind] :
                     {std::pair{"basic_csv_path", "basic"}, std::pair{"detail_csv_path", "detail"},
                      std::pair{"rx_csv_path", "rx"}}) {
                    const std::string value = text_form(member_or_null(records, key));
                    if (value.empty())
                        continue;
                    const std::filesystem::path path(value);
                    if (!std::filesystem::exists(path))
                        continue;
                    std::error_code error;
                    const auto size = std::filesystem::file_size(path, error);
                    files.push_back(Json{{"name", path.filename().string()},
                                         {"size", error ? 0 : static_cast<long long>(size)},
                                         {"kind", kind},
                                         {"path", path.string()}});
                }
            }
            answer = common::json_compact(files);
        }
    } catch (const std::exception&) {
        answer = "[]";
    }
    m_bridge.emit_data_ready("disclosure_existing_files", answer);
}

std::string DisclosureBridgeHandler::_record_change(const std::string& customer_id,
                                                    const std::filesystem::path& result_dir) {
    namespace engine = ovra::disclosure;
    if (is_temp_session_id(customer_id))
        return "";
    if (const std::optional<Json> kept = engine::read_record_sources(result_dir)) {
        Json now = record_sources(customer_id);
        switch (records::compare_record_sources(*kept, now.is_object() ? now : Json::object())) {
            case records::RecordSourcesChange::removed:
                return "removed";
            case records::RecordSourcesChange::added:
                return "added";
            case records::RecordSourcesChange::none:
                return "";
        }
    }
    // Stored without its sources: every commit wrote the meta anew, so its time is when the
    // result was last made.
    struct stat meta {};
    const std::filesystem::path meta_path = result_dir / engine::META_FILENAME;
    return ::stat(meta_path.c_str(), &meta) == 0 && record_files_changed_since(customer_id, meta.st_mtim) ? "changed"
                                                                                                          : "";
}

std::string DisclosureBridgeHandler::result_files_changed(const std::string& customer_id, const std::string& criteria) {
    try {
        const std::string criteria_id = ovra::disclosure::normalize_criteria_id(criteria);
        const auto meta_path = stored_meta_path(m_core->root_for(customer_id), customer_id, criteria_id);
        return meta_path ? _record_change(customer_id, meta_path->parent_path()) : "";
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace ovra::features::disclosure
