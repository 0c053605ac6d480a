#include "app/features/customer_register/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/documents/record_columns.h"
#include "app/features/customer_register/service.h"
#include "app/storage/security.h"

namespace ovra::features::customer_register {

namespace {

std::shared_ptr<spdlog::logger> files_log() {
    return common::log::get("ovra.customers.files");
}

std::string text_of(const Json& value) {
    return common::text_form(value);
}

std::string member_text(const Json& record, const char* key) {
    if (!record.is_object())
        return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : common::text_form(*it);
}

Json identity(std::string code, std::string name, std::string remainder, std::string raw) {
    return Json{{"customer_code", std::move(code)},
                {"customer_name", std::move(name)},
                {"remainder", std::move(remainder)},
                {"raw_stem", std::move(raw)}};
}

const Json* find_in(const std::unordered_map<std::string, Json>& map, const std::string& key) {
    if (key.empty())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// The file's name without its last extension, and that extension with its dot.
std::pair<std::string, std::string> stem_and_suffix(const std::string& name) {
    const fs::path p = fs::path(name).filename();
    return {p.stem().string(), p.extension().string()};
}

// Folder identity of paths the store builds itself (already normal): a trailing separator aside,
// the same text.
bool same_folder(const fs::path& a, const fs::path& b) {
    auto bare = [](std::string_view text) {
        while (text.size() > 1 && text.back() == '/')
            text.remove_suffix(1);
        return text;
    };
    return bare(a.native()) == bare(b.native());
}

void remove_if_empty(const fs::path& folder, const fs::path& db) {
    if (same_folder(folder, db))
        return;
    std::error_code ec;
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec)
        fs::remove(folder, ec);
}

void move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec)
        return;
    if (ec != std::errc::cross_device_link)
        throw_os_error(ec.value(), from.string());
    common::copy_file_with_times(from, to);
    fs::remove(from, ec);
    if (ec)
        throw_os_error(ec.value(), from.string());
}

std::string local_time_text(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

common::DataLock& lock_of(const FileStore& store) {
    if (!store.data_lock)
        throw RuntimeError("file store without a data lock");
    return *store.data_lock;
}

// The stored name of an import, refused when it would leave the customer's folder.
fs::path stored_target(const fs::path& folder, const std::string& name) {
    if (!common::is_plain_name(name))
        throw ValueError("허용되지 않은 파일 경로입니다.");
    return common::unique_path(folder / name);
}

void mark_pending(const FileStore& store, const Json& code, const Json& name) {
    if (store.set_customer_analysis_pending)
        store.set_customer_analysis_pending(text_of(code), text_of(name));
}

// Stores record CSV bytes through the protected writer; with protection off a failed
// protected write falls back to `fallback`.
void store_record_bytes(const fs::path& target, const std::string& bytes, const std::function<void()>& fallback) {
    try {
        storage::write_encrypted_file(target, bytes);
    } catch (const std::exception& error) {
        files_log()->error("record file save failed: {} ({})", error.what(), target.string());
        if (storage::is_local_encryption_enabled())
            throw;
        fallback();
    }
}

}  // namespace

// --- names and attribution

Json split_customer_file_stem(const Json& file_name) {
    const std::string text = common::strip(text_of(file_name));
    if (text.empty())
        return identity("", "", "", "");
    static const common::Regex bracketed(R"(^\[(?P<code>[^\]]+)\]\s*(?P<name>\S+)(?:\s+(?P<remainder>.*))?$)");
    if (auto m = bracketed.match(text); m && m->end() == text.size()) {
        return identity(common::strip(m->group(text, 1).value_or("")),
                        normalize_customer_name_text(m->group(text, 2).value_or("")),
                        common::strip(m->group(text, 3).value_or("")), text);
    }
    size_t cut = 0;
    const std::u32string wide = common::to_u32(text);
    while (cut < wide.size() && !common::is_py_space(wide[cut]))
        ++cut;
    const std::string raw_name = common::from_u32(wide.substr(0, cut));
    const std::string rest = common::lstrip(common::from_u32(wide.substr(cut)));
    return identity("", normalize_customer_name_text(raw_name), rest, text);
}

std::string extract_customer_name(const Json& file_name) {
    return split_customer_file_stem(file_name)["customer_name"].get<std::string>();
}

