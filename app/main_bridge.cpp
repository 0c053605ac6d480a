#include "app/main_bridge.h"

#include <cstdio>

#include <QDesktopServices>
#include <QFileInfo>
#include <QLayout>
#include <QThread>
#include <QUrl>

#include "app/app_identity.h"
#include "app/common/bridge_utils.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/features/app_shell/handler.h"
#include "app/features/customers/bridge.h"
#include "app/features/disclosure/bridge.h"
#include "app/features/exports/bridge.h"
#include "app/features/records/handler.h"
#include "app/features/settings/handler.h"
#include "app/platform/file_manager.h"
#include "app/storage_paths.h"

namespace ovra {

namespace {

using features::app_shell::AppShellBridgeHandler;
using features::customers::CustomersBridgeHandler;
using features::disclosure::DisclosureBridgeHandler;
using features::exports::ExportsBridgeHandler;
using features::records::RecordsBridgeHandler;
using features::settings::SettingsBridgeHandler;

constexpr int SIDEBAR_MIN_WIDTH = 240;
constexpr int SIDEBAR_MAX_WIDTH = 320;

void write_stderr_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

const std::filesystem::path& bridge_root_dir() {
    static const std::filesystem::path root = storage_paths().root_dir;
    return root;
}

const std::string& announcements_url() {
    static const std::string url = common::api_base() + "/announcements";
    return url;
}

const std::string& ai_analyze_url() {
    static const std::string url = common::api_base() + "/ai/analyze";
    return url;
}

const std::string& ai_disclosure_url() {
    return ai_analyze_url();
}

HandlerExtras bridge_handler_extras() {
    HandlerExtras extras;
    extras.app_version = APP_VERSION;
    extras.api_base = common::api_base();
    extras.ai_analyze_url = ai_analyze_url();
    extras.ai_disclosure_url = ai_disclosure_url();
    extras.announcements_url = announcements_url();
    extras.root_dir = bridge_root_dir();
    return extras;
}

Bridge::Bridge() : Bridge(feature_handler_table()) {}

Bridge::Bridge(const HandlerTable& table, const HandlerExtras& extras) : QObject(nullptr) {
    initialize_runtime_state(*this);
    install_feature_handlers(*this, table, extras);
}

Bridge::~Bridge() {
    // A QThread destroyed while it runs aborts the process: stop what is still registered,
    // then let the threads whose workers have reported leave their event loops.
    shutdown();
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
        thread->quit();
        if (!thread->wait(common::ShutdownWaits{}.terminate_wait_msec))
            thread->setParent(nullptr);
    }
}

const common::LoggingHandlerProxy* Bridge::handler(std::string_view member) const {
    for (const auto& [name, proxy] : m_handlers) {
        if (name == member)
            return &proxy;
    }
    return nullptr;
}

void Bridge::_toast(std::string_view key, std::string_view level, const Json& values) {
    common::emit_toast([this](const QString& text, const QString& lvl) { emit toastMessage(text, lvl); }, key, level,
                       values);
}

void Bridge::_emit_progress(std::string_view text, std::string_view sub, int current, int total) {
    common::emit_progress([this](const QString& t, const QString& s, int c, int n) { emit progressUpdate(t, s, c, n); },
                          [this](const QString& action, const QString& payload) { emit dataReady(action, payload); },
                          text, sub, current, total);
}

void Bridge::_track_usage_quiet(const std::string& event_code, const Json& metadata) {
    common::track_usage_quiet(_session_manager.data(), event_code, metadata);
}

void Bridge::_show_export_in_explorer(const std::string& dest_path) {
    show_export_in_explorer(dest_path);
}

void Bridge::_detach_pdf_preview(QObject* dialog) {
    common::detach_dialog(_pdf_preview_dialogs, dialog);
}

void Bridge::emit_data_ready(std::string_view action, std::string_view payload) {
    emit dataReady(QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size())),
                   QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())));
}

void Bridge::_start_data_fetch(const std::string& action, common::Fetcher fetcher, const std::string& error_key,
                               CustomEmit custom_emit) {
    if (_shutting_down)
        return;
    auto on_result = [this, custom_emit = std::move(custom_emit)](const QString& result_action,
                                                                  const QString& payload) {
        if (_shutting_down)
            return;
        if (custom_emit) {
            custom_emit(result_action.toStdString(), payload.toStdString());
            return;
        }
        emit dataReady(result_action, payload);
    };
    auto on_error = [this, error_key](const QString& detail) {
        if (_shutting_down)
            return;
        _toast(error_key, "error", {{"detail", detail.toStdString()}});
    };
    common::start_data_fetch(this, _data_fetch_threads, _data_fetch_actions_inflight, common::make_data_fetch_worker,
                             action, std::move(fetcher), std::move(on_result), std::move(on_error));
}

