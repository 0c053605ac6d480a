// The coverage-report parser's readers and views on hand-made tables and page texts.
#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/documents/parse_insurance_pdf.h"

namespace ovra::documents::parse_insurance_pdf {
namespace {

const Cell kMissing = std::nullopt;

Row row(std::initializer_list<Cell> cells) {
    return Row(cells);
}

void expect_all_empty(const Json& record) {
    for (auto it = record.begin(); it != record.end(); ++it)
        EXPECT_EQ(it.value().get<std::string>(), "") << it.key();
}

std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> out;
    for (const auto& [k, _] : record.items())
        out.push_back(k);
    return out;
}

TEST(CellText, CleanNormalisesBlanksAndLineBreaks) {
    EXPECT_EQ(clean(std::string_view("  A\r\n\r\n B\t\tC  ")), "A\n B C");
    EXPECT_EQ(clean(kMissing), "");
    EXPECT_EQ(clean(std::string_view("   ")), "");
    EXPECT_EQ(clean(std::string_view("\n\r\n")), "");
    EXPECT_EQ(clean(std::string_view("A\u00a0\u00a0B")), "A\u00a0\u00a0B");
    EXPECT_EQ(clean(std::string_view("\u3000암\u3000")), "암");
    EXPECT_EQ(clean_json(Json(12)), "12");
}

TEST(CellText, KeyCoverageCleansBothParts) {
    EXPECT_EQ(key_coverage(Json::object()), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(key_coverage({{"category", " 암 \n 진단 "}, {"coverage_name", "일반암\t\t진단"}}),
              std::make_pair(std::string("암 \n 진단"), std::string("일반암 진단")));
}

TEST(CellText, FillCategoryCarriesTheGroupDown) {
    Table t = {row({"암\n\n진단"}), row({kMissing}), row({"  "}), Row{}, row({"뇌"})};
    auto out = fill_category(t);
    ASSERT_EQ(out.size(), 5u);
    std::vector<std::string> cats;
    for (const auto& [c, r] : out)
        cats.push_back(c);
    EXPECT_EQ(cats, (std::vector<std::string>{"암/진단", "암/진단", "암/진단", "암/진단", "뇌"}));
    EXPECT_EQ(out[3].second, &t[3]);
    EXPECT_TRUE(fill_category({}).empty());
}

TEST(CoverageTables, CoveragesSkipShortRowsButShortRowsSetTheCategory) {
    Table t = {row({"암", "일반암진단", "3,000만원", "1,000만원", "1,000만원", "500만원", "500만원"}),
               row({kMissing, "유사암진단", "1", "2", "3", "4", "5"}), row({"", "x", "y", "z"}), row({"뇌"}),
               row({"", "뇌졸중진단", "1", "2", "3", "4", "5"})};
    Rows r = parse_coverages_table(t);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(keys_of(r[0]), kOverallCoverageColumns);
    EXPECT_EQ(r[0]["category"], "암");
    EXPECT_EQ(r[0]["total_amount"], "3,000만원");
    EXPECT_EQ(r[0]["postal"], "500만원");
    EXPECT_EQ(r[1]["category"], "암");
    EXPECT_EQ(r[1]["coverage_name"], "유사암진단");
    EXPECT_EQ(r[2]["category"], "뇌");
    EXPECT_TRUE(parse_coverages_table({}).empty());
}

// A heading row with enough cells is a record like any other, and its first cell the category
// of the rows below it until the next non-empty first cell.
TEST(CoverageTables, AHeaderPrintedAgainIsARecordAndHeadsTheRowsBelowIt) {
    Table t = {row({"구 분", "담보명", "합계", "KB손해보험", "손해보험", "생명보험", "공제/체신"}),
               row({"", "뇌혈관질환진단", "500만원", "0원", "500만원", "0원", "0원"}),
               row({"심장", "급성심근경색진단", "3,000만원", "1,000만원", "1,000만원", "1,000만원", "0원"}),
               row({"구분", "", "합 계", "KB손해보험", "손해보험", "생명보험", "공제/체신"}),
               row({kMissing, "허혈성심장질환진단", "1,000만원", "0원", "1,000만원", "0원", "0원"}),
               row({"구분", "구분 진단", "100만원", "0원", "0원", "0원", "100만원"}),
               row({"", "기타", "1원", "0원", "0원", "0원", "1원"})};
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Json& r : parse_coverages_table(t))
        keys.push_back(key_coverage(r));
    EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{{"구 분", "담보명"},
                                                                      {"구 분", "뇌혈관질환진단"},
                                                                      {"심장", "급성심근경색진단"},
                                                                      {"구분", ""},
                                                                      {"구분", "허혈성심장질환진단"},
                                                                      {"구분", "구분 진단"},
                                                                      {"구분", "기타"}}));
    Table o = {row({"구분", "담보명", "권장금액", "가입금액", "부족금액", "진단"}),
               row({"", "유사암진단", "2,000만원", "1,000만원", "1,000만원", "부족"})};
    EXPECT_EQ(parse_diagnosis_overview(o)[1]["category"], "구분");
    EXPECT_EQ(parse_product_diagnosis(o, {"K1"})[1]["category"], "구분");
}

