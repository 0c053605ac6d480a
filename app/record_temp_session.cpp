#include "app/record_temp_session.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iostream>
#include <span>
#include <tuple>
#include <mutex>
#include <set>

#include "app/common/csv.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/security.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/medication_xls.h"
#include "app/storage_paths.h"

namespace ovra {

namespace fs = std::filesystem;

namespace {

common::DataLock g_store_lock;
const char* const kStoreName = "temp_records_session.json";

Json default_store() {
    return Json{{"sessions", Json::array()}};
}

std::string session_id(const Json& session) {
    if (!session.is_object() || !session.contains("session_id"))
        return {};
    return common::strip(common::text_form(session["session_id"]));
}

// Seconds since the epoch of "YYYY-MM-DD HH:MM:SS" local time; the earliest time otherwise.
std::time_t updated_time(const Json& session) {
    constexpr std::time_t earliest = std::numeric_limits<std::time_t>::min();
    if (!session.is_object() || !session.contains("updated_at") || !session["updated_at"].is_string())
        return earliest;
    std::string text = common::strip(session["updated_at"].get<std::string>());
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (text.size() != 19 || end == nullptr || *end != '\0')
        return earliest;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

Json read_store_at(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return default_store();
    try {
        Json store = common::json_parse(common::read_file_bytes(path));
        if (store.is_object() && store.contains("sessions") && store["sessions"].is_array())
            return store;
    } catch (const std::exception&) {
    }
    return default_store();
}

Json sessions_of(const Json& store) {
    return store.is_object() && store.contains("sessions") && store["sessions"].is_array() ? store["sessions"]
                                                                                           : Json::array();
}

void remove_session_dir(const std::string& id) {
    if (id.empty())
        return;
    std::error_code ec;
    fs::remove_all(temp_records_dir() / id, ec);
}

}  // namespace

fs::path temp_records_store_file() {
    return get_records_temp_root() / kStoreName;
}

fs::path temp_records_dir() {
    return get_records_temp_root() / "uploads" / "records";
}

Json read_temp_records_store() {
    std::lock_guard guard(g_store_lock);
    fs::path path = temp_records_store_file();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        write_temp_records_store(default_store());
        return default_store();
    }
    return read_store_at(path);
}

void write_temp_records_store(const Json& store) {
    std::lock_guard guard(g_store_lock);
    fs::create_directories(temp_records_store_file().parent_path());
    common::write_json(temp_records_store_file(), store, g_store_lock);
}

Json migrate_legacy_temp_sessions() {
    Json result{{"migrated", 0}, {"skipped", false}, {"reason", ""}};
    const fs::path legacy_root = storage_paths().legacy_records_temp_root;
    const fs::path current_root = get_records_temp_root();
    std::error_code ec;
    if (fs::weakly_canonical(legacy_root, ec) == fs::weakly_canonical(current_root, ec) && !ec) {
        result["skipped"] = true;
        result["reason"] = "same_root";
        return result;
    }
    const fs::path marker = current_root / ".migration_v1_complete";
    const fs::path legacy_store = legacy_root / kStoreName;
    if (fs::exists(marker, ec) && !fs::exists(legacy_store, ec)) {
        result["skipped"] = true;
        result["reason"] = "already";
        return result;
    }
    try {
        std::lock_guard guard(g_store_lock);
        fs::create_directories(current_root);
        Json store = read_temp_records_store();
        Json sessions = sessions_of(store);
        std::set<std::string> ids;
        for (const auto& session : sessions)
            ids.insert(session_id(session));
        int added = 0;
        for (const auto& session : sessions_of(read_store_at(legacy_store))) {
            std::string id = session_id(session);
            if (id.empty() || ids.count(id))
                continue;
            fs::path src = legacy_root / "uploads" / "records" / id;
            fs::path dst = temp_records_dir() / id;
            std::error_code copy_ec;
            if (fs::exists(src, copy_ec) && !fs::exists(dst, copy_ec)) {
                fs::create_directories(dst.parent_path(), copy_ec);
                if (!copy_ec)
                    fs::copy(src, dst, fs::copy_options::recursive, copy_ec);
                if (copy_ec) {
                    std::error_code ignore;
                    fs::remove_all(dst, ignore);
                    continue;
                }
            }
            sessions.push_back(session);
            ids.insert(id);
            ++added;
        }
        if (added > 0) {
            store["sessions"] = sessions;
            write_temp_records_store(store);
        }
        result["migrated"] = added;
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << common::now_text();
    } catch (const std::exception& e) {
        result["reason"] = std::string("error:") + e.what();
    }
    return result;
}

int prune_old_temp_sessions(int max_age_days, int max_count) {
    try {
        std::lock_guard guard(g_store_lock);
        Json store = read_temp_records_store();
        Json sessions = sessions_of(store);
        if (sessions.empty())
            return 0;
        const std::time_t limit = std::time(nullptr) - static_cast<std::time_t>(max_age_days) * 86400;
        int removed = 0;
        std::vector<Json> kept;
        for (const auto& session : sessions) {
            if (updated_time(session) < limit) {
                remove_session_dir(session_id(session));
                ++removed;
            } else {
                kept.push_back(session);
            }
        }
        if (static_cast<int>(kept.size()) > max_count) {
            std::stable_sort(kept.begin(), kept.end(),
                             [](const Json& a, const Json& b) { return updated_time(a) > updated_time(b); });
            for (size_t i = static_cast<size_t>(max_count); i < kept.size(); ++i) {
                remove_session_dir(session_id(kept[i]));
                ++removed;
            }
            kept.resize(static_cast<size_t>(max_count));
        }
        if (removed > 0) {
            store["sessions"] = Json(kept);
            write_temp_records_store(store);
        }
        return removed;
    } catch (...) {
        return 0;
    }
}

// --- record kinds

namespace {

const std::vector<std::string> kProbeEncodings = {"utf-8-sig", "cp949", "euc-kr", "utf-8"};
const std::set<std::string> kPrescriptionMarkers = {"성분명", "약품명"};
const std::set<std::string> kDetailMarkers = {"진료내역", "비급여", "코드명", "진료일자"};
const std::set<std::string> kBasicMarkers = {"병·의원&약국", "주상병명", "진료일자", "입원/외래"};

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The decoded text of a CSV in the first probe encoding that reads it whole.
std::optional<std::string> read_csv_text(const fs::path& path) {
    std::string bytes;
    try {
        // A table extracted while local protection is on is stored protected.
        bytes = common::read_decrypted_bytes(path);
    } catch (const OSError&) {
        return std::nullopt;
    }
    return common::decode_first(bytes, kProbeEncodings);
}

std::set<std::string> probe_csv_headers(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec) || common::lower(path.extension().string()) != ".csv")
        return {};
    auto text = read_csv_text(path);
    if (!text)
        return {};
    std::set<std::string> out;
    common::for_each_csv_record(*text, [&, first = true](std::span<const std::string_view> cells) mutable {
        if (!first)
            return;
        first = false;
        for (std::string_view cell : cells) {
            std::string trimmed = common::strip(cell);
            if (!trimmed.empty())
                out.insert(std::move(trimmed));
        }
    });
    return out;
}

