#include "app/features/records/record_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <vector>

#include "app/common/csv.h"
#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/record_workspace.h"
#include "app/features/records/service.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"

namespace ovra::features::records {

namespace fs = std::filesystem;
using common::member_or_null;
using common::strip;

namespace {

constexpr std::string_view kTempPrefix = "__temp_records__";

struct Kind {
    const char* code;
    const char* fallback;
    const char* merged;
};
constexpr std::array<Kind, 3> kKinds = {Kind{"basic", "basic_records.csv", "_merged_basic_records.csv"},
                                        Kind{"detail", "detail_records.csv", "_merged_detail_records.csv"},
                                        Kind{"rx", "prescription_records.csv", "_merged_prescription_records.csv"}};

// Index into kKinds, or nullopt when the entry is no uploaded record CSV.
std::optional<size_t> kind_of(const fs::directory_entry& entry, const CustomerRecordFilesCollaborators& c) {
    if (!entry.is_regular_file() || common::ascii_lower(entry.path().extension().string()) != ".csv")
        return std::nullopt;
    const std::string name = entry.path().filename().string();
    if (common::starts_with(name, "_merged_"))
        return std::nullopt;
    if (c.is_basic_record_name(name))
        return 0;
    if (c.is_detail_record_name(name))
        return 1;
    if (name.find("처방조제") != std::string::npos || common::lower(name).find("prescription") != std::string::npos)
        return 2;
    return std::nullopt;
}

// An uploaded record CSV, or one of the names a folder without uploads is read from.
bool is_record_entry(const fs::directory_entry& entry, const CustomerRecordFilesCollaborators& c) {
    if (kind_of(entry, c))
        return true;
    const std::string name = entry.path().filename().string();
    return std::any_of(kKinds.begin(), kKinds.end(), [&](const Kind& kind) { return name == kind.fallback; });
}

long long nanos_of(const std::timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

// The file system stamps an entry it adds and then its folder, one after the other: the two
// times lie a clock tick apart at most.
constexpr long long SAME_CHANGE_NANOS = 50'000'000LL;

// The trimmed code, or nullopt when it is empty.
std::optional<std::string> code_text(const Json& customer_code) {
    std::string code = strip(common::truthy_text(customer_code));
    if (code.empty())
        return std::nullopt;
    return code;
}

std::string session_id_of(const std::string& code) {
    const size_t colon = code.find(':');
    return colon == std::string::npos ? std::string() : strip(code.substr(colon + 1));
}

// The customer's storage folder, or nullopt when it does not exist. The code reaches a path,
// so it must stay one folder name.
std::optional<fs::path> customer_folder(const std::string& code, const CustomerRecordFilesCollaborators& c) {
    if (!common::is_plain_name(code))
        throw ValueError("고객 코드가 올바르지 않습니다: " + code);
    fs::path folder = c.customer_storage_dir(code);
    std::error_code error;
    if (!fs::exists(folder, error))
        return std::nullopt;
    return folder;
}

using KindPaths = std::array<std::vector<fs::path>, 3>;

// The record CSVs of a customer's folder that an analysis reads, by kind: the uploaded ones, or
// the file a folder without uploads of the kind is read from.
KindPaths record_paths_in(const fs::path& folder, const CustomerRecordFilesCollaborators& c) {
    KindPaths paths;
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            if (const auto kind = kind_of(entry, c))
                paths[*kind].push_back(entry.path());
    } catch (const fs::filesystem_error&) {
        // The walk ends quietly; what was found so far is used.
    }
    std::error_code error;
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (paths[i].empty() && fs::exists(folder / kKinds[i].fallback, error))
            paths[i].push_back(folder / kKinds[i].fallback);
    return paths;
}

// The digest of a file's plain content; a file that cannot be read gets a mark of its own,
// which no content's digest equals.
std::string content_digest(const fs::path& path) {
    try {
        return common::sha256_hex(storage::read_decrypted_bytes(path));
    } catch (const std::exception&) {
        return "unreadable:" + path.filename().string();
    }
}

Json sources_of(const KindPaths& paths) {
    Json sources = Json::object();
    for (size_t i = 0; i < kKinds.size(); ++i) {
        std::vector<std::string> digests;
        for (const fs::path& path : paths[i])
            digests.push_back(content_digest(path));
        std::sort(digests.begin(), digests.end());
        digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
        sources[kKinds[i].code] = digests;
    }
    return sources;
}

// The digests kept for a kind, or none.
std::vector<std::string> digests_of(const Json& sources, const char* kind) {
    std::vector<std::string> out;
    const Json& listed = member_or_null(sources, kind);
    if (listed.is_array())
        for (const Json& digest : listed)
            if (digest.is_string())
                out.push_back(digest.get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

enum class FileForm { stored, converted, left };

// Rewrites one record CSV whose header is not the one the drop stores; the header alone decides,
// the rewrite reads (and a protected file authenticates) the whole file.
FileForm convert_record_file(const fs::path& path) {
    const std::optional<common::CsvRecord> head = storage::read_csv_header(path);
    if (!head || stored_record_columns(*head) == *head)
        return FileForm::stored;
    const std::string raw = common::read_file_bytes(path);
    const bool is_protected = storage::is_file_encrypted_bytes(raw);
    const std::string plain = is_protected ? storage::decrypt_file_bytes(raw) : raw;
    const std::vector<common::CsvRecord> records =
        common::parse_csv(storage::decode_decrypted_text(plain, storage::kFileDecryptEncodings, path));
    if (records.empty())
        return FileForm::stored;
    documents::ExtractedTable table;
    table.columns = stored_record_columns(records.front());
    // Read whole, the file may decode otherwise than its start did.
    if (table.columns == records.front())
        return FileForm::stored;
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].size() > records.front().size())
            return FileForm::left;
        documents::TableRow row(records[i].begin(), records[i].end());
        row.resize(table.columns.size());
        table.rows.push_back(std::move(row));
    }
    // Every row is kept: the rows were stored as the drop stores them, duplicates dropped.
    const std::string bytes = record_csv_bytes(table);
    storage::write_plain_file(path, is_protected ? storage::protect_file_bytes(bytes) : bytes);
    return FileForm::converted;
}

// The record CSVs below the root; `whole` tells whether the walk went through all of it.
std::vector<fs::path> record_csvs_below(const fs::path& root, bool& whole) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(type_error) && common::ascii_lower(it->path().extension().string()) == ".csv" &&
            !common::starts_with(name, "_merged_") && !temp_sessions::normalize_record_kind(name).empty())
            files.push_back(it->path());
    }
    whole = !error;
    if (error)
        common::log::get("ovra.records")
            ->warn("record files of {} not all looked at: {}", root.string(), error.message());
    return files;
}