TEST(CoverageTables, ContractRows) {
    Table t = {row({"1", "가나손해\n보험", "건강\n보험", "2020-01-01", "월납", "20년", "100세", "50,000원"}),
               row({"2", "A", "B", "d", "c", "p", "m", "9", "비고", "x", "y", "z"}),
               row({"3", "A", "B", "d", "c", "p", "m"}),
               // The list's header printed as a row: a record like any other.
               row({"번호", "보험사", "상 품 명", "가입일", "납입주기", "납입기간", "만기", "보험료", "비고"})};
    Rows r = parse_contract_list(t);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2]["product_no"], "번호");
    EXPECT_EQ(r[2]["product_name"], "상 품 명");
    EXPECT_EQ(keys_of(r[0]), kContractColumns);
    EXPECT_EQ(r[0]["insurer"], "가나손해보험");
    EXPECT_EQ(r[0]["product_name"], "건강 보험");
    EXPECT_EQ(r[0]["note"], "");
    EXPECT_EQ(r[1]["note"], "비고");
}

TEST(CoverageTables, InactiveContracts) {
    Table t = {row({"C-1", kMissing, "*  다라생명", "상품\n명", "s", "c", "p", "m", "1원"}),
               row({"C-2", "실효", "*다라생명", "x", "s", "c", "p", "m", "1원"}),
               row({"C-3", "실효", "x", "x", "s", "c", "p", "m"})};
    Rows r = parse_inactive_contracts(t);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(keys_of(r[0]), kInactiveContractColumns);
    EXPECT_EQ(r[0]["status"], "");
    EXPECT_EQ(r[0]["insurer"], "다라생명");
    EXPECT_EQ(r[0]["product_name"], "상품 명");
    EXPECT_EQ(r[1]["insurer"], "*다라생명");
}

TEST(DiagnosisTables, OverviewAndPerProductAmounts) {
    Table o = {row({"암", "일반암진단", "a", "b", "c", "부족"}), row({kMissing, "유사암", "a", "b", "c", "d"}),
               row({"", "x", "a", "b", "c"})};
    Rows r = parse_diagnosis_overview(o);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(keys_of(r[0]), kDiagnosisOverviewColumns);
    EXPECT_EQ(r[1]["category"], "암");
    EXPECT_EQ(r[0]["diagnosis_status"], "부족");

    Table p = {row({"암", "n", "r", "j", "s", "5", "6", "7"}), row({"", "n", "r", "j", "s", "5"}),
               row({"", "n", "r", "j", "s", "5", kMissing, "7"}), row({"", "n", "r", "j", "s"})};
    Rows d = parse_product_diagnosis(p, {"K1", "K2", "K3"});
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(keys_of(d[0]), (Columns{"category", "coverage_name", "recommended_amount", "joined_total_amount",
                                      "diagnosis_status", "K1", "K2", "K3"}));
    EXPECT_EQ(d[0]["K3"], "7");
    EXPECT_EQ(d[1]["K2"], "");
    EXPECT_EQ(d[2]["K2"], "");
    EXPECT_EQ(d[2]["K3"], "7");
    EXPECT_EQ(keys_of(parse_product_diagnosis(p, {})[0]), kProductDiagnosisFixedColumns);
    EXPECT_EQ(parse_product_diagnosis(p, {"K1", "K2"})[0].size(), 7u);
}

