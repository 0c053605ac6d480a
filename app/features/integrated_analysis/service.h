#pragma once
// Integrated analysis: the session store (at most 20 sessions, one folder each with "uploads"
// and "analysis"), the page's workspace and session views, the staging of picked files per
// kind, the analysis of medical records against a coverage report, sessions opened from a
// customer's existing data and saving a session to a customer. Plain operations: every
// location, lock and neighbouring operation comes in through an IntegratedContext that the
// runtime binds; tests build their own.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/list_source.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/insurance/service.h"
#include "app/features/records/record_rules.h"

namespace ovra::features::integrated_analysis {

namespace fs = std::filesystem;

inline constexpr size_t MAX_SESSIONS = 20;
inline constexpr size_t RECENT_SESSIONS = 10;

struct FileKind {
    std::string key;
    std::string label;
    std::vector<std::string> extensions;  // lower case, dot included
};
using FileKinds = std::vector<FileKind>;

// "basic_records", "detail_records", "insurance_pdf", in that order.
const FileKinds& integrated_file_kinds();

struct IntegratedContext {
    fs::path integrated_analysis_dir;
    fs::path integrated_analysis_store_file;
    FileKinds file_kinds;
    // Held for each single read or write of the store file.
    common::DataLock* data_lock = nullptr;
    // Held across each read-modify-write of the store, so that the workspace load on its worker
    // never drops a change made meanwhile. Taken before the data lock.
    common::DataLock* store_lock = nullptr;
    common::ListSource get_customers;
    // A new session id "%Y%m%d_%H%M%S_%f", later than every one handed out before.
    std::function<std::string()> new_session_id;

    // The analysis: record rules read afresh and the coverage-report parser.
    std::function<records::RecordRules()> get_record_rules;
    // The birth date a protected report was staged with opens it; nullopt for an open one.
    std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&, const std::optional<std::string>&)>
        build_outputs_for_pdf;
    // Opening a customer's existing data: the records workspace and the insurance workspace
    // (without a rescan of the captures).
    std::function<Json()> get_record_workspace;
    std::function<Json()> get_insurance_workspace;
    // Saving to a customer.
    std::function<Json(const Json& customer)> add_customer;
    std::function<fs::path(const Json& code, const Json& name, const fs::path& source)> copy_customer_import_file;
    std::function<void()> sync_customer_files_index;
    // Read at the start of each save.
    std::function<bool()> store_original_uploads;
    // A record PDF written as the record CSV that the analysis reads; the password opens a
    // protected one ("" for none), page reports go to the callback.
    std::function<void(const fs::path& pdf, const fs::path& csv, const std::string& password,
                       const std::function<void(const std::string& file_name, int page, int page_count)>& page_progress)>
        extract_record_pdf;
};

// --- the store
Json integrated_analysis_default_store();
Json read_integrated_analysis_store(const IntegratedContext& ctx);
void write_integrated_analysis_store(const IntegratedContext& ctx, const Json& data);
// Writes the store, then removes the folders of the sessions that fell beyond the limit.
// The store's session list (null reads as empty); a list that is not a sequence of records
// raises ValueError and is not repaired.
Json& sessions_of(Json& store);
void write_store_and_remove(const IntegratedContext& ctx, const Json& store, const Json& dropped);

// --- sessions
// A new "draft" session with its "uploads" and "analysis" folders; the store is not touched.
Json new_integrated_session(const IntegratedContext& ctx);
// The store's own entry for the id (the active one when empty), made active in memory; null
// when there is none.
Json* get_integrated_session(Json& store, const std::string& session_id = "");
// The matching entry, or a new session put first and made active; entries beyond the limit
// leave the list and are appended to `dropped`. The store is changed in memory only.
Json& get_or_create_integrated_session(const IntegratedContext& ctx, Json& store, const std::string& session_id,
                                       Json& dropped);
