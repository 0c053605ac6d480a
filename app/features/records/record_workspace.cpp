#include "app/features/records/record_workspace.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_services.h"
#include "app/features/records/classification.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/record_groups.h"
#include "app/features/records/record_rows.h"

namespace ovra::features::records {

using common::member_or_null;
using common::strip;
using common::text_form;

namespace {

// The cell text of a CSV line; a missing column or a short line reads as "".
std::string cell(const Json& line, std::string_view column) {
    return text_form(member_or_null(line, column));
}

std::string first_four(const std::string& text) {
    const size_t head = std::min<size_t>(text.size(), 4);
    if (std::all_of(text.begin(), text.begin() + head, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.substr(0, 4);
    return common::cp_slice(text, 0, 4);
}

std::string join_blank(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        if (&part != parts.begin())
            out += ' ';
        out.append(part);
    }
    return out;
}

long long safe_int_or_zero(const std::string& text) {
    // A date-like cell has no whole-number reading; such a cell counts 0.
    try {
        return safe_int(Json(text));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::string _normalize_record_date(const Json& value) {
    const std::string text = strip(common::truthy_text(value));
    if (text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
    return text;
}

bool _is_auto_record_filename(std::string_view file_name) {
    if (file_name.empty())
        return false;
    const std::string stem = std::filesystem::path(std::string(file_name)).stem().string();
    if (!common::is_valid_utf8(stem))
        return false;
    // The pieces after the first are what follows the first "_" or white-space character;
    // the term holds neither, so it never spans two pieces.
    for (size_t i = 0; i < stem.size();) {
        const size_t from = i;
        const char32_t cp = *common::next_utf8(stem, i);
        if (cp == U'_' || common::is_py_space(cp))
            return stem.find("자동차", from) != std::string::npos;
    }
    return false;
}

Json build_basic_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                     const RecordRules& rules) {
    const std::string date = _normalize_record_date(member_or_null(line, "진료시작일"));
    const std::string hospital = cell(line, "병·의원&약국");
    const std::string disease_code = cell(line, "주상병코드");
    const std::string disease_name = cell(line, "주상병명");
    const long long amount = safe_int_or_zero(cell(line, "총진료비(건강보험적용분)"));
    const bool tertiary = is_tertiary_hospital(hospital, rules.tertiary_hospital_list);

    const std::string search = join_blank({hospital, disease_name, disease_code});
    std::string car_keyword = find_first_rule_label(search, rules.car_accident_rules);
    if (car_keyword.empty())
        car_keyword = find_first_keyword(search, rules.car_accident_keywords);
    const bool auto_line = !strip(cell(line, "자동차보험총진료비")).empty();
    if (auto_line && car_keyword.empty())
        car_keyword = "자동차보험";

    Json row = common::json_object_with_capacity(17);
    const auto put = [&row](const char* key, Json value) { common::json_append_member(row, key, std::move(value)); };
    put("id", id_prefix + "-basic-" + std::to_string(line_number) + "-" + stem);
    put("date", date);
    put("year", first_four(date));
    put("hospital_name", hospital);
    put("department", cell(line, "진단과"));
    put("visit_type", cell(line, "입원/외래"));
    put("disease_code", disease_code);
    put("disease_name", disease_name);
    put("visit_days", safe_int_or_zero(cell(line, "내원일수")));
    put("amount", amount);
    put("self_paid", safe_int_or_zero(cell(line, "내가낸의료비(진료비)")));
    put("amount_group", amount_bucket(amount));
    put("is_tertiary", tertiary ? "Y" : "N");
    put("tertiary_name", tertiary ? hospital : "");
    put("car_accident", car_keyword.empty() ? "N" : "Y");
    put("car_keyword", car_keyword);
    put("insurance_type", auto_line ? "auto" : "health");
    return row;
}

Json build_detail_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                      const std::string& file_name, const RecordRules& rules) {
    const std::string date = _normalize_record_date(member_or_null(line, "진료시작일"));
    const std::string treatment = cell(line, "진료내역");
    const std::string code_name = cell(line, "코드명");
    std::string daily_count = cell(line, "1회투여횟수");
    if (daily_count.empty())
        daily_count = cell(line, "1일투여횟수");
    Json row = common::json_object_with_capacity(25);
    const auto put = [&row](std::string key, Json value) {
        common::json_append_member(row, std::move(key), std::move(value));
    };
    put("id", id_prefix + "-detail-" + std::to_string(line_number) + "-" + stem);
    put("date", date);
    put("year", first_four(date));
    put("hospital_name", cell(line, "병·의원&약국"));
    put("treatment_detail", treatment);
    put("code_name", code_name);
    put("dose", cell(line, "1회투약량"));
    put("daily_count", daily_count);
    put("days", cell(line, "총투약일수"));
    put("insurance_type", _is_auto_record_filename(file_name) ? "auto" : "health");
    Json classification = classify_record_detail(code_name, treatment, rules);
    for (auto& [key, value] : classification.items())
        put(key, std::move(value));
    return row;
}

Json _build_prescription_rows(const Json& rows, const std::string& source_stem) {
    Json out = Json::array();
    if (!rows.is_array())
        return out;
    std::unordered_map<std::string, size_t> merged;
    std::unordered_map<std::string, std::string> date_hospital;
    std::unordered_map<std::string, std::string> date_pharmacy;
    // The first alternative whose untrimmed text is non-empty, then trimmed.
    const auto first_of = [](const Json& line, std::initializer_list<std::string_view> columns) {
        for (const std::string_view column : columns) {
            std::string text = cell(line, column);
            if (!text.empty())
                return strip(text);
        }
        return std::string();
    };
    for (const Json& line : rows) {
        std::string date_text = cell(line, "진료시작일");
        if (date_text.empty())
            date_text = cell(line, "조제일자");
        const std::string date = _normalize_record_date(Json(date_text));
        const std::string drug = first_of(line, {"약품명", "제품명", "성분명", "코드명"});
        const std::string org = strip(cell(line, "병·의원&약국"));
        const std::string disp = strip(cell(line, "처방/조제"));
        const std::string pharmacy_column = strip(cell(line, "약국"));
        const bool dispensing = disp.find("조제") != std::string::npos;

        if (!pharmacy_column.empty()) {
            date_hospital.try_emplace(date, org);
            date_pharmacy.try_emplace(date, pharmacy_column);
        } else if (dispensing) {
            date_pharmacy.try_emplace(date, org);
        } else if (!org.empty()) {
            date_hospital.try_emplace(date, org);
        }

        std::string key = std::to_string(date.size()) + ":" + date + drug;
        auto [slot, created] = merged.try_emplace(std::move(key), out.size());
        if (created) {
            Json row = Json::object();
            row["id"] = "rx-" + std::to_string(out.size() + 1) + "-" + source_stem;
            row["date"] = date;
            row["year"] = first_four(date);
            row["hospital_name"] = "";
            row["pharmacy"] = "";
            row["drug_name"] = drug;
            row["drug_class"] = "";
            row["ingredient"] = "";
            row["days"] = "";
            row["source"] = "";
            out.push_back(std::move(row));
        }
        Json& row = out[slot->second];
        for (const auto& [field, column] : {std::pair{"drug_class", "약효분류"}, std::pair{"ingredient", "성분명"},
                                            std::pair{"days", "총투약일수"}, std::pair{"source", "출처"}})
            if (row[field].get_ref<const std::string&>().empty())
                row[field] = strip(cell(line, column));
        if (!pharmacy_column.empty()) {
            if (!org.empty())
                row["hospital_name"] = org;
            row["pharmacy"] = pharmacy_column;
        } else if (dispensing) {
            if (row["pharmacy"].get_ref<const std::string&>().empty())
                row["pharmacy"] = org;
        } else if (row["hospital_name"].get_ref<const std::string&>().empty()) {
            row["hospital_name"] = org;
        }
    }
    for (Json& row : out) {
        const std::string& date = row["date"].get_ref<const std::string&>();
        if (row["hospital_name"].get_ref<const std::string&>().empty())
            if (const auto found = date_hospital.find(date); found != date_hospital.end())
                row["hospital_name"] = found->second;
        if (row["pharmacy"].get_ref<const std::string&>().empty())
            if (const auto found = date_pharmacy.find(date); found != date_pharmacy.end())
                row["pharmacy"] = found->second;
    }
    return out;
}

std::string _recent_medication_cutoff(const std::optional<common::DateTime>& ref_date, int months) {
    const common::DateTime base = ref_date ? *ref_date : common::now_local();
    int year = base.year;
    int month = base.month - months;
    while (month <= 0) {
        month += 12;
        year -= 1;
    }
    const int day = std::min(base.day, common::days_in_month(year, month));
    return common::format_date(common::make_date(year, month, day));
}

bool _date_ok(std::string_view d) {
    static const common::Regex kShape(R"(^\d{4}-\d{2}-\d{2}$)");
    if (!kShape.search(d))
        return false;
    const auto number = [&](size_t from, size_t length) { return std::stoi(std::string(d.substr(from, length))); };
    return common::is_valid_date(number(0, 4), number(5, 2), number(8, 2));
}

Json _filter_recent_medication(const Json& prescription_rows, const std::optional<common::DateTime>& ref_date) {
    const common::DateTime base = ref_date ? *ref_date : common::now_local();
    const std::string cutoff = _recent_medication_cutoff(base, 3);
    const std::string today = common::format_date(base);
    // A missing field is kept apart from an empty text in the visit pairs.
    const auto pair_key = [](const Json& row) {
        const auto part = [&](std::string_view key) {
            const Json& value = member_or_null(row, key);
            return value.is_null() ? std::string("\x01") : "=" + text_form(value);
        };
        const std::string date = part("date");
        return std::to_string(date.size()) + ":" + date + part("pharmacy");
    };
    const auto is_workbook_row = [](const Json& row) {
        const Json& source = member_or_null(row, "source");
        return source.is_string() && source.get_ref<const std::string&>() == MEDICATION_XLS_SOURCE;
    };
    Json kept = Json::array();
    if (!prescription_rows.is_array())
        return kept;
    std::unordered_set<std::string> pdf_visits;
    for (const Json& row : prescription_rows)
        if (!is_workbook_row(row))
            pdf_visits.insert(pair_key(row));
    for (const Json& row : prescription_rows) {
        if (!is_workbook_row(row) || pdf_visits.count(pair_key(row)))
            continue;
        const std::string d = text_form(member_or_null(row, "date"));
        if (_date_ok(d) && cutoff <= d && d <= today)
            kept.push_back(row);
    }
    return kept;
}

namespace {

// Newest first by the "date" text; equal dates keep their order.
Json sorted_by_date(Json rows) {
    if (!rows.is_array()) {
        std::vector<Json> items(rows.begin(), rows.end());
        return sorted_by_date(Json(std::move(items)));
    }
    std::vector<Json>& items = rows.get_ref<Json::array_t&>();
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        order.emplace_back(text_form(member_or_null(items[i], "date")), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> sorted;
    sorted.reserve(items.size());
    for (const auto& [date, index] : order)
        sorted.push_back(std::move(items[index]));
    return Json(std::move(sorted));
}

bool is_temp_entry(const Json& entry) {
    const Json& flag = member_or_null(entry, "is_temp_session");
    return flag.is_boolean() && flag.get<bool>();
}

}  // namespace

namespace {

// The entry of build_record_entry, taking the row lists over instead of copying them.
Json record_entry(const std::string& name, const std::string& code, Json&& basic_rows, Json&& detail_rows,
                  Json&& prescription_rows, const Json& master, const Json& extra_keys,
                  const std::optional<std::string>& dashboard_name) {
    Json basic = dedupe_rows(std::move(basic_rows));
    Json detail = dedupe_rows(std::move(detail_rows));
    Json prescriptions = _filter_recent_medication(dedupe_rows(std::move(prescription_rows)));
    std::vector<const Json*> surgery_lines;
    for (const Json& row : detail)
        if (member_or_null(row, "is_surgery") == "Y")
            surgery_lines.push_back(&row);
    Json surgery = group_surgery_event_rows(surgery_lines, basic);

    std::string latest_date;
    long long total_amount = 0;
    long long self_paid = 0;
    long long tertiary = 0;
    long long car = 0;
    for (const Json& row : basic) {
        latest_date = std::max(latest_date, text_form(member_or_null(row, "date")));
        total_amount += row_int(row, "amount");
        self_paid += row_int(row, "self_paid");
        tertiary += member_or_null(row, "is_tertiary") == "Y";
        car += member_or_null(row, "car_accident") == "Y";
    }
    const auto master_text = [&](std::string_view key) { return strip(text_form(member_or_null(master, key))); };
    // Room for every key: an object that grows copies the members it holds, rows and all
    // (its keys are const, so they cannot be moved).
    Json entry = common::json_object_with_capacity(16 + extra_keys.size());
    entry["code"] = code;
    entry["name"] = name;
    entry["gender"] = master_text("gender");
    entry["age"] = master_text("age");
    entry["phone"] = master_text("phone");
    for (const auto& [key, value] : extra_keys.items())
        entry[key] = value;
    entry["latest_date"] = latest_date;
    entry["basic_rows"] = Json::array();
    entry["detail_rows"] = Json::array();
    entry["surgery_rows"] = Json::array();
    entry["prescription_rows"] = Json::array();
    entry["summary"] = Json{{"visit_count", basic.size()},   {"detail_count", detail.size()},
                            {"total_amount", total_amount}, {"self_paid", self_paid},
                            {"tertiary_count", tertiary},   {"car_count", car},
                            {"surgery_count", surgery.size()}};
    entry["groups"] = build_record_groups(basic, detail, surgery);
    entry["dashboard"] = build_record_dashboard(dashboard_name.value_or(name), basic, detail, surgery);
    entry["basic_rows"] = sorted_by_date(std::move(basic));
    entry["detail_rows"] = sorted_by_date(std::move(detail));
    entry["surgery_rows"] = sorted_by_date(std::move(surgery));
    entry["prescription_rows"] = sorted_by_date(std::move(prescriptions));
    return entry;
}

}  // namespace

Json build_record_entry(const std::string& name, const std::string& code, const Json& basic_rows,
                        const Json& detail_rows, const Json& prescription_rows, const Json& master,
                        const Json& extra_keys, const std::optional<std::string>& dashboard_name) {
    return record_entry(name, code, Json(basic_rows), Json(detail_rows), Json(prescription_rows), master, extra_keys,
                        dashboard_name);
}

Json build_temp_record_customer(const Json& session_arg, const TempRecordCustomerCollaborators& c) {
    namespace fs = std::filesystem;
    static const std::string kTag = "_build_temp_record_customer";
    Json session = session_arg;
    if (session.is_null()) {
        const Json store = c.read_temp_records_store();
        const Json& sessions = member_or_null(store, "sessions");
        if (!sessions.is_array() || sessions.empty()) {
            records_debug(kTag, "EARLY RETURN None (sessions 비어있음)");
            return nullptr;
        }
        session = sessions.front();
    }
    records_debug(kTag, "START");
    const auto field = [](const Json& object, std::string_view key) {
        return strip(text_form(member_or_null(object, key)));
    };
    const std::string session_id = field(session, "session_id");
    const Json& files = member_or_null(session, "files");
    std::vector<const Json*> existing;
    if (files.is_array())
        for (const Json& entry : files) {
            const std::string csv_path = field(entry, "csv_path");
            std::error_code error;
            if (!csv_path.empty() && fs::exists(fs::path(csv_path), error))
                existing.push_back(&entry);
        }
    records_debug(kTag, "files_in_store=" + std::to_string(files.is_array() ? files.size() : 0) +
                            " files_existing=" + std::to_string(existing.size()));
    if (session_id.empty() || existing.empty()) {
        records_debug(kTag, "EARLY RETURN None (session_id 또는 파일 부재)");
        return nullptr;
    }
    const RecordRules rules = c.get_record_rules();
    Json basic = Json::array();
    Json detail = Json::array();
    Json prescriptions = Json::array();
    {
        disclosure::SettingsVisit settings_once;
        ClassificationMemo classified_once;
        for (const Json* entry : existing) {
            const fs::path csv_path(field(*entry, "csv_path"));
            const Json lines = c.read_external_csv(csv_path);
            std::string file_name = field(*entry, "file_name");
            if (file_name.empty())
                file_name = csv_path.filename().string();
            std::string kind = field(*entry, "record_kind");
            if (kind.empty())
                kind = c.infer_record_kind(file_name, csv_path);
            const std::string stem = csv_path.stem().string();
            long long line_number = 0;
            if (kind == "basic_records") {
                for (const Json& line : lines)
                    basic.push_back(build_basic_row(line, "temp", ++line_number, stem, rules));
            } else if (kind == "detail_records") {
                for (const Json& line : lines)
                    detail.push_back(build_detail_row(line, "temp", ++line_number, stem, file_name, rules));
            } else if (kind == "prescription_records") {
                for (Json& row : _build_prescription_rows(lines, stem))
                    prescriptions.push_back(std::move(row));
            }
        }
    }
    std::string raw_name = field(session, "name");
    if (raw_name.empty())
        raw_name = "업로드 분석";
    const std::string source = field(session, "source");
    const std::string display_name =
        c.make_temp_display_name(raw_name, session_id, source == "disclosure_pdf_upload" ? "disclosure" : "records");
    std::string code = field(session, "code");
    if (code.empty())
        code = "__temp_records__:" + session_id;
    Json extra = Json::object();
    extra["base_name"] = raw_name;
    extra["is_temp_session"] = true;
    extra["temp_session_id"] = session_id;
    extra["temp_source"] = source;
    extra["temp_birth_date"] = field(session, "birth_date");
    Json entry = record_entry(display_name, code, std::move(basic), std::move(detail), std::move(prescriptions), nullptr,
                              extra, raw_name);
    // The entry's name sits right after its code.
    Json ordered = common::json_object_with_capacity(entry.size() + 1);
    ordered["code"] = entry["code"];
    ordered["name"] = entry["name"];
    ordered["base_name"] = raw_name;
    for (auto& [key, value] : entry.items())
        if (!ordered.contains(key))
            ordered[key] = std::move(value);
    const Json& summary = ordered["summary"];
    records_debug(kTag, "rows basic=" + summary["visit_count"].dump() + " detail=" + summary["detail_count"].dump() +
                            " surgery=" + summary["surgery_count"].dump());
    records_debug(kTag, "END rows=" + std::to_string(summary["visit_count"].get<long long>() +
                                                     summary["detail_count"].get<long long>()));
    return ordered;
}

Json get_record_workspace(const RecordWorkspaceCollaborators& c) {
    namespace fs = std::filesystem;
    records_debug("get_record_workspace", "START");
    const RecordRules rules = c.get_record_rules();
    const auto [by_code, by_name] = c.build_customer_maps();
    c.ensure_customer_code_storage(by_code, by_name);

    struct Bucket {
        std::string name;
        std::string code;
        Json basic = Json::array();
        Json detail = Json::array();
        Json prescriptions = Json::array();
        Json read_errors = Json::array();
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, size_t> bucket_of;
    const auto bucket = [&](const std::string& name, const std::string& code) -> Bucket& {
        auto [slot, created] = bucket_of.try_emplace(name, buckets.size());
        if (created)
            buckets.push_back(Bucket{name, code});
        return buckets[slot->second];
    };

    // One settings snapshot and one classification per distinct fee line for the whole build.
    disclosure::SettingsVisit settings_once;
    ClassificationMemo classified_once;
    std::error_code exists_error;
    if (fs::exists(c.test_db_dir, exists_error)) {
        for (const fs::path& path : c.iter_customer_file_paths()) {
            if (common::ascii_lower(path.extension().string()) != ".csv")
                continue;
            const std::string file_name = path.filename().string();
            if (!c.is_basic_record_name(file_name) && !c.is_detail_record_name(file_name) &&
                !c.is_prescription_record_name(file_name))
                continue;
            const Json identity = c.resolve_customer_file_path_identity(path, by_code, by_name);
            const std::string code = common::truthy_text(member_or_null(identity, "customer_code"));
            std::string name = common::truthy_text(member_or_null(identity, "customer_name"));
            if (name.empty())
                name = code;
            Bucket& target = bucket(name, code);
            if (target.code.empty() && !code.empty())
                target.code = code;
            Json lines;
            try {
                lines = c.read_external_csv(path);
            } catch (const std::exception& error) {
                // Shown on the page as a file that could not be read, never as "no records".
                target.read_errors.push_back(Json{{"file", file_name}, {"error", error.what()}});
                continue;
            }
            const std::string stem = path.stem().string();
            long long line_number = 0;
            if (c.is_basic_record_name(stem)) {
                for (const Json& line : lines)
                    target.basic.push_back(build_basic_row(line, name, ++line_number, stem, rules));
            } else if (c.is_detail_record_name(stem)) {
                for (const Json& line : lines)
                    target.detail.push_back(build_detail_row(line, name, ++line_number, stem, file_name, rules));
            } else if (c.is_prescription_record_name(stem)) {
                for (Json& row : _build_prescription_rows(lines, stem))
                    target.prescriptions.push_back(std::move(row));
            }
        }
    }
    if (buckets.empty()) {
        const Json legacy = c.get_records();
        for (const Json& record : legacy.is_array() ? legacy : Json::array()) {
            const auto column = [&](std::string_view key) { return text_form(member_or_null(record, key)); };
            std::string name = common::truthy_text(member_or_null(record, "customer_name"));
            if (name.empty())
                name = "고객";
            if (!bucket_of.count(name)) {
                const Json context = c.resolve_customer_context(Json{{"customer_name", name}}, by_code, by_name);
                bucket(name, common::truthy_text(member_or_null(context, "customer_code")));
            }
            Bucket& target = bucket(name, "");
            const std::string date = column("record_date");
            const long long amount = safe_int(member_or_null(record, "amount"));
            const bool has_tertiary = record.contains("is_tertiary");
            const bool has_car = record.contains("car_accident");
            std::string car_keyword;
            if (column("car_accident") == "Y") {
                const std::string search = join_blank({column("hospital_name"), column("disease_name"), column("category")});
                car_keyword = find_first_rule_label(search, rules.car_accident_rules);
                if (car_keyword.empty())
                    car_keyword = find_first_keyword(search, rules.car_accident_keywords);
            }
            Json basic = Json::object();
            basic["id"] = column("id");
            basic["date"] = date;
            basic["year"] = first_four(date);
            basic["hospital_name"] = column("hospital_name");
            basic["department"] = column("department");
            basic["visit_type"] = column("category");
            basic["disease_code"] = "";
            basic["disease_name"] = column("disease_name");
            basic["visit_days"] = 1;
            basic["amount"] = amount;
            basic["self_paid"] = amount;
            basic["amount_group"] = amount_bucket(amount);
            basic["is_tertiary"] = has_tertiary ? column("is_tertiary") : "N";
            basic["tertiary_name"] = column("is_tertiary") == "Y" ? column("hospital_name") : "";
            basic["car_accident"] = has_car ? column("car_accident") : "N";
            basic["car_keyword"] = car_keyword;
            target.basic.push_back(std::move(basic));

            Json detail = Json::object();
            detail["id"] = column("id") + "-detail";
            detail["date"] = date;
            detail["year"] = first_four(date);
            detail["hospital_name"] = column("hospital_name");
            detail["treatment_detail"] = column("category");
            detail["code_name"] = column("surgery_type");
            detail["dose"] = "";
            detail["daily_count"] = "";
            detail["days"] = "";
            Json classification = classify_record_detail(column("surgery_type"), column("category"), rules);
            for (auto& [key, value] : classification.items())
                detail[key] = std::move(value);
            target.detail.push_back(std::move(detail));
        }
    }

    Json entries = Json::array();
    {
        for (Bucket& b : buckets) {
            static const Json kNoMaster = nullptr;
            const Json* master = &kNoMaster;
            const std::string trimmed_code = strip(b.code);
            if (!trimmed_code.empty() && by_code.is_object() && by_code.contains(trimmed_code))
                master = &by_code[trimmed_code];
            else if (by_name.is_object() && by_name.contains(b.name))
                master = &by_name[b.name];
            Json entry = record_entry(b.name, b.code, std::move(b.basic), std::move(b.detail),
                                      std::move(b.prescriptions), *master, Json::object(), std::nullopt);
            const bool empty = entry["basic_rows"].empty() && entry["detail_rows"].empty() &&
                               entry["prescription_rows"].empty();
            if (!b.read_errors.empty())
                entry["read_errors"] = b.read_errors;
            else if (empty)
                continue;
            entries.push_back(std::move(entry));
        }
    }
    records_debug("get_record_workspace",
                  "정식 customers=" + std::to_string(entries.size()) + " -> 임시세션 합치기");
    Json temp_entries = c.build_temp_record_customers();
    if (temp_entries.is_array() && !temp_entries.empty()) {
        Json merged = std::move(temp_entries);
        for (Json& entry : entries) {
            const std::string code = strip(text_form(member_or_null(entry, "code")));
            if (common::starts_with(code, "__temp_records__:") || is_temp_entry(entry))
                continue;
            merged.push_back(std::move(entry));
        }
        entries = std::move(merged);
    }

    std::vector<Json> ordered(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json& a, const Json& b) {
        const auto key = [](const Json& e) {
            return std::pair{text_form(member_or_null(e, "latest_date")), text_form(member_or_null(e, "name"))};
        };
        return key(a) > key(b);
    });
    std::stable_partition(ordered.begin(), ordered.end(), is_temp_entry);
    const auto temp_end = std::find_if_not(ordered.begin(), ordered.end(), is_temp_entry);
    std::stable_sort(ordered.begin(), temp_end, [](const Json& a, const Json& b) {
        return text_form(member_or_null(a, "temp_session_id")) < text_form(member_or_null(b, "temp_session_id"));
    });
    Json default_tabs = Json::array();
    for (size_t i = 0; i < ordered.size() && i < 2; ++i)
        default_tabs.push_back(member_or_null(ordered[i], "name"));
    const std::string counts =
        "END customers=" + std::to_string(ordered.size()) + " temp=" + std::to_string(temp_end - ordered.begin());
    Json result = common::json_object_with_capacity(2);
    result["customers"] = Json(std::move(ordered));
    result["default_tabs"] = std::move(default_tabs);
    records_debug("get_record_workspace", counts);
    return result;
}

Json get_record_status_summary(const RecordWorkspaceCollaborators& c) {
    namespace fs = std::filesystem;
    const RecordRules rules = c.get_record_rules();
    const auto [by_code, by_name] = c.build_customer_maps();
    c.ensure_customer_code_storage(by_code, by_name);
    struct Bucket {
        std::string name;
        std::string code;
        std::unordered_set<std::string> basic_seen;
        std::unordered_set<std::string> detail_seen;
        long long visit_count = 0;
        long long surgery_count = 0;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, size_t> index;
    const auto bucket_for = [&](const std::string& name, const std::string& code) -> Bucket& {
        auto [slot, created] = index.try_emplace(name, buckets.size());
        if (created)
            buckets.push_back(Bucket{name, code});
        Bucket& bucket = buckets[slot->second];
        if (bucket.code.empty() && !code.empty())
            bucket.code = code;
        return bucket;
    };
    const auto count_surgery = [&](Bucket& bucket, std::string key, const std::string& code_name,
                                   const std::string& treatment) {
        if (bucket.detail_seen.insert(std::move(key)).second &&
            classify_record_detail(code_name, treatment, rules)["is_surgery"] == "Y")
            ++bucket.surgery_count;
    };

    disclosure::SettingsVisit settings_once;
    ClassificationMemo classified_once;
    std::error_code exists_error;
    if (fs::exists(c.test_db_dir, exists_error)) {
        for (const fs::path& path : c.iter_customer_file_paths()) {
            if (common::ascii_lower(path.extension().string()) != ".csv")
                continue;
            const std::string file_name = path.filename().string();
            const bool is_basic = c.is_basic_record_name(file_name);
            const bool is_detail = c.is_detail_record_name(file_name);
            if (!is_basic && !is_detail)
                continue;
            const Json identity = c.resolve_customer_file_path_identity(path, by_code, by_name);
            const std::string code = common::truthy_text(member_or_null(identity, "customer_code"));
            std::string name = common::truthy_text(member_or_null(identity, "customer_name"));
            if (name.empty())
                name = code;
            Bucket& bucket = bucket_for(name, code);
            const Json lines = c.read_external_csv(path);
            for (const Json& line : lines) {
                if (is_basic) {
                    if (bucket.basic_seen.insert(row_key(line)).second)
                        ++bucket.visit_count;
                } else {
                    count_surgery(bucket, row_key(line), cell(line, "코드명"), cell(line, "진료내역"));
                }
            }
        }
    }
    if (buckets.empty()) {
        const Json legacy = c.get_records();
        for (const Json& record : legacy.is_array() ? legacy : Json::array()) {
            std::string name = common::truthy_text(member_or_null(record, "customer_name"));
            if (name.empty())
                name = "고객";
            const Json context = c.resolve_customer_context(Json{{"customer_name", name}}, by_code, by_name);
            Bucket& bucket = bucket_for(name, common::truthy_text(member_or_null(context, "customer_code")));
            if (bucket.basic_seen.insert(row_key(record)).second)
                ++bucket.visit_count;
            const std::string detail_key = row_key(
                Json{{"id", cell(record, "id")}, {"surgery_type", cell(record, "surgery_type")},
                     {"category", cell(record, "category")}});
            count_surgery(bucket, detail_key, cell(record, "surgery_type"), cell(record, "category"));
        }
    }
    Json customers = Json::array();
    for (const Bucket& bucket : buckets)
        if (bucket.visit_count || bucket.surgery_count)
            customers.push_back(Json{{"code", bucket.code},
                                     {"name", bucket.name},
                                     {"summary", Json{{"visit_count", bucket.visit_count},
                                                      {"surgery_count", bucket.surgery_count}}}});
    return Json{{"customers", std::move(customers)}};
}

const std::vector<std::string> RECORD_WORKSPACE_EXPORT_FIELDS = {
    "고객코드", "고객명",   "구분",       "진료시작일", "연도",       "병원명",   "진단과",   "주상병코드",
    "주상병명", "입원/외래", "내원일수",   "총진료비",   "자부담",     "상급병원", "상급병원명", "자동차사고",
    "자동차사고키워드", "진료내역", "코드명", "수술여부", "수술매칭어", "수술분류", "수술종분류", "처치여부",
    "처치매칭어", "처치분류", "수술제외매칭어", "응급여부", "응급매칭어", "1회투약량", "1일횟수", "총투약일수",
    "소스ID",
};

namespace {

Json value_or_empty(const Json& object, std::string_view key) {
    if (!object.is_object())
        return "";
    const auto found = object.find(key);
    return found == object.end() ? Json("") : *found;
}

}  // namespace

Json record_workspace_export_base(const Json& customer, const std::string& record_type, const Json& row,
                                  const std::vector<std::string>& export_fields) {
    Json out = Json::object();
    for (const std::string& field : export_fields)
        out[field] = "";
    out["고객코드"] = value_or_empty(customer, "code");
    out["고객명"] = value_or_empty(customer, "name");
    out["구분"] = record_type;
    out["진료시작일"] = value_or_empty(row, "date");
    out["연도"] = value_or_empty(row, "year");
    out["병원명"] = value_or_empty(row, "hospital_name");
    out["소스ID"] = value_or_empty(row, "id");
    return out;
}

void export_records_workspace_csv(const std::string& dest_path, const WorkspaceExportCollaborators& collaborators) {
    static const std::vector<std::pair<const char*, const char*>> kBasicColumns = {
        {"진단과", "department"},   {"주상병코드", "disease_code"}, {"주상병명", "disease_name"},
        {"입원/외래", "visit_type"}, {"내원일수", "visit_days"},     {"총진료비", "amount"},
        {"자부담", "self_paid"},     {"상급병원", "is_tertiary"},    {"상급병원명", "tertiary_name"},
        {"자동차사고", "car_accident"}, {"자동차사고키워드", "car_keyword"}};
    static const std::vector<std::pair<const char*, const char*>> kDetailColumns = {
        {"진료내역", "treatment_detail"},     {"코드명", "code_name"},
        {"수술여부", "is_surgery"},           {"수술매칭어", "surgery_keyword"},
        {"수술분류", "surgery_category"},     {"수술종분류", "surgery_tier"},
        {"처치여부", "is_procedure"},         {"처치매칭어", "procedure_keyword"},
        {"처치분류", "procedure_category"},   {"수술제외매칭어", "surgery_exclude_keyword"},
        {"응급여부", "is_emergency"},         {"응급매칭어", "emergency_keyword"},
        {"1회투약량", "dose"},                {"1일횟수", "daily_count"},
        {"총투약일수", "days"}};
    Json export_rows = Json::array();
    const Json workspace = collaborators.get_record_workspace();
    const Json& customers = member_or_null(workspace, "customers");
    if (customers.is_array()) {
        for (const Json& customer : customers) {
            for (const auto& [label, rows_key, columns] :
                 {std::tuple{"기본", "basic_rows", &kBasicColumns}, std::tuple{"세부", "detail_rows", &kDetailColumns}}) {
                const Json& rows = member_or_null(customer, rows_key);
                if (!rows.is_array())
                    continue;
                for (const Json& row : rows) {
                    Json line = collaborators.record_workspace_export_base(customer, label, row);
                    for (const auto& [column, key] : *columns)
                        line[column] = value_or_empty(row, key);
                    export_rows.push_back(std::move(line));
                }
            }
        }
    }
    collaborators.atomic_write_csv(std::filesystem::path(dest_path), collaborators.export_fields, export_rows);
}

}  // namespace ovra::features::records
