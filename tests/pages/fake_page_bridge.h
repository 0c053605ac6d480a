#pragma once
// A stand-in for the bridge object on a page's web channel: the same signals, the slots the
// pages call, and a record of every call. Slots that fetch answer like the real ones, later,
// through dataReady, which reaches the page through the same relay as the real bridge's (big
// payloads as parcels the page takes through its desk).

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/bridge/bridge_parcels.h"

namespace ovra::testing {

struct SlotCall {
    QString slot;
    QStringList args;
    bool operator==(const SlotCall&) const = default;
};

class FakePageBridge : public QObject {
    Q_OBJECT
public:
    FakePageBridge();

    std::vector<SlotCall> calls;
    // The data-ready payload each fetch slot answers with ("currentAccount" -> JSON text);
    // a fetch without an answer here answers nothing.
    std::map<QString, QString> answers;
    // Fetches answer inside the slot, before it returns: before any later script of the page runs.
    bool answer_at_once = false;
    // The most characters one takeCustomers hands over, as the real handler cuts its list into
    // pieces that are each a whole list (0: all at once).
    qsizetype customer_piece = 0;
    bool clipboard_answer = true;
    // The records page's workspaces by tab key ("code:17") -> the whole entry's JSON text; a
    // request is answered with the part it asks for, as the handler cuts it.
    std::map<QString, QString> record_workspaces;
    // The failure a customer list request answers with, when not empty.
    QString customers_error;
    // Customer list requests say "customers_ready" only when release_last_customers() is called.
    bool hold_customers = false;
    // Tab keys whose workspace fails to build -> the reason the page is told.
    std::map<QString, QString> record_workspace_errors;
    // Runs a script in the page, as the real bridge does after a sidebar width request.
    std::function<void(const QString&)> run_script;