TEST(DiagnosisTables, CardsReadFiveLinesPerCell) {
    Table t = {
        row({"C\nN\n권장 A\n가입 B\nW G", kMissing, "   ", "a\nb\nc\nd", "C2\nN2\n권장A\n가입 B\n부족 1 000\nextra"}),
        row({"C3\nN3\nx\ny\n충분"})};
    Rows r = parse_card_table(t);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (Json{{"category", "C"},
                          {"coverage_name", "N"},
                          {"recommended_amount", "A"},
                          {"joined_amount", "B"},
                          {"diagnosis_status", "W"},
                          {"gap_amount", "G"}}));
    EXPECT_EQ(r[1]["recommended_amount"], "권장A");
    EXPECT_EQ(r[1]["diagnosis_status"], "부족");
    EXPECT_EQ(r[1]["gap_amount"], "1 000");
    EXPECT_EQ(r[2]["diagnosis_status"], "충분");
    EXPECT_EQ(r[2]["gap_amount"], "");
}

TEST(Summary, FullDiagnosisReaderByLinePosition) {
    std::string p1 = "홍길동 님의 건강을 위한 보장분석\n표지\n2025-03-01 10:00:00 출력";
    std::string p3 =
        "전체 보장현황\n(45세, 남자)\n※ 기준담보/권장금액 : 표준\n3 150,000 원\n계약 1 2 3\n기준담보/권장금액 2";
    Json s = extract_customer_summary(p1, p3)[0];
    EXPECT_EQ(keys_of(s), kSummaryColumns);
    EXPECT_EQ(s["customer_name"], "홍길동 보장분석");
    EXPECT_EQ(s["report_date"], "2025-03-01 10:00:00 출력");
    EXPECT_EQ(s["age_gender"], "(45세, 남자)");
    EXPECT_EQ(s["base_rule"], "기준담보/권장금액 : 표준");
    EXPECT_EQ(s["active_contract_count"], "3");
    EXPECT_EQ(s["monthly_premium"], "150,000");
    EXPECT_EQ(s["normal_contract_indicator"], "1");
    EXPECT_EQ(s["inactive_contract_indicator"], "2");

    Json four = extract_customer_summary("", "a\nb\n기준담보/권장금액\n3 4")[0];
    EXPECT_EQ(four["age_gender"], "b");
    EXPECT_EQ(four["active_contract_count"], "");
    Json three_tokens = extract_customer_summary("", "a\nb\nc\n3\n1 2 3")[0];
    EXPECT_EQ(three_tokens["active_contract_count"], "3");
    EXPECT_EQ(three_tokens["monthly_premium"], "");
    EXPECT_EQ(three_tokens["normal_contract_indicator"], "");
    expect_all_empty(extract_customer_summary("", "")[0]);
}