namespace {

// The customer of a trimmed code, else of a normalised name, and the code and name a record
// then carries: the customer's own where it has them.
const Json* find_customer(const std::string& code, const std::string& name, const CustomerMaps& maps) {
    const Json* customer = find_in(maps.by_code, code);
    return customer ? customer : find_in(maps.by_name, name);
}

FileOwner owner_of(const Json* customer, const std::string& code, const std::string& name) {
    std::string out_code = customer ? common::strip(member_text(*customer, "code")) : "";
    std::string out_name = customer ? normalize_customer_name_text(customer->value("name", Json(""))) : "";
    return {out_code.empty() ? code : std::move(out_code), out_name.empty() ? name : std::move(out_name)};
}

// The owner by a parsed file name; what the maps leave empty stays as parsed.
FileOwner owner_of_parsed(const Json& parsed, const CustomerMaps& maps) {
    const std::string code = common::strip(member_text(parsed, "customer_code"));
    const std::string name = normalize_customer_name_text(parsed.value("customer_name", Json("")));
    FileOwner owner = owner_of(find_customer(code, name, maps), code, name);
    if (owner.code.empty())
        owner.code = member_text(parsed, "customer_code");
    if (owner.name.empty())
        owner.name = member_text(parsed, "customer_name");
    return owner;
}

// The owner by the file's folder, when that folder (not the "db" folder) names a known code.
std::optional<FileOwner> folder_owner(const fs::path& path, const CustomerMaps& maps, const fs::path& test_db_dir) {
    const fs::path parent = path.parent_path();
    if (same_folder(parent, test_db_dir))
        return std::nullopt;
    const std::string folder = common::strip(parent.filename().string());
    const Json* customer = find_in(maps.by_code, folder);
    if (!customer)
        return std::nullopt;
    return owner_of(customer, folder, normalize_customer_name_text(Json("")));
}

}  // namespace

Json resolve_customer_context(const Json& source, const CustomerMaps& maps) {
    const std::string code = common::strip(member_text(source, "customer_code"));
    const std::string name =
        normalize_customer_name_text(source.is_object() ? source.value("customer_name", Json("")) : Json(""));
    const Json* customer = find_customer(code, name, maps);
    FileOwner owner = owner_of(customer, code, name);
    const std::string phone = customer ? common::strip(member_text(*customer, "phone"))
                                       : common::strip(member_text(source, "phone_snapshot"));
    return Json{
        {"customer_code", std::move(owner.code)}, {"customer_name", std::move(owner.name)}, {"phone_snapshot", phone}};
}

Json resolve_customer_file_identity(const Json& file_name, const CustomerMaps& maps) {
    Json parsed = split_customer_file_stem(file_name);
    FileOwner owner = owner_of_parsed(parsed, maps);
    parsed["customer_code"] = std::move(owner.code);
    parsed["customer_name"] = std::move(owner.name);
    return parsed;
}

Json resolve_customer_file_path_identity(const fs::path& path, const CustomerMaps& maps, const fs::path& test_db_dir) {
    Json out = split_customer_file_stem(path.filename().stem().string());
    std::optional<FileOwner> owner = folder_owner(path, maps, test_db_dir);
    if (!owner)
        owner = owner_of_parsed(out, maps);
    out["customer_code"] = std::move(owner->code);
    out["customer_name"] = std::move(owner->name);
    return out;
}

FileOwner resolve_customer_file_owner(const fs::path& path, const CustomerMaps& maps, const fs::path& test_db_dir) {
    if (std::optional<FileOwner> owner = folder_owner(path, maps, test_db_dir))
        return std::move(*owner);
    return owner_of_parsed(split_customer_file_stem(path.filename().stem().string()), maps);
}

Json customer_map_json(const std::unordered_map<std::string, Json>& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map)
        out[key] = value;
    return out;
}

void add_customer_reference(CustomerMaps& maps, const std::string& code, const std::string& name,
                            const std::string& phone) {
    Json customer{{"code", code}, {"name", name}, {"phone", phone}};
    if (!code.empty())
        maps.by_code[code] = customer;
    if (!name.empty())
        maps.by_name.emplace(name, std::move(customer));
}

