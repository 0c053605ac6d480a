#include "app/page_host/page_bridge.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <QLayout>
#include <QWidget>

#include "app/features/account/handler.h"
#include "app/features/activities/handler.h"
#include "app/features/ads/handler.h"
#include "app/features/ai_analysis/handler.h"
#include "app/features/app_shell/handler.h"
#include "app/features/customers/handler.h"
#include "app/features/dashboard/handler.h"
#include "app/features/disclosure/handler.h"
#include "app/features/exports/handler.h"
#include "app/features/insurance/handler.h"
#include "app/features/integrated_analysis/handler.h"
#include "app/features/notifications/handler.h"
#include "app/features/pams/handler.h"
#include "app/features/records/handler.h"
#include "app/features/schedules/handler.h"
#include "app/features/settings/handler.h"
#include "app/features/support/handler.h"

namespace ovra::page_host {

namespace {

using features::account::AccountBridgeHandler;
using features::activities::ActivitiesBridgeHandler;
using features::ads::AdsBridgeHandler;
using features::ai_analysis::AiAnalysisBridgeHandler;
using features::app_shell::AppShellBridgeHandler;
using features::customers::CustomersBridgeHandler;
using features::dashboard::DashboardBridgeHandler;
using features::disclosure::DisclosureBridgeHandler;
using features::exports::ExportsBridgeHandler;
using features::insurance::InsuranceBridgeHandler;
using features::integrated_analysis::IntegratedAnalysisBridgeHandler;
using features::notifications::NotificationsBridgeHandler;
using features::pams::PamsQtCollectHandler;
using features::records::RecordsBridgeHandler;
using features::schedules::SchedulesBridgeHandler;
using features::settings::SettingsBridgeHandler;
using features::support::SupportBridgeHandler;

constexpr int SIDEBAR_MIN_WIDTH = 240;
constexpr int SIDEBAR_MAX_WIDTH = 320;

void write_stderr_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

PageBridge::PageBridge() : PageBridge(feature_handler_table()) {}

PageBridge::PageBridge(const bridge::HandlerTable& table, const bridge::HandlerExtras& extras)
    : bridge::Bridge(table, extras) {}

bool PageBridge::copyTextToClipboard(const QString& text) {
    return forward("_app_shell_handler", "copy_text_to_clipboard", &AppShellBridgeHandler::copy_text_to_clipboard,
                   text.toStdString());
}

void PageBridge::navigateTo(const QString& page) {
    forward("_app_shell_handler", "navigate_to", &AppShellBridgeHandler::navigate_to, page.toStdString());
}

void PageBridge::pageRenderReady(const QString& page) {
    forward("_app_shell_handler", "page_render_ready", &AppShellBridgeHandler::page_render_ready, page.toStdString());
}

void PageBridge::notify(const QString& message, const QString& level) {
    forward("_app_shell_handler", "notify", &AppShellBridgeHandler::notify, message.toStdString(), level.toStdString());
}

void PageBridge::openExternal(const QString& url) {
    forward("_app_shell_handler", "open_external", &AppShellBridgeHandler::open_external, url.toStdString());
}

void PageBridge::openSsoPage(const QString& redirect) {
    forward("_app_shell_handler", "open_sso_page", &AppShellBridgeHandler::open_sso_page, redirect.toStdString());
}

void PageBridge::launchSandboxUrl(const QString& url) {
    forward("_app_shell_handler", "launch_sandbox_url", &AppShellBridgeHandler::launch_sandbox_url, url.toStdString());
}

void PageBridge::runVantrel() {
    forward("_app_shell_handler", "run_vantrel", &AppShellBridgeHandler::run_vantrel);
}

namespace {
constexpr qsizetype kMaxDraftKey = 64;
constexpr qsizetype kMaxDraftChars = 64 * 1024;
constexpr size_t kMaxDrafts = 16;
}  // namespace

void PageBridge::keepFormDraft(const QString& key, const QString& values) {
    if (key.isEmpty() || key.size() > kMaxDraftKey)
        return;
    if (values.isEmpty() || values.size() > kMaxDraftChars) {
        m_form_drafts.erase(key);
        return;
    }
    if (!m_form_drafts.count(key) && m_form_drafts.size() >= kMaxDrafts)
        return;
    m_form_drafts[key] = values;
}

QString PageBridge::takeFormDraft(const QString& key) const {
    const auto found = m_form_drafts.find(key);
    return found == m_form_drafts.end() ? QString() : found->second;
}

void PageBridge::getJwtToken() {
    forward("_app_shell_handler", "get_jwt_token", &AppShellBridgeHandler::get_jwt_token);
}

void PageBridge::showBannerAd(const QString& slot_code) {
    forward("_ads_handler", "show_banner_ad", &AdsBridgeHandler::show_banner_ad, slot_code.toStdString());
}

void PageBridge::getAdDebugStatus() {
    forward("_ads_handler", "get_ad_debug_status", &AdsBridgeHandler::get_ad_debug_status);
}

void PageBridge::runAdDebugAction(const QString& action, const QString& payload_json) {
    forward("_ads_handler", "run_ad_debug_action", &AdsBridgeHandler::run_ad_debug_action, action.toStdString(),
            payload_json.toStdString());
}

void PageBridge::trackUsage(const QString& event_code, const QString& metadata_json) {
    forward("_ads_handler", "track_usage", &AdsBridgeHandler::track_usage, event_code.toStdString(),
            metadata_json.toStdString());
}

void PageBridge::reportClientTiming(const QString& channel, const QString& payload) {
    forward("_ads_handler", "report_client_timing", &AdsBridgeHandler::report_client_timing, channel.toStdString(),
            payload.toStdString());
}

void PageBridge::syncSidebarWidth(int target_min) {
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

void PageBridge::getAiConfig() {
    forward("_ai_analysis_handler", "get_ai_config", &AiAnalysisBridgeHandler::get_ai_config);
}

void PageBridge::getMedicalAiStats(const QString& rows_json) {
    forward("_ai_analysis_handler", "get_medical_ai_stats", &AiAnalysisBridgeHandler::get_medical_ai_stats,
            rows_json.toStdString());
}

void PageBridge::analyzeAiWithGemini(const QString& prompt) {
    forward("_ai_analysis_handler", "analyze_with_gemini", &AiAnalysisBridgeHandler::analyze_with_gemini,
            prompt.toStdString());
}

void PageBridge::cancelAiAnalysis() {
    forward("_ai_analysis_handler", "cancel_ai_analysis", &AiAnalysisBridgeHandler::cancel_ai_analysis);
}

void PageBridge::saveAiAnalysisSession(const QString& customer_code, const QString& ai_result_json) {
    forward("_ai_analysis_handler", "save_ai_analysis_session", &AiAnalysisBridgeHandler::save_ai_analysis_session,
            customer_code.toStdString(), ai_result_json.toStdString());
}

void PageBridge::getAiAnalysisSessions() {
    forward("_ai_analysis_handler", "get_ai_analysis_sessions", &AiAnalysisBridgeHandler::get_ai_analysis_sessions);
}

void PageBridge::exportCsv(const QString& data_type, const QString& dest_path) {
    forward("_exports_handler", "export_csv", &ExportsBridgeHandler::export_csv, data_type.toStdString(),
            dest_path.toStdString());
}

void PageBridge::exportRecordsScreenCsv(const QString& payload_json) {
    forward("_exports_handler", "export_records_screen_csv", &ExportsBridgeHandler::export_records_screen_csv,
            payload_json.toStdString());
}

void PageBridge::previewHtmlPdf(const QString& title, const QString& html, const QString& orientation,
                                const QString& theme) {
    forward("_exports_handler", "preview_html_pdf", &ExportsBridgeHandler::preview_html_pdf, title.toStdString(),
            html.toStdString(), orientation.toStdString(), theme.toStdString());
}

void PageBridge::previewInsuranceReportPdf(const QString& body_html, const QString& head_markup) {
    forward("_exports_handler", "preview_insurance_report_pdf", &ExportsBridgeHandler::preview_insurance_report_pdf,
            body_html.toStdString(), head_markup.toStdString());
}

void PageBridge::getRecords() {
    forward("_records_handler", "get_records", &RecordsBridgeHandler::get_records);
}

void PageBridge::getRecordsTabsLite() {
    forward("_records_handler", "get_records_tabs_lite", &RecordsBridgeHandler::get_records_tabs_lite);
}

QString PageBridge::requestRecordWorkspace(const QString& request) {
    return forward("_records_handler", "request_record_workspace", &RecordsBridgeHandler::request_record_workspace,
                   request.toStdString());
}

QString PageBridge::takeRecordWorkspace(const QString& claim) {
    return forward("_records_handler", "take_record_workspace", &RecordsBridgeHandler::take_record_workspace,
                   claim.toStdString());
}

void PageBridge::refreshRecordClassificationCache() {
    forward("_records_handler", "refresh_record_classification_cache",
            &RecordsBridgeHandler::refresh_record_classification_cache);
}

void PageBridge::excludeSurgeryEvidence(const QString& payload_json) {
    forward("_records_handler", "exclude_surgery_evidence", &RecordsBridgeHandler::exclude_surgery_evidence,
            payload_json.toStdString());
}

void PageBridge::undoSurgeryEvidenceExclusion(const QString& target) {
    forward("_records_handler", "undo_surgery_evidence_exclusion",
            &RecordsBridgeHandler::undo_surgery_evidence_exclusion, target.toStdString());
}

void PageBridge::selectStandaloneRecordFiles() {
    forward("_records_handler", "select_standalone_record_files",
            &RecordsBridgeHandler::select_standalone_record_files);
}

void PageBridge::selectRecordFilesToStage() {
    forward("_records_handler", "select_record_files_to_stage", &RecordsBridgeHandler::select_record_files_to_stage);
}

void PageBridge::verifyPdfPasswords(const QString& source, const QString& files_json, const QString& birth_date) {
    forward("_records_handler", "verify_pdf_passwords", &RecordsBridgeHandler::verify_pdf_passwords,
            source.toStdString(), files_json.toStdString(), birth_date.toStdString());
}

void PageBridge::processRecordPdfFiles(const QString& files_json, const QString& birth_date) {
    forward("_records_handler", "process_record_pdf_files", &RecordsBridgeHandler::process_record_pdf_files,
            files_json.toStdString(), birth_date.toStdString());
}

void PageBridge::saveStandaloneRecordSession(const QString& session_id, const QString& customer_code) {
    forward("_records_handler", "save_standalone_record_session", &RecordsBridgeHandler::save_standalone_record_session,
            session_id.toStdString(), customer_code.toStdString());
}

void PageBridge::closeTempRecordSession(const QString& session_id) {
    forward("_records_handler", "close_temp_record_session", &RecordsBridgeHandler::close_temp_record_session,
            session_id.toStdString());
}

void PageBridge::start_insurance_upload_worker(const std::string& mode, const Json& payload,
                                               const std::string& loading_message) {
    forward("_insurance_handler", "start_upload_worker", &InsuranceBridgeHandler::start_upload_worker, mode, payload,
            loading_message);
}

void PageBridge::offer_insurance_files(const std::vector<std::string>& paths) {
    forward("_insurance_handler", "offer_files", &InsuranceBridgeHandler::offer_files, paths);
}

void PageBridge::getInsuranceWorkspace() {
    forward("_insurance_handler", "get_workspace", &InsuranceBridgeHandler::get_workspace);
}

void PageBridge::selectStandaloneInsuranceFiles() {
    forward("_insurance_handler", "select_standalone_files", &InsuranceBridgeHandler::select_standalone_files);
}

void PageBridge::uploadStandaloneInsuranceFiles(const QString& json_str) {
    forward("_insurance_handler", "upload_standalone_files", &InsuranceBridgeHandler::upload_standalone_files,
            json_str.toStdString());
}

void PageBridge::saveStandaloneInsuranceSession(const QString& snapshot_id, const QString& customer_code) {
    forward("_insurance_handler", "save_standalone_session", &InsuranceBridgeHandler::save_standalone_session,
            snapshot_id.toStdString(), customer_code.toStdString());
}

void PageBridge::deleteInsuranceSnapshot(const QString& snapshot_id) {
    forward("_insurance_handler", "delete_snapshot", &InsuranceBridgeHandler::delete_snapshot,
            snapshot_id.toStdString());
}

void PageBridge::deleteAllInsuranceSnapshots() {
    forward("_insurance_handler", "delete_all_snapshots", &InsuranceBridgeHandler::delete_all_snapshots);
}

void PageBridge::openDisclosureFileDialog() {
    forward("_disclosure_handler", "open_file_dialog", &DisclosureBridgeHandler::open_file_dialog);
}

void PageBridge::getDisclosureTabsLite() {
    forward("_disclosure_handler", "get_tabs_lite", &DisclosureBridgeHandler::get_tabs_lite);
}

void PageBridge::processDisclosurePdfFiles(const QString& files_json, const QString& birth_date) {
    forward("_disclosure_handler", "process_pdf_files", &DisclosureBridgeHandler::process_pdf_files,
            files_json.toStdString(), birth_date.toStdString());
}

void PageBridge::runDisclosureAnalysis(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "run_analysis", &DisclosureBridgeHandler::run_analysis, customer_id.toStdString(),
            criteria.toStdString());
}

void PageBridge::refreshDisclosureStage1Only(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "refresh_stage1_only", &DisclosureBridgeHandler::refresh_stage1_only,
            customer_id.toStdString(), criteria.toStdString());
}

void PageBridge::getDisclosureExistingFiles(const QString& customer_id) {
    forward("_disclosure_handler", "get_existing_files", &DisclosureBridgeHandler::get_existing_files,
            customer_id.toStdString());
}

void PageBridge::openDrugInfo(const QString& drug_name) {
    forward("_disclosure_handler", "open_drug_info", &DisclosureBridgeHandler::open_drug_info, drug_name.toStdString());
}

QString PageBridge::getDisclosureResult(const QString& customer_id, const QString& criteria) {
    return QString::fromStdString(forward("_disclosure_handler", "get_result", &DisclosureBridgeHandler::get_result,
                                          customer_id.toStdString(), criteria.toStdString()));
}

QString PageBridge::getDisclosureResultForCriteria(const QString& customer_id, const QString& criteria) {
    return getDisclosureResult(customer_id, criteria);
}

QString PageBridge::getDisclosureResultFilesChanged(const QString& customer_id, const QString& criteria) {
    return QString::fromStdString(forward("_disclosure_handler", "result_files_changed",
                                          &DisclosureBridgeHandler::result_files_changed, customer_id.toStdString(),
                                          criteria.toStdString()));
}

void PageBridge::exportDisclosureReportPdf(const QString& customer_id, const QString& criteria) {
    forward("_disclosure_handler", "export_report_pdf", &DisclosureBridgeHandler::export_report_pdf,
            customer_id.toStdString(), criteria.toStdString());
}

void PageBridge::exportDisclosureReportPdfForCriteria(const QString& customer_id, const QString& criteria) {
    exportDisclosureReportPdf(customer_id, criteria);
}

void PageBridge::previewDisclosureReportPdf(const QString& customer_id, const QString& body_html,
                                            const QString& criteria) {
    forward("_disclosure_handler", "preview_report_pdf", &DisclosureBridgeHandler::preview_report_pdf,
            customer_id.toStdString(), body_html.toStdString(), criteria.toStdString());
}

void PageBridge::previewDisclosureReportPdfForCriteria(const QString& customer_id, const QString& body_html,
                                                       const QString& criteria) {
    previewDisclosureReportPdf(customer_id, body_html, criteria);
}

void PageBridge::saveDisclosureReportHtml(const QString& customer_id, const QString& body_html,
                                          const QString& criteria) {
    forward("_disclosure_handler", "save_report_html", &DisclosureBridgeHandler::save_report_html,
            customer_id.toStdString(), body_html.toStdString(), criteria.toStdString());
}

void PageBridge::saveDisclosureReportHtmlForCriteria(const QString& customer_id, const QString& body_html,
                                                     const QString& criteria) {
    saveDisclosureReportHtml(customer_id, body_html, criteria);
}

void PageBridge::getAppSettings() {
    forward("_settings_handler", "get_app_settings", &SettingsBridgeHandler::get_app_settings);
}

void PageBridge::getShortcuts() {
    forward("_settings_handler", "get_shortcuts", &SettingsBridgeHandler::get_shortcuts);
}

void PageBridge::saveShortcuts(const QString& json_str) {
    forward("_settings_handler", "save_shortcuts", &SettingsBridgeHandler::save_shortcuts, json_str.toStdString());
}

void PageBridge::updateAppSettings(const QString& json_str) {
    forward("_settings_handler", "update_app_settings", &SettingsBridgeHandler::update_app_settings,
            json_str.toStdString());
}

void PageBridge::getDataStorageInfo() {
    forward("_settings_handler", "get_data_storage_info", &SettingsBridgeHandler::get_data_storage_info);
}

void PageBridge::migrateLegacyCustomerData() {
    forward("_settings_handler", "migrate_legacy_customer_data", &SettingsBridgeHandler::migrate_legacy_customer_data);
}

void PageBridge::chooseCustomerDataRoot() {
    forward("_settings_handler", "choose_customer_data_root", &SettingsBridgeHandler::choose_customer_data_root);
}

void PageBridge::openFolderPath(const QString& path) {
    forward("_settings_handler", "open_folder_path", &SettingsBridgeHandler::open_folder_path, path.toStdString());
}

void PageBridge::getBrowserLoginProfiles() {
    forward("_settings_handler", "get_browser_login_profiles", &SettingsBridgeHandler::get_browser_login_profiles);
}

void PageBridge::saveBrowserLoginProfile(const QString& site_key, const QString& json_str) {
    forward("_settings_handler", "save_browser_login_profile", &SettingsBridgeHandler::save_browser_login_profile,
            site_key.toStdString(), json_str.toStdString());
}

void PageBridge::deleteBrowserLoginProfile(const QString& site_key) {
    forward("_settings_handler", "delete_browser_login_profile", &SettingsBridgeHandler::delete_browser_login_profile,
            site_key.toStdString());
}

void PageBridge::clearPrivacyResidue(const QString& json_str) {
    forward("_settings_handler", "clear_privacy_residue", &SettingsBridgeHandler::clear_privacy_residue,
            json_str.toStdString());
}

void PageBridge::getIntegratedAnalysisWorkspace() {
    forward("_integrated_analysis_handler", "get_workspace", &IntegratedAnalysisBridgeHandler::get_workspace);
}

void PageBridge::createIntegratedAnalysisSession() {
    forward("_integrated_analysis_handler", "create_session", &IntegratedAnalysisBridgeHandler::create_session);
}

void PageBridge::createIntegratedAnalysisSessionForCustomer(const QString& customer_key) {
    forward("_integrated_analysis_handler", "create_session_for_customer",
            &IntegratedAnalysisBridgeHandler::create_session_for_customer, customer_key.toStdString());
}

void PageBridge::selectIntegratedAnalysisFiles(const QString& session_id, const QString& kind) {
    forward("_integrated_analysis_handler", "select_files", &IntegratedAnalysisBridgeHandler::select_files,
            session_id.toStdString(), kind.toStdString());
}

void PageBridge::analyzeIntegratedAnalysisSession(const QString& session_id) {
    forward("_integrated_analysis_handler", "analyze_session", &IntegratedAnalysisBridgeHandler::analyze_session,
            session_id.toStdString());
}

void PageBridge::saveIntegratedAnalysisSession(const QString& session_id, const QString& json_str) {
    forward("_integrated_analysis_handler", "save_session", &IntegratedAnalysisBridgeHandler::save_session,
            session_id.toStdString(), json_str.toStdString());
}

void PageBridge::deleteIntegratedAnalysisSession(const QString& session_id) {
    forward("_integrated_analysis_handler", "delete_session", &IntegratedAnalysisBridgeHandler::delete_session,
            session_id.toStdString());
}

void PageBridge::deleteAllIntegratedAnalysisSessions() {
    forward("_integrated_analysis_handler", "delete_all_sessions",
            &IntegratedAnalysisBridgeHandler::delete_all_sessions);
}

void PageBridge::uploadIntegratedAnalysisFiles(const QString& session_id, const QString& kind,
                                               const QString& files_json, const QString& birth_date) {
    forward("_integrated_analysis_handler", "upload_files", &IntegratedAnalysisBridgeHandler::upload_files,
            session_id.toStdString(), kind.toStdString(), files_json.toStdString(), birth_date.toStdString());
}

void PageBridge::previewIntegratedAnalysisPdf(const QString& session_id, const QString& body_html,
                                              const QString& head_markup) {
    forward("_integrated_analysis_handler", "preview_report_pdf", &IntegratedAnalysisBridgeHandler::preview_report_pdf,
            session_id.toStdString(), body_html.toStdString(), head_markup.toStdString());
}

void PageBridge::generateErrorReport() {
    forward("_settings_handler", "generate_error_report", &SettingsBridgeHandler::generate_error_report);
}

void PageBridge::exportRecoveryBackup() {
    forward("_settings_handler", "export_recovery_backup", &SettingsBridgeHandler::export_recovery_backup);
}

void PageBridge::importRecoveryBackup() {
    forward("_settings_handler", "import_recovery_backup", &SettingsBridgeHandler::import_recovery_backup);
}

void PageBridge::getCustomers() {
    forward("_customers_handler", "get_customers", &CustomersBridgeHandler::get_customers);
}

void PageBridge::prepare_customer_list() {
    forward("_customers_handler", "prepare_customer_list", &CustomersBridgeHandler::prepare_customer_list);
}

QString PageBridge::requestCustomers(const QString& ticket, const QString& fields_json) {
    return forward("_customers_handler", "request_customers", &CustomersBridgeHandler::request_customers,
                   ticket.toStdString(), fields_json.toStdString());
}

QString PageBridge::takeCustomers(const QString& claim) {
    return forward("_customers_handler", "take_customers", &CustomersBridgeHandler::take_customers,
                   claim.toStdString());
}

void PageBridge::getCustomerStatusStats() {
    forward("_customers_handler", "get_customer_status_stats", &CustomersBridgeHandler::get_customer_status_stats);
}

void PageBridge::getCustomerHistory(const QString& customer_key) {
    forward("_customers_handler", "get_customer_history", &CustomersBridgeHandler::get_customer_history,
            customer_key.toStdString());
}

void PageBridge::addCustomer(const QString& json_str) {
    forward("_customers_handler", "add_customer", &CustomersBridgeHandler::add_customer, json_str.toStdString());
}

void PageBridge::updateCustomer(const QString& customer_id, const QString& json_str) {
    forward("_customers_handler", "update_customer", &CustomersBridgeHandler::update_customer,
            customer_id.toStdString(), json_str.toStdString());
}

void PageBridge::deleteCustomer(const QString& customer_id) {
    forward("_customers_handler", "delete_customer", &CustomersBridgeHandler::delete_customer,
            customer_id.toStdString());
}

void PageBridge::getCustomerAnniversaries(const QString& customer_code) {
    forward("_customers_handler", "get_customer_anniversaries", &CustomersBridgeHandler::get_customer_anniversaries,
            customer_code.toStdString());
}

void PageBridge::replaceCustomerAnniversaries(const QString& customer_code, const QString& json_str) {
    forward("_customers_handler", "replace_customer_anniversaries",
            &CustomersBridgeHandler::replace_customer_anniversaries, customer_code.toStdString(),
            json_str.toStdString());
}

void PageBridge::deleteCustomerFile(const QString& customer_code, const QString& file_path) {
    forward("_customers_handler", "delete_customer_file", &CustomersBridgeHandler::delete_customer_file,
            customer_code.toStdString(), file_path.toStdString());
}

void PageBridge::deleteSelectedCustomerFiles(const QString& customer_code, const QString& json_str) {
    forward("_customers_handler", "delete_selected_customer_files",
            &CustomersBridgeHandler::delete_selected_customer_files, customer_code.toStdString(),
            json_str.toStdString());
}

void PageBridge::deleteAllCustomerFiles(const QString& customer_code) {
    forward("_customers_handler", "delete_all_customer_files", &CustomersBridgeHandler::delete_all_customer_files,
            customer_code.toStdString());
}

void PageBridge::importCustomerFiles(const QString& customer_code, const QString& customer_name) {
    forward("_customers_handler", "import_customer_files", &CustomersBridgeHandler::import_customer_files,
            customer_code.toStdString(), customer_name.toStdString());
}

void PageBridge::importPickedCustomerFiles(const QString& customer_code, const QString& names_json) {
    forward("_customers_handler", "import_picked_customer_files", &CustomersBridgeHandler::import_picked_customer_files,
            customer_code.toStdString(), names_json.toStdString());
}

void PageBridge::processCustomerRecordFiles(const QString& customer_code, const QString& customer_name,
                                            const QString& files_json, const QString& birth_date) {
    forward("_customers_handler", "process_customer_record_files",
            &CustomersBridgeHandler::process_customer_record_files, customer_code.toStdString(),
            customer_name.toStdString(), files_json.toStdString(), birth_date.toStdString());
}

void PageBridge::getCurrentAccount() {
    forward("_account_handler", "get_current_account", &AccountBridgeHandler::get_current_account);
}

void PageBridge::updateCurrentAccount(const QString& json_str) {
    forward("_account_handler", "update_current_account", &AccountBridgeHandler::update_current_account,
            json_str.toStdString());
}

void PageBridge::withdrawCurrentAccount() {
    forward("_account_handler", "withdraw_current_account", &AccountBridgeHandler::withdraw_current_account);
}

void PageBridge::getDashboardStats() {
    forward("_dashboard_handler", "get_dashboard_stats", &DashboardBridgeHandler::get_dashboard_stats);
}

void PageBridge::getDashboardStatsForMonth(const QString& month_prefix) {
    forward("_dashboard_handler", "get_dashboard_stats_for_month",
            &DashboardBridgeHandler::get_dashboard_stats_for_month, month_prefix.toStdString());
}

void PageBridge::getNotificationsHistory() {
    forward("_notifications_handler", "request_history", &NotificationsBridgeHandler::request_history);
}

void PageBridge::openNotificationCustomer(const QString& customer_code) {
    forward("_notifications_handler", "open_customer", &NotificationsBridgeHandler::open_customer,
            customer_code.toStdString());
}

void PageBridge::runNotificationCheckNow() {
    forward("_notifications_handler", "check_now", &NotificationsBridgeHandler::check_now);
}

void PageBridge::getSchedules() {
    forward("_schedules_handler", "get_schedules", &SchedulesBridgeHandler::get_schedules);
}

void PageBridge::addSchedule(const QString& json_str) {
    forward("_schedules_handler", "add_schedule", &SchedulesBridgeHandler::add_schedule, json_str.toStdString());
}

void PageBridge::updateSchedule(const QString& schedule_id, const QString& json_str) {
    forward("_schedules_handler", "update_schedule", &SchedulesBridgeHandler::update_schedule,
            schedule_id.toStdString(), json_str.toStdString());
}

void PageBridge::deleteSchedule(const QString& schedule_id) {
    forward("_schedules_handler", "delete_schedule", &SchedulesBridgeHandler::delete_schedule,
            schedule_id.toStdString());
}

void PageBridge::getGoogleCalendarAuthStatus() {
    forward("_schedules_handler", "get_google_calendar_auth_status",
            &SchedulesBridgeHandler::get_google_calendar_auth_status);
}

void PageBridge::syncGoogleCalendarSchedules() {
    forward("_schedules_handler", "sync_google_calendar_schedules",
            &SchedulesBridgeHandler::sync_google_calendar_schedules);
}

void PageBridge::syncGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date) {
    forward("_schedules_handler", "sync_google_calendar_schedules_range",
            &SchedulesBridgeHandler::sync_google_calendar_schedules_range, start_date.toStdString(),
            end_date.toStdString());
}

