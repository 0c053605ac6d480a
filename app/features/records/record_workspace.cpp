#include "app/features/records/record_workspace.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_services.h"
#include "app/drug_master/drug_text.h"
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

namespace {

// The record CSV columns the rows read.
enum Column : size_t {
    kDate,
    kHospital,
    kDepartment,
    kVisitType,
    kDiseaseCode,
    kDiseaseName,
    kVisitDays,
    kAmount,
    kSelfPaid,
    kCarTotal,
    kTreatment,
    kCodeName,
    kDose,
    kDailyOnce,
    kDailyPerDay,
    kDays,
    kColumnCount
};
constexpr std::array<std::string_view, kColumnCount> kColumnNames = {"진료시작일",
                                                                     "병·의원&약국",
                                                                     "진단과",
                                                                     "입원/외래",
                                                                     "주상병코드",
                                                                     "주상병명",
                                                                     "내원일수",
                                                                     "총진료비(건강보험적용분)",
                                                                     "내가낸의료비(진료비)",
                                                                     "자동차보험총진료비",
                                                                     "진료내역",
                                                                     "코드명",
                                                                     "1회투약량",
                                                                     "1회투여횟수",
                                                                     "1일투여횟수",
                                                                     "총투약일수"};

// One line's cells under those columns; a missing column or a short line reads as "".
using LineCells = std::array<std::string_view, kColumnCount>;

// The cells of a CSV line given as a mapping. A cell that is no text is held in `owned`; the
// date, like the date rule, reads a value that counts as false as "".
void json_line_cells(const Json& line, LineCells& cells, std::array<std::string, kColumnCount>& owned) {
    for (size_t c = 0; c < kColumnCount; ++c) {
        const Json& value = member_or_null(line, kColumnNames[c]);
        if (value.is_string()) {
            cells[c] = value.get_ref<const std::string&>();
        } else {
            owned[c] = c == kDate ? common::truthy_text(value) : text_form(value);
            cells[c] = owned[c];
        }
    }
}

// Where each column sits in a header: a repeated name reads its last cell, as the table does.
using ColumnPlaces = std::array<int, kColumnCount>;
ColumnPlaces column_places(std::span<const std::string_view> header) {
    ColumnPlaces places;
    places.fill(-1);
    for (size_t k = 0; k < header.size(); ++k)
        for (size_t c = 0; c < kColumnCount; ++c)
            if (header[k] == kColumnNames[c])
                places[c] = static_cast<int>(k);
    return places;
}

void record_cells(const ColumnPlaces& places, std::span<const std::string_view> record, LineCells& cells) {
    for (size_t c = 0; c < kColumnCount; ++c) {
        const int at = places[c];
        cells[c] =
            at >= 0 && static_cast<size_t>(at) < record.size() ? record[static_cast<size_t>(at)] : std::string_view();
    }
}

// The identity of a CSV line as row_key gives it for the line's mapping (header -> cell, a
// repeated name once with its last cell, null past a short line's end, the cells beyond the
// header under ""), as a text of its own that is equal exactly when those keys are.
class LineIdentity {
public:
    explicit LineIdentity(std::span<const std::string_view> header) : m_header_size(header.size()) {
        std::vector<std::pair<std::string, size_t>> columns;
        for (size_t k = 0; k < header.size(); ++k) {
            const auto known = std::find_if(columns.begin(), columns.end(),
                                            [&](const auto& column) { return column.first == header[k]; });
            if (known == columns.end())
                columns.emplace_back(std::string(header[k]), k);
            else
                known->second = k;
        }
        std::sort(columns.begin(), columns.end());
        m_columns = std::move(columns);
    }