CustomerMaps build_customer_reference_maps(const Json& normalized_rows) {
    CustomerMaps maps;
    for (const Json& row : normalized_rows)
        add_customer_reference(maps, common::strip(member_text(row, "code")), common::strip(member_text(row, "이름")),
                               common::strip(member_text(row, "휴대폰 번호")));
    return maps;
}

void add_customer_to_maps(CustomerMaps& maps, Json customer) {
    const std::string code = common::strip(member_text(customer, "code"));
    const std::string name = common::strip(member_text(customer, "name"));
    if (!code.empty() && !name.empty())
        maps.by_code[code] = customer;
    else if (!code.empty())
        maps.by_code[code] = std::move(customer);
    if (!name.empty())
        maps.by_name.try_emplace(name, std::move(customer));
}

CustomerMaps build_customer_maps(const Json& customers) {
    CustomerMaps maps;
    for (const Json& customer : customers)
        add_customer_to_maps(maps, customer);
    return maps;
}

std::string normalized_import_name(const Json& customer_code, const Json& customer_name, const std::string& source_name,
                                   const std::string& target_ext) {
    const std::string code = common::strip(text_of(customer_code));
    const std::string name = common::strip(text_of(customer_name));
    auto [raw_stem, suffix] = stem_and_suffix(source_name);
    const std::string stem = common::strip(raw_stem);
    const Json parsed = split_customer_file_stem(stem);
    const std::string extension = target_ext.empty() ? suffix : target_ext;
    std::string remainder;
    if (!name.empty() && (stem == name || common::starts_with(stem, name + " ")))
        remainder = common::lstrip(stem.substr(name.size()));
    else if (parsed["customer_name"] == name && !parsed["remainder"].get<std::string>().empty())
        remainder = parsed["remainder"].get<std::string>();
    else
        remainder = stem;
    const std::string prefix = code.empty() ? name : "[" + code + "]";
    return (remainder.empty() ? prefix : prefix + " " + remainder) + extension;
}

// --- record kinds and labels

std::string canonical_record_label(const std::string& record_kind) {
    if (record_kind == features::temp_sessions::BASIC_RECORD_KIND)
        return features::temp_sessions::BASIC_RECORD_NAME;
    if (record_kind == features::temp_sessions::DETAIL_RECORD_KIND)
        return features::temp_sessions::DETAIL_RECORD_INFO_NAME;
    if (record_kind == features::temp_sessions::PRESCRIPTION_RECORD_KIND)
        return features::temp_sessions::PRESCRIPTION_RECORD_NAME;
    return {};
}

bool is_record_name(const std::string& file_name, const std::string& record_kind) {
    return features::temp_sessions::normalize_record_kind(file_name) == record_kind;
}

std::string infer_record_kind_from_frame(const std::vector<std::string>& columns) {
    std::vector<std::string> headers;
    for (const std::string& c : columns)
        headers.emplace_back(documents::stored_record_column_name(common::strip_view(c)));
    auto any = [&](std::initializer_list<const char*> markers) {
        for (const char* m : markers) {
            if (std::find(headers.begin(), headers.end(), m) != headers.end())
                return true;
        }
        return false;
    };
    if (any({"진료내역", "비급여", "코드명"}))
        return features::temp_sessions::DETAIL_RECORD_KIND;
    if (any({"성분명", "약품명"}))
        return features::temp_sessions::PRESCRIPTION_RECORD_KIND;
    if (any({"진료일자", "진료시작일", "병·의원&약국", "입원/외래", "주상병명"}))
        return features::temp_sessions::BASIC_RECORD_KIND;
    return {};
}

std::string record_source_name_with_canonical_label(const std::string& source_name, const std::string& record_kind,
                                                    const std::string& target_ext) {
    const std::string label = canonical_record_label(record_kind);
    auto [stem, suffix] = stem_and_suffix(source_name);
    const std::string extension = target_ext.empty() ? suffix : target_ext;
    if (label.empty())
        return stem + extension;
    static const common::Regex separators(R"([_\s]+)");
    const std::vector<std::string> tokens = common::split(separators.sub(stem, "\x1F"), "\x1F");
    bool marked = false;
    for (size_t i = 1; i < tokens.size(); ++i)
        marked = marked || tokens[i].find("자동차") != std::string::npos;
    return label + (marked ? " 자동차" : "") + extension;
}