bool shares(const std::set<std::string>& headers, const std::set<std::string>& markers) {
    for (const std::string& m : markers) {
        if (headers.count(m))
            return true;
    }
    return false;
}

std::optional<common::DateTime> parse_iso(const std::string& text) {
    static const common::Regex pattern(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:.(\d{2})(?::(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)?)?$)");
    auto m = pattern.match(text);
    if (!m || !std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    auto num = [&](size_t group) {
        auto g = m->group(text, group);
        return g ? std::stoi(*g) : 0;
    };
    common::DateTime value{num(1), num(2), num(3), num(4), num(5), num(6), 0};
    if (!common::is_valid_date(value.year, value.month, value.day) || value.hour > 23 || value.minute > 59 ||
        value.second > 59)
        return std::nullopt;
    return value;
}

// Rows of one prescription CSV keyed by its header, or nullopt when no encoding reads it.
std::optional<std::pair<std::vector<std::string>, std::vector<Json>>> read_rx_rows(const std::string& path) {
    auto text = path.empty() ? std::nullopt : read_csv_text(path);
    if (!text)
        return std::nullopt;
    std::vector<common::CsvRecord> records = common::parse_csv(*text);
    std::vector<std::string> header;
    std::vector<Json> rows;
    if (records.empty())
        return std::pair(header, rows);
    header = records.front();
    for (size_t r = 1; r < records.size(); ++r) {
        Json row = Json::object();
        for (size_t k = 0; k < header.size() && k < records[r].size(); ++k)
            row[header[k]] = records[r][k];
        rows.push_back(std::move(row));
    }
    return std::pair(header, rows);
}

std::string rx_cell(const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Folds the rows of the workbook's prescription CSV into the upload's other prescription CSV.
void merge_prescription_records(Json& staged) {
    std::vector<size_t> rx;
    for (size_t i = 0; i < staged.size(); ++i) {
        if (staged[i].value("record_kind", "") == PRESCRIPTION_RECORD_KIND)
            rx.push_back(i);
    }
    if (rx.size() < 2)
        return;
    std::vector<size_t> base;
    std::vector<size_t> extra;
    for (size_t i : rx) {
        const std::string ext = staged[i].value("source_ext", "");
        (ext == ".xls" || ext == ".xlsx" ? extra : base).push_back(i);
    }
    if (base.empty()) {
        base.push_back(rx.front());
        extra.erase(extra.begin());
    }
    if (extra.empty())
        return;
    std::vector<Json> all_rows;
    for (const std::vector<size_t>* group : {&base, &extra}) {
        for (size_t i : *group) {
            auto read = read_rx_rows(staged[i].value("csv_path", ""));
            if (!read)
                return;
            for (Json& row : read->second)
                all_rows.push_back(std::move(row));
        }
    }
    std::vector<std::string> fields;
    for (const Json& row : all_rows) {
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (!it.key().empty() && std::find(fields.begin(), fields.end(), it.key()) == fields.end())
                fields.push_back(it.key());
        }
    }
    if (fields.empty())
        return;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    std::string out;
    common::append_csv_record(out, fields);
    for (const Json& row : all_rows) {
        std::string date = rx_cell(row, "진료시작일");
        if (date.empty())
            date = rx_cell(row, "조제일자");
        std::string drug;
        for (const char* key : {"약품명", "제품명", "코드명"}) {
            drug = rx_cell(row, key);
            if (!drug.empty())
                break;
        }
        auto key = std::tuple(common::strip(date), common::strip(drug), common::remove_spaces(rx_cell(row, "병·의원&약국")));
        if (!std::get<0>(key).empty() && !std::get<1>(key).empty() && !seen.insert(key).second)
            continue;
        std::vector<std::string> cells;
        for (const std::string& f : fields)
            cells.push_back(rx_cell(row, f.c_str()));
        common::append_csv_record(out, cells);
    }
    const size_t target = base.front();
    std::ofstream file(staged[target].value("csv_path", ""), std::ios::binary | std::ios::trunc);
    file << "\xEF\xBB\xBF" << out;
    file.close();
    if (!file)
        throw OSError(EIO, "cannot write " + staged[target].value("csv_path", ""));
    Json kept = Json::array();
    for (size_t i = 0; i < staged.size(); ++i) {
        if (i == target || std::find(rx.begin(), rx.end(), i) == rx.end())
            kept.push_back(staged[i]);
    }
    staged = std::move(kept);
}

}  // namespace