void PageBridge::ensureGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date,
                                                    const QString& month_key) {
    forward("_schedules_handler", "ensure_google_calendar_schedules_range",
            &SchedulesBridgeHandler::ensure_google_calendar_schedules_range, start_date.toStdString(),
            end_date.toStdString(), month_key.toStdString());
}

void PageBridge::authorizeGoogleCalendar() {
    forward("_schedules_handler", "authorize_google_calendar", &SchedulesBridgeHandler::authorize_google_calendar);
}

void PageBridge::reconnectGoogleCalendar() {
    forward("_schedules_handler", "reconnect_google_calendar", &SchedulesBridgeHandler::reconnect_google_calendar);
}

void PageBridge::disconnectGoogleCalendar() {
    forward("_schedules_handler", "disconnect_google_calendar", &SchedulesBridgeHandler::disconnect_google_calendar);
}

void PageBridge::cancelGoogleCalendarAuthorization() {
    forward("_schedules_handler", "cancel_google_calendar_authorization",
            &SchedulesBridgeHandler::cancel_google_calendar_authorization);
}

void PageBridge::getActivities() {
    forward("_activities_handler", "get_activities", &ActivitiesBridgeHandler::get_activities);
}

void PageBridge::addActivity(const QString& json_str) {
    forward("_activities_handler", "add_activity", &ActivitiesBridgeHandler::add_activity, json_str.toStdString());
}