bool is_merged_record_file(const std::string& file_name) {
    return common::starts_with(file_name, "_merged_");
}

std::string infer_customer_file_type(const std::string& file_name) {
    if (is_record_name(file_name, features::temp_sessions::BASIC_RECORD_KIND))
        return "basic_records_csv";
    if (is_record_name(file_name, features::temp_sessions::DETAIL_RECORD_KIND))
        return "detail_records_csv";
    const std::string lowered = common::lower(file_name);
    const bool insurance = lowered.find("보장분석") != std::string::npos;
    if (common::ends_with(lowered, ".csv") && insurance)
        return "insurance_csv";
    if (common::ends_with(lowered, ".pdf"))
        return insurance ? "insurance_pdf" : "pdf_raw";
    return "other";
}

// --- storage folders, index and deletes

fs::path customer_storage_dir(const FileStore& store, const Json& customer_code) {
    return common::customer_storage_dir(text_of(customer_code), store.test_db_dir());
}

namespace {

// Moves each listed file that belongs in another customer's folder; `owners` receives every
// file's owner as listed. Returns how many moved.
int move_misplaced(const std::vector<fs::path>& files, const CustomerMaps& maps, const fs::path& db,
                   std::vector<FileOwner>* owners) {
    int moved = 0;
    for (const fs::path& file : files) {
        FileOwner who = resolve_customer_file_owner(file, maps, db);
        const std::string code = common::strip(who.code);
        if (owners)
            owners->push_back(std::move(who));
        // A code that is no plain folder name never reaches a path: the file stays.
        if (code.empty() || !common::is_plain_name(code))
            continue;
        const fs::path target_dir = common::customer_storage_dir(code, db);
        const fs::path from_dir = file.parent_path();
        if (same_folder(from_dir, target_dir))
            continue;
        fs::create_directories(target_dir);
        move_file(file, common::unique_path(target_dir / file.filename()));
        ++moved;
        remove_if_empty(from_dir, db);
    }
    return moved;
}

// Moves the misplaced files below `db`; with `listing`, leaves there the files as they lie
// afterwards with their owners: the first walk's when nothing moved, else a second walk's.
int place_files(const fs::path& db, const CustomerMaps& maps, StoredFiles* listing) {
    StoredFiles walked;
    walked.files = common::iter_customer_file_paths(db);
    const int moved = move_misplaced(walked.files, maps, db, listing ? &walked.owners : nullptr);
    if (!listing)
        return moved;
    if (moved > 0) {
        walked.files = common::iter_customer_file_paths(db);
        walked.owners.clear();
        for (const fs::path& file : walked.files)
            walked.owners.push_back(resolve_customer_file_owner(file, maps, db));
    }
    *listing = std::move(walked);
    return moved;
}

}  // namespace

int ensure_customer_code_storage(const FileStore& store, const CustomerMaps* given, StoredFiles* listing) {
    const fs::path db = store.test_db_dir();
    std::error_code ec;
    if (!fs::is_directory(db, ec))
        return 0;
    if (given && !given->empty())
        return place_files(db, *given, listing);
    return place_files(db, store.build_customer_reference_maps(), listing);
}

Json sync_customer_files_index(const FileStore& store) {
    std::lock_guard guard(lock_of(store));
    CustomerMaps maps = store.build_customer_maps();
    if (maps.empty())
        maps = store.build_customer_reference_maps();
    const fs::path db = store.test_db_dir();
    Json rows = Json::array();
    std::error_code ec;
    if (fs::is_directory(db, ec)) {
        StoredFiles listing;
        place_files(db, maps, &listing);
        const std::vector<fs::path>& files = listing.files;
        const std::vector<FileOwner>& owners = listing.owners;
        rows.get_ref<Json::array_t&>().reserve(files.size());
        for (size_t n = 0; n < files.size(); ++n) {
            const fs::path& file = files[n];
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0)
                throw_os_error(errno, file.string());
            const std::string name = file.filename().string();
            Json row = Json::object();
            common::append_member(row, "id", std::to_string(n + 1));
            common::append_member(row, "customer_code", owners[n].code);
            common::append_member(row, "customer_name", "");
            common::append_member(row, "file_type", infer_customer_file_type(name));
            common::append_member(row, "file_name", name);
            common::append_member(row, "file_path", file.string());
            common::append_member(
                row, "file_hash",
                std::to_string(st.st_size) + "-" + std::to_string(static_cast<long long>(st.st_mtime)));
            common::append_member(row, "source_channel", "imported");
            common::append_member(row, "collected_at", local_time_text(st.st_mtime));
            common::append_member(row, "processed_at", "");
            common::append_member(row, "status", "collected");
            rows.push_back(std::move(row));
        }
    }
    common::write_csv(store.customer_files_file, store.customer_files_fields, rows, lock_of(store));
    return rows;
}

