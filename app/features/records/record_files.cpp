#include "app/features/records/record_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <set>
#include <vector>

#include "app/common/csv.h"
#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/record_workspace.h"
#include "app/features/records/service.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/platform/file_exchange.h"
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

enum class FileForm { stored, converted, left, undecodable };

// The basic table's columns as its print names them, under the names a stored table gives them.
const std::set<std::string> kBasicColumns = {"진료시작일", "병·의원&약국", "진단과",
                                             "입원/외래",  "주상병코드",   "주상병명",
                                             "내원일수",   "총진료비",     "총진료비(건강보험적용분)",
                                             "공단부담금"};
// The prescription table the file import stored from a record PDF, printed as it is.
const std::vector<std::string> kPickedPrescriptionColumns = {"진료시작일", "처방/조제", "처방기관",  "조제기관",
                                                             "약품명",     "성분명",    "1회투약량", "총투약일수"};

bool has_repeats(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// The columns a file under `header` is rewritten under, or nullopt when the header is in no form
// the program once stored. Names are compared trimmed; a name is never given twice.
std::optional<std::vector<std::string>> converted_columns(const common::CsvRecord& header) {
    std::vector<std::string> trimmed;
    for (const std::string& name : header)
        trimmed.push_back(strip(name));
    if (has_repeats(trimmed))
        return std::nullopt;
    const std::vector<std::string> stored = stored_record_columns(trimmed);
    bool printed = false;
    for (size_t i = 0; i < trimmed.size(); ++i)
        printed = printed || stored[i] != trimmed[i];
    const bool basic = printed && std::all_of(stored.begin(), stored.begin() + static_cast<long>(trimmed.size()),
                                              [](const std::string& name) { return kBasicColumns.contains(name); });
    if (!basic && trimmed != kPickedPrescriptionColumns)
        return std::nullopt;
    std::vector<std::string> columns;
    for (size_t i = 0; i < stored.size(); ++i)
        columns.push_back(i < header.size() && stored[i] == trimmed[i] ? header[i] : stored[i]);
    std::vector<std::string> names;
    for (const std::string& name : columns)
        names.push_back(strip(name));
    if (columns == header || has_repeats(names))
        return std::nullopt;
    return columns;
}

// What tells whether a file is still the one read: a write or a replacement changes it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, nanos_of(st.st_mtim)};
}

enum class Placed { replaced, gone, changed };

// Puts the finished temporary file in the target's place only while the target is still the file
// read: one removed meanwhile stays removed, one written meanwhile keeps what was written. The
// two are swapped in one step, so nothing lies in between; what comes back is the file read, or
// it goes back.
Placed put_in_place(const fs::path& tmp, const fs::path& target, const FileId& read) {
    switch (platform::exchange_paths(tmp, target)) {
        case platform::ExchangeResult::missing:
            return Placed::gone;
        case platform::ExchangeResult::unsupported: {
            // A file system that cannot swap: the check comes just before the rename.
            const std::optional<FileId> now = file_id(target);
            if (!now)
                return Placed::gone;
            if (*now != read)
                return Placed::changed;
            fs::rename(tmp, target);
            return Placed::replaced;
        }
        case platform::ExchangeResult::exchanged:
            break;
    }
    if (file_id(tmp) == read) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return Placed::replaced;
    }
    // What came back was written meanwhile: it goes back, unless it went away too.
    (void)platform::exchange_paths(tmp, target);
    return Placed::changed;
}