bool _is_prescription_record_name(const std::string& file_name) {
    return contains(file_name, "처방조제") || contains(common::lower(file_name), "prescription");
}
bool _is_basic_record_name(const std::string& file_name) { return contains(file_name, BASIC_RECORD_NAME); }
bool _is_detail_record_name(const std::string& file_name) {
    return contains(file_name, DETAIL_RECORD_INFO_NAME) || contains(file_name, DETAIL_RECORD_HISTORY_NAME);
}
bool _is_medication_record_name(const std::string& file_name) {
    return contains(file_name, "개인투약이력") || contains(file_name, "투약이력");
}

std::string infer_record_kind(const std::string& file_name, const fs::path& csv_path) {
    if (_is_prescription_record_name(file_name))
        return PRESCRIPTION_RECORD_KIND;
    if (_is_basic_record_name(file_name))
        return BASIC_RECORD_KIND;
    if (_is_detail_record_name(file_name))
        return DETAIL_RECORD_KIND;
    if (csv_path.empty())
        return {};
    const std::set<std::string> headers = probe_csv_headers(csv_path);
    if (shares(headers, kPrescriptionMarkers))
        return PRESCRIPTION_RECORD_KIND;
    if (shares(headers, kDetailMarkers))
        return DETAIL_RECORD_KIND;
    if (shares(headers, kBasicMarkers))
        return BASIC_RECORD_KIND;
    return {};
}

