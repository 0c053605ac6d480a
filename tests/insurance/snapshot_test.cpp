// Report snapshots from parser rows, product keys, tables and the placeholder snapshot.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/common/text.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/features/insurance/service.h"
#include "tests/support/test_env.h"

namespace ovra::features::insurance::test {
namespace {

namespace fs = std::filesystem;

Json row(std::initializer_list<std::pair<const char*, const char*>> members) {
    Json out = Json::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}

// A pending-CSV folder of its own.
struct PendingFolder {
    testing::TempRoot root;
    common::DataLock lock;
    InsuranceContext ctx;
    PendingFolder() {
        ctx.insurance_pending_dir = root.path() / "pending";
        ctx.data_lock = &lock;
    }
};

TEST(ReportSnapshot, SummaryTextsAndFallbackName) {
    const Json summary = row({{"customer_name", ""},
                              {"monthly_premium", "123,400"},
                              {"active_contract_count", "3"},
                              {"base_rule", " 기본 "},
                              {"report_date", " 2025-12-30 09:15:00 "}});
    const Json snap = build_snapshot_from_rows(summary, Json::array(), Json::array(), "s1", "12", "/tmp/r/a.pdf",
                                               "2026-01-02 03:04:05", "업로드 분석");
    // The summary holds its five texts alone: the report's own date is no sixth.
    std::vector<std::string> summary_keys;
    for (const auto& item : snap["summary"].items())
        summary_keys.push_back(item.key());
    EXPECT_EQ(summary_keys, (std::vector<std::string>{"monthly_premium", "contract_status", "contract_count",
                                                      "coverage_status", "base_coverage"}));
    EXPECT_EQ(snap["captured_at"], "2026-01-02 03:04:05");
    EXPECT_EQ(snap["customer_name"], "업로드 분석");
    EXPECT_EQ(snap["sections"]["overall_summary"]["text"], "월보험료 123,400, 정상계약 3건");
    EXPECT_EQ(snap["summary"]["contract_status"], "3건");
    EXPECT_EQ(snap["summary"]["contract_count"], "3");
    EXPECT_EQ(snap["summary"]["base_coverage"], "기본");
    EXPECT_EQ(snap["summary"]["coverage_status"], "보장 0건");
    EXPECT_EQ(snap["page_title"], "PDF 보장 분석");
    EXPECT_EQ(snap["source_dir"], "/tmp/r");
    std::vector<std::string> keys;
    for (const auto& item : snap.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "customer_code", "customer_name", "captured_at", "page_title",
                                              "page_url", "frame_url", "source_dir", "sections", "summary"}));
}

TEST(ReportSnapshot, MissingAndEmptyCounts) {
    const Json missing = build_snapshot_from_rows(Json::object(), Json::array(), Json::array(), "s", "", "", "", "x");
    EXPECT_EQ(missing["sections"]["overall_summary"]["text"], "월보험료 -, 정상계약 -건");
    EXPECT_EQ(missing["summary"]["contract_status"], "-건");
    EXPECT_EQ(missing["summary"]["monthly_premium"], "");
    EXPECT_EQ(missing["source_dir"], "");
    const Json empty = build_snapshot_from_rows(row({{"active_contract_count", ""}}), Json::array(), Json::array(), "s",
                                                "", "", "", "x");
    EXPECT_EQ(empty["sections"]["overall_summary"]["text"], "월보험료 -, 정상계약 건");
    EXPECT_EQ(empty["summary"]["contract_status"], "-건");
}

