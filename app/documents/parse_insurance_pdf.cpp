#include "app/documents/parse_insurance_pdf.h"

#include <fstream>
#include <set>
#include <unordered_map>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"

namespace ovra::documents::parse_insurance_pdf {

const Columns kSummaryColumns = {"customer_name",         "report_date",     "age_gender",
                                 "base_rule",             "active_contract_count",
                                 "monthly_premium",       "normal_contract_indicator",
                                 "inactive_contract_indicator"};
const Columns kOverallCoverageColumns = {"category", "coverage_name", "total_amount", "kb_general",
                                         "nonlife",  "life",          "postal"};
const Columns kContractColumns = {"product_no",     "insurer",  "product_name", "start_date", "payment_cycle",
                                  "payment_period", "maturity", "premium",      "note"};
const Columns kProductIndexColumns = {"product_no", "product_key", "insurer", "product_name", "premium", "start_date"};
const Columns kProductDiagnosisFixedColumns = {"category", "coverage_name", "recommended_amount",
                                               "joined_total_amount", "diagnosis_status"};
const Columns kDetailColumns = {"source_page",  "insurer",          "join_date",      "product_name",
                                "payment_terms", "coverage_period", "premium",        "detail_no",
                                "benefit_type",  "contract_clause_name", "coverage_name", "insured_amount"};
const Columns kInactiveContractColumns = {"contract_no",   "status",         "insurer",  "product_name", "start_date",
                                          "payment_cycle", "payment_period", "maturity", "premium"};
const Columns kDiagnosisOverviewColumns = {"category",      "coverage_name", "recommended_amount",
                                           "joined_amount", "gap_amount",    "diagnosis_status"};
const Columns kDiagnosisCardColumns = {"category",      "coverage_name",    "recommended_amount",
                                       "joined_amount", "diagnosis_status", "gap_amount"};

namespace {

constexpr const char* kFullDiagnosisHeading = "전체 담보 진단 현황";
constexpr const char* kCoverageHeading = "전체 보장현황";
constexpr const char* kDetailHeading = "상품별 가입담보상세";
constexpr const char* kContractHeading = "전체 계약리스트";

std::string cell(const Row& row, size_t i) { return i < row.size() ? clean(row[i]) : std::string(); }

// The record's value under `key` as text; "" when absent or null.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object())
        return {};
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : common::csv_cell_text(*it);
}

const Json& required(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end())
        throw KeyError(key);
    return *it;
}

std::string required_text(const Json& record, const char* key) {
    const Json& v = required(record, key);
    return v.is_string() ? v.get<std::string>() : common::csv_cell_text(v);
}

std::vector<std::string> nonempty_lines(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\n\r", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = common::strip(text.substr(start, end - start));
        if (!line.empty())
            out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

std::string product_key(const std::string& number) { return "product_" + number + "_amount"; }

std::string product_label(const Json& index_row) {
    return required_text(index_row, "product_no") + ". " + required_text(index_row, "insurer") + " | " +
           required_text(index_row, "product_name");
}

using CoverageKey = std::pair<std::string, std::string>;

struct KeyHash {
    size_t operator()(const CoverageKey& k) const {
        return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
    }
};

// Coverage key -> the last record with that key.
std::unordered_map<CoverageKey, const Json*, KeyHash> coverage_map(const Rows& rows) {
    std::unordered_map<CoverageKey, const Json*, KeyHash> map;
    for (const auto& r : rows)
        map[key_coverage(r)] = &r;
    return map;
}

const Json& lookup(const std::unordered_map<CoverageKey, const Json*, KeyHash>& map, const CoverageKey& key) {
    static const Json empty = Json::object();
    auto it = map.find(key);
    return it == map.end() ? empty : *it->second;
}

const Json& first_summary(const Rows& summary_rows) {
    static const Json empty = Json::object();
    return summary_rows.is_array() && !summary_rows.empty() ? summary_rows[0] : empty;
}

// G's value when G holds the key at all, else P's.
std::string diagnosis_value(const Json& g, const Json& p, const char* key) {
    return g.contains(key) ? text_of(g, key) : text_of(p, key);
}

struct Products {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::string> labels;
};

Products products_of(const Rows& product_index_rows) {
    Products p;
    for (const auto& r : product_index_rows) {
        std::string k = required_text(r, "product_key");
        p.keys.push_back(k);
        p.labels[k] = product_label(r);
    }
    return p;
}

std::string label_of(const Products& p, const std::string& k) {
    auto it = p.labels.find(k);
    return it == p.labels.end() ? std::string() : it->second;
}

Columns with_product_columns(const Columns& fixed, const Products& products) {
    Columns columns = fixed;
    for (const auto& k : products.keys) {
        columns.push_back(k + "_label");
        columns.push_back(k);
    }
    return columns;
}

// The diagnosis columns of a coverage from its overview record G and per-product record P.
void put_diagnosis(Json& r, const Json& g, const Json& p) {
    r["recommended_amount"] = diagnosis_value(g, p, "recommended_amount");
    r["joined_amount"] = text_of(g, "joined_amount");
    r["gap_amount"] = text_of(g, "gap_amount");
    r["diagnosis_status"] = diagnosis_value(g, p, "diagnosis_status");
}

}  // namespace