// Puts the session first and makes it active; other entries with its id leave, and entries
// beyond the limit are appended to `dropped`.
void put_session_first(Json& store, Json session, Json& dropped);
// The kind's folder under the session's "uploads" (nothing created). ValueError for a session
// id or kind that is not a plain folder name.
fs::path session_upload_dir(const IntegratedContext& ctx, const std::string& session_id, const std::string& kind);
Json create_integrated_analysis_session(const IntegratedContext& ctx);
bool delete_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id);
long long delete_all_integrated_analysis_sessions(const IntegratedContext& ctx);

// --- views and the workspace payload
Json normalize_integrated_file_item(const Json& item);
Json normalize_integrated_session_view(const Json& session, const FileKinds& kinds);
Json get_integrated_analysis_workspace(const IntegratedContext& ctx);
// The workspace as pages receive it (json_compact of the one above), its customers written
// from the kept list rather than from a copy of it: a large book is not held twice.
std::string integrated_analysis_workspace_text(const IntegratedContext& ctx);

// --- staging
// A PDF that opens only with a password; one that does not open at all is the analysis's to
// report.
bool is_protected_pdf(const fs::path& path);
// Each record file's entry keeps whom it is for ("person": `people`'s entry for its path, a
// record PDF's name line, else the person its file name names; "" for nobody). A protected
// report's entry keeps the birth date that opens it ("birth_date": `birth_dates`' entry for
// its path), for the analysis to read it; it never reaches a page.
Json stage_integrated_analysis_files(const IntegratedContext& ctx, const std::string& session_id,
                                     const std::string& kind, const Json& source_paths,
                                     const std::map<std::string, std::string>& people = {},
                                     const std::map<std::string, std::string>& birth_dates = {});

// --- staging files sent by the page as {"name", "content_base64"} items: under a record kind
// each PDF is first read into its record CSV (same stem), opened with `password` when it is
// protected; a protected report must open with `password`, which its entry keeps. Then the
// files are staged as picked files. Progress: (text, sub, page, pages).
using UploadProgress = std::function<void(const std::string& text, const std::string& sub, int current, int total)>;
Json stage_integrated_analysis_uploads(const IntegratedContext& ctx, const std::string& session_id,
                                       const std::string& kind, const Json& file_items, const std::string& password,
                                       const UploadProgress& progress);

// --- medical record rows: every file read as an outside CSV, lines numbered from 1 per file
// (ids "basic-<n>-<stem>" / "detail-<n>-<stem>"). One unreadable file fails the whole call.
Json parse_integrated_basic_rows(const std::vector<fs::path>& paths, const records::RecordRules& rules);
// The five line fields followed by the fifteen classification fields.
Json parse_integrated_detail_rows(const std::vector<fs::path>& paths, const records::RecordRules& rules);

// --- coverage report rows: parses the report, writes its thirteen tables as "insurance_*.csv"
// into the session's "analysis" folder and returns the customer summary (empty record when
// none), the summary-view rows and the detail-view rows.
insurance::RowSets extract_integrated_insurance_rows(const IntegratedContext& ctx, const fs::path& pdf_path,
                                                     const std::string& session_id,
                                                     const std::optional<std::string>& birth_date = std::nullopt);

// --- recommendations: at most three records {type, title, detail}, in the order surgery,
// cancer, brain and heart.
Json build_integrated_recommendations(const Json& basic_rows, const Json& detail_rows,
                                      const Json& insurance_summary_rows);

// --- one of the four cards of an analysis: {label, value, sub}
Json dashboard_card(const char* label, Json value, std::string sub);

// --- the analysis run: stores the session's analysis record and returns the workspace.
Json analyze_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id);

// --- a "linked" session from a customer listed in both the records and the insurance
// workspace (by trimmed code or name); returns the workspace.
Json create_integrated_analysis_session_for_customer(const IntegratedContext& ctx, const std::string& customer_key);

// --- saving a session's staged files to an existing ("customer_code") or new ("customer")
// customer; returns the workspace.
Json save_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id, const Json& payload);

}  // namespace ovra::features::integrated_analysis
