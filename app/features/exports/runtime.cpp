#include "app/features/exports/runtime.h"

#include <mutex>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/exports/service.h"
#include "app/features/records/workspace_runtime.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::exports {

namespace {

std::mutex& source_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<Json()>& workspace_source() {
    static std::function<Json()> source = [] { return records::get_record_workspace(); };
    return source;
}

// The stored workspace as typed rows, written without a JSON line per row; a source set
// from outside replaces it.
std::function<records::RecordWorkspace()>& typed_workspace_source() {
    static std::function<records::RecordWorkspace()> source = [] { return records::build_record_workspace(); };
    return source;
}

void write_utf8_sig_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows) {
    common::atomic_write_csv(path, fields, rows);
}

}  // namespace

void set_record_workspace_source(std::function<Json()> source) {
    std::lock_guard lock(source_mutex());
    workspace_source() = std::move(source);
    typed_workspace_source() = nullptr;
}

void export_csv(const std::string& data_type, const std::string& dest_path) {
    ExportSources sources;
    sources.records_exporter = _export_records_workspace_csv;
    sources.customers_exporter = _export_customers_csv;
    sources.schedules_file = storage::storage_paths().local_data_dir / "schedules.csv";
    sources.activities_file = storage::storage_paths().local_data_dir / "activities.csv";
    exports::export_csv(data_type, dest_path, sources);
}

std::string export_records_screen_csv(const Json& payload, const ChooseExportPath& choose) {
    return exports::export_records_screen_csv(payload, write_utf8_sig_csv, choose);
}

void _export_records_workspace_csv(const std::string& dest_path) {
    std::function<Json()> source;
    std::function<records::RecordWorkspace()> typed_source;
    {
        std::lock_guard lock(source_mutex());
        source = workspace_source();
        typed_source = typed_workspace_source();
    }
    if (!source)
        throw RuntimeError("진료기록 작업공간을 아직 내보낼 수 없습니다.");
    records::WorkspaceExportCollaborators with;
    with.get_record_workspace = source;
    with.record_workspace_export_base = [](const Json& entry, const std::string& kind, const Json& row) {
        return records::record_workspace_export_base(entry, kind, row, RECORD_WORKSPACE_EXPORT_FIELDS);
    };
    with.atomic_write_csv = write_utf8_sig_csv;
    with.export_fields = RECORD_WORKSPACE_EXPORT_FIELDS;
    with.build_record_workspace = typed_source;
    with.write_csv_text = [](const fs::path& path, const std::string& text) {
        common::atomic_write_bytes(path, common::encode(text, "utf-8-sig"));
    };
    records::export_records_workspace_csv(dest_path, with);
}

void _export_customers_csv(const std::string& dest_path) {
    // The register's own path, resolved afresh at every call like the register's writes.
    const Json stored = customer_register::_read_original_customers_csv(customer_register::_customers_file());
    // Only the list's own columns: the reader's bookkeeping members stay behind.
    Json rows = Json::array();
    for (const Json& record : stored) {
        Json row = Json::object();
        for (const std::string& field : customer_register::ORIGINAL_CUSTOMERS_FIELDS) {
            const auto it = record.find(field);
            row[field] = it == record.end() ? Json("") : *it;
        }
        rows.push_back(std::move(row));
    }
    // CP949 holds every Hangul syllable in two bytes; encoded whole in memory first, so a
    // character it cannot hold fails the export and leaves an earlier file untouched.
    common::atomic_write_csv(dest_path, customer_register::ORIGINAL_CUSTOMERS_FIELDS, rows, "cp949");
}

}  // namespace ovra::features::exports