Json get_customer_files(const FileStore& store, bool sync) {
    Json stored = common::read_csv(store.customer_files_file, store.customer_files_fields, lock_of(store));
    if (!sync)
        return stored;
    return sync_customer_files_index(store);
}

bool delete_customer_file(const FileStore& store, const Json& customer_code, const Json& file_path, bool sync) {
    const std::string code = common::strip(text_of(customer_code));
    const std::string path_text = common::strip(text_of(file_path));
    if (code.empty() || path_text.empty())
        return false;
    const fs::path db = store.test_db_dir();
    const fs::path own = common::customer_storage_dir(code, db);  // refuses codes such as ".."
    const fs::path target(path_text);
    std::error_code ec;
    if (!fs::is_regular_file(target, ec))
        return false;
    if (!common::path_within(target, db))
        throw ValueError("허용되지 않은 파일 경로입니다.");
    const fs::path real_db = fs::weakly_canonical(fs::absolute(db));
    const fs::path real_target = fs::weakly_canonical(fs::absolute(target));
    if (!(fs::is_directory(own, ec) && common::path_within(target, own))) {
        const Json who = resolve_customer_file_path_identity(real_target, store.build_customer_maps(), real_db);
        if (common::strip(who["customer_code"].get<std::string>()) != code)
            throw ValueError("다른 고객의 파일은 삭제할 수 없습니다.");
    }
    if (!fs::remove(target, ec) && ec)
        throw_os_error(ec.value(), target.string());
    remove_if_empty(real_target.parent_path(), real_db);
    if (sync)
        sync_customer_files_index(store);
    return true;
}

int delete_customer_files(const FileStore& store, const Json& customer_code, const Json& file_paths) {
    const std::string code = common::strip(text_of(customer_code));
    std::vector<std::string> targets;
    if (file_paths.is_array()) {
        for (const Json& p : file_paths) {
            std::string text = common::strip(text_of(p));
            if (!text.empty())
                targets.push_back(std::move(text));
        }
    }
    if (code.empty() || targets.empty())
        return 0;
    int removed = 0;
    for (const std::string& target : targets)
        removed += delete_customer_file(store, code, target, false) ? 1 : 0;
    if (removed > 0)
        sync_customer_files_index(store);
    return removed;
}

int delete_all_customer_files(const FileStore& store, const Json& customer_code) {
    const std::string code = common::strip(text_of(customer_code));
    if (code.empty())
        return 0;
    Json paths = Json::array();
    for (const Json& row : get_customer_files(store)) {
        const std::string path = common::strip(member_text(row, "file_path"));
        if (common::strip(member_text(row, "customer_code")) == code && !path.empty())
            paths.push_back(path);
    }
    return delete_customer_files(store, code, paths);
}

// --- import copies and processed tables

fs::path copy_customer_import_file(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                   const fs::path& source_path) {
    const fs::path folder = customer_storage_dir(store, customer_code);
    fs::create_directories(folder);
    std::string source_name = source_path.filename().string();
    if (common::lower(source_path.extension().string()) == ".csv")
        source_name = record_source_name_with_canonical_label(
            source_name, features::temp_sessions::infer_record_kind(source_path.filename().string(), source_path));
    const fs::path target = stored_target(folder, normalized_import_name(customer_code, customer_name, source_name));
    common::copy_file_with_times(source_path, target);
    sync_customer_files_index(store);
    mark_pending(store, customer_code, customer_name);
    return target;
}