TEST(ReportSnapshot, GapsOrFullCoverage) {
    const Json views = Json::array({row({{"coverage_name", "a"}, {"diagnosis_status", "충분"}}),
                                    row({{"coverage_name", "b"}, {"diagnosis_status", "부족"}}),
                                    row({{"coverage_name", "c"}, {"diagnosis_status", " 미가입 "}})});
    const Json gaps = build_snapshot_from_rows(Json::object(), views, Json::array(), "s", "", "", "", "x");
    EXPECT_EQ(gaps["summary"]["coverage_status"], "공백 2건");
    EXPECT_EQ(gaps["sections"]["diagnosis_analysis"]["enabled"], true);
    const Json& table = gaps["sections"]["diagnosis_analysis"]["tables"][0];
    EXPECT_EQ(table["headers"], Json::array({"구분", "담보명", "권장금액", "가입금액", "공백", "상태"}));
    EXPECT_EQ(table["rows"],
              Json::array({Json::array({"", "b", "", "", "", "부족"}), Json::array({"", "c", "", "", "", "미가입"})}));

    const Json plain = Json::array({row({{"coverage_name", "a"}}), row({{"coverage_name", "b"}})});
    const Json full = build_snapshot_from_rows(Json::object(), plain, Json::array(), "s", "", "", "", "x");
    EXPECT_EQ(full["summary"]["coverage_status"], "보장 2건");
    EXPECT_EQ(full["sections"]["diagnosis_analysis"]["enabled"], false);
    EXPECT_EQ(full["sections"]["diagnosis_analysis"]["tables"][0]["rows"].size(), 2u);

    const Json none = build_snapshot_from_rows(Json::object(), Json::array({row({{"gap_amount", "1"}})}), Json::array(),
                                               "s", "", "", "", "x");
    EXPECT_EQ(none["summary"]["coverage_status"], "공백 0건");
    EXPECT_TRUE(none["sections"]["diagnosis_analysis"]["tables"][0]["rows"].empty());
}

// A report's diagnosis table lists 유사암진단 (부족) and 질병수술비 (미가입); its overall coverage
// table prints the first under another category and the second not at all, so the summary
// view carries neither status. Every producer's print gives both gaps, also once stored in a
// pending CSV and read back; a report whose summary view has them gives each once.
TEST(ReportSnapshot, DiagnosisTableGapsMissingFromTheSummaryView) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    const Json expected = Json::array({Json::array({"암", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"}),
                                       Json::array({"수술", "질병수술비", "100만원", "0원", "100만원", "미가입"})});
    PendingFolder pending;
    for (const char* file :
         {"full_27pages.pdf", "producers/chromium_full_27pages.pdf", "producers/reportlab_ttf_full_27pages.pdf",
          "producers/writer_full_27pages.pdf", "producers/calc_full_27pages.pdf", "gap_report.pdf"}) {
        SCOPED_TRACE(file);
        const RowSets rows = row_sets_of_report(documents::parse_insurance_pdf::build_outputs_for_pdf(data / file));
        const Json snap = build_snapshot_from_rows(rows.summary_row, rows.summary_view_rows, rows.detail_view_rows, "s",
                                                   "", "", "", "x", rows.diagnosis_rows);
        EXPECT_EQ(snap["summary"]["coverage_status"], "공백 2건");
        EXPECT_EQ(snap["sections"]["diagnosis_analysis"]["enabled"], true);
        EXPECT_EQ(snap["sections"]["diagnosis_analysis"]["tables"][0]["rows"], expected);

        const RowSets stored = read_pending_insurance_csv(write_pending_insurance_csv(pending.ctx, "s", rows));
        EXPECT_EQ(build_snapshot_from_rows(stored.summary_row, stored.summary_view_rows, stored.detail_view_rows, "s",
                                           "", "", "", "x", stored.diagnosis_rows),
                  snap);
    }
}

// A report prints the count of all its contracts ("6 289,900 원") and, apart, of its normal
// ones ("계약 5 1 0 건"); the keyword layout prints them in its base-rule line, one normal of
// two ("표준형 2 98,500 1 0 1 0"). The normal count is the one shown, read fresh or stored.
TEST(ReportSnapshot, NormalContractsAreTheReportsNormalCount) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    const std::pair<const char*, const char*> cases[] = {
        {"full_27pages.pdf", "5"},
        {"producers/chromium_full_27pages.pdf", "5"},
        {"producers/writer_full_27pages.pdf", "5"},
        {"producers/calc_full_27pages.pdf", "5"},
        {"producers/reportlab_ttf_full_27pages.pdf", "5"},
        {"keyword_report.pdf", "1"},
        {"producers/cairo_keyword_report.pdf", "1"},
        {"producers/gs_old_keyword_report.pdf", "1"},
        {"producers/wkhtmltopdf_keyword_report.pdf", "1"},
        // iText's paragraphs with space after: a blank glyph below each line.
        {"producers/itext_spaced_full_27pages.pdf", "5"},
        {"producers/itext_spaced_headers_full_27pages.pdf", "5"},
        {"producers/itext_spaced_keyword_report.pdf", "1"},
    };
    PendingFolder pending;
    for (const auto& [file, normal] : cases) {
        SCOPED_TRACE(file);
        const RowSets parsed = row_sets_of_report(documents::parse_insurance_pdf::build_outputs_for_pdf(data / file));
        const RowSets stored = read_pending_insurance_csv(write_pending_insurance_csv(pending.ctx, "s", parsed));
        for (const RowSets* rows : {&parsed, &stored}) {
            EXPECT_EQ(contract_count_of(rows->summary_row), normal);
            const Json snap =
                build_snapshot_from_rows(rows->summary_row, rows->summary_view_rows, rows->detail_view_rows, "s", "",
                                         "", "", "x", rows->diagnosis_rows);
            EXPECT_EQ(snap["summary"]["contract_count"], normal);
            EXPECT_EQ(snap["summary"]["contract_status"], std::string(normal) + "건");
            const std::string premium = std::string(normal) == "5" ? "289,900" : "98,500";
            EXPECT_EQ(snap["sections"]["overall_summary"]["text"],
                      "월보험료 " + premium + ", 정상계약 " + normal + "건");
        }
    }
}

