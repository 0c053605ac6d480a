#pragma once
// The records page handler of the bridge: the workspace and tab list, surgery-evidence
// exclusions with their feedback to the server, record file pickers, the birth-date password
// check, uploads staged as temporary sessions with progress, and saving or closing sessions.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/bridge/bridge_lifecycle.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/json.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::records {

// The modal multi-file open dialog (caption, start folder, filter) -> chosen paths; tests
// replace it.
using OpenFilesDialog =
    std::function<QStringList(const QString& caption, const QString& folder, const QString& filter)>;
OpenFilesDialog& open_files_dialog();

class RecordsBridgeHandler : public bridge::FeatureHandler {
public:
    RecordsBridgeHandler(bridge::Bridge& bridge, bridge::DataFetchWorkerFactory data_fetch_worker_cls);

    void get_records();
    void get_records_tabs_lite();
    // Builds a part of one tab's workspace on a worker. `request` is a tab key ("code:17") for
    // the tab's first view, or {"key", "part", ...} (record_part_of); the answer is the claim
    // (parcel_claim) of this request alone, whose ticket is announced as
    // "records_workspace_ready" {key, ticket, ok, error} when built. The asker then takes the
    // text with the claim through take_record_workspace, so the rows go to that
    // page alone and are never serialised on the GUI thread. Askers of the same part at the
    // same time share one build; each gets its own answer.
    QString request_record_workspace(const std::string& request);
    // The text built for `claim` (once), or "" when there is none.
    QString take_record_workspace(const std::string& claim);
    void refresh_record_classification_cache();
    // {"target", "settings", "added"}; raises "target is required" for a blank name.
    Json _append_surgery_exclude_keyword(const std::string& target);
    // {"target", "settings", "changed"}.
    Json _remove_surgery_exclude_keyword(const std::string& target);
    void exclude_surgery_evidence(const std::string& payload_json);
    void undo_surgery_evidence_exclusion(const std::string& target);
    void select_standalone_record_files();
    void select_record_files_to_stage();
    void verify_pdf_passwords(const std::string& source, const std::string& files_json, const std::string& birth_date);
    void process_record_pdf_files(const std::string& files_json, const std::string& birth_date);
    void save_standalone_record_session(const std::string& session_id, const std::string& customer_code);
    void close_temp_record_session(const std::string& session_id = "");

private:
    using OnFinished = std::function<void(const QString& action, const QString& payload)>;
    using OnFailed = std::function<void(const QString& error)>;
    // One worker on its own thread, kept in the bridge's registry until it reports.
    void start_worker(const std::string& action, bridge::Fetcher job, OnFinished on_finished, OnFailed on_failed);
    void emit_json(const std::string& action, const Json& payload);
    // Forwards a worker's (action, payload) to the page unchanged.
    OnFinished forward_result();
    // Forwards a worker's (action, payload) and toasts that the files are loaded.
    OnFinished forward_loaded();
    // Toasts a worker's failure as a failed upload.
    OnFailed toast_upload_failed();
    // Sends a worker's failure to the page as `action` {"ok": false, "error": text}.
    OnFailed failure_as(const std::string& action);

    bridge::Bridge& m_bridge;
    bridge::DataFetchWorkerFactory m_data_fetch_worker_cls;
    // Built answers waiting to be taken by ticket, oldest first; a few at most. Askers of one
    // build share its text.
    std::deque<std::pair<std::string, QString>> m_workspace_parcels;
    // The tickets waiting for each build in flight (by key and part).
    std::map<std::string, std::vector<std::string>> m_workspace_waiters;
    unsigned long long m_last_ticket = 0;
};

}  // namespace ovra::features::records