void Bridge::shutdown() {
    _shutting_down = true;
    common::shutdown_worker_registries({&_insurance_upload_threads, &_data_fetch_threads});
}

bool Bridge::copyTextToClipboard(const QString& text) {
    return forward("_app_shell_handler", "copy_text_to_clipboard", &AppShellBridgeHandler::copy_text_to_clipboard,
                   text.toStdString());
}

void Bridge::navigateTo(const QString& page) {
    forward("_app_shell_handler", "navigate_to", &AppShellBridgeHandler::navigate_to, page.toStdString());
}

void Bridge::pageRenderReady(const QString& page) {
    forward("_app_shell_handler", "page_render_ready", &AppShellBridgeHandler::page_render_ready, page.toStdString());
}

void Bridge::syncSidebarWidth(int target_min) {
    write_stderr_line("[syncSidebarWidth] called target=" + std::to_string(target_min));
    QWidget* view = _sidebar_view_ref ? _sidebar_view_ref->view.data() : nullptr;
    if (view == nullptr) {
        write_stderr_line("[syncSidebarWidth] _sidebar_view_ref is None — skip");
        return;
    }
    try {
        const int clamped = std::max(SIDEBAR_MIN_WIDTH, std::min(target_min, SIDEBAR_MAX_WIDTH));
        const int old_width = view->width();
        view->setFixedWidth(clamped);
        view->updateGeometry();
        if (QWidget* parent = view->parentWidget(); parent != nullptr && parent->layout() != nullptr) {
            parent->layout()->invalidate();
            parent->layout()->activate();
        }
        try {
            if (!_sidebar_view_ref->run_script)
                throw RuntimeError("the sidebar view cannot run scripts");
            _sidebar_view_ref->run_script(QStringLiteral("if(typeof applyFontScale==='function'){applyFontScale();}"));
        } catch (const std::exception& error) {
            write_stderr_line(std::string("[syncSidebarWidth] runJavaScript failed: ") + error.what());
        }
        write_stderr_line("[syncSidebarWidth] applied target=" + std::to_string(target_min) +
                          " clamped=" + std::to_string(clamped) + " old_w=" + std::to_string(old_width) +
                          " new_w=" + std::to_string(view->width()));
    } catch (const std::exception& error) {
        write_stderr_line(std::string("[syncSidebarWidth] EXCEPTION: ") + error.what());
    }
}

void Bridge::exportCsv(const QString& data_type, const QString& dest_path) {
    forward("_exports_handler", "export_csv", &ExportsBridgeHandler::export_csv, data_type.toStdString(),
            dest_path.toStdString());
}

void Bridge::exportRecordsScreenCsv(const QString& payload_json) {
    forward("_exports_handler", "export_records_screen_csv", &ExportsBridgeHandler::export_records_screen_csv,
            payload_json.toStdString());
}

void Bridge::previewHtmlPdf(const QString& title, const QString& html, const QString& orientation,
                            const QString& theme) {
    forward("_exports_handler", "preview_html_pdf", &ExportsBridgeHandler::preview_html_pdf, title.toStdString(),
            html.toStdString(), orientation.toStdString(), theme.toStdString());
}

void Bridge::previewInsuranceReportPdf(const QString& body_html, const QString& head_markup) {
    forward("_exports_handler", "preview_insurance_report_pdf", &ExportsBridgeHandler::preview_insurance_report_pdf,
            body_html.toStdString(), head_markup.toStdString());
}

void Bridge::getRecords() {
    forward("_records_handler", "get_records", &RecordsBridgeHandler::get_records);
}

void Bridge::getRecordsTabsLite() {
    forward("_records_handler", "get_records_tabs_lite", &RecordsBridgeHandler::get_records_tabs_lite);
}

void Bridge::refreshRecordClassificationCache() {
    forward("_records_handler", "refresh_record_classification_cache",
            &RecordsBridgeHandler::refresh_record_classification_cache);
}

void Bridge::excludeSurgeryEvidence(const QString& payload_json) {
    forward("_records_handler", "exclude_surgery_evidence", &RecordsBridgeHandler::exclude_surgery_evidence,
            payload_json.toStdString());
}

void Bridge::undoSurgeryEvidenceExclusion(const QString& target) {
    forward("_records_handler", "undo_surgery_evidence_exclusion",
            &RecordsBridgeHandler::undo_surgery_evidence_exclusion, target.toStdString());
}

void Bridge::selectStandaloneRecordFiles() {
    forward("_records_handler", "select_standalone_record_files",
            &RecordsBridgeHandler::select_standalone_record_files);
}