std::string infer_record_file_type(const std::string& file_name, const fs::path& csv_path) {
    const std::string kind = infer_record_kind(file_name, csv_path);
    if (!kind.empty())
        return kind + "_csv";
    return common::ends_with(common::lower(file_name), ".pdf") ? "pdf_raw" : "other";
}

std::string _extract_customer_name(const std::string& file_name) {
    const std::string text = common::strip(file_name);
    if (text.empty())
        return {};
    const std::string stem = common::strip(fs::path(text).filename().stem().string());
    static const common::Regex bracketed(R"(^\[(?P<code>[^\]]+)\]\s*(?P<name>\S+)(?:\s+(?P<remainder>.*))?$)",
                                         common::kRegexDotAll);
    if (auto m = bracketed.match(stem); m && m->end() == stem.size())
        return common::strip(m->group(stem, 2).value_or(""));
    const auto words = common::split_ws(stem);
    return words.empty() ? std::string() : words.front();
}

std::string _latest_iso_datetime(const std::vector<std::string>& values) {
    std::optional<common::DateTime> latest;
    for (const std::string& value : values) {
        if (auto parsed = parse_iso(common::strip(value)))
            latest = latest ? std::max(*latest, *parsed) : *parsed;
    }
    return latest ? common::format_datetime(*latest) : std::string();
}