// --- cell text

std::string clean(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i] == '\r' ? '\n' : value[i];
        if (c == ' ' || c == '\t') {
            if (!out.empty() && out.back() == ' ')
                continue;
            out.push_back(' ');
        } else if (c == '\n') {
            if (!out.empty() && out.back() == '\n')
                continue;
            out.push_back('\n');
        } else {
            out.push_back(c);
        }
    }
    return common::strip(out);
}

std::string clean(const Cell& value) { return value ? clean(std::string_view(*value)) : std::string(); }

std::string clean_json(const Json& value) {
    if (value.is_null())
        return {};
    return clean(value.is_string() ? value.get<std::string>() : common::csv_cell_text(value));
}

std::pair<std::string, std::string> key_coverage(const Json& record) {
    auto field = [&](const char* key) {
        auto it = record.find(key);
        return it == record.end() ? std::string() : clean_json(*it);
    };
    return {field("category"), field("coverage_name")};
}

std::vector<std::pair<std::string, const Row*>> fill_category(const Table& table) {
    std::vector<std::pair<std::string, const Row*>> out;
    out.reserve(table.size());
    std::string current;
    for (const auto& row : table) {
        std::string category = common::replace_all(row.empty() ? std::string() : clean(row[0]), "\n", "/");
        if (!category.empty())
            current = std::move(category);
        out.emplace_back(current, &row);
    }
    return out;
}

bool is_printed_header_record(const Json& record) {
    const auto names = [&](const char* key, std::string_view header) {
        return record.is_object() && record.contains(key) &&
               common::remove_spaces(clean_json(record.at(key))) == header;
    };
    // A coverage table's header names its coverage column, or, in a heading of two rows whose
    // second leaves that cell blank ("| | 합계 | KB손해보험 …"), its total column; a contract
    // table's header names its product column.
    return names("coverage_name", "담보명") || names("product_name", "상품명") || names("total_amount", "합계");
}

// --- coverage and contract tables

// One record per row of at least `columns.size()` cells: the category in force, then cells 1.. under
// the other column names.
static Rows categorised_records(const Table& rows, const Columns& columns) {
    Rows out = Json::array();
    for (const auto& [category, row] : fill_category(rows)) {
        if (row->size() < columns.size())
            continue;
        Json rec = {{columns[0], category}};
        for (size_t i = 1; i < columns.size(); ++i)
            rec[columns[i]] = cell(*row, i);
        out.push_back(std::move(rec));
    }
    return out;
}

Rows parse_coverages_table(const Table& rows) { return categorised_records(rows, kOverallCoverageColumns); }

Rows parse_contract_list(const Table& rows) {
    Rows out = Json::array();
    for (const auto& r : rows) {
        if (r.size() < 8)
            continue;
        Json rec = {{"product_no", cell(r, 0)},
                    {"insurer", common::replace_all(cell(r, 1), "\n", "")},
                    {"product_name", common::replace_all(cell(r, 2), "\n", " ")},
                    {"start_date", cell(r, 3)},
                    {"payment_cycle", cell(r, 4)},
                    {"payment_period", cell(r, 5)},
                    {"maturity", cell(r, 6)},
                    {"premium", cell(r, 7)},
                    {"note", r.size() > 8 ? cell(r, 8) : std::string()}};
        out.push_back(std::move(rec));
    }
    return out;
}

Rows parse_inactive_contracts(const Table& rows) {
    Rows out = Json::array();
    for (const auto& r : rows) {
        if (r.size() < 9)
            continue;
        out.push_back({{"contract_no", cell(r, 0)},
                       {"status", cell(r, 1)},
                       {"insurer", common::replace_all(common::replace_all(cell(r, 2), "* ", ""), "\n", "")},
                       {"product_name", common::replace_all(cell(r, 3), "\n", " ")},
                       {"start_date", cell(r, 4)},
                       {"payment_cycle", cell(r, 5)},
                       {"payment_period", cell(r, 6)},
                       {"maturity", cell(r, 7)},
                       {"premium", cell(r, 8)}});
    }
    return out;
}

// --- diagnosis tables

Rows parse_diagnosis_overview(const Table& rows) { return categorised_records(rows, kDiagnosisOverviewColumns); }