void Bridge::selectRecordFilesToStage() {
    forward("_records_handler", "select_record_files_to_stage", &RecordsBridgeHandler::select_record_files_to_stage);
}

void Bridge::verifyPdfPasswords(const QString& source, const QString& files_json, const QString& birth_date) {
    forward("_records_handler", "verify_pdf_passwords", &RecordsBridgeHandler::verify_pdf_passwords,
            source.toStdString(), files_json.toStdString(), birth_date.toStdString());
}

void Bridge::processRecordPdfFiles(const QString& files_json, const QString& birth_date) {
    forward("_records_handler", "process_record_pdf_files", &RecordsBridgeHandler::process_record_pdf_files,
            files_json.toStdString(), birth_date.toStdString());
}

void Bridge::saveStandaloneRecordSession(const QString& session_id, const QString& customer_code) {
    forward("_records_handler", "save_standalone_record_session", &RecordsBridgeHandler::save_standalone_record_session,
            session_id.toStdString(), customer_code.toStdString());
}

void Bridge::closeTempRecordSession(const QString& session_id) {
    forward("_records_handler", "close_temp_record_session", &RecordsBridgeHandler::close_temp_record_session,
            session_id.toStdString());
}

void Bridge::openDisclosureFileDialog() {
    forward("_disclosure_handler", "open_file_dialog", &DisclosureBridgeHandler::open_file_dialog);
}

void Bridge::getDisclosureTabsLite() {
    forward("_disclosure_handler", "get_tabs_lite", &DisclosureBridgeHandler::get_tabs_lite);
}

void Bridge::processDisclosurePdfFiles(const QString& files_json, const QString& birth_date) {
    forward("_disclosure_handler", "process_pdf_files", &DisclosureBridgeHandler::process_pdf_files,
            files_json.toStdString(), birth_date.toStdString());
}

void Bridge::runDisclosureAnalysis(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "run_analysis", &DisclosureBridgeHandler::run_analysis, customer_id.toStdString(),
            criteria.toStdString());
}

void Bridge::refreshDisclosureStage1Only(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "refresh_stage1_only", &DisclosureBridgeHandler::refresh_stage1_only,
            customer_id.toStdString(), criteria.toStdString());
}

void Bridge::getDisclosureExistingFiles(const QString& customer_id) {
    forward("_disclosure_handler", "get_existing_files", &DisclosureBridgeHandler::get_existing_files,
            customer_id.toStdString());
}

void Bridge::openDrugInfo(const QString& drug_name) {
    forward("_disclosure_handler", "open_drug_info", &DisclosureBridgeHandler::open_drug_info,
            drug_name.toStdString());
}

QString Bridge::getDisclosureResult(const QString& customer_id, const QString& criteria) {
    return QString::fromStdString(forward("_disclosure_handler", "get_result", &DisclosureBridgeHandler::get_result,
                                          customer_id.toStdString(), criteria.toStdString()));
}

QString Bridge::getDisclosureResultForCriteria(const QString& customer_id, const QString& criteria) {
    return getDisclosureResult(customer_id, criteria);
}

void Bridge::exportDisclosureReportPdf(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "export_report_pdf", &DisclosureBridgeHandler::export_report_pdf,
            customer_id.toStdString(), criteria.toStdString());
}

void Bridge::exportDisclosureReportPdfForCriteria(const QString& customer_id, const QString& criteria) {
    exportDisclosureReportPdf(customer_id, criteria);
}

void Bridge::previewDisclosureReportPdf(const QString& customer_id, const QString& body_html,
                                        const QString& criteria) {
    forward("_disclosure_handler", "preview_report_pdf", &DisclosureBridgeHandler::preview_report_pdf,
            customer_id.toStdString(), body_html.toStdString(), criteria.toStdString());
}

void Bridge::previewDisclosureReportPdfForCriteria(const QString& customer_id, const QString& body_html,
                                                   const QString& criteria) {
    previewDisclosureReportPdf(customer_id, body_html, criteria);
}

void Bridge::saveDisclosureReportHtml(const QString& customer_id, const QString& body_html, const QString& criteria) {
    forward("_disclosure_handler", "save_report_html", &DisclosureBridgeHandler::save_report_html,
            customer_id.toStdString(), body_html.toStdString(), criteria.toStdString());
}

void Bridge::saveDisclosureReportHtmlForCriteria(const QString& customer_id, const QString& body_html,
                                                 const QString& criteria) {
    saveDisclosureReportHtml(customer_id, body_html, criteria);
}

void Bridge::generateErrorReport() {
    forward("_settings_handler", "generate_error_report", &SettingsBridgeHandler::generate_error_report);
}