// The folder's mark, or nullopt when there is none (or none that can be read).
std::optional<Json> read_mark(const fs::path& mark) {
    std::error_code error;
    if (!fs::exists(mark, error))
        return std::nullopt;
    try {
        Json value = common::json_parse(common::read_file_bytes(mark));
        if (value.is_object())
            return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

int convert_printed_record_files(const fs::path& customer_data_root, bool even_if_marked,
                                 const RecordConversionProgress& progress) {
    std::error_code error;
    if (!fs::is_directory(customer_data_root, error))
        return 0;
    const fs::path mark = customer_data_root / kRecordTablesMarkName;
    // A marked folder names the files it could not read, which are tried again alone.
    const std::optional<Json> marked = even_if_marked ? std::nullopt : read_mark(mark);
    std::vector<fs::path> files;
    bool whole = true;
    if (marked) {
        for (const Json& name : marked->value("unreadable", Json::array()))
            if (name.is_string() && fs::exists(customer_data_root / name.get<std::string>(), error))
                files.push_back(customer_data_root / name.get<std::string>());
        if (files.empty())
            return 0;
    } else {
        files = record_csvs_below(customer_data_root, whole);
    }
    const auto log = common::log::get("ovra.records");
    int converted = 0;
    int looked_at = 0;
    const int total = static_cast<int>(files.size());
    if (progress)
        progress(0, total);
    Json unreadable = Json::array();
    for (const fs::path& file : files) {
        try {
            switch (convert_record_file(file)) {
                case FileForm::converted:
                    ++converted;
                    break;
                case FileForm::left:
                    log->warn("record file left in its old form, a row is longer than its header: {}", file.string());
                    break;
                case FileForm::stored:
                    break;
            }
        } catch (const std::exception& failure) {
            unreadable.push_back(file.lexically_relative(customer_data_root).string());
            log->warn("record file left in its old form: {} ({})", file.string(), failure.what());
        }
        if (progress)
            progress(++looked_at, total);
    }
    // A folder without record files has nothing to remember, and files copied into it later are
    // still looked at; one not gone through whole is looked at again.
    if (!whole) {
        fs::remove(mark, error);
    } else if (!files.empty()) {
        try {
            common::atomic_write_text(mark, common::json_pretty(Json{{"converted_at", common::now_text()},
                                                                     {"unreadable", std::move(unreadable)}}));
        } catch (const std::exception& failure) {
            log->warn("record files of {} will be looked at again: {}", customer_data_root.string(), failure.what());
        }
    }
    return converted;
}

Json record_sources(const Json& customer_code, const CustomerRecordFilesCollaborators& c) {
    const auto code = code_text(customer_code);
    if (!code)
        return nullptr;
    if (common::starts_with(*code, kTempPrefix)) {
        const Json files = c.load_temp_session_files ? c.load_temp_session_files(session_id_of(*code)) : Json();
        if (!files.is_object())
            return nullptr;
        KindPaths paths;
        for (size_t i = 0; i < kKinds.size(); ++i)
            for (const Json& path : member_or_null(files, kKinds[i].code))
                if (path.is_string())
                    paths[i].emplace_back(path.get<std::string>());
        return sources_of(paths);
    }
    const auto found = customer_folder(*code, c);
    if (!found)
        return nullptr;
    return sources_of(record_paths_in(*found, c));
}

RecordSourcesChange compare_record_sources(const Json& kept, const Json& now) {
    bool added = false;
    for (const Kind& kind : kKinds) {
        const std::vector<std::string> before = digests_of(kept, kind.code);
        const std::vector<std::string> after = digests_of(now, kind.code);
        const bool lost = !std::includes(after.begin(), after.end(), before.begin(), before.end());
        const bool gained = !std::includes(before.begin(), before.end(), after.begin(), after.end());
        // Content gone with other content in its place is a file rewritten or replaced, not deleted.
        if (lost && !gained)
            return RecordSourcesChange::removed;
        added = added || gained;
    }
    return added ? RecordSourcesChange::added : RecordSourcesChange::none;
}

Json load_customer_records(const Json& customer_code, const CustomerRecordFilesCollaborators& c) {
    const auto code = code_text(customer_code);
    if (!code)
        return nullptr;
    if (common::starts_with(*code, kTempPrefix))
        return c.load_temp_session_records(session_id_of(*code));
    const auto found = customer_folder(*code, c);
    if (!found)
        return nullptr;
    const fs::path& folder = *found;
    std::error_code error;

    const KindPaths paths = record_paths_in(folder, c);
    if (paths[0].empty())
        return nullptr;

    std::array<std::optional<fs::path>, 3> resolved;
    for (size_t i = 0; i < kKinds.size(); ++i) {
        if (paths[i].empty())
            continue;
        if (paths[i].size() == 1) {
            resolved[i] = paths[i].front();
            continue;
        }
        const auto merged = _concat_same_kind_csv(paths[i], folder / kKinds[i].merged);
        resolved[i] = (merged && !merged->empty()) ? fs::path(*merged) : paths[i].front();
    }

    std::string name;
    try {
        const auto [by_code, by_name] = c.build_customer_reference_maps();
        if (by_code.is_object())
            name = strip(common::text_form(member_or_null(member_or_null(by_code, *code), "name")));
    } catch (const std::exception&) {
        name.clear();
    }
    if (name.empty()) {
        try {
            name = c.extract_customer_name(resolved[0]->filename().string());
        } catch (const std::exception&) {
            name.clear();
        }
    }
    Json metadata = Json::object();
    try {
        const fs::path metadata_path = folder / "_record_metadata.json";
        if (fs::exists(metadata_path, error)) {
            Json parsed = Json::parse(common::read_text_file(metadata_path));
            if (parsed.is_object())
                metadata = std::move(parsed);
        }
    } catch (const std::exception&) {
        metadata = Json::object();
    }
    const auto meta = [&](std::string_view key) { return strip(common::text_form(member_or_null(metadata, key))); };
    Json result = Json::object();
    result["customer_code"] = *code;
    result["customer_name"] = name;
    result["basic_csv_path"] = resolved[0]->string();
    if (resolved[1])
        result["detail_csv_path"] = resolved[1]->string();
    if (resolved[2])
        result["rx_csv_path"] = resolved[2]->string();
    result["basic"] = resolved[0]->string();
    result["data_issued_at"] = meta("data_issued_at");
    result["data_issued_date"] = meta("data_issued_date");
    result["data_issued_source"] = meta("data_issued_source");
    return result;
}

Json list_customer_record_files(const Json& customer_code, const CustomerRecordFilesCollaborators& c) {
    const auto code = code_text(customer_code);
    if (!code || common::starts_with(*code, kTempPrefix))
        return nullptr;
    const auto found = customer_folder(*code, c);
    if (!found)
        return nullptr;
    const fs::path& folder = *found;
    std::error_code error;
    const auto size_of = [](const fs::path& path) -> long long {
        std::error_code size_error;
        const auto size = fs::file_size(path, size_error);
        return size_error ? 0 : static_cast<long long>(size);
    };
    Json files = Json::array();
    std::array<bool, 3> seen = {false, false, false};
    try {
        std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return common::lower(a.path().filename().string()) < common::lower(b.path().filename().string());
        });
        for (const fs::directory_entry& entry : entries) {
            const auto kind = kind_of(entry, c);
            if (!kind)
                continue;
            seen[*kind] = true;
            const std::string name = entry.path().filename().string();
            files.push_back(Json{{"name", name},
                                 {"size", size_of(entry.path())},
                                 {"kind", kKinds[*kind].code},
                                 {"path", entry.path().string()},
                                 {"is_auto", _is_auto_record_filename(name)}});
        }
    } catch (const fs::filesystem_error&) {
        return nullptr;
    }
    for (size_t i = 0; i < kKinds.size(); ++i) {
        const fs::path fallback = folder / kKinds[i].fallback;
        if (seen[i] || !fs::is_regular_file(fallback, error))
            continue;
        files.push_back(Json{{"name", kKinds[i].fallback},
                             {"size", size_of(fallback)},
                             {"kind", kKinds[i].code},
                             {"path", fallback.string()},
                             {"is_auto", _is_auto_record_filename(kKinds[i].fallback)}});
    }
    return files;
}

