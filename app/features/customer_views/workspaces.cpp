#include "app/features/customer_views/workspaces.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::customer_views {

// Built on the customer register.
using customer_register::CustomerMaps;
using customer_register::infer_customer_file_type;
using customer_register::split_customer_file_stem;

namespace {

constexpr const char* kBadName = "작업공간 이름을 확인해 주세요.";

std::string trimmed(const Json& value) {
    return value.is_null() ? std::string() : common::strip(common::text_form(value));
}

std::string member(const Json& row, const char* key) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    return it == row.end() ? std::string() : trimmed(*it);
}

// The customer asked for: by code when one is given, else the first bearing the name.
Json chosen_customer(const Json& customers, const std::string& name, const std::string& code) {
    if (!customers.is_array())
        return nullptr;
    for (const Json& customer : customers) {
        if (code.empty() ? member(customer, "name") == name : member(customer, "code") == code)
            return customer;
    }
    return nullptr;
}

// original_data_dir / name, checked to lie directly inside it.
fs::path workspace_folder(const fs::path& original_data_dir, const std::string& name) {
    const fs::path folder = original_data_dir / name;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(original_data_dir, ec);
    const fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec || resolved.parent_path() != root)
        throw ValueError(kBadName);
    return folder;
}

bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

Json renamed_rows(const Json& rows, const std::string& old_name, const std::string& new_name, const std::string& code,
                  bool& changed) {
    Json out = rows.is_array() ? rows : Json::array();
    changed = false;
    for (Json& row : out) {
        const std::string row_code = member(row, "customer_code");
        if (member(row, "customer_name") != old_name || (!code.empty() && !row_code.empty() && row_code != code))
            continue;
        row["customer_name"] = new_name;
        changed = true;
    }
    return out;
}

}  // namespace

bool is_workspace_name(const std::string& name) {
    return common::is_plain_name(name) && name.find_first_of("/\\:") == std::string::npos;
}

int rename_workspace_files(const std::string& old_name, const std::string& new_name, const fs::path& test_db_dir,
                           const std::string& customer_code) {
    std::error_code ec;
    if (!fs::is_directory(test_db_dir, ec))
        return 0;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(test_db_dir)) {
        std::error_code type_ec;
        const std::string ext = common::lower(entry.path().extension().string());
        if (entry.is_regular_file(type_ec) && (ext == ".csv" || ext == ".pdf"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return common::lower(a.filename().string()) < common::lower(b.filename().string());
    });
    int count = 0;
    for (const fs::path& file : files) {
        const Json stem = split_customer_file_stem(file.stem().string());
        if (member(stem, "customer_name") != old_name)
            continue;
        const std::string code = member(stem, "customer_code");
        if (!customer_code.empty() && !code.empty() && code != customer_code)
            continue;
        std::string prefix = code.empty() ? new_name : common::strip("[" + code + "] " + new_name);
        const std::string remainder = stem.value("remainder", std::string());
        const std::string new_stem = remainder.empty() ? prefix : prefix + " " + remainder;
        fs::rename(file, file.parent_path() / (new_stem + file.extension().string()));
        ++count;
    }
    return count;
}

void rename_customer_references(const std::string& old_name, const std::string& new_name, const WorkspaceStores& stores,
                                const std::string& customer_code) {
    const Json customer = chosen_customer(stores.get_customers(), old_name, customer_code);
    std::string code = customer_code;
    if (customer.is_object() && member(customer, "name") == old_name) {
        code = member(customer, "code");
        Json payload{{"name", new_name}};
        for (const char* key :
             {"gender", "resident_number", "phone", "carrier", "email", "address", "job", "account_number",
              "driving_types", "grade", "consent_status", "folder_status", "last_contact", "memo"})
            payload[key] = customer.contains(key) ? customer[key] : Json("");
        stores.update_customer(code, payload);
    }
    bool changed = false;
    Json schedules = renamed_rows(stores.get_schedules(), old_name, new_name, code, changed);
    if (changed)
        stores.write_schedules(schedules);
    Json activities = renamed_rows(stores.get_activities(), old_name, new_name, code, changed);
    if (changed)
        stores.write_activities(activities);
}

