// Snapshot records: tables, the placeholder of an unreadable coverage file, product keys and
// the report snapshot built from the parser's three row sets.

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"

namespace ovra::features::insurance {

using common::strip;

namespace detail {

std::string value_text(const Json& value) {
    if (value.is_null())
        return "";
    if (value.is_string())
        return value.get<std::string>();
    return common::csv_cell_text(value);
}

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object())
        return "";
    const auto it = record.find(key);
    return it == record.end() ? std::string() : value_text(*it);
}

std::string trimmed(const Json& record, const char* key) {
    return strip(text_of(record, key));
}

std::vector<std::filesystem::path> picked_paths(const Json& source_paths) {
    std::vector<std::filesystem::path> paths;
    if (source_paths.is_array())
        for (const Json& entry : source_paths)
            if (std::string text = strip(value_text(entry)); !text.empty())
                paths.emplace_back(text);
    return paths;
}

Json record_of(const Json& record, const char* key) {
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_object())
            return *it;
    }
    return Json::object();
}

Json list_of(const Json& record, const char* key) {
    if (record.is_object()) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_array())
            return *it;
    }
    return Json::array();
}

std::optional<std::string> file_mtime_text(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::tm tm{};
    const std::time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
}

void sort_newest_first(Json& entries, const char* time_key, const char* name_key) {
    if (!entries.is_array())
        return;
    std::vector<Json> items(entries.begin(), entries.end());
    std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
        const std::string ta = text_of(a, time_key), tb = text_of(b, time_key);
        if (ta != tb)
            return ta > tb;
        return text_of(a, name_key) > text_of(b, name_key);
    });
    entries = Json(std::move(items));
}

Json file_snapshot_record(const std::string& id, const std::string& customer_code, const std::string& customer_name,
                          const std::string& captured_at, const char* page_title, const std::string& source_path,
                          Json sections, Json summary) {
    Json snapshot = Json::object();
    snapshot["id"] = id;
    snapshot["customer_code"] = customer_code;
    snapshot["customer_name"] = customer_name;
    snapshot["captured_at"] = captured_at;
    snapshot["page_title"] = page_title;
    snapshot["page_url"] = source_path;
    snapshot["frame_url"] = source_path;
    snapshot["source_dir"] = source_path.empty() ? std::string() : fs::path(source_path).parent_path().string();
    snapshot["sections"] = std::move(sections);
    snapshot["summary"] = std::move(summary);
    return snapshot;
}

}  // namespace detail

using namespace detail;

namespace {

using Columns = std::vector<std::pair<std::string, std::string>>;

const Columns kCoverageColumns = {{"category", "구분"},         {"coverage_name", "담보명"}, {"total_amount", "합계"},
                                  {"kb_general", "KB손해보험"}, {"nonlife", "손해보험"},     {"life", "생명보험"},
                                  {"postal", "공제/체신"}};
const Columns kContractColumns = {{"insurer", "보험사"}, {"product_name", "상품명"},    {"start_date", "가입일"},
                                  {"premium", "보험료"}, {"payment_cycle", "납입주기"}, {"maturity", "만기"}};
// Lapsed, cancelled and matured contracts, listed apart from the normal ones.
const Columns kInactiveContractColumns = {
    {"contract_status", "상태"}, {"insurer", "보험사"},         {"product_name", "상품명"}, {"start_date", "가입일"},
    {"premium", "보험료"},       {"payment_cycle", "납입주기"}, {"maturity", "만기"}};
const Columns kDiagnosisColumns = {
    {"category", "구분"},          {"coverage_name", "담보명"}, {"recommended_amount", "권장금액"},
    {"joined_amount", "가입금액"}, {"gap_amount", "공백"},      {"diagnosis_status", "상태"}};

Json product_detail_headers() {
    return Json::array({"담보명", "조항명", "가입금액", "급부유형", "가입일"});
}

}  // namespace

Json table_from_rows(const Json& rows, const Columns& columns) {
    Json headers = Json::array();
    for (const auto& column : columns)
        headers.push_back(column.second);
    Json body = Json::array();
    if (rows.is_array()) {
        for (const Json& row : rows) {
            Json cells = Json::array();
            for (const auto& column : columns)
                cells.push_back(trimmed(row, column.first.c_str()));
            body.push_back(std::move(cells));
        }
    }
    return Json{{"headers", std::move(headers)}, {"rows", std::move(body)}};
}