Rows parse_product_diagnosis(const Table& rows, const std::vector<std::string>& product_keys) {
    Rows out = Json::array();
    for (const auto& [category, row] : fill_category(rows)) {
        if (row->size() < 6)
            continue;
        const Row& r = *row;
        Json rec = {{"category", category},
                    {"coverage_name", cell(r, 1)},
                    {"recommended_amount", cell(r, 2)},
                    {"joined_total_amount", cell(r, 3)},
                    {"diagnosis_status", cell(r, 4)}};
        for (size_t i = 0; i < product_keys.size(); ++i)
            rec[product_keys[i]] = cell(r, 5 + i);
        out.push_back(std::move(rec));
    }
    return out;
}

Rows parse_card_table(const Table& rows) {
    Rows out = Json::array();
    for (const auto& row : rows)
        for (const auto& c : row) {
            std::string text = clean(c);
            if (text.empty())
                continue;
            auto lines = common::split(text, "\n");
            if (lines.size() < 5)
                continue;
            const std::string& last = lines[4];
            std::string status = clean(last.substr(0, std::min(last.find(' '), last.size())));
            std::string gap = clean(common::cp_slice(last, static_cast<long>(common::cp_len(status))));
            out.push_back({{"category", clean(lines[0])},
                           {"coverage_name", clean(lines[1])},
                           {"recommended_amount", common::replace_all(clean(lines[2]), "권장 ", "")},
                           {"joined_amount", common::replace_all(clean(lines[3]), "가입 ", "")},
                           {"diagnosis_status", status},
                           {"gap_amount", gap}});
        }
    return out;
}

// --- summary

Rows extract_customer_summary(std::string_view page1_text, std::string_view page3_text) {
    auto p1 = nonempty_lines(page1_text);
    auto p3 = nonempty_lines(page3_text);
    Json row = Json::object();
    for (const auto& k : kSummaryColumns)
        row[k] = "";
    if (!p1.empty()) {
        row["customer_name"] = common::replace_all(p1.front(), " 님의 건강을 위한", "");
        row["report_date"] = p1.back();
    }
    if (p3.size() >= 2)
        row["age_gender"] = p3[1];
    for (const auto& line : p3)
        if (line.find("기준담보/권장금액") != std::string::npos) {
            row["base_rule"] = common::replace_all(line, "※ ", "");
            break;
        }
    if (p3.size() > 4) {
        auto first = common::split_ws(p3[3]);
        auto second = common::split_ws(p3[4]);
        if (!first.empty())
            row["active_contract_count"] = first[0];
        if (first.size() > 1)
            row["monthly_premium"] = first[1];
        if (second.size() >= 4) {
            row["normal_contract_indicator"] = second[1];
            row["inactive_contract_indicator"] = second[2];
        }
    }
    return Json::array({row});
}

Rows extract_summary_from_text(std::string_view text) {
    static const common::Regex name_re("(.+?) 님의");
    static const common::Regex date_re(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))");
    static const common::Regex age_re(R"(\((\d+세\s*,\s*[남여]자)\))");
    static const common::Regex base_re(
        R"(기준담보/권장금액\s*:\s*(.+?)\s+(\d+)\s+([\d,]+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))");
    const std::string compact = common::replace_all(clean(text), "\n", " ");
    Json row = Json::object();
    for (const auto& k : kSummaryColumns)
        row[k] = "";
    if (auto m = name_re.search_match(compact))
        row["customer_name"] = clean(*m->group(compact, 1));
    if (auto m = date_re.search_match(compact))
        row["report_date"] = *m->group(compact, 1);
    if (auto m = age_re.search_match(compact))
        row["age_gender"] = common::replace_all(*m->group(compact, 1), " ", "");
    if (auto m = base_re.search_match(compact)) {
        row["base_rule"] = clean(*m->group(compact, 1));
        row["active_contract_count"] = *m->group(compact, 2);
        row["monthly_premium"] = *m->group(compact, 3);
        row["inactive_contract_indicator"] = *m->group(compact, 4);
        row["normal_contract_indicator"] = *m->group(compact, 6);
    }
    return Json::array({row});
}

// --- product detail pages