bool rename_customer_workspace(const Json& old_name, const Json& new_name, const WorkspaceStores& stores,
                               const std::string& customer_code) {
    const std::string old_text = trimmed(old_name);
    const std::string new_text = trimmed(new_name);
    if (!is_workspace_name(old_text) || !is_workspace_name(new_text))
        throw ValueError(kBadName);
    if (old_text == new_text)
        return true;
    const fs::path old_folder = workspace_folder(stores.original_data_dir, old_text);
    const fs::path new_folder = workspace_folder(stores.original_data_dir, new_text);
    const bool move_folder = is_folder(old_folder) && !same_place(old_folder, stores.test_db_dir);
    std::error_code ec;
    // The folder conflict is settled before any file changes its name.
    if (move_folder && fs::exists(fs::symlink_status(new_folder, ec)))
        throw ValueError("같은 이름의 작업공간이 이미 있습니다.");
    int renamed = rename_workspace_files(old_text, new_text, stores.test_db_dir, customer_code);
    if (move_folder) {
        fs::rename(old_folder, new_folder);
        ++renamed;
    }
    if (renamed == 0)
        return false;
    rename_customer_references(old_text, new_text, stores, customer_code);
    stores.sync_customer_files_index();
    return true;
}

namespace {

struct WorkspaceGroup {
    std::string name;
    std::string customer_code;
    bool customer_exists = false;
    long long file_count = 0;
    std::string latest_file_at;
    std::set<std::string> file_types;
    bool has_basic = false;
    bool has_detail = false;
    bool has_pdf = false;
};

Json workspace_row(const WorkspaceGroup& group) {
    Json missing = Json::array();
    if (!group.has_basic)
        missing.push_back("기본");
    if (!group.has_detail)
        missing.push_back("세부");
    std::string status = "불완전";
    int rank = 1;
    if (group.file_count == 0) {
        status = "파일없음";
        rank = 3;
    } else if (group.has_basic && group.has_detail) {
        status = "완전";
        rank = 0;
    } else if (group.has_pdf) {
        status = "추출대기";
        rank = 2;
    }
    std::string summary, warning;
    for (const std::string& type : group.file_types)
        summary += (summary.empty() ? "" : ", ") + type;
    for (const Json& label : missing)
        warning += (warning.empty() ? "" : " / ") + label.get<std::string>();
    return Json{{"name", group.name},
                {"customer_code", group.customer_code},
                {"customer_exists", group.customer_exists},
                {"file_count", group.file_count},
                {"latest_file_at", group.latest_file_at},
                {"file_summary", summary},
                {"status_label", status},
                {"status_rank", rank},
                {"missing_types", missing},
                {"warning_label", warning},
                {"has_basic", group.has_basic},
                {"has_detail", group.has_detail},
                {"has_pdf", group.has_pdf}};
}

}  // namespace