Json empty_insurance_file_snapshot(const Json& customer, const Json& file_item) {
    const std::string code = trimmed(customer, "code");
    std::string name = trimmed(customer, "name");
    if (name.empty())
        name = "고객";
    const std::string source = trimmed(file_item, "file_path");
    std::string captured_at = trimmed(file_item, "collected_at");
    if (!source.empty())
        if (auto mtime = file_mtime_text(source))
            captured_at = *mtime;
    if (captured_at.empty())
        captured_at = common::now_text();
    const fs::path source_path(source);
    const std::string file_name = source.empty() ? std::string() : source_path.filename().string();
    const std::string id =
        common::safe_name(code + "_" + (source.empty() ? name : source_path.stem().string()) + "_file");

    Json sections = Json::object();
    sections["overall_summary"] = Json{{"title", "전체요약"},
                                       {"text", source.empty() ? std::string("보장분석 파일") : file_name},
                                       {"tables", Json::array()}};
    sections["subscription_status"] = Json{{"title", "가입현황"},
                                           {"text", ""},
                                           {"tables", Json::array()},
                                           {"product_detail_headers", product_detail_headers()},
                                           {"product_details", Json::object()}};
    sections["diagnosis_analysis"] =
        Json{{"title", "진단/분석"}, {"text", ""}, {"enabled", false}, {"tables", Json::array()}};

    return file_snapshot_record(id, code, name, captured_at, "보장분석 파일", source, std::move(sections),
                                Json{{"monthly_premium", "-"},
                                     {"contract_status", "-"},
                                     {"contract_count", ""},
                                     {"coverage_status", "파일 보유"},
                                     {"base_coverage", file_name}});
}

std::string normalize_insurance_key_text(const Json& value) {
    static const common::Regex page_counter(R"(\s+\(\d+/\d+\)$)");
    const std::string text = strip(value_text(value));
    if (text.empty())
        return text;
    return common::remove_spaces(page_counter.sub(text, ""));
}

std::string insurance_product_key(const Json& row) {
    return normalize_insurance_key_text(row.is_object() && row.contains("insurer") ? row["insurer"] : Json()) +
           "\xE2\x90\x9F" +
           normalize_insurance_key_text(row.is_object() && row.contains("product_name") ? row["product_name"] : Json());
}

Json diagnosis_only_gap_rows(const Json& summary_view_rows, const Json& diagnosis_rows) {
    std::set<std::string> judged;
    if (summary_view_rows.is_array())
        for (const Json& row : summary_view_rows)
            if (!trimmed(row, "diagnosis_status").empty())
                judged.insert(normalize_insurance_key_text(
                    row.is_object() && row.contains("coverage_name") ? row["coverage_name"] : Json()));
    Json gaps = Json::array();
    if (!diagnosis_rows.is_array())
        return gaps;
    for (const Json& row : diagnosis_rows) {
        const std::string status = trimmed(row, "diagnosis_status");
        if (status != "미가입" && status != "부족")
            continue;
        const std::string key = normalize_insurance_key_text(
            row.is_object() && row.contains("coverage_name") ? row["coverage_name"] : Json());
        if (judged.insert(key).second)
            gaps.push_back(row);
    }
    return gaps;
}