// Six normal contracts with their payment cycle (one paid yearly), and the lapsed and the
// cancelled one the report lists apart, as every producer prints them.
TEST(ReportSnapshot, ContractsShowTheirCycleAndTheInactiveOnesApart) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    for (const char* file : {"full_27pages.pdf", "producers/chromium_full_27pages.pdf",
                             "producers/writer_full_27pages.pdf", "producers/reportlab_ttf_full_27pages.pdf"}) {
        SCOPED_TRACE(file);
        const RowSets rows = row_sets_of_report(documents::parse_insurance_pdf::build_outputs_for_pdf(data / file));
        const Json snap = build_snapshot_from_rows(rows.summary_row, rows.summary_view_rows, rows.detail_view_rows, "s",
                                                   "", "", "", "x", rows.diagnosis_rows);
        const Json& tables = snap["sections"]["subscription_status"]["tables"];
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[0]["headers"], Json::array({"보험사", "상품명", "가입일", "보험료", "납입주기", "만기"}));
        ASSERT_EQ(tables[0]["rows"].size(), 6u);
        EXPECT_EQ(tables[0]["rows"][0],
                  Json::array({"KB손해보험", "건강한 암보험", "2019-03-15", "52,000원", "월납", "100세만기"}));
        EXPECT_EQ(tables[0]["rows"][5],
                  Json::array({"자차공제", "상해공제", "2023-07-01", "120,000원", "연납", "10년만기"}));
        EXPECT_EQ(tables[1]["caption"], "실효·해지·만기 계약");
        EXPECT_EQ(tables[1]["headers"],
                  Json::array({"상태", "보험사", "상품명", "가입일", "보험료", "납입주기", "만기"}));
        EXPECT_EQ(
            tables[1]["rows"],
            Json::array(
                {Json::array({"실효", "다라생명", "(무)옛날 건강보험", "2010-05-05", "30,000원", "월납", "80세만기"}),
                 Json::array({"해지", "*마바화재", "운전자보험", "2012-08-08", "12,000원", "월납", "70세만기"})}));
    }
}

