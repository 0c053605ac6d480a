#include "app/features/customer_views/legacy_import.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/service.h"
#include "app/features/customer_views/workspaces.h"

namespace ovra::features::customer_views {

// Built on the customer register.
using customer_register::_decrypt_customer_row;
using customer_register::calculate_customer_age_text;
using customer_register::make_default_meta;
using customer_register::normalize_birth_date_text;
using customer_register::normalize_customer_name_text;
using customer_register::normalize_original_customer_rows;

namespace {

constexpr const char* kListName = "고객리스트.csv";
constexpr const char* kDone = "구버전 고객 데이터 가져오기가 완료되었습니다.";

std::string text_of(const Json& row, const std::string& key) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : common::text_form(*it);
}

Json rows_from_records(const std::vector<common::CsvRecord>& records, const std::vector<std::string>& fields) {
    Json rows = Json::array();
    if (records.empty())
        return rows;
    const common::CsvRecord& header = records[0];
    auto column = [&](const std::string& name) -> std::optional<size_t> {
        auto it = std::find(header.begin(), header.end(), name);
        return it == header.end() ? std::nullopt : std::optional<size_t>(it - header.begin());
    };
    std::optional<size_t> position = column("Unnamed: 0");
    if (!position)
        position = column("");
    for (size_t number = 0; number + 1 < records.size(); ++number) {
        const common::CsvRecord& record = records[number + 1];
        auto cell = [&](std::optional<size_t> index) {
            return index && *index < record.size() ? record[*index] : std::string();
        };
        Json row = Json::object();
        for (const std::string& field : fields)
            row[field] = cell(column(field));
        row = _decrypt_customer_row(row);
        const std::string at = cell(position);
        row["Unnamed: 0"] = at.empty() ? std::to_string(number) : at;
        const std::string raw_name = common::strip(text_of(row, "이름"));
        const std::string name = normalize_customer_name_text(raw_name);
        const std::string code = common::strip(text_of(row, "code"));
        if (code.empty() && name.empty())
            continue;
        row["__legacy_folder_name"] = raw_name;
        row["이름"] = name;
        row["생년월일"] = normalize_birth_date_text(text_of(row, "생년월일"));
        const std::string age = calculate_customer_age_text(row["생년월일"], text_of(row, "주민번호"));
        row["나이"] = age.empty() ? common::strip(text_of(row, "나이")) : age;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Windows form, letter case not significant; no value when the path cannot be resolved.
std::optional<std::string> resolved_key(const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return std::nullopt;
    return common::lower(resolved.lexically_normal().string());
}

bool same_folder(const fs::path& a, const fs::path& b) {
    const auto ka = resolved_key(a);
    const auto kb = resolved_key(b);
    return ka && kb && *ka == *kb;
}

bool digits_only(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

void merge_into(const fs::path& source, const fs::path& target, int& copied) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(source, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return;
    for (const auto& entry : it) {
        const fs::path destination = target / entry.path().filename();
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            fs::create_directories(destination);
            folders.push_back(entry.path());
        } else if (entry.is_regular_file(type_ec)) {
            fs::create_directories(destination.parent_path());
            std::error_code exists_ec;
            const fs::path free =
                fs::exists(fs::symlink_status(destination, exists_ec)) ? common::unique_path(destination) : destination;
            common::copy_file_with_times(entry.path(), free);
            fs::permissions(free, fs::status(entry.path()).permissions(), fs::perm_options::replace);
            ++copied;
        }
    }
    for (const fs::path& folder : folders)
        merge_into(folder, target / folder.filename(), copied);
}

}  // namespace

Json read_legacy_original_customers_csv(const fs::path& path,
                                        const std::vector<std::string>& original_customer_fields) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec)))
        return Json::array();
    const std::string bytes = common::read_file_bytes(path);
    for (const char* encoding : {"euc-kr", "cp949", "utf-8-sig", "utf-8"}) {
        std::string text;
        try {
            text = common::decode(bytes, encoding);
        } catch (const DecodeError&) {
            continue;
        }
        return rows_from_records(common::parse_csv(text), original_customer_fields);
    }
    throw DecodeError::undecodable_file("csv", path.filename().string());
}

std::string customer_identity_key(const Json& row) {
    const std::string name = normalize_customer_name_text(text_of(row, "이름"));
    if (name.empty())
        return {};
    std::string digits;
    for (char c : text_of(row, "휴대폰 번호")) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    return name + "|" + digits;
}

int copy_folder_merge(const fs::path& source, const fs::path& target) {
    fs::create_directories(target);
    int copied = 0;
    std::error_code ec;
    if (fs::is_directory(source, ec))
        merge_into(source, target, copied);
    return copied;
}

Json get_legacy_customer_data_migration_info(const fs::path& source_dir, const fs::path& target_dir,
                                             const std::vector<std::string>& original_customer_fields) {
    const fs::path list = source_dir / kListName;
    std::error_code ec;
    const Json rows = fs::exists(fs::symlink_status(list, ec))
                          ? read_legacy_original_customers_csv(list, original_customer_fields)
                          : Json::array();
    std::set<std::string> names;
    for (const Json& row : rows) {
        const std::string name = normalize_customer_name_text(text_of(row, "이름"));
        if (!name.empty())
            names.insert(name);
    }
    int folders = 0;
    for (const std::string& name : names) {
        std::error_code dir_ec;
        folders += fs::is_directory(source_dir / name, dir_ec) ? 1 : 0;
    }
    return Json{{"source_path", source_dir.string()}, {"source_csv", list.string()},
                {"target_path", target_dir.string()}, {"source_exists", fs::exists(fs::symlink_status(list, ec))},
                {"customer_count", rows.size()},      {"customer_folder_count", folders}};
}