Json parse_meta_from_detail_text(std::string_view text) {
    static const common::Regex join_re(R"(가입일자\s*:\s*([0-9-]+))");
    static const common::Regex period_re(R"(([0-9.\-~]+)\s+(.+))");
    Json meta = {{"insurer", ""},       {"join_date", ""},       {"product_name", ""},
                 {"payment_terms", ""}, {"coverage_period", ""}, {"premium", ""}};
    auto lines = nonempty_lines(text);
    size_t i = 0;
    while (i < lines.size() && lines[i].find("| 가입일자 :") == std::string::npos)
        ++i;
    if (i == lines.size())
        return meta;
    const std::string& header = lines[i];
    for (const auto& piece : common::split(header, "|")) {
        std::string p = common::strip(piece);
        if (!p.empty()) {
            meta["insurer"] = p;
            break;
        }
    }
    if (auto m = join_re.search_match(header))
        meta["join_date"] = *m->group(header, 1);
    if (i + 1 < lines.size())
        meta["product_name"] = lines[i + 1];
    if (i + 2 < lines.size())
        meta["payment_terms"] = lines[i + 2];
    if (i + 3 < lines.size()) {
        const std::string& line = lines[i + 3];
        if (auto m = period_re.match(line)) {
            meta["coverage_period"] = *m->group(line, 1);
            meta["premium"] = *m->group(line, 2);
        }
    }
    return meta;
}

Rows parse_product_detail_table(const Table& rows, const Json& meta) {
    Rows out = Json::array();
    for (const auto& r : rows) {
        if (r.size() < 5)
            continue;
        Json rec = meta;
        rec["detail_no"] = cell(r, 0);
        rec["benefit_type"] = cell(r, 1);
        rec["contract_clause_name"] = common::replace_all(cell(r, 2), "\n", " ");
        rec["coverage_name"] = common::replace_all(cell(r, 3), "\n", " ");
        rec["insured_amount"] = cell(r, 4);
        out.push_back(std::move(rec));
    }
    return out;
}

std::string normalize_product_name(const Cell& value) {
    static const common::Regex counter_re(R"(\s+\(\d+/\d+\)$)");
    return common::strip(counter_re.sub(clean(value), ""));
}

Rows contract_rows_from_detail_pages(const std::vector<int>& detail_page_nos,
                                     const std::vector<std::string>& page_texts) {
    Rows out = Json::array();
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    int position = 0;
    for (int page : detail_page_nos) {
        ++position;
        if (page < 1 || static_cast<size_t>(page) > page_texts.size())
            throw KeyError(std::to_string(page));
        Json meta = parse_meta_from_detail_text(page_texts[static_cast<size_t>(page) - 1]);
        std::string name = normalize_product_name(text_of(meta, "product_name"));
        std::string insurer = clean(text_of(meta, "insurer"));
        std::string join_date = clean(text_of(meta, "join_date"));
        if (!seen.insert({insurer, join_date, name}).second)
            continue;
        std::vector<std::string> terms;
        for (const auto& piece : common::split(clean(text_of(meta, "payment_terms")), "/")) {
            std::string p = common::strip(piece);
            if (!p.empty())
                terms.push_back(std::move(p));
        }
        auto term = [&](size_t i) { return i < terms.size() ? terms[i] : std::string(); };
        out.push_back({{"product_no", std::to_string(position)},
                       {"insurer", common::replace_all(insurer, "\n", "")},
                       {"product_name", name},
                       {"start_date", join_date},
                       {"payment_cycle", term(0)},
                       {"payment_period", term(1)},
                       {"maturity", term(2)},
                       {"premium", clean(text_of(meta, "premium"))},
                       {"note", "source_page=" + std::to_string(page)}});
    }
    return out;
}

// --- views

