// The analysis run: medical record rows from the staged exports, coverage rows from the first
// staged report, the summaries, four cards, gaps and recommendations stored in the session.

#include <mutex>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/insurance/service_util.h"
#include "app/features/integrated_analysis/service.h"
#include "app/features/records/classification.h"
#include "app/features/records/record_csv.h"
#include "app/features/records/record_groups.h"
#include "app/storage/security.h"

namespace ovra::features::integrated_analysis {

using common::strip;
using insurance::detail::text_of;
using insurance::detail::trimmed;

namespace {

constexpr size_t MAX_GAPS = 20;
constexpr size_t MAX_TOP_DISEASES = 5;

bool is_gap_status(const std::string& status) {
    return status == "미가입" || status == "부족";
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The paths of one kind's entries whose files are still on disk, in upload order.
std::vector<fs::path> existing_paths(const Json& uploads, const std::string& kind) {
    std::vector<fs::path> paths;
    const Json& list = common::member_or_null(uploads, kind);
    if (!list.is_array())
        return paths;
    for (const Json& item : list) {
        const std::string path = item.is_object() ? text_of(item, "path") : std::string();
        std::error_code ec;
        if (!path.empty() && fs::exists(path, ec))
            paths.emplace_back(path);
    }
    return paths;
}

// The birth date a protected report was staged with; nullopt for an open one.
std::optional<std::string> staged_birth_date(const Json& uploads, const fs::path& path) {
    const Json& list = common::member_or_null(uploads, "insurance_pdf");
    if (!list.is_array())
        return std::nullopt;
    for (const Json& item : list) {
        if (!item.is_object() || text_of(item, "path") != path.string())
            continue;
        const std::string birth_date = storage::decrypt_pii(common::member_or_null(item, "birth_date"));
        if (!birth_date.empty())
            return birth_date;
    }
    return std::nullopt;
}

long long count_equal(const Json& rows, const char* key, const char* wanted) {
    long long count = 0;
    for (const Json& row : rows)
        count += text_of(row, key) == wanted ? 1 : 0;
    return count;
}

// Every line of every file, in order, with "<line number from 1>-<file stem>".
void for_each_line(
    const std::vector<fs::path>& paths,
    const std::function<void(const common::CsvTable&, const common::CsvTable::Row&, const std::string&)>& on_line) {
    for (const fs::path& path : paths) {
        const common::CsvTable table = records::read_record_csv(path);
        const std::string stem = path.stem().string();
        long long number = 0;
        for (const common::CsvTable::Row& line : table.rows)
            on_line(table, line, std::to_string(++number) + "-" + stem);
    }
}

}  // namespace

Json dashboard_card(const char* label, Json value, std::string sub) {
    return Json{{"label", label}, {"value", std::move(value)}, {"sub", std::move(sub)}};
}

// --- medical record rows

Json parse_integrated_basic_rows(const std::vector<fs::path>& paths, const records::RecordRules& rules) {
    Json rows = Json::array();
    for_each_line(paths, [&](const common::CsvTable& table, const common::CsvTable::Row& line, const std::string& at) {
        const std::string hospital = table.get(line, "병·의원&약국");
        const std::string disease = table.get(line, "주상병명");
        const std::string car_text = hospital + " " + disease + " " + table.get(line, "주상병코드");
        std::string car_keyword = records::find_first_rule_label(car_text, rules.car_accident_rules);
        if (car_keyword.empty())
            car_keyword = records::find_first_keyword(car_text, rules.car_accident_keywords);
        Json row = Json::object();
        row["id"] = "basic-" + at;
        row["date"] = table.get(line, "진료시작일");
        row["hospital_name"] = hospital;
        row["department"] = table.get(line, "진단과");
        row["visit_type"] = table.get(line, "입원/외래");
        row["disease_name"] = disease;
        row["amount"] = records::safe_int(Json(table.get(line, "총진료비(건강보험적용분)")));
        row["self_paid"] = records::safe_int(Json(table.get(line, "내가낸의료비(진료비)")));
        row["is_tertiary"] = records::is_tertiary_hospital(hospital, rules.tertiary_hospital_list) ? "Y" : "N";
        row["car_accident"] = car_keyword.empty() ? "N" : "Y";
        row["car_keyword"] = car_keyword;
        rows.push_back(std::move(row));
    });
    return rows;
}

Json parse_integrated_detail_rows(const std::vector<fs::path>& paths, const records::RecordRules& rules) {
    // Exports repeat the same few fee names many times over.
    records::ClassificationMemo memo;
    Json rows = Json::array();
    for_each_line(paths, [&](const common::CsvTable& table, const common::CsvTable::Row& line, const std::string& at) {
        const std::string code_name = table.get(line, "코드명");
        const std::string treatment = table.get(line, "진료내역");
        Json row = Json::object();
        row["id"] = "detail-" + at;
        row["date"] = table.get(line, "진료시작일");
        row["hospital_name"] = table.get(line, "병·의원&약국");
        row["treatment_detail"] = treatment;
        row["code_name"] = code_name;
        Json classification = records::classify_record_detail(code_name, treatment, rules);
        for (auto& [key, value] : classification.items())
            row[key] = std::move(value);
        rows.push_back(std::move(row));
    });
    return rows;
}

// --- coverage report rows

insurance::RowSets extract_integrated_insurance_rows(const IntegratedContext& ctx, const fs::path& pdf_path,
                                                     const std::string& session_id,
                                                     const std::optional<std::string>& birth_date) {
    const documents::parse_insurance_pdf::ParseResult parsed = ctx.build_outputs_for_pdf(pdf_path, birth_date);
    const std::string id = strip(session_id);
    if (!common::is_plain_name(id))
        throw ValueError("analysis folder refused: " + id);
    // Written from the one parse: the tables and the rows can never disagree.
    documents::parse_insurance_pdf::write_outputs(parsed, ctx.integrated_analysis_dir / id / "analysis", "insurance");
    return insurance::row_sets_of_report(parsed);
}

// --- recommendations

Json build_integrated_recommendations(const Json& basic_rows, const Json& detail_rows,
                                      const Json& insurance_summary_rows) {
    bool surgery = false;
    for (const Json& row : detail_rows)
        surgery = surgery || trimmed(row, "is_surgery") == "Y";
    std::string diseases;
    for (const Json& row : basic_rows) {
        if (&row != &basic_rows.front())
            diseases += " ";
        diseases += text_of(row, "disease_name");
    }

    // The first gap row whose category and coverage name hold one of the keywords.
    const auto find_gap = [&](std::initializer_list<const char*> keywords) -> const Json* {
        for (const Json& row : insurance_summary_rows) {
            const std::string text = text_of(row, "category") + " " + text_of(row, "coverage_name");
            for (const char* keyword : keywords)
                if (contains(text, keyword) && is_gap_status(trimmed(row, "diagnosis_status")))
                    return &row;
        }
        return nullptr;
    };
    Json out = Json::array();
    const auto add = [&](const Json* gap, const char* type, const char* title) {
        if (gap)
            out.push_back(Json{{"type", type},
                               {"title", title},
                               {"detail", text_of(*gap, "coverage_name") + " 항목이 " +
                                              text_of(*gap, "diagnosis_status") + " 상태입니다."}});
    };
    if (surgery)
        add(find_gap({"수술", "상해", "질병"}), "medical_gap", "수술 관련 보장 점검 필요");
    if (contains(diseases, "암"))
        add(find_gap({"암", "유사암", "고액암"}), "disease_gap", "암 진단비 점검 필요");
    if (contains(diseases, "뇌") || contains(diseases, "심근") || contains(diseases, "협심증") ||
        contains(diseases, "심장"))
        add(find_gap({"뇌", "허혈", "심장"}), "disease_gap", "뇌·심장 관련 보장 점검 필요");
    return out;
}

// --- the run

Json analyze_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id) {
    {
        // Held to the write, so that no other change of the store is lost meanwhile.
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        Json dropped = Json::array();
        Json& session = get_or_create_integrated_session(ctx, store, session_id, dropped);
        const Json& uploads = common::member_or_null(session, "uploaded_files");
        const std::vector<fs::path> basic_paths = existing_paths(uploads, "basic_records");
        const std::vector<fs::path> detail_paths = existing_paths(uploads, "detail_records");
        const std::vector<fs::path> report_paths = existing_paths(uploads, "insurance_pdf");
        if (report_paths.empty())
            throw ValueError("보장정보 PDF를 먼저 업로드해 주세요.");
        if (basic_paths.empty() && detail_paths.empty())
            throw ValueError("심평원 기본 또는 세부 파일을 먼저 업로드해 주세요.");

        const records::RecordRules rules = ctx.get_record_rules();
        const Json basic_rows = parse_integrated_basic_rows(basic_paths, rules);
        const Json detail_rows = parse_integrated_detail_rows(detail_paths, rules);
        const long long surgery_count = count_equal(detail_rows, "is_surgery", "Y");
        std::string latest_date;
        long long total_amount = 0;
        for (const Json& row : basic_rows) {
            latest_date = std::max(latest_date, text_of(row, "date"));
            total_amount += records::row_int(row, "amount");
        }
        for (const Json& row : detail_rows)
            latest_date = std::max(latest_date, text_of(row, "date"));

        // The report's tables keep the headings they print as rows: none is a coverage or a line.
        const insurance::RowSets coverage = insurance::without_printed_headers(extract_integrated_insurance_rows(
            ctx, report_paths.front(), trimmed(session, "id"), staged_birth_date(uploads, report_paths.front())));
        // Lines of the report's diagnosis table that the summary view lost count like its own.
        Json coverage_rows = coverage.summary_view_rows.is_array() ? coverage.summary_view_rows : Json::array();
        for (Json& row : insurance::diagnosis_only_gap_rows(coverage_rows, coverage.diagnosis_rows))
            coverage_rows.push_back(std::move(row));
        Json gaps = Json::array();
        for (const Json& row : coverage_rows) {
            if (!is_gap_status(trimmed(row, "diagnosis_status")))
                continue;
            Json gap = Json::object();
            for (const char* key :
                 {"category", "coverage_name", "recommended_amount", "joined_amount", "gap_amount", "diagnosis_status"})
                gap[key] = trimmed(row, key);
            gaps.push_back(std::move(gap));
        }
        const long long gap_count = static_cast<long long>(gaps.size());
        long long sufficient_count = 0;
        long long missing_count = 0;
        for (const Json& row : coverage_rows) {
            sufficient_count += trimmed(row, "diagnosis_status") == "충분" ? 1 : 0;
            missing_count += trimmed(row, "diagnosis_status") == "미가입" ? 1 : 0;
        }

        Json top_diseases = Json::array();
        for (const Json& group : records::top_items(basic_rows, "disease_name"))
            if (top_diseases.size() < MAX_TOP_DISEASES)
                top_diseases.push_back(text_of(group, "label"));

        const Json& summary = coverage.summary_row;
        const std::string premium = trimmed(summary, "monthly_premium");
        const std::string active_contracts = insurance::contract_count_of(summary).value_or("");
        Json medical{{"basic_file_count", basic_paths.size()},
                     {"detail_file_count", detail_paths.size()},
                     {"visit_count", basic_rows.size()},
                     {"detail_count", detail_rows.size()},
                     {"surgery_count", surgery_count},
                     {"tertiary_count", count_equal(basic_rows, "is_tertiary", "Y")},
                     {"car_accident_count", count_equal(basic_rows, "car_accident", "Y")},
                     {"latest_record_date", latest_date},
                     {"total_amount", total_amount},
                     {"top_diseases", std::move(top_diseases)}};
        Json insurance_summary{{"customer_name", trimmed(summary, "customer_name")},
                               {"report_date", trimmed(summary, "report_date")},
                               {"monthly_premium", premium},
                               {"active_contract_count", strip(active_contracts)},
                               {"coverage_count", coverage.summary_view_rows.size()},
                               {"detail_count", coverage.detail_view_rows.size()},
                               {"sufficient_count", sufficient_count},
                               {"gap_count", gap_count},
                               {"missing_count", missing_count}};
        Json cards = Json::array(
            {dashboard_card("진료건수", basic_rows.size(),
                            "최신 " + (latest_date.empty() ? std::string("-") : latest_date)),
             dashboard_card("수술의심", surgery_count, "세부 " + std::to_string(detail_rows.size()) + "건"),
             dashboard_card("월보험료", premium.empty() ? std::string("-") : premium,
                            "정상계약 " + (active_contracts.empty() ? std::string("-") : active_contracts) + "건"),
             dashboard_card("보장공백", gap_count,
                            "미가입 " + std::to_string(count_equal(gaps, "diagnosis_status", "미가입")) + "건")});
        Json kept_gaps = Json::array();
        for (size_t i = 0; i < gaps.size() && i < MAX_GAPS; ++i)
            kept_gaps.push_back(std::move(gaps[i]));

        Json analysis = Json::object();
        analysis["medical_summary"] = std::move(medical);
        analysis["insurance_summary"] = std::move(insurance_summary);
        analysis["dashboard_cards"] = std::move(cards);
        analysis["gaps"] = std::move(kept_gaps);
        analysis["recommendations"] = build_integrated_recommendations(basic_rows, detail_rows, coverage_rows);
        analysis["uploaded_summary"] = Json{{"basic_records", basic_paths.size()},
                                            {"detail_records", detail_paths.size()},
                                            {"insurance_pdf", report_paths.size()}};
        session["analysis"] = std::move(analysis);
        session["updated_at"] = common::now_text();
        session["status"] = "analyzed";
        write_store_and_remove(ctx, store, dropped);
    }
    return get_integrated_analysis_workspace(ctx);
}

}  // namespace ovra::features::integrated_analysis