Json build_snapshot_from_rows(const Json& summary_row, const Json& report_summary_view_rows,
                              const Json& report_detail_view_rows, const std::string& snapshot_id,
                              const std::string& customer_code, const std::string& source_path,
                              const std::string& captured_at, const std::string& fallback_name,
                              const Json& report_diagnosis_rows) {
    // The report's tables keep a heading they print as one of their rows; the planner is shown
    // and counted only the coverages, contracts and lines below it.
    RowSets shown;
    shown.summary_view_rows = report_summary_view_rows;
    shown.detail_view_rows = report_detail_view_rows;
    shown.diagnosis_rows = report_diagnosis_rows;
    shown = without_printed_headers(std::move(shown));
    const Json& summary_view_rows = shown.summary_view_rows;
    const Json& detail_view_rows = shown.detail_view_rows;
    const Json& diagnosis_rows = shown.diagnosis_rows;

    std::string customer_name = trimmed(summary_row, "customer_name");
    if (customer_name.empty())
        customer_name = fallback_name;

    Json contracts = Json::array();
    Json inactive_contracts = Json::array();
    Json coverage_lines = Json::array();
    if (detail_view_rows.is_array()) {
        for (const Json& row : detail_view_rows) {
            const std::string type = trimmed(row, "record_type");
            if (type == "active_contract")
                contracts.push_back(row);
            else if (type == "inactive_contract")
                inactive_contracts.push_back(row);
            else if (type == "coverage_detail")
                coverage_lines.push_back(row);
        }
    }
    const Json views = summary_view_rows.is_array() ? summary_view_rows : Json::array();
    Json gap_rows = Json::array();
    bool has_diagnosis = false;
    for (const Json& row : views) {
        const std::string status = trimmed(row, "diagnosis_status");
        if (status == "미가입" || status == "부족")
            gap_rows.push_back(row);
        if (!has_diagnosis)
            for (const char* key : {"recommended_amount", "joined_amount", "gap_amount", "diagnosis_status"})
                if (!trimmed(row, key).empty())
                    has_diagnosis = true;
    }
    for (const Json& row : diagnosis_only_gap_rows(views, diagnosis_rows)) {
        gap_rows.push_back(row);
        has_diagnosis = true;
    }

    Json product_details = Json::object();
    for (const Json& line : coverage_lines) {
        Json& list = product_details[insurance_product_key(line)];
        if (list.is_null())
            list = Json::array();
        list.push_back(
            Json::array({trimmed(line, "coverage_name"), trimmed(line, "contract_clause_name"),
                         trimmed(line, "insured_amount"), trimmed(line, "benefit_type"), trimmed(line, "join_date")}));
    }
    Json contract_table = table_from_rows(contracts, kContractColumns);
    Json row_keys = Json::array();
    for (const Json& contract : contracts)
        row_keys.push_back(insurance_product_key(contract));
    contract_table["row_keys"] = std::move(row_keys);

    const auto as_stored = [&](const char* key) {
        return summary_row.is_object() && summary_row.contains(key) ? text_of(summary_row, key) : std::string("-");
    };
    const std::optional<std::string> stored_count = contract_count_of(summary_row);
    const std::string count_text = stored_count.value_or("");

    Json sections = Json::object();
    sections["overall_summary"] =
        Json{{"title", "전체요약"},
             {"text", "월보험료 " + as_stored("monthly_premium") + ", 정상계약 " + stored_count.value_or("-") + "건"},
             {"tables", Json::array({table_from_rows(views, kCoverageColumns)})}};
    Json subscription_tables = Json::array({std::move(contract_table)});
    if (!inactive_contracts.empty()) {
        Json inactive_table = table_from_rows(inactive_contracts, kInactiveContractColumns);
        inactive_table["caption"] = "실효·해지·만기 계약";
        subscription_tables.push_back(std::move(inactive_table));
    }
    sections["subscription_status"] = Json{{"title", "가입현황"},
                                           {"text", "상품별 정상 계약과 보험료 정보입니다."},
                                           {"tables", std::move(subscription_tables)},
                                           {"product_detail_headers", product_detail_headers()},
                                           {"product_details", std::move(product_details)}};
    sections["diagnosis_analysis"] =
        Json{{"title", "진단/분석"},
             {"text", "진단 값이 있는 PDF는 부족 또는 미가입 항목을 정리하고, 없는 PDF는 전체 보장현황을 보여줍니다."},
             {"enabled", has_diagnosis},
             {"tables", Json::array({table_from_rows(has_diagnosis ? gap_rows : views, kDiagnosisColumns)})}};

    Json summary = Json::object();
    summary["monthly_premium"] = trimmed(summary_row, "monthly_premium");
    summary["contract_status"] = (count_text.empty() ? std::string("-") : count_text) + "건";
    summary["contract_count"] = strip(count_text);
    summary["coverage_status"] = has_diagnosis ? "공백 " + std::to_string(gap_rows.size()) + "건"
                                               : "보장 " + std::to_string(views.size()) + "건";
    summary["base_coverage"] = trimmed(summary_row, "base_rule");

    return file_snapshot_record(snapshot_id, customer_code, customer_name, captured_at, REPORT_PAGE_TITLE, source_path,
                                std::move(sections), std::move(summary));
}

}  // namespace ovra::features::insurance