void PageBridge::updateActivity(const QString& activity_id, const QString& json_str) {
    forward("_activities_handler", "update_activity", &ActivitiesBridgeHandler::update_activity,
            activity_id.toStdString(), json_str.toStdString());
}

void PageBridge::deleteActivity(const QString& activity_id) {
    forward("_activities_handler", "delete_activity", &ActivitiesBridgeHandler::delete_activity,
            activity_id.toStdString());
}

void PageBridge::getPamsData() {
    forward("_pams_handler", "load_data", &PamsQtCollectHandler::load_data);
}

void PageBridge::runPamsCollect() {
    forward("_pams_handler", "run_collect", &PamsQtCollectHandler::run_collect, bridge::named(false));
}

void PageBridge::runPamsCollectSilent() {
    forward("_pams_handler", "run_collect", &PamsQtCollectHandler::run_collect, bridge::named(true));
}

void PageBridge::abortPamsCollect() {
    forward("_pams_handler", "abort", &PamsQtCollectHandler::abort);
}

void PageBridge::resetPamsData() {
    forward("_pams_handler", "reset_data", &PamsQtCollectHandler::reset_data);
}

void PageBridge::submitPamsLogin(const QString& payload) {
    forward("_pams_handler", "submit_login", &PamsQtCollectHandler::submit_login, payload.toStdString());
}

void PageBridge::submitPamsOtp(const QString& payload) {
    forward("_pams_handler", "submit_otp", &PamsQtCollectHandler::submit_otp, payload.toStdString());
}

void PageBridge::getAnnouncements() {
    forward("_support_handler", "get_announcements", &SupportBridgeHandler::get_announcements);
}

}  // namespace ovra::page_host