    std::string key(std::span<const std::string_view> record) const {
        std::string key;
        const bool surplus = record.size() > m_header_size;
        const auto part = [&key](std::string_view text) {
            key.append(std::to_string(text.size())).append(":").append(text);
        };
        // The surplus sits under "", the first name in order.
        if (surplus && (m_columns.empty() || !m_columns.front().first.empty()))
            surplus_part(key, record);
        for (const auto& [name, at] : m_columns) {
            if (name.empty() && surplus) {
                surplus_part(key, record);
                continue;
            }
            part(name);
            if (at < record.size())
                key.append("=").append(std::to_string(record[at].size())).append(":").append(record[at]);
            else
                key.append("\x01");
        }
        return key;
    }

private:
    void surplus_part(std::string& key, std::span<const std::string_view> record) const {
        key.append("0:[");
        for (size_t k = m_header_size; k < record.size(); ++k)
            key.append(std::to_string(record[k].size())).append(":").append(record[k]);
        key.append("]");
    }
    size_t m_header_size;
    std::vector<std::pair<std::string, size_t>> m_columns;  // by name, each with its last place
};

std::string normalized_date(std::string_view raw) {
    const std::string_view text = common::strip_view(raw);
    if (text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
               std::string(text.substr(6, 2));
    return std::string(text);
}

// Builds typed rows into one set of tables. Lines of a file repeat the cell above them
// (a visit's date and hospital over its forty fee lines), so each column remembers its last
// text; a fee name and treatment pair is classified once.
class RowBuilder {
public:
    RowBuilder(RecordTables& tables, const RecordRules& rules) : m_tables(tables), m_rules(rules) {
        for (auto& slots : m_recent)
            slots.fill(0);
        m_yes = intern("Y");
        m_no = intern("N");
        m_auto = intern("auto");
        m_health = intern("health");
    }

    TextId intern(std::string_view text) { return m_tables.texts.intern(text); }
    TextPool& texts() { return m_tables.texts; }
    TextId insurance_type(bool auto_file) const { return auto_file ? m_auto : m_health; }

    // `number` between `head` and `tail`; one that a row id cannot hold goes into the head.
    RowId row_id(TextId head, long long number, TextId tail) {
        if (number > 0 && number <= static_cast<long long>(UINT32_MAX))
            return RowId{head, tail, static_cast<std::uint32_t>(number)};
        return RowId{intern(m_tables.text(head) + std::to_string(number)), tail, 0};
    }

    BasicRow basic(const LineCells& cells, const RowId& id) {
        BasicRow row;
        row.id = id;
        date(cells[kDate], row.date, row.year);
        row.hospital_name = cell(kHospital, cells);
        row.department = cell(kDepartment, cells);
        row.visit_type = cell(kVisitType, cells);
        row.disease_code = cell(kDiseaseCode, cells);
        row.disease_name = cell(kDiseaseName, cells);
        row.visit_days = safe_int_or_zero(std::string(cells[kVisitDays]));
        row.amount = safe_int_or_zero(std::string(cells[kAmount]));
        row.self_paid = safe_int_or_zero(std::string(cells[kSelfPaid]));
        row.amount_group = intern(amount_bucket(row.amount));
        const bool tertiary = is_tertiary(row.hospital_name);
        row.is_tertiary = tertiary ? m_yes : m_no;
        row.tertiary_name = tertiary ? row.hospital_name : 0;
        TextId car_keyword = car_keyword_of(row.hospital_name, row.disease_name, row.disease_code);
        const bool auto_line = !common::strip_view(cells[kCarTotal]).empty();
        if (auto_line && car_keyword == 0)
            car_keyword = intern("자동차보험");
        row.car_accident = car_keyword == 0 ? m_no : m_yes;
        row.car_keyword = car_keyword;
        row.insurance_type = auto_line ? m_auto : m_health;
        return row;
    }

    DetailRow detail(const LineCells& cells, const RowId& id, TextId insurance_type) {
        DetailRow row;
        row.id = id;
        date(cells[kDate], row.date, row.year);
        row.hospital_name = cell(kHospital, cells);
        row.treatment_detail = cell(kTreatment, cells);
        row.code_name = cell(kCodeName, cells);
        row.dose = cell(kDose, cells);
        row.daily_count = cells[kDailyOnce].empty() ? cell(kDailyPerDay, cells) : cell(kDailyOnce, cells);
        row.days = cell(kDays, cells);
        row.insurance_type = insurance_type;
        row.classification = classify(row.code_name, row.treatment_detail);
        return row;
    }

    std::uint32_t classify(TextId code_name, TextId treatment) {
        // A fee name nearly always comes with the same treatment: its last pair answers first.
        if (m_class_by_code.size() <= code_name)
            m_class_by_code.resize(m_tables.texts.size() + 1024, {0, kNoClass});
        auto& recent = m_class_by_code[code_name];
        if (recent.second != kNoClass && recent.first == treatment)
            return recent.second;
        const std::uint64_t key = (std::uint64_t{code_name} << 32) | treatment;
        recent = {treatment, classify_anew(key, code_name, treatment)};
        return recent.second;
    }

    std::uint32_t classify_anew(std::uint64_t key, TextId code_name, TextId treatment) {
        const auto [slot, created] =
            m_classes.try_emplace(key, static_cast<std::uint32_t>(m_tables.classifications.size()));
        if (!created)
            return slot->second;
        DetailClass classification;
        classification.fields = classify_record_detail(m_tables.text(code_name), m_tables.text(treatment), m_rules);
        const auto field = [&](const char* name) {
            return intern(text_form(member_or_null(classification.fields, name)));
        };
        classification.is_surgery = field("is_surgery");
        classification.surgery_keyword = field("surgery_keyword");
        classification.surgery_category = field("surgery_category");
        classification.surgery_tier = field("surgery_tier");
        classification.is_procedure = field("is_procedure");
        classification.procedure_keyword = field("procedure_keyword");
        classification.procedure_category = field("procedure_category");
        classification.surgery_exclude_keyword = field("surgery_exclude_keyword");
        classification.is_emergency = field("is_emergency");
        classification.emergency_keyword = field("emergency_keyword");
        m_tables.classifications.push_back(std::move(classification));
        return slot->second;
    }

    // The car-accident keyword of a visit's hospital, disease name and code; 0 when none.
    TextId car_keyword_of(TextId hospital, TextId disease_name, TextId disease_code) {
        const std::array<TextId, 3> key = {hospital, disease_name, disease_code};
        const auto known = m_car_keywords.find(key);
        if (known != m_car_keywords.end())
            return known->second;
        const std::string search =
            join_blank({m_tables.text(hospital), m_tables.text(disease_name), m_tables.text(disease_code)});
        std::string keyword = find_first_rule_label(search, m_rules.car_accident_rules);
        if (keyword.empty())
            keyword = find_first_keyword(search, m_rules.car_accident_keywords);
        return m_car_keywords.emplace(key, intern(keyword)).first->second;
    }

private:
    struct TripleHash {
        size_t operator()(const std::array<TextId, 3>& key) const {
            return (size_t{key[0]} * 0x9E3779B97F4A7C15ULL) ^ (size_t{key[1]} << 21) ^ key[2];
        }
    };

    // A column's texts come back from a cache of its own, found by the text's hash; the
    // pool's table is asked only when the slot holds another text.
    TextId cell(Column column, const LineCells& cells) {
        const std::string_view text = cells[column];
        const size_t hash = std::hash<std::string_view>{}(text);
        TextId& slot = m_recent[column][hash % kRecentSlots];
        if (m_tables.text(slot) != text)
            slot = m_tables.texts.intern(text, hash);
        return slot;
    }

    void date(std::string_view raw, TextId& date, TextId& year) {
        if (!m_date_known || raw != m_last_raw_date) {
            const std::string normalized = normalized_date(raw);
            m_last_raw_date.assign(raw);
            m_last_date = intern(normalized);
            m_last_year = intern(first_four(normalized));
            m_date_known = true;
        }
        date = m_last_date;
        year = m_last_year;
    }

    bool is_tertiary(TextId hospital) {
        const auto [slot, created] = m_tertiary.try_emplace(hospital, false);
        if (created)
            slot->second = is_tertiary_hospital(m_tables.text(hospital), m_rules.tertiary_hospital_list);
        return slot->second;
    }

    RecordTables& m_tables;
    const RecordRules& m_rules;
    static constexpr size_t kRecentSlots = 2048;
    std::array<std::array<TextId, kRecentSlots>, kColumnCount> m_recent;
    bool m_date_known = false;
    std::string m_last_raw_date;
    TextId m_last_date = 0, m_last_year = 0;
    TextId m_yes = 0, m_no = 0, m_auto = 0, m_health = 0;
    static constexpr std::uint32_t kNoClass = ~std::uint32_t{0};
    std::unordered_map<std::uint64_t, std::uint32_t> m_classes;
    std::vector<std::pair<TextId, std::uint32_t>> m_class_by_code;
    std::unordered_map<TextId, bool> m_tertiary;
    std::unordered_map<std::array<TextId, 3>, TextId, TripleHash> m_car_keywords;
};

}  // namespace

Json build_basic_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                     const RecordRules& rules) {
    RecordTables tables;
    RowBuilder builder(tables, rules);
    LineCells cells;
    std::array<std::string, kColumnCount> owned;
    json_line_cells(line, cells, owned);
    const RowId id = builder.row_id(builder.intern(id_prefix + "-basic-"), line_number, builder.intern("-" + stem));
    return basic_row_json(builder.basic(cells, id), tables);
}

