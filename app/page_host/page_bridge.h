#pragma once
// The object every page talks to over the web channel ("bridge"): the bridge core with the
// page slots, each forwarding to its feature handler.

#include <map>
#include <string>
#include <vector>

#include <QString>

#include "app/bridge/bridge.h"

namespace ovra::page_host {

// The seventeen rows in the order of construction and installation, each with its handler.
bridge::HandlerTable feature_handler_table();

class PageBridge : public bridge::Bridge {
    Q_OBJECT
public:
    // Builds the handlers of feature_handler_table() with bridge_handler_extras().
    PageBridge();
    // Builds the handlers of `table` (tests install fakes this way).
    explicit PageBridge(const bridge::HandlerTable& table,
                        const bridge::HandlerExtras& extras = bridge::bridge_handler_extras());

    // Every insurance upload (file dialog, page upload, file drop) starts here: mode "paths"
    // with file paths or "uploads" with {name, content_base64} items. Not published to pages.
    void start_insurance_upload_worker(const std::string& mode, const Json& payload,
                                       const std::string& loading_message);
    // Starts building the customer list while the customers page loads, so that its first
    // request finds the list built or being built. Not published to pages.
    void prepare_customer_list();
    // Reports dropped on the window go to the insurance page first, as its dialog's picks do.
    void offer_insurance_files(const std::vector<std::string>& paths);

public slots:
    // The page slots, in declaration order.
    bool copyTextToClipboard(const QString& text);
    void navigateTo(const QString& page);
    void pageRenderReady(const QString& page);
    void notify(const QString& message, const QString& level = QStringLiteral("info"));
    void openExternal(const QString& url);
    void openSsoPage(const QString& redirect = QStringLiteral("home"));
    void launchSandboxUrl(const QString& url);
    void runVantrel();
    // What a planner has typed into a form, held in this process's memory for the window's life
    // and never written anywhere: a page reloaded after its renderer ended takes it back. Empty
    // `values` drops the draft; an oversized key or draft is not kept.
    void keepFormDraft(const QString& key, const QString& values);
    QString takeFormDraft(const QString& key) const;
    void getJwtToken();
    // Sponsored banners, the administrators' ad remote control and client telemetry.
    void showBannerAd(const QString& slot_code);
    void getAdDebugStatus();
    void runAdDebugAction(const QString& action, const QString& payload_json = QStringLiteral("{}"));
    void trackUsage(const QString& event_code, const QString& metadata_json = QStringLiteral("{}"));
    void reportClientTiming(const QString& channel, const QString& payload);
    // The sidebar page asks for the width its content needs; held within 240..320.
    void syncSidebarWidth(int target_min);
    // The AI analysis page.
    void getAiConfig();
    void getMedicalAiStats(const QString& rows_json);
    void analyzeAiWithGemini(const QString& prompt);
    void cancelAiAnalysis();
    void saveAiAnalysisSession(const QString& customer_code, const QString& ai_result_json);
    void getAiAnalysisSessions();
    // Exports and report previews.
    void exportCsv(const QString& data_type, const QString& dest_path);
    void exportRecordsScreenCsv(const QString& payload_json);
    void previewHtmlPdf(const QString& title, const QString& html, const QString& orientation, const QString& theme);
    void previewInsuranceReportPdf(const QString& body_html, const QString& head_markup = QString());
    // The records page.
    void getRecords();
    void getRecordsTabsLite();
    // A tab key or {"key", "part", ...} -> this request's claim; the text is taken with it.
    QString requestRecordWorkspace(const QString& request);
    QString takeRecordWorkspace(const QString& claim);
    void refreshRecordClassificationCache();
    void excludeSurgeryEvidence(const QString& payload_json);
    void undoSurgeryEvidenceExclusion(const QString& target);
    void selectStandaloneRecordFiles();
    void selectRecordFilesToStage();
    void verifyPdfPasswords(const QString& source, const QString& files_json, const QString& birth_date);
    void processRecordPdfFiles(const QString& files_json, const QString& birth_date);
    void saveStandaloneRecordSession(const QString& session_id, const QString& customer_code);
    void closeTempRecordSession(const QString& session_id = QString());
    // The insurance page.
    void getInsuranceWorkspace();
    void selectStandaloneInsuranceFiles();
    void uploadStandaloneInsuranceFiles(const QString& json_str);
    void saveStandaloneInsuranceSession(const QString& snapshot_id, const QString& customer_code);
    void deleteInsuranceSnapshot(const QString& snapshot_id);
    void deleteAllInsuranceSnapshots();
    // Disclosure analysis.
    void openDisclosureFileDialog();
    void getDisclosureTabsLite();
    void processDisclosurePdfFiles(const QString& files_json, const QString& birth_date);
    void runDisclosureAnalysis(const QString& customer_id, const QString& criteria);
    void refreshDisclosureStage1Only(const QString& customer_id, const QString& criteria);
    void getDisclosureExistingFiles(const QString& customer_id);
    void openDrugInfo(const QString& drug_name);
    QString getDisclosureResult(const QString& customer_id, const QString& criteria = QStringLiteral("33155"));
    QString getDisclosureResultForCriteria(const QString& customer_id, const QString& criteria);
    QString getDisclosureResultFilesChanged(const QString& customer_id, const QString& criteria);
    void exportDisclosureReportPdf(const QString& customer_id, const QString& criteria = QStringLiteral("33155"));
    void exportDisclosureReportPdfForCriteria(const QString& customer_id, const QString& criteria);
    void previewDisclosureReportPdf(const QString& customer_id, const QString& body_html,
                                    const QString& criteria = QStringLiteral("33155"));
    void previewDisclosureReportPdfForCriteria(const QString& customer_id, const QString& body_html,
                                               const QString& criteria);
    void saveDisclosureReportHtml(const QString& customer_id, const QString& body_html,
                                  const QString& criteria = QStringLiteral("33155"));
    void saveDisclosureReportHtmlForCriteria(const QString& customer_id, const QString& body_html,
                                             const QString& criteria);
    // The integrated analysis page.
    void getIntegratedAnalysisWorkspace();
    void createIntegratedAnalysisSession();
    void createIntegratedAnalysisSessionForCustomer(const QString& customer_key);
    void selectIntegratedAnalysisFiles(const QString& session_id, const QString& kind);
    void analyzeIntegratedAnalysisSession(const QString& session_id);
    void saveIntegratedAnalysisSession(const QString& session_id, const QString& json_str);
    void deleteIntegratedAnalysisSession(const QString& session_id);
    void deleteAllIntegratedAnalysisSessions();
    void uploadIntegratedAnalysisFiles(const QString& session_id, const QString& kind, const QString& files_json,
                                       const QString& birth_date);
    void previewIntegratedAnalysisPdf(const QString& session_id, const QString& body_html,
                                      const QString& head_markup = QString());
    // The settings page.
    void getAppSettings();
    void getShortcuts();
    void saveShortcuts(const QString& json_str);
    void updateAppSettings(const QString& json_str);
    void getDataStorageInfo();
    void migrateLegacyCustomerData();
    void chooseCustomerDataRoot();
    void openFolderPath(const QString& path);
    void getBrowserLoginProfiles();
    void saveBrowserLoginProfile(const QString& site_key, const QString& json_str);
    void deleteBrowserLoginProfile(const QString& site_key);
    void clearPrivacyResidue(const QString& json_str);
    void generateErrorReport();
    void exportRecoveryBackup();
    void importRecoveryBackup();
    // The customers page.
    void getCustomers();
    // The list for the page that asked alone: the answer is its claim, "customers_ready"
    // {ticket} announces it, the page takes the text with the claim; `fields_json` names the
    // fields it shows (none: all).
    QString requestCustomers(const QString& ticket, const QString& fields_json = QString());
    QString takeCustomers(const QString& claim);
    void getCustomerStatusStats();
    void getCustomerHistory(const QString& customer_key);
    void addCustomer(const QString& json_str);
    void updateCustomer(const QString& customer_id, const QString& json_str);
    void deleteCustomer(const QString& customer_id);
    void getCustomerAnniversaries(const QString& customer_code);
    void replaceCustomerAnniversaries(const QString& customer_code, const QString& json_str);
    void deleteCustomerFile(const QString& customer_code, const QString& file_path);
    void deleteSelectedCustomerFiles(const QString& customer_code, const QString& json_str);
    void deleteAllCustomerFiles(const QString& customer_code);
    void importCustomerFiles(const QString& customer_code, const QString& customer_name);
    void importPickedCustomerFiles(const QString& customer_code, const QString& names_json);
    void processCustomerRecordFiles(const QString& customer_code, const QString& customer_name,
                                    const QString& files_json, const QString& birth_date);
    // The schedules page and the calendar.
    void getSchedules();
    void addSchedule(const QString& json_str);
    void updateSchedule(const QString& schedule_id, const QString& json_str);
    void deleteSchedule(const QString& schedule_id);
    void getGoogleCalendarAuthStatus();
    void syncGoogleCalendarSchedules();
    void syncGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date);
    void ensureGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date,
                                            const QString& month_key);
    void authorizeGoogleCalendar();
    void reconnectGoogleCalendar();
    void disconnectGoogleCalendar();
    // Ends a sign-in that waits for the browser.
    void cancelGoogleCalendarAuthorization();
    // The activities page.
    void getActivities();
    void addActivity(const QString& json_str);
    void updateActivity(const QString& activity_id, const QString& json_str);
    void deleteActivity(const QString& activity_id);
    // The signed-in account.
    void getCurrentAccount();
    void updateCurrentAccount(const QString& json_str);
    void withdrawCurrentAccount();
    // The dashboard.
    void getDashboardStats();
    void getDashboardStatsForMonth(const QString& month_prefix);
    // The notification centre.
    void getNotificationsHistory();
    void openNotificationCustomer(const QString& customer_code);
    void runNotificationCheckNow();
    // The performance page (PAMS).
    void getPamsData();
    void runPamsCollect();
    void runPamsCollectSilent();
    void abortPamsCollect();
    void resetPamsData();
    void submitPamsLogin(const QString& payload);
    void submitPamsOtp(const QString& payload);
    // The server's announcements.
    void getAnnouncements();

private:
    std::map<QString, QString> m_form_drafts;
};

}  // namespace ovra::page_host
