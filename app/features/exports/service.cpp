#include "app/features/exports/service.h"

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/platform_paths.h"

namespace ovra::features::exports {

namespace {

bool is_dir(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string strip_chars(const std::string& text, std::string_view chars) {
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

}  // namespace

fs::path downloads_dir() {
    try {
        const fs::path registered = platform::registered_downloads_dir();
        if (is_dir(registered))
            return registered;
    } catch (const std::exception&) {
        // An unreadable record of the folder counts as none.
    }
    const fs::path home = platform::home_dir();
    if (is_dir(home / "Downloads"))
        return home / "Downloads";
    return home;
}

fs::path unique_export_path(const fs::path& directory, const std::string& filename) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    if (ec && !is_dir(directory))
        throw_os_error(ec.value(), directory.string());
    fs::path candidate = directory / filename;
    if (!taken(candidate))
        return candidate;
    const fs::path name(filename);
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    for (unsigned long n = 1;; ++n) {
        candidate = directory / (stem + "(" + std::to_string(n) + ")" + extension);
        if (!taken(candidate))
            return candidate;
    }
}

std::string safe_export_filename_part(const Json& value, const std::string& fallback) {
    static const common::Regex forbidden(R"([<>:"/\\|?*\x00-\x1f]+)");
    static const common::Regex spaces(R"(\s+)");
    std::string text = common::strip(common::text_form(value));
    text = forbidden.sub(text, "_");
    text = spaces.sub(text, " ");
    text = strip_chars(text, " ._");
    text = common::cp_slice(text, 0, 80);
    return text.empty() ? fallback : text;
}

void export_csv(const std::string& data_type, const std::string& dest_path, const ExportSources& sources) {
    if (data_type == "records") {
        sources.records_exporter(dest_path);
        return;
    }
    if (data_type == "customers") {
        sources.customers_exporter(dest_path);
        return;
    }
    const fs::path* source = nullptr;
    if (data_type == "schedules")
        source = &sources.schedules_file;
    else if (data_type == "activities")
        source = &sources.activities_file;
    if (source == nullptr)
        throw KeyError("내보낼 수 없는 데이터 종류입니다: " + data_type);
    // Read whole, then written atomically: a failed copy never leaves half a file behind.
    const std::string bytes = common::read_file_bytes(*source);
    common::atomic_write_bytes(dest_path, bytes);
}

std::string export_records_screen_csv(const Json& payload, const CsvWriter& atomic_write_csv) {
    if (!payload.is_object())
        throw ValueError("내보낼 표는 JSON 객체여야 합니다.");
    auto member_list = [&payload](const char* key, bool null_is_empty) -> Json {
        const auto it = payload.find(key);
        if (it == payload.end() || (null_is_empty && it->is_null()))
            return Json::array();
        if (!it->is_array())
            throw ValueError(std::string("내보낼 표의 \"") + key + "\" 항목은 목록이어야 합니다.");
        return *it;
    };
    std::vector<std::string> columns;
    for (const Json& field : member_list("fields", false)) {
        std::string name = common::strip(common::text_form(field));
        if (!name.empty())
            columns.push_back(std::move(name));
    }
    if (columns.empty())
        throw ValueError("내보낼 CSV 컬럼을 찾을 수 없습니다.");

    Json rows = Json::array();
    for (const Json& entry : member_list("rows", true)) {
        if (!entry.is_object())
            continue;
        Json row = Json::object();
        for (const std::string& column : columns) {
            const auto it = entry.find(column);
            row[column] = it == entry.end() ? Json("") : *it;
        }
        rows.push_back(std::move(row));
    }
    if (rows.empty())
        throw ValueError("내보낼 진료기록 데이터가 없습니다.");

    std::vector<std::string> parts;
    for (const Json& part : member_list("filename_parts", true)) {
        if (!common::strip(common::text_form(part)).empty())
            parts.push_back(safe_export_filename_part(part, "데이터"));
    }
    if (parts.empty())
        parts = {"오브라", "진료기록"};
    const fs::path target = unique_export_path(downloads_dir(), common::join(parts, "_") + ".CSV");
    atomic_write_csv(target, columns, rows);
    return target.string();
}

}  // namespace ovra::features::exports