Json migrate_legacy_customer_data(const LegacyImportStores& stores) {
    const fs::path legacy_list = stores.source_dir / kListName;
    auto early = [&](const char* status, const std::string& message) {
        return Json{{"status", status},
                    {"source_path", stores.source_dir.string()},
                    {"target_path", stores.target_dir.string()},
                    {"message", message}};
    };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(legacy_list, ec)))
        return early("no_source", "구버전 고객리스트.csv를 찾지 못했습니다.");
    if (same_folder(stores.source_dir, stores.target_dir))
        throw ValueError(
            "구버전 원본 폴더와 현재 고객 데이터 폴더가 같습니다. 다른 고객 데이터 폴더를 선택한 뒤 실행해 주세요.");
    const Json legacy_rows = read_legacy_original_customers_csv(legacy_list, stores.original_customer_fields);
    if (legacy_rows.empty())
        return early("empty", "가져올 구버전 고객 데이터가 없습니다.");

    std::unique_lock<common::DataLock> guard;
    if (stores.data_lock)
        guard = std::unique_lock<common::DataLock>(*stores.data_lock);
    Json existing = stores.read_original_customers_csv(stores.customers_file);
    normalize_original_customer_rows(existing);
    std::unordered_set<std::string> used_codes, existing_keys;
    for (const Json& row : existing) {
        const std::string code = common::strip(text_of(row, "code"));
        if (!code.empty())
            used_codes.insert(code);
        const std::string key = customer_identity_key(row);
        if (!key.empty())
            existing_keys.insert(key);
    }
    long long next_code = 1;
    for (const std::string& code : used_codes) {
        if (digits_only(code) && code.size() < 18)
            next_code = std::max(next_code, std::stoll(code) + 1);
    }
    Json imported = Json::array();
    Json conflicts = Json::array();
    int skipped = 0;
    std::set<std::pair<std::string, std::string>> folder_pairs;
    for (const Json& legacy : legacy_rows) {
        Json row = Json::object();
        for (const std::string& field : stores.original_customer_fields)
            row[field] = text_of(legacy, field);
        const std::string name = normalize_customer_name_text(row["이름"]);
        if (name.empty()) {
            ++skipped;
            continue;
        }
        const std::string folder_name = common::strip(text_of(legacy, "__legacy_folder_name"));
        folder_pairs.emplace(folder_name.empty() ? name : folder_name, name);
        const std::string key = customer_identity_key(row);
        const std::string source_code = common::strip(text_of(row, "code"));
        if (!key.empty() && existing_keys.count(key)) {
            ++skipped;
            continue;
        }
        std::string assigned = source_code;
        if (source_code.empty() || used_codes.count(source_code)) {
            while (used_codes.count(std::to_string(next_code)))
                ++next_code;
            assigned = std::to_string(next_code);
            if (!source_code.empty())
                conflicts.push_back({{"source_code", source_code}, {"assigned_code", assigned}, {"name", name}});
        }
        row["code"] = assigned;
        row["이름"] = name;
        const std::string age = calculate_customer_age_text(row["생년월일"], row["주민번호"]);
        if (!age.empty())
            row["나이"] = age;
        existing.push_back(row);
        imported.push_back(row);
        used_codes.insert(assigned);
        if (digits_only(assigned) && assigned.size() < 18 && std::stoll(assigned) >= next_code)
            next_code = std::stoll(assigned) + 1;
        if (!key.empty())
            existing_keys.insert(key);
    }

    std::string backup_path;
    if (!imported.empty()) {
        if (fs::exists(stores.customers_file, ec)) {
            const fs::path backup = stores.customers_file.parent_path() /
                                    (stores.customers_file.stem().string() + ".before_legacy_migration_" +
                                     common::now_text("%Y%m%d_%H%M%S") + stores.customers_file.extension().string());
            common::copy_file_with_times(stores.customers_file, backup);
            fs::permissions(backup, fs::status(stores.customers_file).permissions(), fs::perm_options::replace);
            backup_path = backup.string();
        }
        normalize_original_customer_rows(existing);
        stores.write_original_customers_csv(stores.customers_file, existing);
        const std::string now = common::now_text();
        Json meta = stores.load_customer_meta();
        std::unordered_set<std::string> meta_codes;
        for (const Json& row : meta)
            meta_codes.insert(common::strip(text_of(row, "code")));
        for (const Json& row : imported) {
            const std::string code = common::strip(text_of(row, "code"));
            if (code.empty() || meta_codes.count(code))
                continue;
            meta.push_back(make_default_meta(code, now));
            meta_codes.insert(code);
        }
        stores.write_customer_meta(meta);
    }
    if (guard.owns_lock())
        guard.unlock();

    int copied_folders = 0, copied_files = 0;
    for (const auto& [folder_name, name] : folder_pairs) {
        if (!is_workspace_name(folder_name) || !is_workspace_name(name))
            continue;
        const fs::path source = stores.source_dir / folder_name;
        if (!fs::is_directory(source, ec))
            continue;
        const fs::path target = stores.target_dir / name;
        if (same_folder(source, target))
            continue;
        const int before = copied_files;
        copied_files += copy_folder_merge(source, target);
        if (copied_files > before || fs::exists(target, ec))
            ++copied_folders;
    }
    return Json{{"status", !imported.empty() || copied_files > 0 ? "migrated" : "already_current"},
                {"source_path", stores.source_dir.string()},
                {"target_path", stores.target_dir.string()},
                {"backup_path", backup_path},
                {"source_customers", legacy_rows.size()},
                {"imported_customers", imported.size()},
                {"skipped_customers", skipped},
                {"copied_folders", copied_folders},
                {"copied_files", copied_files},
                {"code_conflicts", conflicts},
                {"message", kDone}};
}

}  // namespace ovra::features::customer_views