// A report prints its table headers again on each page and its tables keep them as lines;
// they are no coverage, contract or coverage line, read fresh or from a stored file. A count
// printed with its unit gets no second one.
TEST(ReportSnapshot, PrintedHeadersAreNoRowsAndTheCountHasOneUnit) {
    RowSets rows;
    rows.summary_row = row({{"monthly_premium", "289,900"}, {"active_contract_count", "6건"}});
    rows.summary_view_rows =
        Json::array({row({{"category", "구분"}, {"coverage_name", "담보명"}, {"total_amount", "합계"}}),
                     row({{"category", "암"}, {"coverage_name", "일반암진단"}}),
                     row({{"category", ""}, {"coverage_name", "담 보 명"}})});
    rows.detail_view_rows =
        Json::array({row({{"record_type", "active_contract"},
                          {"insurer", "보험사"},
                          {"product_name", "상품명"},
                          {"join_date", "가입일"}}),
                     row({{"record_type", "active_contract"}, {"insurer", "KB손해보험"}, {"product_name", "건강보험"}}),
                     row({{"record_type", "coverage_detail"},
                          {"insurer", "KB손해보험"},
                          {"product_name", "건강보험"},
                          {"coverage_name", "담보명"},
                          {"contract_clause_name", "약관명"},
                          {"insured_amount", "가입금액"}}),
                     row({{"record_type", "coverage_detail"},
                          {"insurer", "KB손해보험"},
                          {"product_name", "건강보험"},
                          {"coverage_name", "일반암진단"}})});
    PendingFolder pending;
    const RowSets stored = read_pending_insurance_csv(write_pending_insurance_csv(pending.ctx, "s", rows));
    for (const RowSets& read : {without_printed_headers(rows), stored}) {
        const Json snap = build_snapshot_from_rows(read.summary_row, read.summary_view_rows, read.detail_view_rows, "s",
                                                   "", "", "", "x", read.diagnosis_rows);
        EXPECT_EQ(snap["summary"]["coverage_status"], "보장 1건");
        EXPECT_EQ(snap["summary"]["contract_status"], "6건");
        EXPECT_EQ(snap["sections"]["overall_summary"]["text"], "월보험료 289,900, 정상계약 6건");
        const Json& contracts = snap["sections"]["subscription_status"]["tables"][0]["rows"];
        ASSERT_EQ(contracts.size(), 1u);
        EXPECT_EQ(contracts[0][0], "KB손해보험");
        const Json& lines = snap["sections"]["subscription_status"]["product_details"];
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.begin()->size(), 1u);
        EXPECT_EQ((*lines.begin())[0][0], "일반암진단");
    }
}