std::pair<Columns, Rows> build_consolidated_rows(const Rows& summary_rows, const Rows& overall_coverage_rows,
                                                 const Rows& contract_rows, const Rows& inactive_contract_rows,
                                                 const Rows& diagnosis_overview_rows,
                                                 const Rows& product_diagnosis_rows, const Rows& detail_rows,
                                                 const Rows& product_index_rows) {
    static const Columns fixed = {
        "record_type",   "customer_name",   "report_date",           "category",
        "coverage_name", "insurer",         "product_no",            "product_name",
        "contract_status", "join_date",     "start_date",            "payment_cycle",
        "payment_period", "maturity",       "coverage_period",       "payment_terms",
        "premium",       "monthly_premium", "base_rule",             "active_contract_count",
        "normal_contract_indicator", "inactive_contract_indicator", "total_amount", "kb_general",
        "nonlife",       "life",            "postal",                "recommended_amount",
        "joined_amount", "joined_total_amount", "gap_amount",        "diagnosis_status",
        "benefit_type",  "contract_clause_name", "insured_amount",   "note",
        "source"};
    const Json& s = first_summary(summary_rows);
    const Products products = products_of(product_index_rows);
    const auto diagnosis = coverage_map(diagnosis_overview_rows);
    const auto product_diagnosis = coverage_map(product_diagnosis_rows);

    // A record of the fixed columns, all empty except the summary-derived ones.
    auto base = [&](const char* record_type, const char* source) {
        Json r = Json::object();
        for (const auto& c : fixed)
            r[c] = "";
        r["record_type"] = record_type;
        r["source"] = source;
        for (const char* k : {"customer_name", "report_date", "monthly_premium", "base_rule", "active_contract_count",
                              "normal_contract_indicator", "inactive_contract_indicator"})
            r[k] = text_of(s, k);
        return r;
    };
    auto add_products = [&](Json& r, const Json* p) {
        for (const auto& k : products.keys) {
            r[k + "_label"] = label_of(products, k);
            r[k] = p ? text_of(*p, k.c_str()) : std::string();
        }
    };

    Rows out = Json::array();
    std::vector<CoverageKey> keys;
    std::set<CoverageKey> seen;
    for (const Rows* rows : {&overall_coverage_rows, &diagnosis_overview_rows, &product_diagnosis_rows})
        for (const auto& r : *rows) {
            auto k = key_coverage(r);
            if (seen.insert(k).second)
                keys.push_back(std::move(k));
        }
    static const Json empty = Json::object();
    for (const auto& key : keys) {
        const Json* o = &empty;
        for (const auto& r : overall_coverage_rows)
            if (required_text(r, "category") == key.first && required_text(r, "coverage_name") == key.second) {
                o = &r;
                break;
            }
        const Json& g = lookup(diagnosis, key);
        const Json& p = lookup(product_diagnosis, key);
        Json r = base("coverage_summary", "overall_coverage+diagnosis");
        r["category"] = key.first;
        r["coverage_name"] = key.second;
        for (const char* k : {"total_amount", "kb_general", "nonlife", "life", "postal"})
            r[k] = text_of(*o, k);
        put_diagnosis(r, g, p);
        r["joined_total_amount"] = text_of(p, "joined_total_amount");
        add_products(r, &p);
        out.push_back(std::move(r));
    }
    {
        Json r = base("summary", "summary");
        for (const auto& k : products.keys)
            r[k + "_label"] = label_of(products, k);
        for (const auto& k : products.keys)
            r[k] = "";
        out.push_back(std::move(r));
    }
    for (const auto& c : contract_rows) {
        Json r = base("active_contract", "contract_list");
        for (const char* k : {"insurer", "product_no", "product_name", "start_date", "payment_cycle", "payment_period",
                              "maturity", "premium", "note"})
            r[k] = text_of(c, k);
        r["contract_status"] = "정상";
        add_products(r, nullptr);
        out.push_back(std::move(r));
    }
    for (const auto& i : inactive_contract_rows) {
        Json r = base("inactive_contract", "inactive_contracts");
        for (const char* k :
             {"insurer", "product_name", "start_date", "payment_cycle", "payment_period", "maturity", "premium"})
            r[k] = text_of(i, k);
        r["product_no"] = text_of(i, "contract_no");
        r["contract_status"] = text_of(i, "status");
        add_products(r, nullptr);
        out.push_back(std::move(r));
    }
    for (const auto& d : detail_rows) {
        Json r = base("product_coverage_detail", "product_coverage_details");
        for (const char* k : {"coverage_name", "insurer", "product_name", "join_date", "coverage_period",
                              "payment_terms", "premium", "benefit_type", "contract_clause_name", "insured_amount"})
            r[k] = text_of(d, k);
        r["note"] = "source_page=" + text_of(d, "source_page") + "; detail_no=" + text_of(d, "detail_no");
        add_products(r, nullptr);
        out.push_back(std::move(r));
    }
    return {with_product_columns(fixed, products), std::move(out)};
}

std::pair<Columns, Rows> build_summary_view_rows(const Rows& summary_rows, const Rows& overall_coverage_rows,
                                                 const Rows& diagnosis_overview_rows,
                                                 const Rows& product_diagnosis_rows, const Rows& product_index_rows) {
    static const Columns fixed = {"customer_name", "report_date",      "age_gender", "monthly_premium",
                                  "active_contract_count", "base_rule", "category",  "coverage_name",
                                  "recommended_amount", "joined_amount", "gap_amount", "diagnosis_status",
                                  "total_amount", "kb_general",        "nonlife",    "life",
                                  "postal"};
    const Json& s = first_summary(summary_rows);
    const auto diagnosis = coverage_map(diagnosis_overview_rows);
    const auto product_diagnosis = coverage_map(product_diagnosis_rows);
    const Products products = products_of(product_index_rows);
    Rows out = Json::array();
    for (const auto& o : overall_coverage_rows) {
        const auto key = key_coverage(o);
        const Json& g = lookup(diagnosis, key);
        const Json& p = lookup(product_diagnosis, key);
        Json r = Json::object();
        for (const char* k : {"customer_name", "report_date", "age_gender", "monthly_premium", "active_contract_count",
                              "base_rule"})
            r[k] = text_of(s, k);
        r["category"] = text_of(o, "category");
        r["coverage_name"] = text_of(o, "coverage_name");
        put_diagnosis(r, g, p);
        for (const char* k : {"total_amount", "kb_general", "nonlife", "life", "postal"})
            r[k] = text_of(o, k);
        for (const auto& k : products.keys) {
            r[k + "_label"] = label_of(products, k);
            r[k] = text_of(p, k.c_str());
        }
        out.push_back(std::move(r));
    }
    return {with_product_columns(fixed, products), std::move(out)};
}

