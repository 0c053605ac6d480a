#include "app/storage/customer_data_root.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include "app/common/errors.h"
#include "app/common/ini.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/storage/storage_paths.h"

namespace ovra::storage {

namespace {

constexpr std::string_view kConnected = "연결됨";
constexpr std::string_view kMissing = "미생성";
constexpr std::string_view kCheckNeeded = "확인 필요";

std::string os_error_text(const std::error_code& ec, const fs::path& path) {
    return os_failure_text(ec.value(), "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" +
                                           path.string() + "'");
}

std::string local_time_text(fs::file_time_type stamp) {
    const auto system = std::chrono::file_clock::to_sys(stamp);
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The platform's written form: repeated separators and "." parts dropped, no trailing separator.
fs::path written_form(std::string_view text) {
    const bool absolute = common::starts_with(text, "/");
    std::vector<std::string> parts;
    for (const std::string& part : common::split(text, "/")) {
        if (!part.empty() && part != ".")
            parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    out += common::join(parts, "/");
    return fs::path(out.empty() ? "." : out);
}

std::string path_text(const fs::path& path) {
    return written_form(path.string()).string();
}

}  // namespace

Json CustomerDataPaths::to_json() const {
    return Json{{"original_data_dir", original_data_dir.string()},
                {"test_db_dir", test_db_dir.string()},
                {"customers_file", customers_file.string()}};
}

fs::path expand_folder_text(std::string_view text) {
    std::string value(text);
    if (value == "~" || common::starts_with(value, "~/"))
        value = storage::home_dir().string() + value.substr(1);
    return written_form(value);
}

CustomerDataPaths customer_data_paths(const fs::path& path) {
    const fs::path root = written_form(path.string());
    CustomerDataPaths out{root, root / "db", root / "고객리스트.csv"};
    for (const fs::path& folder : {out.original_data_dir, out.test_db_dir}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw_os_error(ec.value(), folder.string());
        if (!fs::is_directory(folder, ec))
            throw_os_error(ENOTDIR, folder.string());
    }
    return out;
}

Json storage_path_info(std::string_view label, const fs::path& path, std::string_view kind,
                       std::string_view description, std::string_view source) {
    Json row = Json::object();
    row["label"] = label;
    row["kind"] = kind;
    row["description"] = description;
    row["source"] = source;
    row["path"] = path_text(path);

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const bool missing = status.type() == fs::file_type::not_found;
    if (ec && !missing) {
        row["exists"] = false;
        row["status"] = kCheckNeeded;
        row["error"] = os_error_text(ec, path);
        return row;
    }
    row["exists"] = !missing;
    if (missing) {
        row["status"] = kMissing;
        return row;
    }
    row["status"] = kConnected;

    auto fail = [&](const std::error_code& error) {
        row["status"] = kCheckNeeded;
        row["error"] = os_error_text(error, path);
        return row;
    };
    const fs::file_time_type stamp = fs::last_write_time(path, ec);
    if (ec)
        return fail(ec);
    row["modified_at"] = local_time_text(stamp);
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(path, ec);
        if (ec)
            return fail(ec);
        row["size_bytes"] = static_cast<long long>(size);
    } else if (fs::is_directory(status)) {
        long long files = 0;
        long long folders = 0;
        fs::directory_iterator it(path, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            const fs::file_status entry = it->status(type_ec);  // links followed
            if (fs::is_regular_file(entry))
                ++files;
            else if (fs::is_directory(entry))
                ++folders;
        }
        if (ec)
            return fail(ec);
        row["file_count"] = files;
        row["folder_count"] = folders;
    }
    return row;
}

Json build_data_storage_info(const fs::path& original_data_dir, const fs::path& test_db_dir,
                             const fs::path& local_data_dir, const fs::path& integrated_analysis_dir) {
    Json rows = Json::array();
    rows.push_back(storage_path_info("고객 데이터 폴더", original_data_dir, "folder",
                                     "고객 원본 DB와 고객별 자료를 사용자가 관리하는 폴더", "문서/Ovra/고객데이터"));
    rows.push_back(storage_path_info("고객별 진료 DB 폴더", test_db_dir, "folder",
                                     "고객별 기본/세부 진료 CSV 저장 폴더", "고객데이터/db"));
    rows.push_back(storage_path_info("앱 내부 데이터 폴더", local_data_dir, "folder",
                                     "앱 설정, 일정, 활동, 인덱스 DB 저장 폴더", "%LOCALAPPDATA%/Ovra/data"));
    rows.push_back(storage_path_info("통합분석 데이터 폴더", integrated_analysis_dir, "folder",
                                     "통합분석 세션별 저장 데이터 폴더",
                                     "%LOCALAPPDATA%/Ovra/data/integrated_analysis"));
    Json out = Json::object();
    out["root_data"] = rows;
    out["temp_data"] = Json::array();
    out["folders"] = rows;
    out["files"] = Json::array();
    return out;
}

void write_settings_ini_save_path(const fs::path& path, const fs::path& settings_ini_file,
                                  common::DataLock& data_io_lock) {
    std::lock_guard guard(data_io_lock);
    common::IniDocument doc;
    std::error_code ec;
    const bool exists = fs::exists(settings_ini_file, ec);
    if (ec)
        return;
    if (exists) {
        std::string bytes;
        try {
            bytes = common::read_file_bytes(settings_ini_file);
        } catch (const OSError&) {
            return;  // unreadable: leave it as it is
        }
        if (auto text = common::decode_first(bytes, {"utf-8-sig", "cp949", "euc-kr"})) {
            try {
                doc = common::IniDocument::parse(*text);
            } catch (const ValueError& e) {
                // The start-up reader cannot use a malformed file either; a fresh one replaces it.
                common::log::get("ovra.app")->warn("settings.ini is not well-formed and is rewritten: {}", e.what());
            }
        }
        // A read-only file keeps its content, as the user asked of it.
        const fs::perms perms = fs::status(settings_ini_file, ec).permissions();
        if (!ec && (perms & fs::perms::owner_write) == fs::perms::none)
            return;
    }
    doc.set("Settings", "save_path", path.string());
    try {
        common::atomic_write_bytes(settings_ini_file, doc.write());
    } catch (const Error& e) {
        common::log::get("ovra.app")->warn("settings.ini not written: {}", e.what());
    } catch (const fs::filesystem_error& e) {
        common::log::get("ovra.app")->warn("settings.ini not written: {}", e.what());
    }
}

Json update_customer_data_root(const Json& path_value, const CustomerDataRootHooks& hooks) {
    const std::string text = path_value.is_null()     ? std::string()
                             : path_value.is_string() ? common::strip(path_value.get<std::string>())
                                                      : common::strip(common::json_text(path_value));
    if (text.empty())
        throw ValueError("고객 데이터 폴더를 선택해 주세요.");
    const fs::path target = expand_folder_text(text);

    // Folders and the settings file first: until both succeed the old root stays in force.
    const CustomerDataPaths paths = customer_data_paths(target);
    Json settings = hooks.get_app_settings();
    settings["customer_data_dir"] = paths.original_data_dir.string();
    hooks.write_json(hooks.settings_file, settings);

    const CustomerDataPaths current = hooks.set_customer_data_paths(target);
    try {
        hooks.write_settings_ini_save_path(current.original_data_dir);
    } catch (const std::exception& e) {
        // The move is done and recorded in the settings; the legacy record is a fallback only.
        common::log::get("ovra.app")->warn("settings.ini not updated: {}", e.what());
    }
    Json out = Json::object();
    out["settings"] = hooks.get_app_settings();
    out["storage_info"] = hooks.get_data_storage_info();
    return out;
}

}  // namespace ovra::storage
