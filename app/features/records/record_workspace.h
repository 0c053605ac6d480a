#pragma once
// The records workspace's row model: basic and detail rows built from record CSV lines, the
// prescription rows with the recent medication history, the car-insurance file-name test and
// the flat CSV export of the workspace.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/features/records/record_rules.h"
#include "app/features/records/record_types.h"
#include "app/storage/security.h"

namespace ovra::features::records {

inline constexpr const char* MEDICATION_XLS_SOURCE = "심평원투약이력";

// Eight digits become YYYY-MM-DD; anything else comes back trimmed.
std::string _normalize_record_date(const Json& value);
// True when a piece of the file stem after the first (split at "_" and white space) holds
// "자동차": the first piece is the customer's name.
bool _is_auto_record_filename(std::string_view file_name);

// One line of a basic record CSV (header -> cell text) as a basic row; `id_prefix` is the
// customer name, the line number is 1-based and `stem` the file stem.
Json build_basic_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                     const RecordRules& rules);
// One line of a detail record CSV, classified; `file_name` decides the insurance type.
Json build_detail_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                      const std::string& file_name, const RecordRules& rules);

// One row per date and drug, the prescribing and the dispensing lines merged.
Json _build_prescription_rows(const Json& rows, const std::string& source_stem);
// A person's prescription rows of all their files, one per date and drug (compared without
// white space): a medication that both the prescription PDF and the medication workbook print
// counts once, whether the files were merged at staging or are kept apart. The first row
// stays, its empty fields filled from the later ones; rows keep their order.
Json _one_medication_per_date_and_drug(Json rows);
// `months` calendar months before the base day (clamped to the month's end), as YYYY-MM-DD.
std::string _recent_medication_cutoff(const std::optional<common::DateTime>& ref_date = std::nullopt, int months = 3);
bool _date_ok(std::string_view d);
// Workbook rows of the last three months whose visit no prescription-PDF row records.
Json _filter_recent_medication(const Json& prescription_rows,
                               const std::optional<common::DateTime>& ref_date = std::nullopt);

// --- assembly
// Streams a record CSV's records: its header first, then each line (as
// storage::for_each_external_csv_record does).
using RecordCsvStreamer = std::function<void(const std::filesystem::path&, const common::CsvRecordSink&)>;

struct TempRecordCustomerCollaborators {
    std::function<Json()> read_temp_records_store;
    std::function<RecordRules()> get_record_rules;
    std::function<Json(const std::filesystem::path&)> read_external_csv;
    // Optional: when set, basic and detail files are streamed through it instead.
    RecordCsvStreamer stream_record_csv;
    // (file name, CSV path) -> "basic_records", "detail_records", "prescription_records" or "".
    std::function<std::string(const std::string&, const std::filesystem::path&)> infer_record_kind;
    // (raw name, session id, source group) -> display name.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> make_temp_display_name;
};
// The record entry of one temporary session (the store's first when `session` is null), or
// null when there is no session, no id or no existing CSV.
Json build_temp_record_customer(const Json& session, const TempRecordCustomerCollaborators& collaborators);