std::pair<Columns, Rows> build_detail_view_rows(const Rows& summary_rows, const Rows& contract_rows,
                                                const Rows& inactive_contract_rows, const Rows& detail_rows) {
    static const Columns columns = {
        "customer_name", "report_date",   "record_type",  "contract_status", "insurer",        "product_no",
        "product_name",  "join_date",     "start_date",   "payment_cycle",   "payment_period", "maturity",
        "coverage_period", "payment_terms", "premium",    "detail_no",       "benefit_type",   "contract_clause_name",
        "coverage_name", "insured_amount", "note"};
    const Json& s = first_summary(summary_rows);
    auto base = [&](const char* record_type) {
        Json r = Json::object();
        for (const auto& c : columns)
            r[c] = "";
        r["customer_name"] = text_of(s, "customer_name");
        r["report_date"] = text_of(s, "report_date");
        r["record_type"] = record_type;
        return r;
    };
    Rows out = Json::array();
    for (const auto& c : contract_rows) {
        Json r = base("active_contract");
        r["contract_status"] = "정상";
        for (const char* k : {"insurer", "product_no", "product_name", "start_date", "payment_cycle", "payment_period",
                              "maturity", "premium", "note"})
            r[k] = text_of(c, k);
        out.push_back(std::move(r));
    }
    for (const auto& i : inactive_contract_rows) {
        Json r = base("inactive_contract");
        r["contract_status"] = text_of(i, "status");
        r["product_no"] = text_of(i, "contract_no");
        for (const char* k :
             {"insurer", "product_name", "start_date", "payment_cycle", "payment_period", "maturity", "premium"})
            r[k] = text_of(i, k);
        out.push_back(std::move(r));
    }
    for (const auto& d : detail_rows) {
        Json r = base("coverage_detail");
        for (const char* k : {"insurer", "product_name", "join_date", "coverage_period", "payment_terms", "premium",
                              "detail_no", "benefit_type", "contract_clause_name", "coverage_name", "insured_amount"})
            r[k] = text_of(d, k);
        r["note"] = "source_page=" + text_of(d, "source_page");
        out.push_back(std::move(r));
    }
    return {columns, std::move(out)};
}

// --- the driver

ReportPages read_report_pages(const fs::path& pdf_path, const std::optional<std::string>& password) {
    auto doc = documents::PdfDocument::open(pdf_path, password);
    const int count = doc->page_count();
    ReportPages pages;
    pages.texts.reserve(static_cast<size_t>(count));
    pages.tables.reserve(static_cast<size_t>(count));
    // One run of each page gives its text as printed and its tables.
    for (int i = 0; i < count; ++i) {
        PageContent content = doc->page_content(i);
        pages.tables.push_back(find_tables(content.chars, content.edges));
        pages.texts.push_back(clean(layout_text(std::move(content.chars))));
    }
    return pages;
}

namespace {

// A report shorter than its layout: the log keeps the page's number in English.
KeyError missing_page(int page) {
    return KeyError("missing page " + std::to_string(page),
                    "보장분석 레포트의 일부 쪽이 빠져 있습니다(" + std::to_string(page) +
                        "쪽이 없습니다). 빠진 쪽이 없는 전체 PDF를 올려 주세요.");
}

}  // namespace