    std::vector<SlotCall> calls_of(const QString& slot) const;
    // True once a page's web channel listens to the signals the kit connects: a signal sent
    // before that never reaches the page.
    bool page_listening() const;
    // True when a page listens to dataReady itself, and so receives every payload whole.
    bool page_hears_whole_payloads() const;
    // The parcels the pages' desks hand out (a page takes one on its own, unrecorded).
    const bridge::PageParcels& parcels() const { return m_parcels; }
    // How long and how much the pages' parcels are kept (the program's limits until set).
    void set_parcel_limits(bridge::PageParcels::Limits limits) { m_parcels.set_limits(limits); }
    // The disclosure page's stored results: "code|criteria" -> the JSON text the slot returns.
    std::map<QString, QString> disclosure_results;
    // "code|criteria" of the stored results whose record files changed since they were made ->
    // how ("removed", "added", "changed").
    std::map<QString, QString> disclosure_files_changed;
    // Runs inside an inline slot of the integrated analysis page, or the folder change of the
    // settings page, before it returns, as the real handler answers (a workspace; the folder
    // change's start or refusal) before the slot call ends.
    std::function<void(const SlotCall&)> on_inline_call;

signals:
    void dataReady(const QString& action, const QString& payload);
    void pageDataReady(const QString& action, const QString& payload, const QString& parcel);
    void showPage(const QString& page);
    void toastMessage(const QString& text, const QString& level);
    void pageReady(const QString& page);
    void requestBannerAd(const QString& slot_code);
    void requestAdDebugAction(const QString& action, const QString& payload);
    void progressUpdate(const QString& text, const QString& sub, int current, int total);

public slots:
    // Drafts are held as the program holds them, in memory; not recorded either.
    void keepFormDraft(const QString& key, const QString& values);
    QString takeFormDraft(const QString& key) const;
    bool copyTextToClipboard(const QString& text);
    void navigateTo(const QString& page);
    // The ways out of a page: only recorded.
    void exportRecordsScreenCsv(const QString& payload_json);
    void previewHtmlPdf(const QString& title, const QString& html, const QString& orientation, const QString& theme);
    void pageRenderReady(const QString& page);
    void syncSidebarWidth(int target_min);
    void getCurrentAccount();
    void getAppSettings();
    // The ways out to the desktop and the usage reports (fake_page_bridge_shell.cpp): only
    // recorded; the update check answers "vantrelStarted" or "vantrelFailed" from `answers`,
    // before it returns, as the real one does.
    void openExternal(const QString& url);
    void openSsoPage(const QString& redirect = QStringLiteral("home"));
    void runVantrel();
    void trackUsage(const QString& event_code, const QString& metadata_json = QStringLiteral("{}"));
    void reportClientTiming(const QString& channel, const QString& payload);
    void getAnnouncements();
    // The records page: fetches answer from `answers`, the rest are only recorded.
    void getRecords();
    void getRecordsTabsLite();
    // Answers the claim "t<n>.c" and announces the ticket "t<n>".
    QString requestRecordWorkspace(const QString& request);
    QString takeRecordWorkspace(const QString& claim);
    void excludeSurgeryEvidence(const QString& payload_json);
    void undoSurgeryEvidenceExclusion(const QString& target);
    void selectRecordFilesToStage();
    void verifyPdfPasswords(const QString& source, const QString& files_json, const QString& birth_date);
    void processRecordPdfFiles(const QString& files_json, const QString& birth_date);
    void saveStandaloneRecordSession(const QString& session_id, const QString& customer_code);
    void closeTempRecordSession(const QString& session_id = QString());
    // The disclosure page (fake_page_bridge_disclosure.cpp).
    void getDisclosureTabsLite();
    void getDisclosureExistingFiles(const QString& customer_id);
    QString getDisclosureResultForCriteria(const QString& customer_id, const QString& criteria);
    QString getDisclosureResultFilesChanged(const QString& customer_id, const QString& criteria);
    void runDisclosureAnalysis(const QString& customer_id, const QString& criteria);
    void refreshDisclosureStage1Only(const QString& customer_id, const QString& criteria);
    void openDisclosureFileDialog();
    void processDisclosurePdfFiles(const QString& files_json, const QString& birth_date);
    void openDrugInfo(const QString& drug_name);
    void previewDisclosureReportPdfForCriteria(const QString& customer_id, const QString& body_html,
                                               const QString& criteria);
    void saveDisclosureReportHtmlForCriteria(const QString& customer_id, const QString& body_html,
                                             const QString& criteria);
    // The settings page: the two fetches answer from `answers`, the rest are only recorded.
    void getDataStorageInfo();
    void getBrowserLoginProfiles();
    void updateAppSettings(const QString& json_str);
    void saveShortcuts(const QString& json_str);
    void migrateLegacyCustomerData();
    void chooseCustomerDataRoot();
    void openFolderPath(const QString& path);
    void saveBrowserLoginProfile(const QString& site_key, const QString& json_str);
    void deleteBrowserLoginProfile(const QString& site_key);
    void clearPrivacyResidue(const QString& json_str);
    void generateErrorReport();
    void exportRecoveryBackup();
    void importRecoveryBackup();
    // The insurance page (fake_page_bridge_insurance.cpp).
    void getInsuranceWorkspace();
    void selectStandaloneInsuranceFiles();
    void uploadStandaloneInsuranceFiles(const QString& json_str);
    void saveStandaloneInsuranceSession(const QString& snapshot_id, const QString& customer_code);
    void deleteInsuranceSnapshot(const QString& snapshot_id);
    void deleteAllInsuranceSnapshots();
    void previewInsuranceReportPdf(const QString& body_html, const QString& head_markup = QString());
    // The integrated analysis page (fake_page_bridge_integrated.cpp).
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
    // The customers page.
    void getCustomers();
    // Answers "customers_ready" {ticket, ok, length} from `answers["customers"]` (named fields as
    // {fields, rows}), or with `customers_error` when it is set; the page takes the text at once,
    // or in takes of `customer_piece` characters when that is set. The answer is the claim the
    // text is taken with: the ticket and ".c".
    QString requestCustomers(const QString& ticket, const QString& fields_json = QString());
    QString takeCustomers(const QString& claim);
    // Says "customers_ready" for the last request held back, and drops the others.
    void release_last_customers();
    void getCustomerHistory(const QString& customer_key);
    void addCustomer(const QString& json_str);
    void updateCustomer(const QString& customer_id, const QString& json_str);
    void deleteCustomer(const QString& customer_id);
    void deleteCustomerFile(const QString& customer_code, const QString& file_path);
    void deleteSelectedCustomerFiles(const QString& customer_code, const QString& json_str);
    void deleteAllCustomerFiles(const QString& customer_code);
    void importCustomerFiles(const QString& customer_code, const QString& customer_name);
    void importPickedCustomerFiles(const QString& customer_code, const QString& names_json);
    void processCustomerRecordFiles(const QString& customer_code, const QString& customer_name,
                                    const QString& files_json, const QString& birth_date);
    void replaceCustomerAnniversaries(const QString& customer_code, const QString& json_str);
    // The schedules page: fetches answer from `answers`, the rest are only recorded.
    void getSchedules();
    void addSchedule(const QString& json_str);
    void updateSchedule(const QString& schedule_id, const QString& json_str);
    void deleteSchedule(const QString& schedule_id);
    void getGoogleCalendarAuthStatus();
    void authorizeGoogleCalendar();
    void reconnectGoogleCalendar();
    void disconnectGoogleCalendar();
    void cancelGoogleCalendarAuthorization();
    void syncGoogleCalendarSchedules();
    void syncGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date);
    void ensureGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date,
                                            const QString& month_key);
    // The activities page.
    void getActivities();
    void addActivity(const QString& json_str);
    void updateActivity(const QString& activity_id, const QString& json_str);
    void deleteActivity(const QString& activity_id);
    // The performance page: the fetch answers from `answers`, the rest are only recorded.
    void getPamsData();
    void runPamsCollect();
    void runPamsCollectSilent();
    void abortPamsCollect();
    void resetPamsData();
    void submitPamsLogin(const QString& payload);
    void submitPamsOtp(const QString& payload);
    // The AI analysis page (fake_page_bridge_ai.cpp): the statistics and the listing answer from
    // `answers` ("medicalAiStats", "aiAnalysisSessions", also after a save); the AI request is
    // only recorded, a test sends its answer.
    void getMedicalAiStats(const QString& rows_json);
    void analyzeAiWithGemini(const QString& prompt);
    void cancelAiAnalysis();
    void saveAiAnalysisSession(const QString& customer_code, const QString& ai_result_json);
    void getAiAnalysisSessions();
    // The dashboard, the notification centre and the account page
    // (fake_page_bridge_home.cpp): the fetches answer from `answers`, the rest are recorded.
    void getDashboardStats();
    void getDashboardStatsForMonth(const QString& month_prefix);
    void getCustomerStatusStats();
    void getNotificationsHistory();
    void openNotificationCustomer(const QString& customer_code);
    void runNotificationCheckNow();
    void updateCurrentAccount(const QString& json_str);
    void withdrawCurrentAccount();
    // The ad remote control page: both answer with `answers["adDebugStatus"]`.
    void getAdDebugStatus();
    void runAdDebugAction(const QString& action, const QString& payload_json);

private:
    std::map<QString, QString> m_form_drafts;
    bridge::PageParcels m_parcels;
    std::map<QString, std::deque<QString>> m_customer_parcels;  // the pieces not taken yet
    std::vector<QString> m_held_customers;                      // "customers_ready" texts held back, oldest first
    // Answers waiting to be taken, by ticket.
    std::map<QString, QString> m_record_parcels;
    int m_last_ticket = 0;
    void record(const QString& slot, QStringList args = {});
    void fetch(const QString& slot, const QString& action);
    // Answers `action` from `answers` as a fetch does, for a slot recorded with its arguments.
    void answer(const QString& action);
};

}  // namespace ovra::testing