Json get_customer_workspaces(const WorkspaceStores& stores) {
    std::vector<WorkspaceGroup> groups;
    std::map<std::string, size_t> group_of;
    std::map<std::string, Json> customer_map;
    for (const Json& customer : stores.get_customers()) {
        const std::string name = member(customer, "name");
        if (!name.empty())
            customer_map[name] = customer;
    }
    auto group_for = [&](const std::string& name, const std::string& code) -> WorkspaceGroup& {
        auto it = group_of.find(name);
        if (it != group_of.end())
            return groups[it->second];
        WorkspaceGroup group;
        group.name = name;
        auto customer = customer_map.find(name);
        group.customer_exists = customer != customer_map.end();
        group.customer_code = !code.empty() || !group.customer_exists ? code : member(customer->second, "code");
        group_of[name] = groups.size();
        groups.push_back(std::move(group));
        return groups.back();
    };
    const CustomerMaps maps = stores.build_customer_maps();
    stores.ensure_customer_code_storage(maps);
    std::error_code ec;
    if (fs::exists(stores.test_db_dir, ec)) {
        for (const fs::path& file : common::iter_customer_file_paths(stores.test_db_dir)) {
            const Json identity = stores.resolve_customer_file_path_identity(file, maps);
            WorkspaceGroup& group = group_for(common::text_form(identity.at("customer_name")),
                                              common::text_form(identity.at("customer_code")));
            ++group.file_count;
            const std::string type = infer_customer_file_type(file.filename().string());
            group.file_types.insert(type);
            group.has_basic = group.has_basic || type == "basic_records_csv";
            group.has_detail = group.has_detail || type == "detail_records_csv";
            group.has_pdf = group.has_pdf || type == "pdf_raw";
            group.latest_file_at = std::max(group.latest_file_at, common::modified_local_date(file));
        }
    }
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(stores.original_data_dir, ec)) {
        if (is_folder(entry.path()) && entry.path().filename() != stores.test_db_dir.filename())
            folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        WorkspaceGroup& group = group_for(folder.filename().string(), "");
        if (group.latest_file_at.empty())
            group.latest_file_at = common::modified_local_date(folder);
    }
    Json rows = Json::array();
    for (const WorkspaceGroup& group : groups)
        rows.push_back(workspace_row(group));
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return std::make_tuple(a["status_rank"].get<int>(), a["latest_file_at"].get<std::string>(),
                               a["name"].get<std::string>()) < std::make_tuple(b["status_rank"].get<int>(),
                                                                               b["latest_file_at"].get<std::string>(),
                                                                               b["name"].get<std::string>());
    });
    return rows;
}

Json get_customer_workspace_open_target(const Json& name, const WorkspaceStores& stores) {
    const std::string text = trimmed(name);
    if (text.empty())
        return nullptr;
    const Json customer = chosen_customer(stores.get_customers(), text, "");
    const std::string code = customer.is_object() ? member(customer, "code") : std::string();
    if (!code.empty() && is_workspace_name(code) && is_folder(stores.test_db_dir / code))
        return Json{{"mode", "folder"}, {"path", (stores.test_db_dir / code).string()}};
    if (is_workspace_name(text)) {
        const fs::path folder = stores.original_data_dir / text;
        if (is_folder(folder) && !same_place(folder, stores.test_db_dir))
            return Json{{"mode", "folder"}, {"path", folder.string()}};
    }
    std::error_code ec;
    if (!fs::is_directory(stores.test_db_dir, ec))
        return nullptr;
    const CustomerMaps maps = stores.build_customer_maps();
    for (const fs::path& file : common::iter_customer_file_paths(stores.test_db_dir)) {
        if (member(stores.resolve_customer_file_path_identity(file, maps), "customer_name") == text)
            return Json{{"mode", "select"}, {"path", file.string()}};
    }
    return nullptr;
}

bool delete_customer_workspace(const Json& name, const WorkspaceStores& stores, const std::string& customer_code) {
    const std::string text = trimmed(name);
    if (!is_workspace_name(text))
        return false;
    int removed = 0;
    const Json customer = chosen_customer(stores.get_customers(), text, customer_code);
    std::string code =
        customer.is_object() && member(customer, "name") == text ? member(customer, "code") : std::string();
    if (!code.empty() && is_workspace_name(code)) {
        const fs::path own = stores.test_db_dir / code;
        if (is_folder(own)) {
            fs::remove_all(own);
            ++removed;
        }
    }
    std::error_code ec;
    if (fs::is_directory(stores.test_db_dir, ec)) {
        const CustomerMaps maps = stores.build_customer_maps();
        for (const fs::path& file : common::iter_customer_file_paths(stores.test_db_dir)) {
            const Json identity = stores.resolve_customer_file_path_identity(file, maps);
            const std::string owner = member(identity, "customer_code");
            if (member(identity, "customer_name") != text || (!code.empty() && !owner.empty() && owner != code))
                continue;
            std::error_code remove_ec;
            if (fs::remove(file, remove_ec) && !remove_ec)
                ++removed;
        }
    }
    const fs::path folder = workspace_folder(stores.original_data_dir, text);
    if (is_folder(folder) && !same_place(folder, stores.test_db_dir)) {
        fs::remove_all(folder);
        ++removed;
    }
    if (removed == 0)
        return false;
    stores.sync_customer_files_index();
    return true;
}

}  // namespace ovra::features::customer_views