ParseResult build_outputs(const ReportPages& pages, const std::string& pdf_path, const std::string& stem) {
    const size_t page_count = pages.texts.size();
    // Syllables read right beside glyphs that cannot be known would be stored as the report's.
    // The report is judged whole: a stray sign on one page says nothing of its fonts.
    if (holds_unknown_characters(common::join(pages.texts, "\n")))
        throw ValueError(kUnreadableReportMessage);
    static const Table no_table;
    auto first_table = [&](int page) -> const Table& {
        if (page < 1 || static_cast<size_t>(page) > pages.tables.size() || pages.tables[page - 1].empty())
            return no_table;
        return pages.tables[page - 1].front();
    };
    auto text = [&](int page) -> const std::string& {
        if (page < 1 || static_cast<size_t>(page) > page_count)
            throw missing_page(page);
        return pages.texts[page - 1];
    };
    auto append = [](Rows& to, Rows from) {
        for (auto& r : from)
            to.push_back(std::move(r));
    };
    auto details_of = [&](const std::vector<int>& page_nos) {
        Rows rows = Json::array();
        for (int page : page_nos) {
            Json meta = parse_meta_from_detail_text(text(page));
            meta["source_page"] = std::to_string(page);
            append(rows, parse_product_detail_table(first_table(page), meta));
        }
        return rows;
    };

    bool full = false;
    for (const auto& t : pages.texts)
        if (t.find(kFullDiagnosisHeading) != std::string::npos) {
            full = true;
            break;
        }

    Rows summary_rows, overall = Json::array(), contracts = Json::array(), index = Json::array(),
                       subscription = Json::array(), details = Json::array(), inactive = Json::array(),
                       overview = Json::array(), product_diagnosis = Json::array(), cards = Json::array();
    std::vector<std::string> product_keys;
    if (full) {
        summary_rows = extract_customer_summary(text(1), text(3));
        append(overall, parse_coverages_table(first_table(3)));
        append(overall, parse_coverages_table(first_table(4)));
        contracts = parse_contract_list(first_table(5));
        for (const auto& c : contracts) {
            const Json& no = required(c, "product_no");
            std::string no_text = no.is_string() ? no.get<std::string>() : common::csv_cell_text(no);
            index.push_back({{"product_no", no},
                             {"product_key", product_key(no_text)},
                             {"insurer", required(c, "insurer")},
                             {"product_name", required(c, "product_name")},
                             {"premium", required(c, "premium")},
                             {"start_date", required(c, "start_date")}});
            product_keys.push_back(product_key(no_text));
        }
        auto per_product = [&]() {
            std::vector<std::string> first(product_keys.begin(),
                                           product_keys.begin() + std::min<size_t>(3, product_keys.size()));
            std::vector<std::string> second;
            for (size_t i = 3; i < std::min<size_t>(5, product_keys.size()); ++i)
                second.push_back(product_keys[i]);
            second.push_back("unused");
            Rows rows = parse_product_diagnosis(first_table(18), first);
            append(rows, parse_product_diagnosis(first_table(19), second));
            for (auto& r : rows)
                r.erase("unused");
            return rows;
        };
        subscription = per_product();
        std::vector<int> detail_pages;
        for (int p = 8; p <= 13; ++p)
            detail_pages.push_back(p);
        details = details_of(detail_pages);
        inactive = parse_inactive_contracts(first_table(16));
        overview = parse_diagnosis_overview(first_table(17));
        product_diagnosis = per_product();
        for (int p = 20; p <= 27; ++p) {
            if (static_cast<size_t>(p) > pages.tables.size())
                throw missing_page(p);
            const auto& tables = pages.tables[p - 1];
            if (tables.size() >= 2)
                append(cards, parse_card_table(tables[1]));
        }
    } else {
        std::vector<int> coverage_pages, detail_pages;
        int contract_page = 0;
        for (size_t i = 0; i < page_count; ++i) {
            const int page = static_cast<int>(i) + 1;
            const std::string& t = pages.texts[i];
            if (t.find(kCoverageHeading) != std::string::npos)
                coverage_pages.push_back(page);
            if (t.find(kDetailHeading) != std::string::npos)
                detail_pages.push_back(page);
            if (!contract_page && t.find(kContractHeading) != std::string::npos)
                contract_page = page;
        }
        // A PDF with pages none of which holds a part of the report is no coverage report: it
        // would read as an empty one.
        if (page_count && coverage_pages.empty() && detail_pages.empty() && !contract_page) {
            const std::string all = common::join(pages.texts, "\n");
            if (common::strip(all).empty())
                throw ValueError(kNoTextReportMessage);
            throw ValueError(text_maps_to_no_characters(all) ? kUnreadableReportMessage : kNotAReportMessage);
        }
        const int summary_page = coverage_pages.empty() ? 1 : coverage_pages.front();
        summary_rows = extract_summary_from_text(static_cast<size_t>(summary_page) <= page_count
                                                     ? std::string_view(pages.texts[summary_page - 1])
                                                     : std::string_view());
        for (int p : coverage_pages)
            append(overall, parse_coverages_table(first_table(p)));
        if (contract_page)
            contracts = parse_contract_list(first_table(contract_page));
        if (contracts.empty() && !detail_pages.empty())
            contracts = contract_rows_from_detail_pages(detail_pages, pages.texts);
        int position = 0;
        for (const auto& c : contracts) {
            ++position;
            std::string no = clean(text_of(c, "product_no"));
            if (no.empty())
                no = std::to_string(position);
            index.push_back({{"product_no", no},
                             {"product_key", product_key(no)},
                             {"insurer", text_of(c, "insurer")},
                             {"product_name", text_of(c, "product_name")},
                             {"premium", text_of(c, "premium")},
                             {"start_date", text_of(c, "start_date")}});
            product_keys.push_back(product_key(no));
        }
        details = details_of(detail_pages);
    }

    auto consolidated = build_consolidated_rows(summary_rows, overall, contracts, inactive, overview,
                                                product_diagnosis, details, index);
    auto summary_view = build_summary_view_rows(summary_rows, overall, overview, product_diagnosis, index);
    auto detail_view = build_detail_view_rows(summary_rows, contracts, inactive, details);

    Columns per_product_columns = kProductDiagnosisFixedColumns;
    per_product_columns.insert(per_product_columns.end(), product_keys.begin(), product_keys.end());

    ParseResult result;
    result.pdf_path = pdf_path;
    result.stem = stem;
    result.summary_rows = summary_rows;
    auto add = [&](const char* suffix, Columns columns, Rows rows) {
        result.outputs.push_back(Output{stem + suffix, std::move(columns), std::move(rows)});
    };
    add("_00_summary.csv", kSummaryColumns, std::move(summary_rows));
    add("_01_overall_coverage.csv", kOverallCoverageColumns, std::move(overall));
    add("_02_contract_list.csv", kContractColumns, std::move(contracts));
    add("_03_product_index.csv", kProductIndexColumns, std::move(index));
    add("_04_product_subscription.csv", per_product_columns, std::move(subscription));
    add("_05_product_coverage_details.csv", kDetailColumns, std::move(details));
    add("_06_inactive_contracts.csv", kInactiveContractColumns, std::move(inactive));
    add("_07_diagnosis_overview.csv", kDiagnosisOverviewColumns, std::move(overview));
    add("_08_product_diagnosis.csv", per_product_columns, std::move(product_diagnosis));
    add("_09_diagnosis_cards.csv", kDiagnosisCardColumns, std::move(cards));
    add("_10_consolidated.csv", std::move(consolidated.first), std::move(consolidated.second));
    add("_11_summary_view.csv", std::move(summary_view.first), std::move(summary_view.second));
    add("_12_detail_view.csv", std::move(detail_view.first), std::move(detail_view.second));
    return result;
}