TEST(Summary, KeywordReaderByPatterns) {
    std::string text =
        "홍길동 님의 보장분석 2025-03-01 10:00:00 / 2025-04-01 11:00:00\n(45세 , 남자)\n"
        "기준담보/권장금액 : 표준 기준 3 150,000 2 0 1 0";
    Json s = extract_summary_from_text(text)[0];
    EXPECT_EQ(keys_of(s), kSummaryColumns);
    EXPECT_EQ(s["customer_name"], "홍길동");
    EXPECT_EQ(s["report_date"], "2025-03-01 10:00:00");
    EXPECT_EQ(s["age_gender"], "45세,남자");
    EXPECT_EQ(s["base_rule"], "표준 기준");
    EXPECT_EQ(s["active_contract_count"], "3");
    EXPECT_EQ(s["monthly_premium"], "150,000");
    EXPECT_EQ(s["inactive_contract_indicator"], "2");
    EXPECT_EQ(s["normal_contract_indicator"], "1");

    Json six = extract_summary_from_text("이름 님의 기준담보/권장금액 : 표준 3 150,000 2 0 1")[0];
    EXPECT_EQ(six["customer_name"], "이름");
    EXPECT_EQ(six["base_rule"], "");
    EXPECT_EQ(six["active_contract_count"], "");
    expect_all_empty(extract_summary_from_text("")[0]);
}

TEST(DetailPages, MetaFromTheHeaderLine) {
    std::string page =
        "상품별 가입담보상세\n가나손해보험 | 가입일자 : 2019-03-15 | 계약자 홍길동\n건강보험 (1/2)\n"
        "월납 / 20년납 / 100세만기\n2019.03.15~2119.03.15 52,000원\n| 가입일자 : 2000-01-01";
    Json m = parse_meta_from_detail_text(page);
    EXPECT_EQ(m, (Json{{"insurer", "가나손해보험"},
                       {"join_date", "2019-03-15"},
                       {"product_name", "건강보험 (1/2)"},
                       {"payment_terms", "월납 / 20년납 / 100세만기"},
                       {"coverage_period", "2019.03.15~2119.03.15"},
                       {"premium", "52,000원"}}));
    Json spaced = parse_meta_from_detail_text("X | 가입일자 : 2019\nP\nT\n2019.03.15 ~ 2119.03.15 52,000원");
    EXPECT_EQ(spaced["coverage_period"], "2019.03.15");
    EXPECT_EQ(spaced["premium"], "~ 2119.03.15 52,000원");
    Json last = parse_meta_from_detail_text("X | 가입일자 : 없음");
    EXPECT_EQ(last["insurer"], "X");
    EXPECT_EQ(last["join_date"], "");
    expect_all_empty(parse_meta_from_detail_text("X |가입일자 : 2019\nP"));
}

TEST(DetailPages, TableRowsCarryTheMeta) {
    Json meta = {{"insurer", "I"}, {"source_page", "8"}};
    Table t = {row({"1", "진단", "약관", "일반암\n진단", "1,000만원", "x", "y"}), row({"2", "a", "b", "c"})};
    Rows r = parse_product_detail_table(t, meta);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(keys_of(r[0]), (Columns{"insurer", "source_page", "detail_no", "benefit_type", "contract_clause_name",
                                      "coverage_name", "insured_amount"}));
    EXPECT_EQ(r[0]["coverage_name"], "일반암 진단");
    EXPECT_EQ(meta.size(), 2u);
}

TEST(DetailPages, ProductNamesAndContractsFromPages) {
    EXPECT_EQ(normalize_product_name(std::string("X (1/2)")), "X");
    EXPECT_EQ(normalize_product_name(std::string("X(1/2)")), "X(1/2)");
    EXPECT_EQ(normalize_product_name(std::string("X (1/2) 특약")), "X (1/2) 특약");
    std::vector<std::string> texts = {
        "",
        "",
        "A | 가입일자 : 2019-01-01\n건강 (1/2)\n월납 / 20년납 / 100세\n2019.01.01~2119.01.01 10,000원",
        "A | 가입일자 : 2019-01-01\n건강 (2/2)\n월납 / 20년납 / 100세\n2019.01.01~2119.01.01 10,000원",
        "B | 가입일자 : 2020-02-02\n운전자\n월납//10년납\n2020.02.02~2040.02.02 5,000원",
        "없음",
        "없음"};
    Rows r = contract_rows_from_detail_pages({3, 4, 5, 6, 7}, texts);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (Json{{"product_no", "1"},
                          {"insurer", "A"},
                          {"product_name", "건강"},
                          {"start_date", "2019-01-01"},
                          {"payment_cycle", "월납"},
                          {"payment_period", "20년납"},
                          {"maturity", "100세"},
                          {"premium", "10,000원"},
                          {"note", "source_page=3"}}));
    EXPECT_EQ(r[1]["product_no"], "3");
    EXPECT_EQ(r[1]["payment_period"], "10년납");
    EXPECT_EQ(r[1]["maturity"], "");
    EXPECT_EQ(r[2]["product_no"], "4");
    EXPECT_EQ(r[2]["insurer"], "");
    EXPECT_EQ(r[2]["note"], "source_page=6");
}