Json build_detail_row(const Json& line, const std::string& id_prefix, long long line_number, const std::string& stem,
                      const std::string& file_name, const RecordRules& rules) {
    RecordTables tables;
    RowBuilder builder(tables, rules);
    LineCells cells;
    std::array<std::string, kColumnCount> owned;
    json_line_cells(line, cells, owned);
    const RowId id = builder.row_id(builder.intern(id_prefix + "-detail-"), line_number, builder.intern("-" + stem));
    return detail_row_json(builder.detail(cells, id, builder.insurance_type(_is_auto_record_filename(file_name))),
                           tables);
}

namespace {

// A medication's date and drug as one key, the drug without white space: a name read from a
// wrapped cell ("세파클러캡슐250밀리그 램") is the one printed on one line, as the staging merge
// of a prescription PDF with a medication workbook compares them.
std::string medication_key(const std::string& date, const std::string& drug) {
    return std::to_string(date.size()) + ":" + date + drug_master::drug_name_key(drug);
}

}  // namespace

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

        std::string key = medication_key(date, drug);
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

Json _one_medication_per_date_and_drug(Json rows) {
    Json out = Json::array();
    if (!rows.is_array())
        return out;
    std::unordered_map<std::string, size_t> first;
    for (Json& row : rows) {
        const auto field = [&](const char* key) { return text_form(member_or_null(row, key)); };
        auto [slot, created] = first.try_emplace(medication_key(field("date"), field("drug_name")), out.size());
        if (created) {
            out.push_back(std::move(row));
            continue;
        }
        Json& kept = out[slot->second];
        for (const char* key : {"hospital_name", "pharmacy", "drug_class", "ingredient", "days", "source"})
            if (text_form(member_or_null(kept, key)).empty() && !field(key).empty())
                kept[key] = row[key];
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

// Newest first by the date text, equal dates in their order: a counting sort over the
// list's distinct dates, ranked once.
template <class Row, class DateOf>
void newest_first(std::vector<Row>& rows, const TextPool& texts, DateOf date_of) {
    std::unordered_map<TextId, std::uint32_t> rank;
    for (const Row& row : rows)
        rank.try_emplace(date_of(row), 0);
    std::vector<TextId> dates;
    dates.reserve(rank.size());
    for (const auto& [date, unused] : rank)
        dates.push_back(date);
    std::sort(dates.begin(), dates.end(), [&](TextId a, TextId b) { return texts.text(a) > texts.text(b); });
    for (size_t i = 0; i < dates.size(); ++i)
        rank[dates[i]] = static_cast<std::uint32_t>(i);
    std::vector<size_t> start(dates.size() + 1, 0);
    std::vector<std::uint32_t> rank_of(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rank_of[i] = rank[date_of(rows[i])];
        ++start[rank_of[i] + 1];
    }
    for (size_t r = 1; r < start.size(); ++r)
        start[r] += start[r - 1];
    std::vector<Row> sorted(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        sorted[start[rank_of[i]]++] = std::move(rows[i]);
    rows = std::move(sorted);
}

// An entry of the workspace from one person's collected rows: de-duplicated, the recent
// medication kept, surgery events, summary, groups and dashboard, lists newest first.
// `master` is the customer-list record (null when there is none); `extra_keys` go between
// "phone" and "latest_date"; the dashboard is titled with `dashboard_name`, else `name`.
RecordEntry assemble_entry(std::string name, std::string code, std::vector<BasicRow> basic,
                           std::vector<DetailRow> detail, Json prescriptions, const Json& master, Json extra_keys,
                           const std::optional<std::string>& dashboard_name, RecordTables& tables) {
    const TextPool& texts = tables.texts;
    dedupe_rows(basic);
    dedupe_rows(detail);
    std::vector<const DetailRow*> surgery_lines;
    const TextId yes = tables.texts.intern("Y");
    for (const DetailRow& row : detail)
        if (tables.of(row).is_surgery == yes)
            surgery_lines.push_back(&row);
    std::vector<SurgeryEvent> surgery = group_surgery_events(surgery_lines, basic, tables);

    RecordEntry entry;
    const auto master_text = [&](std::string_view key) { return strip(text_form(member_or_null(master, key))); };
    entry.code = std::move(code);
    entry.gender = master_text("gender");
    entry.age = master_text("age");
    entry.phone = master_text("phone");
    entry.extra_keys = std::move(extra_keys);
    RecordSummary& summary = entry.summary;
    for (const BasicRow& row : basic) {
        if (texts.text(row.date) > entry.latest_date)
            entry.latest_date = texts.text(row.date);
        summary.total_amount += row.amount;
        summary.self_paid += row.self_paid;
        summary.tertiary_count += texts.text(row.is_tertiary) == "Y";
        summary.car_count += texts.text(row.car_accident) == "Y";
    }
    summary.visit_count = static_cast<long long>(basic.size());
    summary.detail_count = static_cast<long long>(detail.size());
    summary.surgery_count = static_cast<long long>(surgery.size());
    entry.groups = build_record_groups(basic, detail, surgery, tables);
    entry.dashboard = build_record_dashboard(dashboard_name.value_or(name), basic, detail, surgery, tables);
    entry.name = std::move(name);
    newest_first(basic, texts, [](const BasicRow& row) { return row.date; });
    newest_first(detail, texts, [](const DetailRow& row) { return row.date; });
    newest_first(surgery, texts, [](const SurgeryEvent& event) { return event.row.date; });
    entry.basic_rows = std::move(basic);
    entry.detail_rows = std::move(detail);
    entry.surgery_rows = std::move(surgery);
    const Json distinct = _one_medication_per_date_and_drug(std::move(prescriptions));
    entry.prescription_total = static_cast<long long>(distinct.size());
    entry.prescription_rows = sorted_by_date(_filter_recent_medication(distinct));
    return entry;
}

// The rows of one record file, read whole before any reaches its person: a file that
// fails part way adds nothing.
struct FileRows {
    std::vector<BasicRow> basic;
    std::vector<DetailRow> detail;
    Json prescriptions = Json::array();
    std::exception_ptr row_error;
};

enum class RecordKind { basic, detail, prescription };

using CsvStreamer = std::function<void(const std::filesystem::path&, const common::CsvRecordSink&)>;
using CsvReader = std::function<Json(const std::filesystem::path&)>;

// Reads one record file into rows: streamed when a streamer is given, else from its lines.
// Prescriptions merge lines across the file, so they are always read as lines; a file of no
// kind is read for its errors only. What reading raises comes out; what building a row
// raises is kept in `row_error`, for it is no reading fault.
FileRows read_record_file(const std::filesystem::path& path, std::optional<RecordKind> kind,
                          const std::string& id_prefix, const std::string& file_name, RowBuilder& builder,
                          const CsvStreamer& stream, const CsvReader& read_lines) {
    FileRows rows;
    const std::string stem = path.stem().string();
    const auto building = [&rows](const auto& build) {
        if (rows.row_error)
            return;
        try {
            build();
        } catch (...) {
            rows.row_error = std::current_exception();
        }
    };
    if (!kind) {
        if (stream)
            stream(path, [](std::span<const std::string_view>) {});
        else
            read_lines(path);
        return rows;
    }
    if (*kind == RecordKind::prescription) {
        const Json lines = read_lines(path);
        building([&] {
            for (Json& row : _build_prescription_rows(lines, stem))
                rows.prescriptions.push_back(std::move(row));
        });
        return rows;
    }
    const bool basic = *kind == RecordKind::basic;
    const TextId head = builder.intern(id_prefix + (basic ? "-basic-" : "-detail-"));
    const TextId tail = builder.intern("-" + stem);
    const TextId insurance_type = builder.insurance_type(!basic && _is_auto_record_filename(file_name));
    long long line_number = 0;
    LineCells cells;
    const auto add = [&](const LineCells& line) {
        building([&] {
            const RowId id = builder.row_id(head, ++line_number, tail);
            if (basic)
                rows.basic.push_back(builder.basic(line, id));
            else
                rows.detail.push_back(builder.detail(line, id, insurance_type));
        });
    };
    if (stream) {
        std::optional<ColumnPlaces> places;
        stream(path, [&](std::span<const std::string_view> record) {
            if (!places) {
                places = column_places(record);
                return;
            }
            record_cells(*places, record, cells);
            add(cells);
        });
    } else {
        std::array<std::string, kColumnCount> owned;
        for (const Json& line : read_lines(path)) {
            json_line_cells(line, cells, owned);
            add(cells);
        }
    }
    return rows;
}

template <class Row>
void append(std::vector<Row>& to, std::vector<Row>&& rows) {
    if (to.empty())
        to = std::move(rows);
    else
        to.insert(to.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

// What the ordering of the workspace reads from an entry, typed or not.
struct EntryView {
    const RecordEntry* typed;
    const Json* json;
    std::string text(std::string_view key) const {
        if (json)
            return text_form(member_or_null(*json, key));
        if (key == "name")
            return typed->name;
        if (key == "code")
            return typed->code;
        if (key == "latest_date")
            return typed->latest_date;
        return text_form(member_or_null(typed->extra_keys, key));
    }
    bool is_temp() const {
        const Json& flag = member_or_null(json ? *json : typed->extra_keys, "is_temp_session");
        return flag.is_boolean() && flag.get<bool>();
    }
};

EntryView view_of(const std::variant<RecordEntry, Json>& entry) {
    if (const auto* typed = std::get_if<RecordEntry>(&entry))
        return {typed, nullptr};
    return {nullptr, &std::get<Json>(entry)};
}

}  // namespace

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
    RecordTables tables;
    FileRows collected;
    {
        disclosure::SettingsVisit settings_once;
        RowBuilder builder(tables, rules);
        for (const Json* entry : existing) {
            const fs::path csv_path(field(*entry, "csv_path"));
            std::string file_name = field(*entry, "file_name");
            if (file_name.empty())
                file_name = csv_path.filename().string();
            std::string kind = field(*entry, "record_kind");
            if (kind.empty())
                kind = c.infer_record_kind(file_name, csv_path);
            std::optional<RecordKind> record_kind;
            if (kind == "basic_records")
                record_kind = RecordKind::basic;
            else if (kind == "detail_records")
                record_kind = RecordKind::detail;
            else if (kind == "prescription_records")
                record_kind = RecordKind::prescription;
            FileRows rows = read_record_file(csv_path, record_kind, "temp", file_name, builder, c.stream_record_csv,
                                             c.read_external_csv);
            if (rows.row_error)
                std::rethrow_exception(rows.row_error);
            append(collected.basic, std::move(rows.basic));
            append(collected.detail, std::move(rows.detail));
            for (Json& row : rows.prescriptions)
                collected.prescriptions.push_back(std::move(row));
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
    const RecordEntry typed =
        assemble_entry(display_name, code, std::move(collected.basic), std::move(collected.detail),
                       std::move(collected.prescriptions), nullptr, std::move(extra), raw_name, tables);
    Json entry = record_entry_json(typed, tables);
    // The entry's name sits right after its code.
    Json ordered = common::json_object_with_capacity(entry.size() + 1);
    ordered["code"] = entry["code"];
    ordered["name"] = entry["name"];
    ordered["base_name"] = raw_name;
    for (auto& [key, value] : entry.items())
        if (!ordered.contains(key))
            ordered[key] = std::move(value);
    // As for a saved customer: the page tells imported rows all older than the window from none.
    ordered["prescription_total"] = typed.prescription_total;
    const RecordSummary& summary = typed.summary;
    records_debug(kTag, "rows basic=" + std::to_string(summary.visit_count) + " detail=" +
                            std::to_string(summary.detail_count) + " surgery=" + std::to_string(summary.surgery_count));
    records_debug(kTag, "END rows=" + std::to_string(summary.visit_count + summary.detail_count));
    return ordered;
}

RecordWorkspace build_record_workspace(const RecordWorkspaceCollaborators& c) {
    namespace fs = std::filesystem;
    records_debug("get_record_workspace", "START");
    const RecordRules rules = c.get_record_rules();
    const auto [by_code, by_name] = c.build_customer_maps();
    c.ensure_customer_code_storage(by_code, by_name);

    auto tables = std::make_shared<RecordTables>();
    struct Bucket {
        std::string name;
        std::string code;
        FileRows rows;
        Json read_errors = Json::array();
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, size_t> bucket_of;
    const auto bucket = [&](const std::string& name, const std::string& code) -> Bucket& {
        auto [slot, created] = bucket_of.try_emplace(name, buckets.size());
        if (created)
            buckets.push_back(Bucket{name, code, {}, Json::array()});
        return buckets[slot->second];
    };

    // One settings snapshot for the whole build; the row builder classifies each distinct fee line once.
    disclosure::SettingsVisit settings_once;
    RowBuilder builder(*tables, rules);
    std::error_code exists_error;
    bool any_record_file = false;
    if (fs::exists(c.test_db_dir, exists_error)) {
        for (const fs::path& path : c.iter_customer_file_paths()) {
            if (common::ascii_lower(path.extension().string()) != ".csv")
                continue;
            const std::string file_name = path.filename().string();
            if (!c.is_basic_record_name(file_name) && !c.is_detail_record_name(file_name) &&
                !c.is_prescription_record_name(file_name))
                continue;
            any_record_file = true;
            const Json identity = c.resolve_customer_file_path_identity(path, by_code, by_name);
            const std::string code = common::truthy_text(member_or_null(identity, "customer_code"));
            std::string name = common::truthy_text(member_or_null(identity, "customer_name"));
            if (name.empty())
                name = code;
            if (c.keep_person && !c.keep_person(code, name))
                continue;
            Bucket& target = bucket(name, code);
            if (target.code.empty() && !code.empty())
                target.code = code;
            const std::string stem = path.stem().string();
            std::optional<RecordKind> kind;
            if (c.is_basic_record_name(stem))
                kind = RecordKind::basic;
            else if (c.is_detail_record_name(stem))
                kind = RecordKind::detail;
            else if (c.is_prescription_record_name(stem))
                kind = RecordKind::prescription;
            FileRows rows;
            try {
                rows = read_record_file(path, kind, name, file_name, builder, c.stream_record_csv, c.read_external_csv);
            } catch (const std::exception& error) {
                // Shown on the page as a file that could not be read, never as "no records".
                target.read_errors.push_back(Json{{"file", file_name}, {"error", failure_text(error)}});
                continue;
            }
            if (rows.row_error)
                std::rethrow_exception(rows.row_error);
            append(target.rows.basic, std::move(rows.basic));
            append(target.rows.detail, std::move(rows.detail));
            for (Json& row : rows.prescriptions)
                target.rows.prescriptions.push_back(std::move(row));
        }
    }
    if (!any_record_file) {
        const Json legacy = c.get_records();
        TextPool& texts = tables->texts;
        for (const Json& record : legacy.is_array() ? legacy : Json::array()) {
            const auto column = [&](std::string_view key) { return text_form(member_or_null(record, key)); };
            std::string name = common::truthy_text(member_or_null(record, "customer_name"));
            if (name.empty())
                name = "고객";
            if (!bucket_of.count(name)) {
                const Json context = c.resolve_customer_context(Json{{"customer_name", name}}, by_code, by_name);
                const std::string code = common::truthy_text(member_or_null(context, "customer_code"));
                if (c.keep_person && !c.keep_person(code, name))
                    continue;
                bucket(name, code);
            }
            Bucket& target = bucket(name, "");
            const std::string date = column("record_date");
            const long long amount = safe_int(member_or_null(record, "amount"));
            const TextId hospital = texts.intern(column("hospital_name"));
            BasicRow basic;
            basic.id = RowId{texts.intern(column("id"))};
            basic.date = texts.intern(date);
            basic.year = texts.intern(first_four(date));
            basic.hospital_name = hospital;
            basic.department = texts.intern(column("department"));
            basic.visit_type = texts.intern(column("category"));
            basic.disease_name = texts.intern(column("disease_name"));
            basic.visit_days = 1;
            basic.amount = amount;
            basic.self_paid = amount;
            basic.amount_group = texts.intern(amount_bucket(amount));
            basic.is_tertiary = texts.intern(record.contains("is_tertiary") ? column("is_tertiary") : "N");
            basic.tertiary_name = column("is_tertiary") == "Y" ? hospital : 0;
            basic.car_accident = texts.intern(record.contains("car_accident") ? column("car_accident") : "N");
            if (column("car_accident") == "Y")
                basic.car_keyword =
                    builder.car_keyword_of(hospital, basic.disease_name, texts.intern(column("category")));
            basic.has_insurance_type = false;
            target.rows.basic.push_back(basic);

            DetailRow detail;
            detail.id = RowId{texts.intern(column("id") + "-detail")};
            detail.date = basic.date;
            detail.year = basic.year;
            detail.hospital_name = hospital;
            detail.treatment_detail = texts.intern(column("category"));
            detail.code_name = texts.intern(column("surgery_type"));
            detail.has_insurance_type = false;
            detail.classification = builder.classify(detail.code_name, detail.treatment_detail);
            target.rows.detail.push_back(detail);
        }
    }

    RecordWorkspace workspace;
    for (Bucket& b : buckets) {
        static const Json kNoMaster = nullptr;
        const Json* master = &kNoMaster;
        const std::string trimmed_code = strip(b.code);
        if (!trimmed_code.empty() && by_code.is_object() && by_code.contains(trimmed_code))
            master = &by_code[trimmed_code];
        else if (by_name.is_object() && by_name.contains(b.name))
            master = &by_name[b.name];
        RecordEntry entry =
            assemble_entry(b.name, b.code, std::move(b.rows.basic), std::move(b.rows.detail),
                           std::move(b.rows.prescriptions), *master, Json::object(), std::nullopt, *tables);
        const bool empty = entry.basic_rows.empty() && entry.detail_rows.empty() && entry.prescription_rows.empty();
        if (!b.read_errors.empty())
            entry.read_errors = std::move(b.read_errors);
        else if (empty)
            continue;
        workspace.customers.emplace_back(std::move(entry));
    }
    records_debug("get_record_workspace",
                  "정식 customers=" + std::to_string(workspace.customers.size()) + " -> 임시세션 합치기");
    Json temp_entries = c.keep_person ? Json::array() : c.build_temp_record_customers();
    if (temp_entries.is_array() && !temp_entries.empty()) {
        std::vector<std::variant<RecordEntry, Json>> merged;
        for (Json& entry : temp_entries)
            merged.emplace_back(std::move(entry));
        for (auto& entry : workspace.customers) {
            const EntryView view = view_of(entry);
            if (common::starts_with(strip(view.text("code")), "__temp_records__:") || view.is_temp())
                continue;
            merged.push_back(std::move(entry));
        }
        workspace.customers = std::move(merged);
    }

    auto& ordered = workspace.customers;
    std::vector<size_t> order(ordered.size());
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<bool> temp;
    std::vector<std::string> session_ids;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const EntryView view = view_of(ordered[i]);
        order[i] = i;
        keys.emplace_back(view.text("latest_date"), view.text("name"));
        temp.push_back(view.is_temp());
        session_ids.push_back(view.text("temp_session_id"));
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });
    const auto temp_end = std::stable_partition(order.begin(), order.end(), [&](size_t i) { return temp[i]; });
    std::stable_sort(order.begin(), temp_end, [&](size_t a, size_t b) { return session_ids[a] < session_ids[b]; });
    std::vector<std::variant<RecordEntry, Json>> sorted;
    sorted.reserve(order.size());
    for (const size_t i : order)
        sorted.push_back(std::move(ordered[i]));
    ordered = std::move(sorted);
    records_debug("get_record_workspace", "END customers=" + std::to_string(ordered.size()) +
                                              " temp=" + std::to_string(temp_end - order.begin()));
    workspace.tables = std::move(tables);
    return workspace;
}

Json get_record_workspace(const RecordWorkspaceCollaborators& c) {
    return record_workspace_json(build_record_workspace(c));
}

Json record_workspace_entry(const RecordWorkspaceCollaborators& collaborators, const std::string& code,
                            const std::string& name, bool with_detail_rows) {
    const std::string wanted_code = strip(code);
    const std::string wanted_name = strip(name);
    // A file whose identity has no code belongs to the person of that name.
    const auto wanted = [&](std::string_view each_code, std::string_view each_name) {
        if (!wanted_code.empty() && strip(each_code) == wanted_code)
            return true;
        return strip(each_code).empty() && !wanted_name.empty() && strip(each_name) == wanted_name;
    };
    RecordWorkspaceCollaborators c = collaborators;
    c.keep_person = [&](const std::string& each_code, const std::string& each_name) {
        return wanted(each_code, each_name);
    };
    const RecordWorkspace workspace = build_record_workspace(c);
    for (const auto& each : workspace.customers) {
        const auto* entry = std::get_if<RecordEntry>(&each);
        if (!entry || !wanted(entry->code, entry->name))
            continue;
        Json json = record_entry_json(*entry, *workspace.tables, with_detail_rows);
        json["prescription_total"] = entry->prescription_total;
        return json;
    }
    throw RuntimeError("이 고객의 진료기록 파일이 없습니다.");
}

RecordPart record_part_of(const Json& request) {
    RecordPart part;
    const std::string kind = request.is_object() ? strip(text_form(request.value("part", Json("")))) : "";
    const auto count = [&](const char* key, size_t fallback) {
        const Json value = request.value(key, Json(nullptr));
        return value.is_number_unsigned() ? value.get<size_t>() : fallback;
    };
    if (kind.empty() || kind == "view")
        return part;
    if (kind == "fees") {
        part.kind = RecordPart::Kind::Fees;
        part.hospital = strip(text_form(request.value("hospital", Json(""))));
        for (const Json& date : request.value("dates", Json::array()))
            part.dates.insert(strip(text_form(date)));
    } else if (kind == "surgeries") {
        part.kind = RecordPart::Kind::Surgeries;
        part.offset = count("offset", 0);
        part.limit = std::min<size_t>(count("limit", RECORD_SURGERY_PAGE), 1000);
    } else if (kind == "rows") {
        part.kind = RecordPart::Kind::Rows;
    } else {
        throw ValueError("알 수 없는 진료기록 요청입니다: " + kind);
    }
    return part;
}

std::string record_part_text(const RecordPart& part) {
    switch (part.kind) {
        case RecordPart::Kind::View:
            return "view";
        case RecordPart::Kind::Fees:
            return Json{{"fees", part.hospital}, {"dates", part.dates}}.dump();
        case RecordPart::Kind::Surgeries:
            return "surgeries:" + std::to_string(part.offset) + "+" + std::to_string(part.limit);
        case RecordPart::Kind::Rows:
            break;
    }
    return "rows";
}

namespace {

// Rows [offset, offset + limit) of a list member (moved out of the entry).
Json slice_of(Json& entry, const char* key, size_t offset, size_t limit) {
    Json out = Json::array();
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_array())
        return out;
    auto& rows = it->get_ref<Json::array_t&>();
    for (size_t i = offset; i < rows.size() && i - offset < limit; ++i)
        out.push_back(std::move(rows[i]));
    return out;
}

Json taken(Json& entry, const char* key) {
    const auto it = entry.find(key);
    return it == entry.end() || !it->is_array() ? Json::array() : std::move(*it);
}

}  // namespace

Json record_entry_part(Json entry, const RecordPart& part) {
    switch (part.kind) {
        case RecordPart::Kind::View: {
            const auto surgeries = entry.find("surgery_rows");
            const size_t total = surgeries != entry.end() && surgeries->is_array() ? surgeries->size() : 0;
            if (total > 0)
                *surgeries = slice_of(entry, "surgery_rows", 0, RECORD_SURGERY_PAGE);
            entry.erase("detail_rows");
            entry["surgery_total"] = total;
            return entry;
        }
        case RecordPart::Kind::Fees: {
            // As the page groups visits: a line without a hospital name is "병원 미상"'s.
            Json fees = Json::array();
            for (Json& row : taken(entry, "detail_rows")) {
                if (!row.is_object())
                    continue;
                std::string hospital = strip(text_form(row.value("hospital_name", Json(""))));
                if (hospital.empty())
                    hospital = "병원 미상";
                if (hospital == part.hospital && part.dates.contains(strip(text_form(row.value("date", Json(""))))))
                    fees.push_back(std::move(row));
            }
            return Json{{"detail_rows", std::move(fees)}};
        }
        case RecordPart::Kind::Surgeries:
            return Json{{"surgery_rows", slice_of(entry, "surgery_rows", part.offset, part.limit)}};
        case RecordPart::Kind::Rows:
            break;
    }
    Json rows = common::json_object_with_capacity(2);
    rows["basic_rows"] = taken(entry, "basic_rows");
    rows["detail_rows"] = taken(entry, "detail_rows");
    return rows;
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
            buckets.push_back(Bucket{name, code, {}, {}});
        Bucket& bucket = buckets[slot->second];
        if (bucket.code.empty() && !code.empty())
            bucket.code = code;
        return bucket;
    };
    // Whether a (code name, treatment) pair is a surgery, asked once per pair.
    std::unordered_map<std::string, bool, common::TextHash, std::equal_to<>> is_surgery_pair;
    std::string pair_text;
    const auto count_surgery = [&](Bucket& bucket, std::string key, std::string_view code_name,
                                   std::string_view treatment) {
        if (!bucket.detail_seen.insert(std::move(key)).second)
            return;
        pair_text.assign(std::to_string(code_name.size())).append(":").append(code_name).append(treatment);
        auto known = is_surgery_pair.find(std::string_view(pair_text));
        if (known == is_surgery_pair.end())
            known = is_surgery_pair
                        .emplace(pair_text, classify_record_detail(code_name, treatment, rules)["is_surgery"] == "Y")
                        .first;
        bucket.surgery_count += known->second;
    };

    disclosure::SettingsVisit settings_once;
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
            const auto count = [&](std::string key, const auto& code_name, const auto& treatment) {
                if (is_basic) {
                    if (bucket.basic_seen.insert(std::move(key)).second)
                        ++bucket.visit_count;
                } else {
                    count_surgery(bucket, std::move(key), code_name(), treatment());
                }
            };
            if (c.stream_record_csv) {
                // Lines keyed as their mappings would be, without building them.
                std::optional<LineIdentity> identity;
                std::optional<ColumnPlaces> places;
                LineCells cells;
                c.stream_record_csv(path, [&](std::span<const std::string_view> record) {
                    if (!identity) {
                        identity.emplace(record);
                        places = column_places(record);
                        return;
                    }
                    record_cells(*places, record, cells);
                    count(
                        identity->key(record), [&] { return cells[kCodeName]; }, [&] { return cells[kTreatment]; });
                });
                continue;
            }
            const Json lines = c.read_external_csv(path);
            for (const Json& line : lines)
                count(
                    row_key(line), [&] { return cell(line, "코드명"); }, [&] { return cell(line, "진료내역"); });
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
            const std::string detail_key = row_key(Json{{"id", cell(record, "id")},
                                                        {"surgery_type", cell(record, "surgery_type")},
                                                        {"category", cell(record, "category")}});
            count_surgery(bucket, detail_key, cell(record, "surgery_type"), cell(record, "category"));
        }
    }
    Json customers = Json::array();
    for (const Bucket& bucket : buckets)
        if (bucket.visit_count || bucket.surgery_count)
            customers.push_back(
                Json{{"code", bucket.code},
                     {"name", bucket.name},
                     {"summary", Json{{"visit_count", bucket.visit_count}, {"surgery_count", bucket.surgery_count}}}});
    return Json{{"customers", std::move(customers)}};
}

