#include "tests/pages/fake_page_bridge.h"

#include <QMetaMethod>
#include <QTimer>

#include "app/common/json.h"
#include "app/features/records/record_workspace.h"

namespace ovra::testing {

FakePageBridge::FakePageBridge() {
    bridge::relay_to_pages(this, m_parcels);
}

std::vector<SlotCall> FakePageBridge::calls_of(const QString& slot) const {
    std::vector<SlotCall> out;
    for (const SlotCall& call : calls)
        if (call.slot == slot)
            out.push_back(call);
    return out;
}

bool FakePageBridge::page_listening() const {
    return isSignalConnected(QMetaMethod::fromSignal(&FakePageBridge::pageDataReady)) &&
           isSignalConnected(QMetaMethod::fromSignal(&FakePageBridge::toastMessage)) &&
           isSignalConnected(QMetaMethod::fromSignal(&FakePageBridge::progressUpdate));
}

bool FakePageBridge::page_hears_whole_payloads() const {
    // The relay to pageDataReady is the one listener of our own.
    return receivers(SIGNAL(dataReady(QString, QString))) > 1;
}

void FakePageBridge::record(const QString& slot, QStringList args) {
    calls.push_back({slot, std::move(args)});
}

void FakePageBridge::fetch(const QString& slot, const QString& action) {
    record(slot);
    answer(action);
}

void FakePageBridge::answer(const QString& action) {
    const auto found = answers.find(action);
    if (found == answers.end())
        return;
    if (answer_at_once) {
        emit dataReady(action, found->second);
        return;
    }
    // A fetch answers after the slot has returned, from the event loop.
    QTimer::singleShot(0, this, [this, action, payload = found->second] { emit dataReady(action, payload); });
}

bool FakePageBridge::copyTextToClipboard(const QString& text) {
    record(QStringLiteral("copyTextToClipboard"), {text});
    return clipboard_answer;
}

void FakePageBridge::navigateTo(const QString& page) {
    record(QStringLiteral("navigateTo"), {page});
    emit showPage(page);
}

void FakePageBridge::exportRecordsScreenCsv(const QString& payload_json) {
    record(QStringLiteral("exportRecordsScreenCsv"), {payload_json});
}

void FakePageBridge::previewHtmlPdf(const QString& title, const QString& html, const QString& orientation,
                                    const QString& theme) {
    record(QStringLiteral("previewHtmlPdf"), {title, html, orientation, theme});
}

void FakePageBridge::pageRenderReady(const QString& page) {
    record(QStringLiteral("pageRenderReady"), {page});
    emit pageReady(page.trimmed());
}

void FakePageBridge::syncSidebarWidth(int target_min) {
    record(QStringLiteral("syncSidebarWidth"), {QString::number(target_min)});
    if (run_script)
        run_script(QStringLiteral("if(typeof applyFontScale==='function'){applyFontScale();}"));
}

void FakePageBridge::getCurrentAccount() {
    fetch(QStringLiteral("getCurrentAccount"), QStringLiteral("currentAccount"));
}

void FakePageBridge::getAnnouncements() {
    fetch(QStringLiteral("getAnnouncements"), QStringLiteral("announcements"));
}

void FakePageBridge::getAppSettings() {
    fetch(QStringLiteral("getAppSettings"), QStringLiteral("appSettings"));
}

void FakePageBridge::getRecords() {
    fetch(QStringLiteral("getRecords"), QStringLiteral("records"));
}

void FakePageBridge::getRecordsTabsLite() {
    fetch(QStringLiteral("getRecordsTabsLite"), QStringLiteral("records_tabs_lite"));
}

QString FakePageBridge::requestRecordWorkspace(const QString& request) {
    record(QStringLiteral("requestRecordWorkspace"), {request});
    const Json asked =
        request.startsWith(u'{') ? Json::parse(request.toStdString()) : Json{{"key", request.toStdString()}};
    const QString key = QString::fromStdString(asked.value("key", ""));
    const QString ticket = QStringLiteral("t%1").arg(++m_last_ticket);
    const QString claim = ticket + QStringLiteral(".c");
    Json ready{{"key", key.toStdString()}, {"ticket", ticket.toStdString()}, {"ok", true}};
    if (const auto failed = record_workspace_errors.find(key); failed != record_workspace_errors.end()) {
        ready["ok"] = false;
        ready["error"] = failed->second.toStdString();
    } else if (const auto found = record_workspaces.find(key); found != record_workspaces.end()) {
        m_record_parcels[claim] =
            QString::fromStdString(features::records::record_entry_part(Json::parse(found->second.toStdString()),
                                                                        features::records::record_part_of(asked))
                                       .dump());
    } else {
        return claim;  // never built: no answer
    }
    QTimer::singleShot(0, this, [this, ready = QString::fromStdString(ready.dump())] {
        emit dataReady(QStringLiteral("records_workspace_ready"), ready);
    });
    return claim;
}

QString FakePageBridge::takeRecordWorkspace(const QString& claim) {
    record(QStringLiteral("takeRecordWorkspace"), {claim});
    const auto found = m_record_parcels.find(claim);
    if (found == m_record_parcels.end())
        return {};
    const QString text = found->second;
    m_record_parcels.erase(found);
    return text;
}

void FakePageBridge::excludeSurgeryEvidence(const QString& payload_json) {
    record(QStringLiteral("excludeSurgeryEvidence"), {payload_json});
}

void FakePageBridge::undoSurgeryEvidenceExclusion(const QString& target) {
    record(QStringLiteral("undoSurgeryEvidenceExclusion"), {target});
}

void FakePageBridge::selectRecordFilesToStage() {
    record(QStringLiteral("selectRecordFilesToStage"));
}

void FakePageBridge::verifyPdfPasswords(const QString& source, const QString& files_json, const QString& birth_date) {
    record(QStringLiteral("verifyPdfPasswords"), {source, files_json, birth_date});
}

void FakePageBridge::processRecordPdfFiles(const QString& files_json, const QString& birth_date) {
    record(QStringLiteral("processRecordPdfFiles"), {files_json, birth_date});
}

void FakePageBridge::saveStandaloneRecordSession(const QString& session_id, const QString& customer_code) {
    record(QStringLiteral("saveStandaloneRecordSession"), {session_id, customer_code});
}

void FakePageBridge::closeTempRecordSession(const QString& session_id) {
    record(QStringLiteral("closeTempRecordSession"), {session_id});
}

void FakePageBridge::getDataStorageInfo() {
    fetch(QStringLiteral("getDataStorageInfo"), QStringLiteral("dataStorageInfo"));
}

void FakePageBridge::getBrowserLoginProfiles() {
    fetch(QStringLiteral("getBrowserLoginProfiles"), QStringLiteral("browserLoginProfiles"));
}

void FakePageBridge::updateAppSettings(const QString& json_str) {
    record(QStringLiteral("updateAppSettings"), {json_str});
}

void FakePageBridge::saveShortcuts(const QString& json_str) {
    record(QStringLiteral("saveShortcuts"), {json_str});
}

void FakePageBridge::migrateLegacyCustomerData() {
    record(QStringLiteral("migrateLegacyCustomerData"));
}

void FakePageBridge::chooseCustomerDataRoot() {
    record(QStringLiteral("chooseCustomerDataRoot"));
    if (on_inline_call)
        on_inline_call(calls.back());
}

void FakePageBridge::openFolderPath(const QString& path) {
    record(QStringLiteral("openFolderPath"), {path});
}

void FakePageBridge::saveBrowserLoginProfile(const QString& site_key, const QString& json_str) {
    record(QStringLiteral("saveBrowserLoginProfile"), {site_key, json_str});
}

void FakePageBridge::deleteBrowserLoginProfile(const QString& site_key) {
    record(QStringLiteral("deleteBrowserLoginProfile"), {site_key});
}

void FakePageBridge::clearPrivacyResidue(const QString& json_str) {
    record(QStringLiteral("clearPrivacyResidue"), {json_str});
}

void FakePageBridge::generateErrorReport() {
    record(QStringLiteral("generateErrorReport"));
}

void FakePageBridge::exportRecoveryBackup() {
    record(QStringLiteral("exportRecoveryBackup"));
}

void FakePageBridge::importRecoveryBackup() {
    record(QStringLiteral("importRecoveryBackup"));
}

void FakePageBridge::getCustomers() {
    fetch(QStringLiteral("getCustomers"), QStringLiteral("customers"));
}

QString FakePageBridge::requestCustomers(const QString& ticket, const QString& fields_json) {
    record(QStringLiteral("requestCustomers"), {ticket, fields_json});
    const QString claim = ticket + QStringLiteral(".c");
    const auto found = answers.find(QStringLiteral("customers"));
    if (customers_error.isEmpty() && found == answers.end())
        return claim;
    Json ready{{"ticket", ticket.toStdString()}, {"ok", customers_error.isEmpty()}};
    if (!customers_error.isEmpty()) {
        ready["error"] = customers_error.toStdString();
    } else {
        // A field list, or {fields, codes} for some customers alone.
        const Json asked = fields_json.isEmpty() ? Json::array() : Json::parse(fields_json.toStdString());
        const Json fields = asked.is_object() ? asked.value("fields", Json::array()) : asked;
        Json list = Json::parse(found->second.toStdString());
        if (asked.is_object() && asked.contains("codes")) {
            Json chosen = Json::array();
            for (const Json& customer : list)
                for (const Json& code : asked["codes"])
                    if (customer.value("code", Json("")) == code)
                        chosen.push_back(customer);
            list = std::move(chosen);
        }
        // Named fields come as the real handler sends them: the names once, a row of values each.
        const auto text_of = [&](const Json& customers) {
            if (fields.empty())
                return customers;
            Json rows = Json::array();
            for (const Json& customer : customers) {
                Json row = Json::array();
                for (const Json& field : fields)
                    row.push_back(customer.value(field.get<std::string>(), Json(nullptr)));
                rows.push_back(std::move(row));
            }
            return Json{{"fields", fields}, {"rows", std::move(rows)}};
        };
        // Pieces of whole lists, each as long as it can be with at least one customer.
        std::deque<QString> pieces;
        Json part = Json::array();
        for (const Json& customer : list) {
            if (customer_piece > 0 && !part.empty()) {
                Json longer = part;
                longer.push_back(customer);
                if (QString::fromStdString(text_of(longer).dump()).size() > customer_piece) {
                    pieces.push_back(QString::fromStdString(text_of(part).dump()));
                    part = Json::array();
                }
            }
            part.push_back(customer);
        }
        pieces.push_back(QString::fromStdString(text_of(part).dump()));
        ready["pieces"] = pieces.size();
        m_customer_parcels[claim] = std::move(pieces);
    }
    const QString text = QString::fromStdString(ready.dump());
    if (hold_customers) {
        m_held_customers.push_back(text);
        return claim;
    }
    if (answer_at_once) {
        emit dataReady(QStringLiteral("customers_ready"), text);
        return claim;
    }
    QTimer::singleShot(0, this, [this, text] { emit dataReady(QStringLiteral("customers_ready"), text); });
    return claim;
}

void FakePageBridge::release_last_customers() {
    if (m_held_customers.empty())
        return;
    const QString text = m_held_customers.back();
    m_held_customers.clear();
    emit dataReady(QStringLiteral("customers_ready"), text);
}

QString FakePageBridge::takeCustomers(const QString& claim) {
    record(QStringLiteral("takeCustomers"), {claim});
    const auto found = m_customer_parcels.find(claim);
    if (found == m_customer_parcels.end())
        return {};
    const QString piece = found->second.front();
    found->second.pop_front();
    if (found->second.empty())
        m_customer_parcels.erase(found);
    return piece;
}

void FakePageBridge::getCustomerHistory(const QString& customer_key) {
    fetch(QStringLiteral("getCustomerHistory"), QStringLiteral("customerHistory"));
    calls.back().args = {customer_key};
}

void FakePageBridge::addCustomer(const QString& json_str) {
    record(QStringLiteral("addCustomer"), {json_str});
}

void FakePageBridge::updateCustomer(const QString& customer_id, const QString& json_str) {
    record(QStringLiteral("updateCustomer"), {customer_id, json_str});
}

void FakePageBridge::deleteCustomer(const QString& customer_id) {
    record(QStringLiteral("deleteCustomer"), {customer_id});
}

void FakePageBridge::deleteCustomerFile(const QString& customer_code, const QString& file_path) {
    record(QStringLiteral("deleteCustomerFile"), {customer_code, file_path});
}

void FakePageBridge::deleteSelectedCustomerFiles(const QString& customer_code, const QString& json_str) {
    record(QStringLiteral("deleteSelectedCustomerFiles"), {customer_code, json_str});
}

void FakePageBridge::deleteAllCustomerFiles(const QString& customer_code) {
    record(QStringLiteral("deleteAllCustomerFiles"), {customer_code});
}

void FakePageBridge::importCustomerFiles(const QString& customer_code, const QString& customer_name) {
    record(QStringLiteral("importCustomerFiles"), {customer_code, customer_name});
}

void FakePageBridge::importPickedCustomerFiles(const QString& customer_code, const QString& names_json) {
    record(QStringLiteral("importPickedCustomerFiles"), {customer_code, names_json});
}

void FakePageBridge::processCustomerRecordFiles(const QString& customer_code, const QString& customer_name,
                                                const QString& files_json, const QString& birth_date) {
    record(QStringLiteral("processCustomerRecordFiles"), {customer_code, customer_name, files_json, birth_date});
}

void FakePageBridge::replaceCustomerAnniversaries(const QString& customer_code, const QString& json_str) {
    record(QStringLiteral("replaceCustomerAnniversaries"), {customer_code, json_str});
}

void FakePageBridge::getSchedules() {
    fetch(QStringLiteral("getSchedules"), QStringLiteral("schedules"));
}

void FakePageBridge::addSchedule(const QString& json_str) {
    record(QStringLiteral("addSchedule"), {json_str});
}

void FakePageBridge::updateSchedule(const QString& schedule_id, const QString& json_str) {
    record(QStringLiteral("updateSchedule"), {schedule_id, json_str});
}

void FakePageBridge::deleteSchedule(const QString& schedule_id) {
    record(QStringLiteral("deleteSchedule"), {schedule_id});
}

void FakePageBridge::getGoogleCalendarAuthStatus() {
    fetch(QStringLiteral("getGoogleCalendarAuthStatus"), QStringLiteral("googleCalendarAuthStatus"));
}

void FakePageBridge::authorizeGoogleCalendar() {
    record(QStringLiteral("authorizeGoogleCalendar"));
}

void FakePageBridge::reconnectGoogleCalendar() {
    record(QStringLiteral("reconnectGoogleCalendar"));
}

void FakePageBridge::disconnectGoogleCalendar() {
    record(QStringLiteral("disconnectGoogleCalendar"));
}

void FakePageBridge::cancelGoogleCalendarAuthorization() {
    record(QStringLiteral("cancelGoogleCalendarAuthorization"));
}

void FakePageBridge::syncGoogleCalendarSchedules() {
    record(QStringLiteral("syncGoogleCalendarSchedules"));
}

void FakePageBridge::syncGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date) {
    record(QStringLiteral("syncGoogleCalendarSchedulesRange"), {start_date, end_date});
}