// The same report with its table headers printed again as each table's first row, drawn by
// ReportLab and printed by Chromium and iText: the parser keeps every header row (the coverage
// tables', the contract list's and the coverage lists'), and the snapshot shows and counts none
// of them: 9 coverages, 6 contracts of which the report counts 5 normal ones, 2 gaps.
TEST(ReportSnapshot, HeadersPrintedAsTableRowsAreNoCoveragesOrContracts) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "producers";
    for (const char* file : {"reportlab_ttf_headers_full_27pages.pdf", "chromium_headers_full_27pages.pdf",
                             "itext_spaced_headers_full_27pages.pdf"}) {
        SCOPED_TRACE(file);
        const auto parsed = documents::parse_insurance_pdf::build_outputs_for_pdf(data / file);
        long long printed_headers = 0;
        for (const auto& output : parsed.outputs)
            if (common::ends_with(output.file_name, "_11_summary_view.csv") ||
                common::ends_with(output.file_name, "_12_detail_view.csv"))
                for (const Json& row : output.rows)
                    printed_headers +=
                        row.value("coverage_name", "") == "담보명" || row.value("product_name", "") == "상품명";
        EXPECT_EQ(printed_headers, 8);  // two coverage tables, the contract list, five coverage lists

        const RowSets rows = row_sets_of_report(parsed);
        const Json snap = build_snapshot_from_rows(rows.summary_row, rows.summary_view_rows, rows.detail_view_rows, "s",
                                                   "", "", "", "x", rows.diagnosis_rows);
        const Json& coverage = snap["sections"]["overall_summary"]["tables"][0]["rows"];
        ASSERT_EQ(coverage.size(), 9u) << coverage.dump();
        EXPECT_EQ(coverage[0][1], "일반암진단");
        EXPECT_EQ(coverage[5][0], "구분");  // page 4's rows under the header it prints again
        EXPECT_EQ(coverage[5][1], "뇌혈관질환진단");
        EXPECT_EQ(coverage[7][0], "심장");
        const Json& contracts = snap["sections"]["subscription_status"]["tables"][0]["rows"];
        ASSERT_EQ(contracts.size(), 6u) << contracts.dump();
        EXPECT_EQ(contracts[0][1], "건강한 암보험");
        for (const auto& [key, lines] : snap["sections"]["subscription_status"]["product_details"].items())
            for (const Json& line : lines)
                EXPECT_NE(line[0], "담보명") << key;
        EXPECT_EQ(snap["summary"]["coverage_status"], "공백 2건");
        EXPECT_EQ(snap["summary"]["contract_status"], "5건");
    }
}

// Header rows a report prints as lines of its other tables: the lapsed contracts' header and a
// coverage header whose coverage cell is blank. Rows that only look alike stay.
TEST(ReportSnapshot, EveryPrintedHeaderRowIsDropped) {
    RowSets rows;
    rows.summary_view_rows = Json::array(
        {row({{"category", "구분"}, {"coverage_name", ""}, {"total_amount", "합계"}, {"kb_general", "KB손해보험"}}),
         row({{"category", "암/진단"}, {"coverage_name", "일반암진단"}, {"total_amount", "5,000만원"}}),
         row({{"category", "구 분"}, {"coverage_name", " 담보명 "}, {"total_amount", "합 계"}}),
         row({{"category", "구분"}, {"coverage_name", "구분 진단"}, {"total_amount", "100만원"}})});
    rows.detail_view_rows = Json::array(
        {row({{"record_type", "inactive_contract"},
              {"contract_status", "상태"},
              {"insurer", "보험사"},
              {"product_name", "상품명"}}),
         row({{"record_type", "inactive_contract"},
              {"contract_status", "실효"},
              {"insurer", "다라생명"},
              {"product_name", "(무)옛날 건강보험"}}),
         row({{"record_type", "active_contract"}, {"insurer", "보험사"}, {"product_name", "상 품 명"}}),
         row({{"record_type", "coverage_detail"}, {"coverage_name", "담보명"}, {"insured_amount", "가입금액"}})});
    const RowSets kept = without_printed_headers(rows);
    ASSERT_EQ(kept.summary_view_rows.size(), 2u);
    EXPECT_EQ(kept.summary_view_rows[0]["coverage_name"], "일반암진단");
    EXPECT_EQ(kept.summary_view_rows[1]["coverage_name"], "구분 진단");
    ASSERT_EQ(kept.detail_view_rows.size(), 1u);
    EXPECT_EQ(kept.detail_view_rows[0]["contract_status"], "실효");
}