const std::vector<std::string> RECORD_WORKSPACE_EXPORT_FIELDS = {
    "고객코드",   "고객명",           "구분",       "진료시작일", "연도",
    "병원명",     "진단과",           "주상병코드", "주상병명",   "입원/외래",
    "내원일수",   "총진료비",         "자부담",     "상급병원",   "상급병원명",
    "자동차사고", "자동차사고키워드", "진료내역",   "코드명",     "수술여부",
    "수술매칭어", "수술분류",         "수술종분류", "처치여부",   "처치매칭어",
    "처치분류",   "수술제외매칭어",   "응급여부",   "응급매칭어", "1회투약량",
    "1일횟수",    "총투약일수",       "소스ID",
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

namespace {

using ExportColumns = std::vector<std::pair<const char*, const char*>>;

const ExportColumns& basic_export_columns() {
    static const ExportColumns kColumns = {
        {"진단과", "department"},       {"주상병코드", "disease_code"},     {"주상병명", "disease_name"},
        {"입원/외래", "visit_type"},    {"내원일수", "visit_days"},         {"총진료비", "amount"},
        {"자부담", "self_paid"},        {"상급병원", "is_tertiary"},        {"상급병원명", "tertiary_name"},
        {"자동차사고", "car_accident"}, {"자동차사고키워드", "car_keyword"}};
    return kColumns;
}

const ExportColumns& detail_export_columns() {
    static const ExportColumns kColumns = {{"진료내역", "treatment_detail"},
                                           {"코드명", "code_name"},
                                           {"수술여부", "is_surgery"},
                                           {"수술매칭어", "surgery_keyword"},
                                           {"수술분류", "surgery_category"},
                                           {"수술종분류", "surgery_tier"},
                                           {"처치여부", "is_procedure"},
                                           {"처치매칭어", "procedure_keyword"},
                                           {"처치분류", "procedure_category"},
                                           {"수술제외매칭어", "surgery_exclude_keyword"},
                                           {"응급여부", "is_emergency"},
                                           {"응급매칭어", "emergency_keyword"},
                                           {"1회투약량", "dose"},
                                           {"1일횟수", "daily_count"},
                                           {"총투약일수", "days"}};
    return kColumns;
}

// The export lines of one JSON entry: its basic rows, then its detail rows.
void json_export_lines(const Json& customer, const WorkspaceExportCollaborators& collaborators,
                       const std::function<void(Json&&)>& emit) {
    for (const auto& [label, rows_key, columns] : {std::tuple{"기본", "basic_rows", &basic_export_columns()},
                                                   std::tuple{"세부", "detail_rows", &detail_export_columns()}}) {
        const Json& rows = member_or_null(customer, rows_key);
        if (!rows.is_array())
            continue;
        for (const Json& row : rows) {
            Json line = collaborators.record_workspace_export_base(customer, label, row);
            for (const auto& [column, key] : *columns)
                line[column] = value_or_empty(row, key);
            emit(std::move(line));
        }
    }
}

// Writes the lines of a typed workspace as CSV text, cell by cell, in `fields` order.
class ExportWriter {
public:
    explicit ExportWriter(const std::vector<std::string>& fields) : m_fields(fields), m_cells(fields.size()) {
        common::append_csv_record(m_text, fields);
    }
    // `field` is a literal: its place is looked up by address after the first time.
    void set(const char* field, std::string_view value) { m_cells[place_of_literal(field)].assign(value); }
    void set_named(std::string_view field, std::string value) { m_cells[place(field)] = std::move(value); }
    void end_line() {
        common::append_csv_record(m_text, m_cells);
        for (std::string& cell : m_cells)
            cell.clear();
    }
    void json_line(const Json& line) {
        for (const auto& [field, value] : line.items())
            set_named(field, common::csv_cell_text(value));
        end_line();
    }
    std::string& text() { return m_text; }

private:
    size_t place_of_literal(const char* field) {
        for (const auto& [known, at] : m_literal_places)
            if (known == field)
                return at;
        m_literal_places.emplace_back(field, place(field));
        return m_literal_places.back().second;
    }
    size_t place(std::string_view field) {
        for (size_t k = 0; k < m_fields.size(); ++k)
            if (m_fields[k] == field)
                return k;
        throw ValueError("dict contains fields not in fieldnames: '" + std::string(field) + "'");
    }
    const std::vector<std::string>& m_fields;
    std::vector<std::string> m_cells;
    std::vector<std::pair<const char*, size_t>> m_literal_places;
    std::string m_text;
};

std::string typed_export_text(const RecordWorkspace& workspace, const WorkspaceExportCollaborators& collaborators) {
    ExportWriter out(collaborators.export_fields);
    const RecordTables& tables = *workspace.tables;
    for (const auto& customer : workspace.customers) {
        const auto* entry = std::get_if<RecordEntry>(&customer);
        if (!entry) {
            json_export_lines(std::get<Json>(customer), collaborators, [&](Json&& line) { out.json_line(line); });
            continue;
        }
        const auto base = [&](const char* label, TextId date, TextId year, TextId hospital, const RowId& id) {
            out.set("고객코드", entry->code);
            out.set("고객명", entry->name);
            out.set("구분", label);
            out.set("진료시작일", tables.text(date));
            out.set("연도", tables.text(year));
            out.set("병원명", tables.text(hospital));
            out.set("소스ID", row_id_text(id, tables.texts));
        };
        for (const BasicRow& row : entry->basic_rows) {
            base("기본", row.date, row.year, row.hospital_name, row.id);
            out.set("진단과", tables.text(row.department));
            out.set("주상병코드", tables.text(row.disease_code));
            out.set("주상병명", tables.text(row.disease_name));
            out.set("입원/외래", tables.text(row.visit_type));
            out.set("내원일수", std::to_string(row.visit_days));
            out.set("총진료비", std::to_string(row.amount));
            out.set("자부담", std::to_string(row.self_paid));
            out.set("상급병원", tables.text(row.is_tertiary));
            out.set("상급병원명", tables.text(row.tertiary_name));
            out.set("자동차사고", tables.text(row.car_accident));
            out.set("자동차사고키워드", tables.text(row.car_keyword));
            out.end_line();
        }
        for (const DetailRow& row : entry->detail_rows) {
            const DetailClass& classification = tables.of(row);
            base("세부", row.date, row.year, row.hospital_name, row.id);
            out.set("진료내역", tables.text(row.treatment_detail));
            out.set("코드명", tables.text(row.code_name));
            out.set("수술여부", tables.text(classification.is_surgery));
            out.set("수술매칭어", tables.text(classification.surgery_keyword));
            out.set("수술분류", tables.text(classification.surgery_category));
            out.set("수술종분류", tables.text(classification.surgery_tier));
            out.set("처치여부", tables.text(classification.is_procedure));
            out.set("처치매칭어", tables.text(classification.procedure_keyword));
            out.set("처치분류", tables.text(classification.procedure_category));
            out.set("수술제외매칭어", tables.text(classification.surgery_exclude_keyword));
            out.set("응급여부", tables.text(classification.is_emergency));
            out.set("응급매칭어", tables.text(classification.emergency_keyword));
            out.set("1회투약량", tables.text(row.dose));
            out.set("1일횟수", tables.text(row.daily_count));
            out.set("총투약일수", tables.text(row.days));
            out.end_line();
        }
    }
    return std::move(out.text());
}

}  // namespace

void export_records_workspace_csv(const std::string& dest_path, const WorkspaceExportCollaborators& collaborators) {
    if (collaborators.build_record_workspace && collaborators.write_csv_text) {
        const RecordWorkspace workspace = collaborators.build_record_workspace();
        collaborators.write_csv_text(std::filesystem::path(dest_path), typed_export_text(workspace, collaborators));
        return;
    }
    Json export_rows = Json::array();
    const Json workspace = collaborators.get_record_workspace();
    const Json& customers = member_or_null(workspace, "customers");
    if (customers.is_array())
        for (const Json& customer : customers)
            json_export_lines(customer, collaborators, [&](Json&& line) { export_rows.push_back(std::move(line)); });
    collaborators.atomic_write_csv(std::filesystem::path(dest_path), collaborators.export_fields, export_rows);
}

}  // namespace ovra::features::records