struct RecordWorkspaceCollaborators {
    std::function<RecordRules()> get_record_rules;
    // (by-code map, by-name map) of customer-list records.
    std::function<std::pair<Json, Json>()> build_customer_maps;
    std::function<void(const Json& by_code, const Json& by_name)> ensure_customer_code_storage;
    std::filesystem::path test_db_dir;
    std::function<std::vector<std::filesystem::path>()> iter_customer_file_paths;
    std::function<bool(const std::string&)> is_basic_record_name;
    std::function<bool(const std::string&)> is_detail_record_name;
    std::function<bool(const std::string&)> is_prescription_record_name;
    // (path, by-code map, by-name map) -> {"customer_code", "customer_name"}.
    std::function<Json(const std::filesystem::path&, const Json&, const Json&)> resolve_customer_file_path_identity;
    // The lines of a record CSV (protected files decrypted) as header -> cell mappings.
    std::function<Json(const std::filesystem::path&)> read_external_csv;
    // Optional: when set, basic and detail files are streamed through it instead.
    RecordCsvStreamer stream_record_csv;
    std::function<Json()> get_records;
    std::function<Json(const Json& payload, const Json& by_code, const Json& by_name)> resolve_customer_context;
    std::function<Json()> build_temp_record_customers;
    // Optional: only the people it keeps (code, name) have their record files read, and the
    // temporary sessions are left out; for the workspace of one person.
    std::function<bool(const std::string& code, const std::string& name)> keep_person;
};
// The workspace: an entry per person with records (de-duplicated rows, the recent medication,
// surgery events, summary, groups and dashboard, lists newest first) and the temporary
// sessions, those first by id text, then the others newest first. A record file that cannot
// be read is listed under its entry's read errors ({"file", "error"}) instead of failing the build.
RecordWorkspace build_record_workspace(const RecordWorkspaceCollaborators& collaborators);
// The same as JSON: {"customers": [...], "default_tabs": [first two names]}.
Json get_record_workspace(const RecordWorkspaceCollaborators& collaborators);
// One person's entry as a page shows it: the workspace entry with "prescription_total", read
// from that person's record files only; without "detail_rows" unless `with_detail_rows`. Fails
// when the person has no records.
Json record_workspace_entry(const RecordWorkspaceCollaborators& collaborators, const std::string& code,
                            const std::string& name, bool with_detail_rows = true);

// Surgeries the records page shows at first and adds per "더 보기".
inline constexpr size_t RECORD_SURGERY_PAGE = 20;
// What a page asks of one entry: the tab's first view, the fee lines of one visit group (its
// hospital and visit dates), a page of surgeries, or the visit and fee rows whole.
struct RecordPart {
    enum class Kind { View, Fees, Surgeries, Rows };
    Kind kind = Kind::View;
    std::string hospital;
    std::set<std::string> dates;
    size_t offset = 0;
    size_t limit = RECORD_SURGERY_PAGE;
    bool needs_detail_rows() const { return kind == Kind::Fees || kind == Kind::Rows; }
};
// The part a request names: {"part": "view" (also when absent), "fees" with "hospital" and
// "dates", "surgeries" with "offset" and "limit", or "rows"}; another part is a ValueError.
RecordPart record_part_of(const Json& request);
// Equal parts give equal texts.
std::string record_part_text(const RecordPart& part);
// `entry` cut to `part`, under the entry's own keys: the view is the entry without
// "detail_rows" and with the first surgeries and "surgery_total"; the fee lines come as
// {"detail_rows"}, a page of surgeries as {"surgery_rows"}, the rows as {"basic_rows", "detail_rows"}.
Json record_entry_part(Json entry, const RecordPart& part);

// Per customer, the distinct basic rows (visits) and the distinct detail lines classified as
// surgery, from the record CSVs or else the legacy table: {"customers": [{code, name,
// summary: {visit_count, surgery_count}}]}. Temporary sessions and prescriptions play no part.
Json get_record_status_summary(const RecordWorkspaceCollaborators& collaborators);

// --- export
extern const std::vector<std::string> RECORD_WORKSPACE_EXPORT_FIELDS;
Json record_workspace_export_base(const Json& customer, const std::string& record_type, const Json& row,
                                  const std::vector<std::string>& export_fields);
struct WorkspaceExportCollaborators {
    std::function<Json()> get_record_workspace;
    std::function<Json(const Json& customer, const std::string& record_type, const Json& row)>
        record_workspace_export_base;
    std::function<void(const std::filesystem::path&, const std::vector<std::string>&, const Json&)> atomic_write_csv;
    std::vector<std::string> export_fields;
    // Optional, preferred when both are set: the typed workspace, whose rows are written as
    // they are (no JSON line per row), and a writer of the finished CSV text.
    std::function<RecordWorkspace()> build_record_workspace;
    std::function<void(const std::filesystem::path&, const std::string& csv_text)> write_csv_text;
};
void export_records_workspace_csv(const std::string& dest_path, const WorkspaceExportCollaborators& collaborators);

}  // namespace ovra::features::records