// Rewrites one record CSV in an old form; the header alone decides, the rewrite reads (and a
// protected file authenticates) the whole file. All of it under the lock the customer files'
// writers take; a file changed while it was read is read again.
FileForm convert_record_file(const fs::path& path) {
    std::lock_guard guard(customer_register::data_io_lock());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<FileId> before = file_id(path);
        if (!before)
            return FileForm::stored;
        const std::optional<common::CsvRecord> head = storage::read_csv_header(path);
        if (!head || !converted_columns(*head))
            return FileForm::stored;
        const std::string raw = common::read_file_bytes(path);
        if (file_id(path) != before)
            continue;
        const bool is_protected = storage::is_file_encrypted_bytes(raw);
        const std::string plain = is_protected ? storage::decrypt_file_bytes(raw) : raw;
        const std::optional<std::string> text = common::decode_first(plain, storage::kFileDecryptEncodings);
        if (!text)
            return FileForm::undecodable;
        const std::vector<common::CsvRecord> records = common::parse_csv(*text);
        // Read whole, the file may decode otherwise than its start did.
        const std::optional<std::vector<std::string>> columns =
            records.empty() ? std::nullopt : converted_columns(records.front());
        if (!columns)
            return FileForm::stored;
        documents::ExtractedTable table;
        table.columns = *columns;
        for (size_t i = 1; i < records.size(); ++i) {
            if (records[i].size() > records.front().size())
                return FileForm::left;
            documents::TableRow row(records[i].begin(), records[i].end());
            row.resize(table.columns.size());
            table.rows.push_back(std::move(row));
        }
        // Every row is kept: the rows were stored as the drop stores them, duplicates dropped.
        const std::string bytes = record_csv_bytes(table);
        // The temporary sibling holds the file's new content in the form the file has: a protected
        // file's is protected from its first byte.
        Placed placed = Placed::changed;
        common::atomic_write_bytes(path, is_protected ? storage::protect_file_bytes(bytes) : bytes,
                                   common::TempName::UuidHex, [&](const fs::path& tmp, const fs::path& target) {
                                       placed = put_in_place(tmp, target, *before);
                                       std::error_code ignored;
                                       if (placed != Placed::replaced)
                                           fs::remove(tmp, ignored);
                                   });
        if (placed == Placed::replaced)
            return FileForm::converted;
    }
    return FileForm::left;
}

// The file a temporary sibling of an atomic write was to become, or "" when it is none.
std::string target_of_temp(const std::string& name) {
    if (!common::is_atomic_write_temp_name(name))
        return {};
    const size_t dot = name.rfind('.', name.size() - 5);
    return name.substr(1, dot - 1);
}

bool is_csv_name(const std::string& name) {
    return common::ascii_lower(fs::path(name).extension().string()) == ".csv" && !common::starts_with(name, "_merged_");
}

// A record CSV the program stored in the customer folder `folder`: "[<folder>] ..." with a kind.
bool is_customer_record_name(const std::string& name, const std::string& folder) {
    return is_csv_name(name) && common::starts_with(name, "[" + folder + "]") &&
           !temp_sessions::normalize_record_kind(name).empty();
}

// What the pass looks at in one folder: the files whose names pass `wanted`; with `leftovers`,
// first the temporary siblings of such names go. False when the folder could not be read whole.
bool look_in(const fs::path& folder, const std::function<bool(const std::string&)>& wanted, bool leftovers,
             std::vector<fs::path>& files) {
    std::error_code error;
    std::vector<fs::path> stale;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        if (!it->is_regular_file(type_error) || it->is_symlink(type_error))
            continue;
        const std::string name = it->path().filename().string();
        if (wanted(name))
            files.push_back(it->path());
        else if (leftovers && wanted(target_of_temp(name)))
            stale.push_back(it->path());
    }
    for (const fs::path& file : stale) {
        std::error_code remove_error;
        fs::remove(file, remove_error);
    }
    return !error || error == std::errc::no_such_file_or_directory;
}

// The program's own record places below the root: each customer folder of "db" and each
// temporary session's processed tables. `whole` tells whether every place was read whole.
std::vector<fs::path> record_csvs_of(const fs::path& root, bool leftovers, bool& whole) {
    std::vector<fs::path> files;
    whole = true;
    const auto folders_in = [&whole](const fs::path& parent) {
        std::vector<fs::path> folders;
        std::error_code error;
        fs::directory_iterator it(parent, error);
        for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
            std::error_code type_error;
            if (it->is_directory(type_error) && !it->is_symlink(type_error))
                folders.push_back(it->path());
        }
        if (error && error != std::errc::no_such_file_or_directory)
            whole = false;
        return folders;
    };
    for (const fs::path& folder : folders_in(root / "db")) {
        const std::string code = folder.filename().string();
        whole = look_in(
                    folder, [&code](const std::string& name) { return is_customer_record_name(name, code); }, leftovers,
                    files) &&
                whole;
    }
    for (const fs::path& session : folders_in(root / "_temp_sessions" / "uploads" / "records"))
        whole = look_in(session / "processed", is_csv_name, leftovers, files) && whole;
    if (!whole)
        common::log::get("ovra.records")->warn("record files of {} not all looked at", root.string());
    return files;
}