const Rows kIndex =
    Json::array({{{"product_no", "1"}, {"product_key", "K1"}, {"insurer", "A"}, {"product_name", "B"}},
                 {{"product_no", "2"}, {"product_key", "K2"}, {"insurer", "C"}, {"product_name", "D, E"}}});

TEST(Views, ConsolidatedOnEmptyInputsIsOneSummaryRecord) {
    const Rows e = Json::array();
    auto [columns, rows] = build_consolidated_rows(e, e, e, e, e, e, e, e);
    ASSERT_EQ(columns.size(), 37u);
    EXPECT_EQ(columns.front(), "record_type");
    EXPECT_EQ(columns.back(), "source");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["record_type"], "summary");
    EXPECT_EQ(rows[0]["source"], "summary");
    for (const auto& [k, v] : rows[0].items())
        if (k != "record_type" && k != "source") {
            EXPECT_EQ(v, "") << k;
        }
}

TEST(Views, ConsolidatedJoinsCoveragesByKey) {
    Rows summary = Json::array({{{"customer_name", "홍"}, {"monthly_premium", "9"}, {"age_gender", "x"}}});
    Rows overall = Json::array({{{"category", "암"}, {"coverage_name", "일반암"}, {"total_amount", "1"}},
                                {{"category", "암"}, {"coverage_name", "일반암"}, {"total_amount", "2"}}});
    Rows overview = Json::array(
        {{{"category", "암"}, {"coverage_name", "일반암"}, {"recommended_amount", ""}, {"diagnosis_status", "old"}},
         {{"category", "암"},
          {"coverage_name", "일반암"},
          {"recommended_amount", ""},
          {"joined_amount", "J"},
          {"gap_amount", "G"},
          {"diagnosis_status", "부족"}}});
    Rows per_product = Json::array({{{"category", "암"},
                                     {"coverage_name", "일반암"},
                                     {"recommended_amount", "R"},
                                     {"joined_total_amount", "T"},
                                     {"K1", "5"}},
                                    {{"category", "뇌"},
                                     {"coverage_name", "뇌졸중"},
                                     {"recommended_amount", "R2"},
                                     {"diagnosis_status", "충분"},
                                     {"K2", "7"}}});
    Rows contracts = Json::array({{{"product_no", "1"}, {"insurer", "A"}, {"note", "n"}}});
    Rows inactive = Json::array({{{"contract_no", "C-1"}, {"status", "실효"}}});
    Rows details = Json::array({{{"coverage_name", "c"}}});
    auto [columns, rows] =
        build_consolidated_rows(summary, overall, contracts, inactive, overview, per_product, details, kIndex);
    ASSERT_EQ(columns.size(), 41u);
    EXPECT_EQ(std::vector<std::string>(columns.end() - 4, columns.end()),
              (Columns{"K1_label", "K1", "K2_label", "K2"}));
    ASSERT_EQ(rows.size(), 6u);
    const Json& cancer = rows[0];
    EXPECT_EQ(cancer["record_type"], "coverage_summary");
    EXPECT_EQ(cancer["total_amount"], "1");
    EXPECT_EQ(cancer["recommended_amount"], "");
    EXPECT_EQ(cancer["diagnosis_status"], "부족");
    EXPECT_EQ(cancer["joined_total_amount"], "T");
    EXPECT_EQ(cancer["K1"], "5");
    EXPECT_EQ(cancer["K2_label"], "2. C | D, E");
    EXPECT_EQ(cancer["monthly_premium"], "9");
    const Json& stroke = rows[1];
    EXPECT_EQ(stroke["recommended_amount"], "R2");
    EXPECT_EQ(stroke["joined_amount"], "");
    EXPECT_EQ(stroke["K2"], "7");
    EXPECT_EQ(rows[2]["record_type"], "summary");
    EXPECT_EQ(keys_of(rows[2]).back(), "K2");
    EXPECT_EQ(keys_of(rows[2])[38], "K2_label");
    EXPECT_EQ(rows[3]["contract_status"], "정상");
    EXPECT_EQ(rows[3]["K1"], "");
    EXPECT_EQ(rows[3]["K1_label"], "1. A | B");
    EXPECT_EQ(rows[4]["product_no"], "C-1");
    EXPECT_EQ(rows[4]["contract_status"], "실효");
    EXPECT_EQ(rows[5]["note"], "source_page=; detail_no=");
}

