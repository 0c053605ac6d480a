#include "app/features/exports/runtime.h"

#include <mutex>
#include <optional>
#include <string_view>

#include "app/common/csv.h"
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

// The jamo of the Hangul compatibility block for the initial, medial and final sounds of a
// syllable, in the order of the syllable block (U+AC00 + (L * 21 + V) * 28 + T).
constexpr char32_t kInitials[] = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141, 0x3142, 0x3143, 0x3145,
                                  0x3146, 0x3147, 0x3148, 0x3149, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr char32_t kFinals[] = {0x3164, 0x3131, 0x3132, 0x3133, 0x3134, 0x3135, 0x3136, 0x3137, 0x3139, 0x313A,
                                0x313B, 0x313C, 0x313D, 0x313E, 0x313F, 0x3140, 0x3141, 0x3142, 0x3144, 0x3145,
                                0x3146, 0x3147, 0x3148, 0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
constexpr char32_t kFiller = 0x3164;

std::string euc_kr_of(char32_t cp) {
    std::string utf8;
    common::append_utf8(utf8, cp);
    return common::encode(utf8, "euc-kr");
}

// EUC-KR, strict: a Hangul syllable outside the 2,350 of KS X 1001 becomes its eight-byte
// make-up sequence (filler, initial, medial, final; the filler again for no final), so every
// syllable is kept; anything else the code page lacks raises EncodeError.
std::string encode_euc_kr(std::string_view text) {
    try {
        return common::encode(text, "euc-kr");
    } catch (const EncodeError&) {
        // Some character needs a closer look: one at a time below.
    }
    std::string out;
    std::string run;
    const auto flush = [&] {
        out += common::encode(run, "euc-kr");
        run.clear();
    };
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        const std::optional<char32_t> cp = common::next_utf8(text, i);
        if (!cp || !common::is_hangul_syllable(*cp)) {
            run.append(text.substr(at, i - at));
            continue;
        }
        flush();
        try {
            out += euc_kr_of(*cp);
        } catch (const EncodeError&) {
            const char32_t index = *cp - 0xAC00;
            out += euc_kr_of(kFiller) + euc_kr_of(kInitials[index / 588]) + euc_kr_of(0x314F + index % 588 / 28) +
                   euc_kr_of(kFinals[index % 28]);
        }
    }
    flush();
    return out;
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

std::string export_records_screen_csv(const Json& payload) {
    return exports::export_records_screen_csv(payload, write_utf8_sig_csv);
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
    std::string text;
    common::append_csv_record(text, customer_register::ORIGINAL_CUSTOMERS_FIELDS);
    std::vector<std::string> cells;
    for (const Json& row : rows) {
        cells.clear();
        for (const std::string& field : customer_register::ORIGINAL_CUSTOMERS_FIELDS)
            cells.push_back(common::csv_cell_text(row[field]));
        common::append_csv_record(text, cells);
    }
    // Encoded whole in memory first, so a character the code page lacks fails the export and
    // leaves an earlier file untouched.
    common::atomic_write_bytes(dest_path, encode_euc_kr(text));
}

}  // namespace ovra::features::exports