void Bridge::getCustomers() {
    forward("_customers_handler", "get_customers", &CustomersBridgeHandler::get_customers);
}

void Bridge::getCustomerStatusStats() {
    forward("_customers_handler", "get_customer_status_stats", &CustomersBridgeHandler::get_customer_status_stats);
}

void Bridge::getCustomerHistory(const QString& customer_key) {
    forward("_customers_handler", "get_customer_history", &CustomersBridgeHandler::get_customer_history,
            customer_key.toStdString());
}

void Bridge::addCustomer(const QString& json_str) {
    forward("_customers_handler", "add_customer", &CustomersBridgeHandler::add_customer, json_str.toStdString());
}

void Bridge::updateCustomer(const QString& customer_id, const QString& json_str) {
    forward("_customers_handler", "update_customer", &CustomersBridgeHandler::update_customer,
            customer_id.toStdString(), json_str.toStdString());
}

void Bridge::deleteCustomer(const QString& customer_id) {
    forward("_customers_handler", "delete_customer", &CustomersBridgeHandler::delete_customer,
            customer_id.toStdString());
}

void Bridge::getCustomerAnniversaries(const QString& customer_code) {
    forward("_customers_handler", "get_customer_anniversaries", &CustomersBridgeHandler::get_customer_anniversaries,
            customer_code.toStdString());
}

void Bridge::replaceCustomerAnniversaries(const QString& customer_code, const QString& json_str) {
    forward("_customers_handler", "replace_customer_anniversaries",
            &CustomersBridgeHandler::replace_customer_anniversaries, customer_code.toStdString(),
            json_str.toStdString());
}

void Bridge::deleteCustomerFile(const QString& customer_code, const QString& file_path) {
    forward("_customers_handler", "delete_customer_file", &CustomersBridgeHandler::delete_customer_file,
            customer_code.toStdString(), file_path.toStdString());
}

void Bridge::deleteSelectedCustomerFiles(const QString& customer_code, const QString& json_str) {
    forward("_customers_handler", "delete_selected_customer_files",
            &CustomersBridgeHandler::delete_selected_customer_files, customer_code.toStdString(),
            json_str.toStdString());
}

void Bridge::deleteAllCustomerFiles(const QString& customer_code) {
    forward("_customers_handler", "delete_all_customer_files", &CustomersBridgeHandler::delete_all_customer_files,
            customer_code.toStdString());
}

void Bridge::importCustomerFiles(const QString& customer_code, const QString& customer_name) {
    forward("_customers_handler", "import_customer_files", &CustomersBridgeHandler::import_customer_files,
            customer_code.toStdString(), customer_name.toStdString());
}

void Bridge::processCustomerRecordFiles(const QString& customer_code, const QString& customer_name,
                                        const QString& files_json, const QString& birth_date) {
    forward("_customers_handler", "process_customer_record_files",
            &CustomersBridgeHandler::process_customer_record_files, customer_code.toStdString(),
            customer_name.toStdString(), files_json.toStdString(), birth_date.toStdString());
}

void initialize_runtime_state(Bridge& bridge) {
    bridge._shutting_down = false;
    bridge._active_import_processors.clear();
    bridge._insurance_upload_threads.clear();
    bridge._data_fetch_threads.clear();
    bridge._data_fetch_actions_inflight.clear();
    bridge._pdf_preview_dialogs.clear();
    bridge._current_page.clear();
    bridge._ai_abort_flag = false;
    bridge._session_manager = nullptr;
}

std::vector<std::pair<std::string, std::unique_ptr<common::FeatureHandler>>> create_feature_handlers(
    Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras) {
    std::vector<std::pair<std::string, std::unique_ptr<common::FeatureHandler>>> handlers;
    handlers.reserve(table.size());
    for (const HandlerRow& row : table)
        handlers.emplace_back(row.member, row.factory(bridge, extras));
    return handlers;
}

void install_feature_handlers(Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras) {
    auto handlers = create_feature_handlers(bridge, table, extras);
    InstalledHandlers installed;
    installed.reserve(handlers.size());
    for (auto& [member, handler] : handlers)
        installed.emplace_back(member, common::LoggingHandlerProxy(std::move(handler), common::handler_label(member)));
    bridge.set_handlers(std::move(installed));
}

void show_export_in_explorer(const std::string& dest_path) {
    const QString target = QString::fromStdString(common::strip(dest_path));
    if (target.isEmpty())
        return;
    const QFileInfo info(target);
    if (!info.exists())
        return;
    const QString folder = info.absolutePath();
    platform::show_in_file_manager(info.absoluteFilePath().toStdString(), [folder](bool shown) {
        if (!shown)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

}  // namespace ovra