// Removes what a killed write of the mark left beside it.
void remove_mark_leftovers(const fs::path& root) {
    std::vector<fs::path> none;
    look_in(
        root, [](const std::string& name) { return name == kRecordTablesMarkName; }, true, none);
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
                                 const RecordConversionProgress& progress, const RecordConversionOptions& options) {
    std::error_code error;
    if (!fs::is_directory(customer_data_root, error))
        return 0;
    const fs::path mark = customer_data_root / kRecordTablesMarkName;
    if (options.remove_leftovers)
        remove_mark_leftovers(customer_data_root);
    // A marked folder names the files it could not read, which are tried again alone.
    const std::optional<Json> marked = even_if_marked ? std::nullopt : read_mark(mark);
    std::vector<fs::path> files;
    bool whole = true;
    if (marked) {
        for (const Json& name : marked->value("unreadable", Json::array())) {
            if (!name.is_string())
                continue;
            const fs::path file = customer_data_root / name.get<std::string>();
            if (options.remove_leftovers) {
                std::vector<fs::path> none;
                const std::string wanted = file.filename().string();
                look_in(
                    file.parent_path(), [&wanted](const std::string& n) { return n == wanted; }, true, none);
            }
            if (fs::exists(file, error))
                files.push_back(file);
        }
        if (files.empty())
            return 0;
    } else {
        files = record_csvs_of(customer_data_root, options.remove_leftovers, whole);
    }
    const auto log = common::log::get("ovra.records");
    int converted = 0;
    int looked_at = 0;
    const int total = static_cast<int>(files.size());
    if (progress)
        progress(0, total);
    Json unreadable = Json::array();
    for (const fs::path& file : files) {
        // Stopped between files: the rest waits for the next pass.
        if (options.stop_requested && options.stop_requested()) {
            whole = false;
            break;
        }
        try {
            switch (convert_record_file(file)) {
                case FileForm::converted:
                    ++converted;
                    break;
                case FileForm::left:
                    log->warn("record file left in its old form, a row is longer than its header: {}", file.string());
                    break;
                case FileForm::undecodable:
                    log->warn("record file left in its old form, its bytes decode in no encoding: {}", file.string());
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
    // A folder gone through whole is marked, also one without record files: files that come
    // later are read as they are. One not gone through whole is looked at again.
    if (!whole) {
        fs::remove(mark, error);
    } else {
        try {
            common::atomic_write_text(mark, common::json_pretty(Json{{"converted_at", common::now_text()},
                                                                     {"unreadable", std::move(unreadable)}}));
        } catch (const std::exception& failure) {
            log->warn("record files of {} will be looked at again: {}", customer_data_root.string(), failure.what());
        }
    }
    return converted;
}

RecordConversionThread::RecordConversionThread(fs::path customer_data_root, std::function<void(int converted)> on_done)
    : m_thread([this, root = std::move(customer_data_root), done = std::move(on_done)] {
          RecordConversionOptions options;
          options.stop_requested = [this] { return m_stop.load(); };
          int converted = 0;
          try {
              converted = convert_printed_record_files(root, false, {}, options);
          } catch (const std::exception& failure) {
              common::log::get("ovra.records")->error("record file conversion failed: {}", failure.what());
          }
          try {
              if (done)
                  done(converted);
          } catch (const std::exception&) {
          }
      }) {}

RecordConversionThread::~RecordConversionThread() {
    end();
}

void RecordConversionThread::end() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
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