std::string _normalize_birth_date_input(const std::string& value) {
    std::string digits;
    for (char32_t cp : common::to_u32(common::strip(value))) {
        if (cp >= U'0' && cp <= U'9')
            digits.push_back(static_cast<char>(cp));
    }
    if (digits.size() != 8)
        return {};
    const int y = std::stoi(digits.substr(0, 4));
    const int m = std::stoi(digits.substr(4, 2));
    const int d = std::stoi(digits.substr(6, 2));
    if (!common::is_valid_date(y, m, d))
        return {};
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

void _cleanup_session_dir(const std::string& session_id) {
    std::error_code ec;
    fs::remove_all(temp_records_dir() / common::strip(session_id), ec);
}

Json stage_temp_session(const std::vector<std::string>& source_paths, const StageOptions& options) {
    std::vector<fs::path> paths;
    for (const std::string& p : source_paths) {
        std::string text = common::strip(p);
        if (!text.empty())
            paths.emplace_back(text);
    }
    if (paths.empty())
        throw ValueError("선택한 파일이 없습니다.");
    Json sessions = sessions_of(read_temp_records_store());
    if (options.persist && static_cast<int>(sessions.size()) >= MAX_SESSIONS_PER_STORE)
        throw ValueError("임시 세션은 최대 " + std::to_string(MAX_SESSIONS_PER_STORE) +
                         "개까지 동시 보유 가능합니다. 기존 세션을 닫거나 정식 고객으로 저장한 후 다시 시도해 주세요.");
    const std::string id = common::timestamp_token();
    if (options.session_id_out)
        options.session_id_out->push_back(id);
    const std::string now = common::now_text();
    const fs::path folder = temp_records_dir() / id;
    fs::create_directories(folder / "uploads");
    fs::create_directories(folder / "processed");

    Json staged = Json::array();
    Json skipped = Json::array();
    std::string base_name;
    const std::string password = options.password.value_or("");
    for (size_t idx = 0; idx < paths.size(); ++idx) {
        const fs::path& source = paths[idx];
        const std::string name = source.filename().string();
        const std::string ext = common::lower(source.extension().string());
        if (ext != ".xls" && ext != ".xlsx" && ext != ".pdf" && ext != ".csv")
            throw ValueError(name + " 파일은 CSV·PDF·엑셀(XLS/XLSX)만 업로드할 수 있습니다.");
        if (options.progress_cb) {
            try {
                options.progress_cb("PDF 분석 중...", name, static_cast<long long>(idx + 1),
                                    static_cast<long long>(paths.size()));
            } catch (...) {
            }
        }
        const fs::path copy = folder / "uploads" / name;
        common::copy_file_with_times(source, copy);
        Json file_meta = Json::object();
        fs::path csv = folder / "processed" / (copy.stem().string() + ".csv");
        if (ext == ".pdf") {
            if (!options.extractor)
                throw ValueError(name + " PDF를 처리할 수 없습니다.");
            if (options.metadata_extractor) {
                try {
                    Json meta = options.metadata_extractor(copy);
                    if (meta.is_object())
                        file_meta = std::move(meta);
                } catch (...) {
                }
            }
            options.extractor(copy, csv);
        } else if (ext == ".xls" || ext == ".xlsx") {
            const bool has_keyword = _is_medication_record_name(name);
            const Json parsed = disclosure::parse_medication_xls(copy, password);
            const Json rows = parsed.is_object() && parsed.value("rows", Json()).is_array() ? parsed["rows"]
                                                                                            : Json::array();
            bool signal = false;
            for (size_t r = 0; r < rows.size() && r < 20 && !signal; ++r) {
                if (!rows[r].is_object())
                    continue;
                for (const char* key : {"drug_code", "ingredient", "drug_class", "dispensary"})
                    signal = signal || !common::strip(common::truthy_text(rows[r].value(key, Json()))).empty();
            }
            const bool accepted = parsed.is_object() && parsed.value("ok", false) == true && !rows.empty() &&
                                  (has_keyword || signal);
            if (!accepted) {
                std::string reason = parsed.is_object() ? common::truthy_text(parsed.value("error", Json())) : "";
                if (reason != "dependency" && reason != "password")
                    reason = "format";
                skipped.push_back(Json{{"name", name}, {"reason", reason}});
                std::cout << "[records-debug][stage_temp_session] 투약이력 XLS 인입 실패 → skip: " << name
                          << " (사유: " << reason << ", 파일명키워드: " << (has_keyword ? "True" : "False")
                          << ", rows: " << rows.size() << ")" << std::endl;
                continue;
            }
            const Json rx_rows = disclosure::to_prescription_csv_rows(rows);
            std::string out;
            common::append_csv_record(out, disclosure::PRESCRIPTION_CSV_HEADERS);
            for (const Json& row : rx_rows) {
                std::vector<std::string> cells;
                for (const std::string& h : disclosure::PRESCRIPTION_CSV_HEADERS)
                    cells.push_back(row.is_object() ? common::text_form(row.value(h, Json(""))) : "");
                common::append_csv_record(out, cells);
            }
            common::atomic_write_bytes(csv, "\xEF\xBB\xBF" + out);
        } else {
            csv = copy;
        }
        const std::string kind = infer_record_kind(name, csv);
        if (kind.empty())
            throw ValueError(name + " 파일 유형을 구분할 수 없습니다. 기본/세부 파일명 또는 헤더를 확인해 주세요.");
        if (base_name.empty())
            base_name = _extract_customer_name(name);
        Json entry = Json::object();
        entry["path"] = copy.string();
        entry["csv_path"] = csv.string();
        entry["file_name"] = name;
        entry["file_type"] = infer_record_file_type(name, csv);
        entry["record_kind"] = kind;
        entry["source_ext"] = ext;
        entry["size"] = static_cast<long long>(fs::file_size(copy));
        entry["metadata"] = file_meta;
        staged.push_back(std::move(entry));
    }
    merge_prescription_records(staged);
    const std::string name = base_name.empty() ? DEFAULT_SESSION_NAME : base_name;
    std::vector<std::string> issued;
    for (const Json& entry : staged) {
        const Json meta = entry.value("metadata", Json::object());
        issued.push_back(meta.is_object() ? common::strip(common::truthy_text(meta.value("data_issued_at", Json())))
                                          : "");
    }
    const std::string issued_at = _latest_iso_datetime(issued);
    std::string source = common::strip(options.source);
    Json session = Json::object();
    session["session_id"] = id;
    session["code"] = "__temp_records__:" + id;
    session["name"] = name;
    session["display_name"] = name + " (" + TEMP_LABEL + ")";
    session["source"] = source.empty() ? "manual_upload" : source;
    session["created_at"] = now;
    session["updated_at"] = now;
    session["data_issued_at"] = issued_at;
    session["data_issued_date"] = issued_at.substr(0, std::min<size_t>(10, issued_at.size()));
    session["data_issued_source"] = issued_at.empty() ? "" : "pdf_metadata";
    session["birth_date"] = _normalize_birth_date_input(password);
    session["files"] = staged;
    session["skipped_files"] = skipped;
    if (options.persist) {
        std::lock_guard guard(g_store_lock);
        Json store = read_temp_records_store();
        Json list = sessions_of(store);
        list.push_back(session);
        write_temp_records_store(Json{{"sessions", list}});
    }
    return session;
}

}  // namespace ovra