fs::path save_customer_processed_frame(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                       const fs::path& source_path, const common::CsvTable& table) {
    const fs::path folder = customer_storage_dir(store, customer_code);
    fs::create_directories(folder);
    const std::string kind = infer_record_kind_from_frame(table.columns);
    const std::string source_name =
        record_source_name_with_canonical_label(source_path.filename().string(), kind, ".csv");
    const fs::path target =
        stored_target(folder, normalized_import_name(customer_code, customer_name, source_name, ".csv"));
    std::string text;
    common::append_csv_record(text, table.columns);
    std::vector<std::vector<std::optional<std::string>>> seen;
    for (const common::CsvTable::Row& row : table.rows) {
        if (std::find(seen.begin(), seen.end(), row.values) != seen.end())
            continue;
        seen.push_back(row.values);
        std::vector<std::string> cells;
        for (const auto& value : row.values)
            cells.push_back(value.value_or(""));
        common::append_csv_record(text, cells);
    }
    std::string bytes;
    try {
        bytes = common::encode(text, "cp949");
    } catch (const EncodeError&) {
        bytes = common::encode(text, "utf-8-sig");
    }
    store_record_bytes(target, bytes, [&] {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << bytes;
        out.close();
        if (!out)
            throw OSError(EIO, os_failure_text(EIO, "cannot write " + target.string()), target.string());
    });
    sync_customer_files_index(store);
    mark_pending(store, customer_code, customer_name);
    return target;
}

// --- the record upload pipeline

void update_record_metadata(const FileStore& store, const fs::path& folder, const Json& new_entries) {
    try {
        std::lock_guard guard(lock_of(store));
        const fs::path path = folder / "_record_metadata.json";
        Json existing = Json::object();
        std::error_code ec;
        if (fs::exists(path, ec))
            existing = common::json_parse(common::decode(common::read_file_bytes(path), "utf-8"));
        Json files = Json::array();
        if (existing.is_object() && existing.contains("files") && existing["files"].is_array())
            files = existing["files"];
        for (const Json& entry : new_entries)
            files.push_back(entry);
        std::vector<std::string> issued;
        for (const Json& entry : files) {
            if (!entry.is_object())
                continue;
            const Json meta = entry.value("metadata", Json::object());
            issued.push_back(meta.is_object() ? common::strip(common::truthy_text(meta.value("data_issued_at", Json())))
                                              : "");
        }
        const std::string latest = features::temp_sessions::_latest_iso_datetime(issued);
        Json out = Json::object();
        out["updated_at"] = common::now_text();
        out["data_issued_at"] = latest;
        out["data_issued_date"] = latest.substr(0, std::min<size_t>(10, latest.size()));
        out["data_issued_source"] = latest.empty() ? "" : "pdf_metadata";
        out["files"] = files;
        common::atomic_write_text(path, common::json_pretty(out), "utf-8");
    } catch (const std::exception&) {
        // The record files are stored; the issuance summary waits for the next upload.
    }
}