ParseResult build_outputs_for_pdf(const fs::path& pdf_path, const std::optional<std::string>& password) {
    ReportPages pages = read_report_pages(pdf_path, password);
    return build_outputs(pages, pdf_path.string(), pdf_path.stem().string());
}

// --- writing

void write_csv(const fs::path& path, const Columns& fieldnames, const Rows& rows) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw OSError(errno, "cannot write " + path.string(), path.string());
    std::string text = "\xEF\xBB\xBF";
    common::append_csv_record(text, fieldnames);
    const std::set<std::string> known(fieldnames.begin(), fieldnames.end());
    std::vector<std::string> cells(fieldnames.size());
    for (const auto& row : rows) {
        std::vector<std::string> extra;
        for (const auto& [key, _] : row.items())
            if (!known.count(key))
                extra.push_back(key);
        if (!extra.empty()) {
            out << text;
            out.flush();
            throw ValueError("dict contains fields not in fieldnames: " + common::join(extra, ", "));
        }
        for (size_t i = 0; i < fieldnames.size(); ++i) {
            auto it = row.find(fieldnames[i]);
            cells[i] = it == row.end() ? std::string() : common::csv_cell_text(*it);
        }
        common::append_csv_record(text, cells);
    }
    out << text;
    out.flush();
    if (!out)
        throw OSError(errno, "cannot write " + path.string(), path.string());
}

Json write_outputs_for_pdf(const fs::path& pdf_path, const std::optional<fs::path>& output_dir,
                           const std::optional<std::string>& prefix) {
    const ParseResult result = build_outputs_for_pdf(pdf_path);
    return write_outputs(result, output_dir ? *output_dir : pdf_path.parent_path(), prefix);
}

Json write_outputs(const ParseResult& result, const fs::path& folder, const std::optional<std::string>& prefix) {
    if (!folder.empty())
        fs::create_directories(folder);
    const bool prefixed = prefix && !prefix->empty();
    Json files = Json::array();
    for (const auto& output : result.outputs) {
        std::string name = prefixed ? *prefix + output.file_name.substr(result.stem.size()) : output.file_name;
        fs::path path = folder / name;
        write_csv(path, output.fieldnames, output.rows);
        files.push_back({{"path", path.string()}, {"rows", output.rows.size()}, {"file_name", name}});
    }
    return {{"pdf_path", result.pdf_path},
            {"stem", prefixed ? *prefix : result.stem},
            {"summary", result.summary_rows.empty() ? Json::object() : result.summary_rows[0]},
            {"files", std::move(files)}};
}

}  // namespace ovra::documents::parse_insurance_pdf