void FakePageBridge::ensureGoogleCalendarSchedulesRange(const QString& start_date, const QString& end_date,
                                                        const QString& month_key) {
    record(QStringLiteral("ensureGoogleCalendarSchedulesRange"), {start_date, end_date, month_key});
}

void FakePageBridge::getActivities() {
    fetch(QStringLiteral("getActivities"), QStringLiteral("activities"));
}

void FakePageBridge::addActivity(const QString& json_str) {
    record(QStringLiteral("addActivity"), {json_str});
}

void FakePageBridge::updateActivity(const QString& activity_id, const QString& json_str) {
    record(QStringLiteral("updateActivity"), {activity_id, json_str});
}

void FakePageBridge::deleteActivity(const QString& activity_id) {
    record(QStringLiteral("deleteActivity"), {activity_id});
}

void FakePageBridge::getPamsData() {
    fetch(QStringLiteral("getPamsData"), QStringLiteral("pamsData"));
}

void FakePageBridge::runPamsCollect() {
    record(QStringLiteral("runPamsCollect"));
}

void FakePageBridge::runPamsCollectSilent() {
    record(QStringLiteral("runPamsCollectSilent"));
}

void FakePageBridge::abortPamsCollect() {
    record(QStringLiteral("abortPamsCollect"));
}

void FakePageBridge::resetPamsData() {
    record(QStringLiteral("resetPamsData"));
}

void FakePageBridge::submitPamsLogin(const QString& payload) {
    record(QStringLiteral("submitPamsLogin"), {payload});
}

void FakePageBridge::submitPamsOtp(const QString& payload) {
    record(QStringLiteral("submitPamsOtp"), {payload});
}

}  // namespace ovra::testing