TEST(ReportSnapshot, ContractsFindTheirCoverageLines) {
    const Json details = Json::array(
        {row({{"record_type", "active_contract"}, {"insurer", "KB손해보험"}, {"product_name", "건강 보험"}}),
         row({{"record_type", "active_contract"}, {"insurer", "KB손해보험"}, {"product_name", "건강보험 (1/2)"}}),
         row({{"record_type", "inactive_contract"}, {"insurer", "X"}, {"product_name", "Y"}}),
         row({{"record_type", "coverage_detail"},
              {"insurer", " KB손해보험 "},
              {"product_name", "건강보험"},
              {"coverage_name", "암"},
              {"insured_amount", " 1000 "}}),
         row({{"record_type", "coverage_detail"},
              {"insurer", "Z"},
              {"product_name", "단독"},
              {"coverage_name", "뇌"}})});
    const Json snap = build_snapshot_from_rows(Json::object(), Json::array(), details, "s", "", "", "", "x");
    const Json& section = snap["sections"]["subscription_status"];
    const std::string key = "KB손해보험\xE2\x90\x9F건강보험";
    EXPECT_EQ(section["tables"][0]["row_keys"], Json::array({key, key}));
    EXPECT_EQ(section["tables"][0]["rows"].size(), 2u);
    EXPECT_EQ(section["product_details"][key], Json::array({Json::array({"암", "", "1000", "", ""})}));
    EXPECT_EQ(section["product_details"]["Z\xE2\x90\x9F단독"].size(), 1u);
    EXPECT_EQ(section["product_detail_headers"], Json::array({"담보명", "조항명", "가입금액", "급부유형", "가입일"}));
}

TEST(ReportSnapshot, NameNormalisation) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"건강 보험 플랜 (1/2)", "건강보험플랜"},
        {"건강 보험(1/2)", "건강보험(1/2)"},
        {"보험 (1/2) (2/2)", "보험(1/2)"},
        {"보험\u3000(１/２)", "보험"},
        {"", ""},
        {Json(), ""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(normalize_insurance_key_text(value), expected) << value.dump();
    EXPECT_EQ(insurance_product_key(Json::object()), "\xE2\x90\x9F");
}

TEST(Tables, CellsAreTrimmedAndMissingOnesEmpty) {
    const Json table =
        table_from_rows(Json::array({row({{"insurer", "  KB  "}, {"premium", "1,000"}}), row({{"insurer", "DB"}})}),
                        {{"insurer", "보험사"}, {"premium", "보험료"}});
    EXPECT_EQ(table.dump(), R"({"headers":["보험사","보험료"],"rows":[["KB","1,000"],["DB",""]]})");
}

TEST(PlaceholderSnapshot, ExistingVanishedAndMissingFile) {
    testing::TempRoot root;
    const fs::path file = root.path() / "db" / "12" / "견본_보장분석.csv";
    testing::write_bytes(file, "x");
    const Json customer = Json{{"code", "12"}, {"name", ""}};
    const Json snap =
        empty_insurance_file_snapshot(customer, Json{{"file_path", file.string()}, {"collected_at", "2020-01-01"}});
    EXPECT_EQ(snap["customer_name"], "고객");
    EXPECT_EQ(snap["id"], "12_견본_보장분석_file");
    EXPECT_NE(snap["captured_at"], "2020-01-01");
    EXPECT_EQ(snap["captured_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(snap["sections"]["overall_summary"]["text"], "견본_보장분석.csv");
    EXPECT_EQ(snap["summary"]["base_coverage"], "견본_보장분석.csv");
    EXPECT_EQ(snap["summary"]["coverage_status"], "파일 보유");
    EXPECT_EQ(snap["source_dir"], (root.path() / "db" / "12").string());

    const Json gone = empty_insurance_file_snapshot(
        customer, Json{{"file_path", (root.path() / "none.csv").string()}, {"collected_at", "2020-01-01"}});
    EXPECT_EQ(gone["captured_at"], "2020-01-01");

    const Json bare = empty_insurance_file_snapshot(Json{{"code", "12"}, {"name", "홍 길동"}}, Json::object());
    EXPECT_EQ(bare["id"], "12_홍_길동_file");
    EXPECT_EQ(bare["sections"]["overall_summary"]["text"], "보장분석 파일");
    EXPECT_EQ(bare["page_url"], "");
    EXPECT_EQ(bare["source_dir"], "");
    EXPECT_EQ(bare["summary"]["base_coverage"], "");
}

}  // namespace
}  // namespace ovra::features::insurance::test