TEST(Views, SummaryViewFollowsTheOverallTable) {
    Rows overall = Json::array({{{"category", "암"}, {"coverage_name", "일반암"}, {"life", "L"}},
                                {{"category", "암 "}, {"coverage_name", "유사암"}}});
    Rows overview = Json::array({{{"category", "암"}, {"coverage_name", "일반암"}, {"diagnosis_status", ""}}});
    Rows per_product =
        Json::array({{{"category", "암"}, {"coverage_name", "일반암"}, {"diagnosis_status", "x"}, {"K1", "5"}},
                     {{"category", "암"}, {"coverage_name", "유사암"}, {"recommended_amount", "R"}}});
    auto [columns, rows] = build_summary_view_rows(Json::array(), overall, overview, per_product, kIndex);
    ASSERT_EQ(columns.size(), 21u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(keys_of(rows[0]), columns);
    EXPECT_EQ(rows[0]["diagnosis_status"], "");
    EXPECT_EQ(rows[0]["K1"], "5");
    EXPECT_EQ(rows[0]["life"], "L");
    EXPECT_EQ(rows[1]["recommended_amount"], "R");
    EXPECT_EQ(rows[1]["category"], "암 ");
    EXPECT_EQ(rows[1]["customer_name"], "");
    auto none = build_summary_view_rows(Json::array(), Json::array(), overview, per_product, Json::array());
    EXPECT_EQ(none.first.size(), 17u);
    EXPECT_TRUE(none.second.empty());
}

TEST(Views, DetailViewStacksContractsAndDetails) {
    Rows summary = Json::array({{{"customer_name", "홍"}, {"report_date", "d"}}});
    Rows contracts = Json::array({{{"product_no", "1"}}, {{"product_no", "1"}}});
    Rows inactive = Json::array({{{"contract_no", "C-1"}, {"status", "실효"}}});
    Rows details = Json::array({{{"source_page", "9"}, {"join_date", "j"}}, {{"coverage_name", "c"}}});
    auto [columns, rows] = build_detail_view_rows(summary, contracts, inactive, details);
    ASSERT_EQ(columns.size(), 21u);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0]["contract_status"], "정상");
    EXPECT_EQ(rows[0]["note"], "");
    EXPECT_EQ(rows[2]["product_no"], "C-1");
    EXPECT_EQ(rows[3]["record_type"], "coverage_detail");
    EXPECT_EQ(rows[3]["note"], "source_page=9");
    EXPECT_EQ(rows[3]["customer_name"], "홍");
    EXPECT_EQ(rows[4]["note"], "source_page=");
}

}  // namespace
}  // namespace ovra::documents::parse_insurance_pdf