Json save_customer_record_uploads(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                  const std::vector<std::string>& source_paths,
                                  const std::optional<std::string>& password,
                                  const features::temp_sessions::ProgressCallback& progress_cb,
                                  const UploadHooks& hooks) {
    std::vector<std::string> paths;
    for (const std::string& p : source_paths) {
        std::string text = common::strip(p);
        if (!text.empty())
            paths.push_back(std::move(text));
    }
    if (paths.empty())
        throw ValueError("처리할 파일이 없습니다.");
    if (!hooks.stage_temp_session)
        throw ValueError("stage_temp_session 이 주입되지 않았습니다.");
    const std::string pass = password.value_or("");
    const RecordPdfExtraction& extraction = hooks.extraction;

    // The reader starts on the upload's PDFs at once, side by side, while the pages are counted
    // and each file is staged in turn.
    std::vector<fs::path> pdfs;
    for (const std::string& p : paths)
        if (common::lower(fs::path(p).extension().string()) == ".pdf")
            pdfs.emplace_back(p);
    std::shared_ptr<void> reader_session =
        extraction.open_reader_session ? extraction.open_reader_session(pdfs, pass) : nullptr;

    std::unordered_map<std::string, long long> cumulative_offset;
    long long total_pages_all = 0;
    if (progress_cb) {
        for (const std::string& p : paths) {
            const fs::path path(p);
            if (common::lower(path.extension().string()) != ".pdf")
                continue;
            long long count = 0;
            try {
                if (extraction.count_pdf_pages)
                    count = std::max(0, extraction.count_pdf_pages(path, pass));
            } catch (...) {
                count = 0;
            }
            cumulative_offset[path.filename().string()] = total_pages_all;
            total_pages_all += count;
        }
    }

    features::temp_sessions::StageOptions options;
    options.source = "customer_import";
    options.error_type_name = extraction.error_type_name;
    if (extraction.extract_temp_record_pdf) {
        options.extractor = [&](const fs::path& pdf, const fs::path& csv) {
            auto it = cumulative_offset.find(pdf.filename().string());
            const long long base = it == cumulative_offset.end() ? 0 : it->second;
            PdfPageProgress page_cb;
            if (progress_cb) {
                page_cb = [&, base](const std::string& file_name, int page, int count) {
                    try {
                        const long long total = total_pages_all > 0 ? total_pages_all : count;
                        progress_cb("PDF 분석 중...",
                                    file_name + " (페이지 " + std::to_string(page) + "/" + std::to_string(count) + ")",
                                    base + page, total);
                    } catch (...) {
                    }
                };
            }
            extraction.extract_temp_record_pdf(pdf, csv, pass, page_cb);
        };
    }
    if (progress_cb) {
        options.progress_cb = [&](const std::string& text, const std::string& sub, long long, long long) {
            try {
                progress_cb(text, sub, 0, 0);
            } catch (...) {
            }
        };
    }
    if (extraction.extract_record_pdf_metadata)
        options.metadata_extractor = [&](const fs::path& pdf) {
            return extraction.extract_record_pdf_metadata(pdf, pass);
        };
    options.password = password;
    options.persist = false;
    std::vector<std::string> session_ids;
    options.session_id_out = &session_ids;

    long long saved = 0;
    Json skipped = Json::array();
    Json new_entries = Json::array();
    fs::path folder;
    try {
        const Json session = hooks.stage_temp_session(paths, options);
        const Json staged =
            session.is_object() && session.value("files", Json()).is_array() ? session["files"] : Json::array();
        if (session.is_object() && session.value("skipped_files", Json()).is_array())
            skipped = session["skipped_files"];
        for (const Json& item : staged) {
            const fs::path csv(common::strip(member_text(item, "csv_path")));
            const std::string kind = common::strip(member_text(item, "record_kind"));
            const std::string file_name = common::strip(member_text(item, "file_name"));
            std::error_code ec;
            if (csv.empty() || !fs::is_regular_file(csv, ec) || kind.empty())
                continue;
            const std::string original = common::strip(member_text(item, "path"));
            if (!original.empty() && hooks.store_original_uploads)
                copy_customer_import_file(store, customer_code, customer_name, original);
            const std::string source_name = record_source_name_with_canonical_label(file_name, kind, ".csv");
            folder = customer_storage_dir(store, customer_code);
            fs::create_directories(folder);
            const fs::path target =
                stored_target(folder, normalized_import_name(customer_code, customer_name, source_name, ".csv"));
            store_record_bytes(target, common::read_file_bytes(csv),
                               [&] { common::copy_file_with_times(csv, target); });
            const Json metadata = item.is_object() ? item.value("metadata", Json()) : Json();
            if (metadata.is_object() && !metadata.empty())
                new_entries.push_back(Json{{"source_file", source_name},
                                           {"csv_file", target.filename().string()},
                                           {"record_kind", kind},
                                           {"metadata", metadata}});
            mark_pending(store, customer_code, customer_name);
            ++saved;
        }
        reader_session.reset();
    } catch (...) {
        reader_session.reset();
        if (!session_ids.empty() && hooks.cleanup_temp_session_dir && !common::strip(session_ids.front()).empty())
            hooks.cleanup_temp_session_dir(common::strip(session_ids.front()));
        throw;
    }
    if (!session_ids.empty() && hooks.cleanup_temp_session_dir && !common::strip(session_ids.front()).empty())
        hooks.cleanup_temp_session_dir(common::strip(session_ids.front()));
    if (!new_entries.empty())
        update_record_metadata(store, customer_storage_dir(store, customer_code), new_entries);
    sync_customer_files_index(store);
    return Json{{"saved_count", saved}, {"skipped_files", skipped}};
}

}  // namespace ovra::features::customer_register