bool customer_record_files_changed_since(const Json& customer_code, const std::timespec& since,
                                         const CustomerRecordFilesCollaborators& c) {
    const auto code = code_text(customer_code);
    if (!code || common::starts_with(*code, kTempPrefix))
        return false;
    const auto found = customer_folder(*code, c);
    struct stat folder {};
    if (!found || ::lstat(found->c_str(), &folder) != 0)
        return false;
    const long long after = nanos_of(since);
    // A file's change time moves whenever it is written, replaced or renamed, also where a copy
    // keeps the original's modification time.
    long long newest = LLONG_MIN;
    std::error_code error;
    for (fs::directory_iterator it(*found, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        struct stat entry {};
        // A folder's own times move with what is inside it, not with the folder it sits in.
        if (::lstat(it->path().c_str(), &entry) != 0 || S_ISDIR(entry.st_mode))
            continue;
        const long long changed = nanos_of(entry.st_ctim);
        if (changed > after && is_record_entry(*it, c))
            return true;
        newest = std::max(newest, changed);
    }
    if (error)
        return false;
    // The folder changed later than every entry still in it: that change took an entry away.
    const long long folder_changed = nanos_of(folder.st_mtim);
    return folder_changed > after && newest < folder_changed - SAME_CHANGE_NANOS;
}

}  // namespace ovra::features::records
