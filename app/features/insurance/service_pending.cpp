// The pending CSV cache (one CSV per unsaved report, and its in-memory map), customer
// coverage files and statistics, and the removal of folders only below a managed root.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"
#include "app/storage/security.h"

namespace ovra::features::insurance {

using namespace detail;
using common::strip;

// --- the in-memory map

std::optional<Json> PendingCache::get(const std::string& snapshot_id) const {
    std::lock_guard guard(m_mutex);
    const auto it = m_entries.find(snapshot_id);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void PendingCache::put(const std::string& snapshot_id, Json entry) {
    std::lock_guard guard(m_mutex);
    m_entries[snapshot_id] = std::move(entry);
}

void PendingCache::erase(const std::string& snapshot_id) {
    std::lock_guard guard(m_mutex);
    m_entries.erase(snapshot_id);
}

std::vector<std::string> PendingCache::ids() const {
    std::lock_guard guard(m_mutex);
    std::vector<std::string> out;
    for (const auto& entry : m_entries)
        out.push_back(entry.first);
    return out;
}

RowSets row_sets_of(const Json& entry) {
    RowSets rows;
    rows.summary_row = record_of(entry, "summary_row");
    rows.summary_view_rows = list_of(entry, "summary_view_rows");
    rows.detail_view_rows = list_of(entry, "detail_view_rows");
    rows.diagnosis_rows = list_of(entry, "diagnosis_rows");
    return rows;
}

namespace {

Json rows_without(const Json& rows, const std::function<bool(const Json&)>& is_header) {
    Json kept = Json::array();
    if (rows.is_array())
        for (const Json& row : rows)
            if (!is_header(row))
                kept.push_back(row);
    return kept;
}

}  // namespace

RowSets without_printed_headers(RowSets rows) {
    // Of every table: the coverages', the contracts' (the lapsed, cancelled and matured ones'
    // "상태 | 보험사 | 상품명 | …" too) and the coverage lines'.
    const auto& is_header = documents::parse_insurance_pdf::is_printed_header_record;
    rows.summary_view_rows = rows_without(rows.summary_view_rows, is_header);
    rows.diagnosis_rows = rows_without(rows.diagnosis_rows, is_header);
    rows.detail_view_rows = rows_without(rows.detail_view_rows, is_header);
    return rows;
}

bool holds_report_lines(const RowSets& rows) {
    const RowSets shown = without_printed_headers(rows);
    return !shown.summary_view_rows.empty() || !shown.detail_view_rows.empty() || !shown.diagnosis_rows.empty();
}

std::optional<std::string> contract_count_of(const Json& summary_row) {
    if (!summary_row.is_object())
        return std::nullopt;
    // The first count a report prints is of all its contracts; where it also prints the normal
    // ones apart, that is the count of normal contracts.
    if (const std::string normal = trimmed(summary_row, "normal_contract_indicator");
        !normal.empty() && std::all_of(normal.begin(), normal.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return normal;
    if (!summary_row.contains("active_contract_count"))
        return std::nullopt;
    std::string count = text_of(summary_row, "active_contract_count");
    const std::string stripped = common::rstrip(count);
    if (common::ends_with(stripped, "건"))
        count = common::rstrip(stripped.substr(0, stripped.size() - std::string_view("건").size()));
    return count;
}

std::string printed_report_date(const Json& summary_row) {
    // Reports print "2025-06-12 14:05:33"; a reader that takes a page's last line as the date
    // keeps what stands beside it ("… 출력"), or a line that holds no date at all. A date without
    // its time counts only standing alone: beside a label it is another field's ("생년월일 …").
    static const common::Regex date_re(
        R"((?<![0-9])([0-9]{4})\s*[-./]\s*([0-9]{1,2})\s*[-./]\s*([0-9]{1,2})(?![0-9])(?:\s+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?(?![0-9]))?)");
    const std::string printed = trimmed(summary_row, "report_date");
    for (size_t from = 0; from < printed.size();) {
        const auto m = date_re.search_match(printed, from);
        if (!m)
            break;
        from = m->end();
        const auto number = [&](size_t group) { return std::stoi(*m->group(printed, group)); };
        const int year = number(1), month = number(2), day = number(3);
        if (!common::is_valid_date(year, month, day))
            continue;
        common::DateTime at{year, month, day};
        if (m->group(printed, 4)) {
            at.hour = number(4);
            at.minute = number(5);
            at.second = m->group(printed, 6) ? number(6) : 0;
            if (at.hour < 24 && at.minute < 60 && at.second < 60)
                return common::format_datetime(at);
        } else if (m->start() != 0 || m->end() != printed.size()) {
            continue;
        }
        return common::format_date(at);
    }
    return "";
}

Json cache_entry_of(RowSets rows, const fs::path& csv_path) {
    return Json{{"summary_row", std::move(rows.summary_row)},
                {"summary_view_rows", std::move(rows.summary_view_rows)},
                {"detail_view_rows", std::move(rows.detail_view_rows)},
                {"diagnosis_rows", std::move(rows.diagnosis_rows)},
                {"csv_path", csv_path.string()}};
}

RowSets row_sets_of_report(const documents::parse_insurance_pdf::ParseResult& parsed) {
    RowSets rows;
    for (const auto& output : parsed.outputs) {
        if (common::ends_with(output.file_name, "_11_summary_view.csv"))
            rows.summary_view_rows = output.rows.is_array() ? output.rows : Json::array();
        else if (common::ends_with(output.file_name, "_12_detail_view.csv"))
            rows.detail_view_rows = output.rows.is_array() ? output.rows : Json::array();
        else if (common::ends_with(output.file_name, "_07_diagnosis_overview.csv"))
            rows.diagnosis_rows = output.rows.is_array() ? output.rows : Json::array();
        else if (common::ends_with(output.file_name, "_00_summary.csv") && output.rows.is_array() &&
                 !output.rows.empty())
            rows.summary_row = output.rows[0];
    }
    return rows;
}

// --- pending CSV files

fs::path write_pending_insurance_csv(const InsuranceContext& ctx, const std::string& snapshot_id, const RowSets& rows) {
    std::error_code ec;
    fs::create_directories(ctx.insurance_pending_dir, ec);
    if (ec)
        throw_os_error(ec.value(), ctx.insurance_pending_dir.string());
    const fs::path target = ctx.insurance_pending_dir / (snapshot_id + ".csv");
    const fs::path tmp = fs::path(target).replace_extension(".tmp");

    std::vector<std::string> columns = {"__section__"};
    const auto add_columns = [&](const Json& row) {
        if (!row.is_object())
            return;
        for (const auto& item : row.items())
            if (std::find(columns.begin(), columns.end(), item.key()) == columns.end())
                columns.push_back(item.key());
    };
    const bool has_summary = rows.summary_row.is_object() && !rows.summary_row.empty();
    if (has_summary)
        add_columns(rows.summary_row);
    for (const Json& row : rows.summary_view_rows)
        add_columns(row);
    for (const Json& row : rows.detail_view_rows)
        add_columns(row);
    for (const Json& row : rows.diagnosis_rows)
        add_columns(row);

    std::string out = "\xEF\xBB\xBF";
    common::append_csv_record(out, columns);
    const auto add_record = [&](const char* section, const Json& row) {
        std::vector<std::string> cells = {section};
        for (size_t i = 1; i < columns.size(); ++i) {
            const auto it = row.is_object() ? row.find(columns[i]) : row.end();
            cells.push_back(row.is_object() && it != row.end() ? common::csv_cell_text(*it) : std::string());
        }
        common::append_csv_record(out, cells);
    };
    if (has_summary)
        add_record("summary", rows.summary_row);
    for (const Json& row : rows.summary_view_rows)
        add_record("summary_view", row);
    for (const Json& row : rows.detail_view_rows)
        add_record("detail_view", row);
    for (const Json& row : rows.diagnosis_rows)
        add_record("diagnosis", row);

    // Coverage rows name the insured person: protected like every stored customer file.
    const std::string stored = storage::encrypt_file_bytes(out);
    try {
        std::lock_guard guard(*ctx.data_lock);
        {
            std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
            if (!file)
                throw_os_error(errno ? errno : EIO, tmp.string());
            file.write(stored.data(), static_cast<std::streamsize>(stored.size()));
            file.close();
            if (!file)
                throw_os_error(EIO, tmp.string());
        }
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            throw_os_error(errno, target.string());
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return target;
}

namespace {

// Each record of a pending CSV whose section `wanted` takes, as a row named by the header (of a
// repeated name the later cell wins), with its section. The section is the first "__section__"
// column; a file without one holds no sections.
void for_each_pending_row(const fs::path& path, const std::function<bool(std::string_view)>& wanted,
                          const std::function<void(std::string_view section, Json row)>& on_row) {
    std::string text = common::decode(storage::read_decrypted_bytes(path), "utf-8");
    if (common::starts_with(text, "\xEF\xBB\xBF"))
        text.erase(0, 3);
    std::vector<std::string> header;
    bool has_header = false;
    std::optional<size_t> section;
    common::for_each_csv_record(text, [&](std::span<const std::string_view> cells) {
        if (!has_header) {
            has_header = true;
            header.assign(cells.begin(), cells.end());
            if (const auto it = std::find(header.begin(), header.end(), "__section__"); it != header.end())
                section = static_cast<size_t>(it - header.begin());
            return;
        }
        if (!section)
            return;
        const std::string_view name = *section < cells.size() ? cells[*section] : std::string_view();
        if (!wanted(name))
            return;
        Json row = Json::object();
        for (size_t c = 0; c < header.size(); ++c)
            if (header[c] != "__section__")
                row[header[c]] = c < cells.size() ? Json(std::string(cells[c])) : Json();
        on_row(name, std::move(row));
    });
}

}  // namespace

RowSets read_pending_insurance_csv(const fs::path& path) {
    RowSets rows;
    for_each_pending_row(
        path,
        [](std::string_view section) {
            return section == "summary" || section == "summary_view" || section == "detail_view" ||
                   section == "diagnosis";
        },
        [&](std::string_view section, Json row) {
            if (section == "summary")
                rows.summary_row = std::move(row);
            else if (section == "summary_view")
                rows.summary_view_rows.push_back(std::move(row));
            else if (section == "detail_view")
                rows.detail_view_rows.push_back(std::move(row));
            else
                rows.diagnosis_rows.push_back(std::move(row));
        });
    return rows;
}

Json read_pending_insurance_summary_row(const fs::path& path) {
    // Only the summary records become rows: a report's other sections are most of its file.
    Json summary = Json::object();
    for_each_pending_row(
        path, [](std::string_view section) { return section == "summary"; },
        [&](std::string_view, Json row) { summary = std::move(row); });
    return summary;
}

bool has_pending_insurance_cache_data(const RowSets& rows) {
    return (rows.summary_row.is_object() && !rows.summary_row.empty()) || !rows.summary_view_rows.empty() ||
           !rows.detail_view_rows.empty();
}

void quarantine_pending_insurance_csv(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return;
    const fs::path target = path.parent_path() / (path.filename().string() + ".invalid_" + common::timestamp_token());
    fs::rename(path, target, ec);  // a failed rename leaves the file to the next start
}

int remove_interrupted_pending_writes(const fs::path& insurance_pending_dir) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(insurance_pending_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        const bool cut_short = (common::starts_with(name, TEMP_SNAPSHOT_PREFIX) && common::ends_with(name, ".tmp")) ||
                               common::is_atomic_write_temp_name(name);
        if (cut_short && it->is_regular_file(entry_ec) && !it->is_symlink(entry_ec) && fs::remove(it->path(), entry_ec))
            ++removed;
    }
    return removed;
}

std::vector<fs::path> pending_insurance_csv_files(const fs::path& insurance_pending_dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(insurance_pending_dir, ec))
        return files;
    fs::directory_iterator it(insurance_pending_dir, ec);
    if (ec)
        throw_os_error(ec.value(), insurance_pending_dir.string());
    for (const fs::directory_entry& entry : it)
        if (entry.path().extension() == ".csv" && !entry.is_directory(ec))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::map<std::string, Json> load_pending_insurance_csvs(const fs::path& insurance_pending_dir) {
    std::map<std::string, Json> entries;
    for (const fs::path& file : pending_insurance_csv_files(insurance_pending_dir)) {
        RowSets rows;
        try {
            rows = read_pending_insurance_csv(file);
        } catch (const std::exception&) {
            quarantine_pending_insurance_csv(file);
            continue;
        }
        if (!has_pending_insurance_cache_data(rows)) {
            quarantine_pending_insurance_csv(file);
            continue;
        }
        entries[file.stem().string()] = cache_entry_of(std::move(rows), file);
    }
    return entries;
}

// --- customer coverage files and statistics

Json build_customer_insurance_stats(const Json& snapshots) {
    Json stats = Json::object();
    if (!snapshots.is_array())
        return stats;
    for (const Json& snapshot : snapshots) {
        const std::string code = trimmed(snapshot, "customer_code");
        const std::string key = code.empty() ? trimmed(snapshot, "customer_name") : code;
        if (key.empty())
            continue;
        Json& entry = stats[key];
        if (entry.is_null())
            entry = Json{{"insurance_snapshot_count", 0}, {"latest_insurance_at", ""}};
        entry["insurance_snapshot_count"] = entry["insurance_snapshot_count"].get<long long>() + 1;
        const std::string captured = trimmed(snapshot, "captured_at");
        if (captured > entry["latest_insurance_at"].get<std::string>())
            entry["latest_insurance_at"] = captured;
    }
    return stats;
}

Json latest_insurance_file_item(const Json& customer) {
    const Json items = list_of(customer, "file_items");
    Json best;
    long long best_time = 0;
    int best_csv = 0;
    std::string best_name;
    for (const Json& item : items) {
        const std::string type = trimmed(item, "file_type");
        if (type != "insurance_pdf" && type != "insurance_csv")
            continue;
        // Nanoseconds keep files modified within one second apart; an unreadable file ranks lowest.
        long long mtime = 0;
        struct stat st {};
        const std::string file_path = trimmed(item, "file_path");
        if (!file_path.empty() && ::stat(file_path.c_str(), &st) == 0)
            mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        const int csv = type == "insurance_csv" ? 1 : 0;
        const std::string name = text_of(item, "file_name");
        if (best.is_null() || std::tie(mtime, csv, name) > std::tie(best_time, best_csv, best_name)) {
            best = item;
            best_time = mtime;
            best_csv = csv;
            best_name = name;
        }
    }
    return best;
}

Json build_insurance_snapshot_from_customer_file(const Json& customer, const Json& file_item, Json* summary_row_out) {
    if (summary_row_out)
        *summary_row_out = Json::object();
    const std::string source = trimmed(file_item, "file_path");
    const std::string code = trimmed(customer, "code");
    std::string name = trimmed(customer, "name");
    if (name.empty())
        name = "고객";
    std::error_code ec;
    const fs::path path(source);
    if (source.empty() || !fs::exists(path, ec) || common::ascii_lower(path.extension().string()) != ".csv")
        return empty_insurance_file_snapshot(customer, file_item);
    RowSets rows;
    try {
        rows = read_pending_insurance_csv(path);
    } catch (const std::exception&) {
        return empty_insurance_file_snapshot(customer, file_item);
    }
    if (!has_pending_insurance_cache_data(rows))
        return empty_insurance_file_snapshot(customer, file_item);
    if (summary_row_out && rows.summary_row.is_object())
        *summary_row_out = rows.summary_row;
    Json summary_row = rows.summary_row.is_object() ? rows.summary_row : Json::object();
    summary_row["customer_name"] = name;
    std::string captured_at;
    if (auto mtime = file_mtime_text(path))
        captured_at = *mtime;
    else
        captured_at = trimmed(file_item, "collected_at");
    if (captured_at.empty())
        captured_at = common::now_text();
    return build_snapshot_from_rows(summary_row, rows.summary_view_rows, rows.detail_view_rows,
                                    common::safe_name(code + "_" + path.stem().string()), code, source, captured_at,
                                    name, rows.diagnosis_rows);
}

// --- managed folder removal

void remove_dir_if_managed(const Json& path_value, const fs::path& root_dir) {
    const std::string text = strip(value_text(path_value));
    if (text.empty())
        return;
    std::error_code ec;
    const fs::path path(text);
    if (!fs::exists(fs::symlink_status(path, ec)))
        return;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec)
        return;
    const fs::path root = fs::canonical(root_dir, ec);
    if (ec)
        return;
    // Strictly below the root: the managed root itself is never removed.
    if (resolved == root || !common::path_within(resolved, root))
        return;
    fs::remove_all(resolved, ec);
}

}  // namespace ovra::features::insurance
