#include <gtest/gtest.h>

#include "app/common/text.h"

#include "app/common/errors.h"
#include "app/disclosure/analyzer_exam.h"
#include "app/disclosure/analyzer_spans.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

class SurgerySpans : public ovra::testing::SurgeryRulesFixture {};

RecordTable basic(const std::vector<std::vector<std::string>>& rows) {
    RecordTable table =
        ovra::testing::detail_table({"진료시작일", "병·의원&약국", "입원/외래", "내원일수", "진단과"}, rows);
    table.kind = RecordKind::basic;
    return table;
}

std::vector<std::string> starts_and_ends(const Json& spans) {
    std::vector<std::string> out;
    for (const Json& s : spans)
        out.push_back(s["hospital"].get<std::string>() + " " + s["start"].get<std::string>() + "~" +
                      s["end"].get<std::string>());
    return out;
}

}  // namespace

TEST_F(SurgerySpans, ThirtyDayGapFromTheSpanEnd) {
    const Json spans = group_into_spans(basic({{"2024-03-02", "가병원", "외래", "1", "내과"},
                                               {"2024-01-31", "가병원", "외래", "1", "외과"},
                                               {"2024-01-01", "가병원", "외래", "1", "내과"}}),
                                        RecordTable{});
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].dump(), Json({{"hospital", "가병원"},
                                     {"dept", "내과"},
                                     {"start", "2024-01-01"},
                                     {"end", "2024-01-31"},
                                     {"days", 2},
                                     {"inpatient", false},
                                     {"surgery", false},
                                     {"surgery_detail", ""},
                                     {"exam", false},
                                     {"exam_detail", ""},
                                     {"inpatient_days", 0},
                                     {"outpatient_days", 2}})
                                   .dump());
    EXPECT_EQ(spans[1]["start"], "2024-03-02");
    EXPECT_TRUE(group_into_spans(basic({}), RecordTable{}).empty());
}

TEST_F(SurgerySpans, InpatientStaysAndDayCounts) {
    const Json spans = group_into_spans(basic({{"2024-01-01", "가병원", "입원", "10", "외과"},
                                               {"2024-01-03", "가병원", "외래", "5", "외과"},
                                               {"2024-02-09", "가병원", "외래", "", "외과"},
                                               {"2024-05-01", "가병원", "입원", "0", "외과"},
                                               {"2024-05-01", "가 병원", "입원", "1", "외과"}}),
                                        RecordTable{});
    EXPECT_EQ(starts_and_ends(spans),
              (std::vector<std::string>{"가병원 2024-01-01~2024-02-09", "가병원 2024-05-01~2024-05-01",
                                        "가 병원 2024-05-01~2024-05-01"}));
    EXPECT_EQ(spans[0]["days"], 16);
    EXPECT_EQ(spans[0]["inpatient_days"], 10);
    EXPECT_EQ(spans[0]["outpatient_days"], 6);
    EXPECT_EQ(spans[0]["inpatient"], true);
    EXPECT_EQ(spans[1]["days"], 0);
}

TEST_F(SurgerySpans, InterleavedHospitalsKeepTheirOwnSpans) {
    // The hospitals' visits alternate; a start shared by two hospitals keeps the order of
    // their earliest visits.
    const Json spans = group_into_spans(basic({{"2024-03-20", "나의원", "외래", "1", "내과"},
                                               {"2024-01-05", "가병원", "외래", "1", "내과"},
                                               {"2024-01-10", "나의원", "외래", "1", "내과"},
                                               {"2024-01-20", "가병원", "외래", "2", "내과"},
                                               {"2024-03-20", "가병원", "외래", "1", "내과"},
                                               {"2024-02-01", "나의원", "외래", "1", "내과"}}),
                                        RecordTable{});
    EXPECT_EQ(starts_and_ends(spans),
              (std::vector<std::string>{"가병원 2024-01-05~2024-01-20", "나의원 2024-01-10~2024-02-01",
                                        "가병원 2024-03-20~2024-03-20", "나의원 2024-03-20~2024-03-20"}));
    EXPECT_EQ(spans[0]["days"], 3);
    EXPECT_EQ(spans[1]["days"], 2);
}

TEST_F(SurgerySpans, EvidenceOfTheSpanVisits) {
    const RecordTable details = ovra::testing::detail_rows({
        {"2024-01-01", "가병원", "복부 초음파"},
        {"2024-01-01", "가병원", "절제술 첫째"},
        {"2024-01-10", "가병원", "흉부 CT"},
        {"2024-01-20", "가병원 본원", "절제술 셋째"},
    });
    const Json spans = group_into_spans(basic({{"2024-01-01", "가병원", "외래", "1", "외과"},
                                               {"2024-01-10", "가병원", "외래", "1", "내과"},
                                               {"2024-01-20", "가병원", "외래", "1", "외과"}}),
                                        details);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0]["surgery_detail"], "절제술 셋째");
    EXPECT_EQ(spans[0]["exam_detail"], "복부 초음파");
    EXPECT_EQ(spans[0]["dept"], "외과");
}

TEST_F(SurgerySpans, GivenVisitEvidenceStaysWithItsVisit) {
    // Records out of date order: each given answer belongs to the record at its position.
    const RecordTable records = basic({{"2024-01-20", "가병원", "외래", "1", "외과"},
                                       {"2024-01-01", "가병원", "외래", "1", "내과"},
                                       {"2024-03-01", "가병원", "외래", "1", "내과"}});
    const RecordTable no_details;
    const std::vector<VisitEvidence> known = {
        {{true, "절제술 셋째"}, {}},
        {{}, {true, "복부 초음파"}},
        {{}, {}},
    };
    const Json spans = group_into_spans(records, all_rows(records), DetailRowsByDate(no_details), nullptr, known);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0]["start"], "2024-01-01");
    EXPECT_EQ(spans[0]["dept"], "내과");
    EXPECT_EQ(spans[0]["surgery_detail"], "절제술 셋째");
    EXPECT_EQ(spans[0]["exam_detail"], "복부 초음파");
    EXPECT_EQ(spans[1]["surgery"], false);
    EXPECT_EQ(spans[1]["exam"], false);
}

TEST_F(SurgerySpans, InputErrors) {
    EXPECT_THROW(group_into_spans(basic({{"2024-13-01", "가병원", "외래", "1", "내과"}}), RecordTable{}), ValueError);
    // The visit date is read as it stands: white space around it is no date.
    for (const char* date : {" 2024-01-01", "2024-01-01 "})
        EXPECT_THROW(group_into_spans(basic({{date, "가병원", "외래", "1", "내과"}}), RecordTable{}), ValueError)
            << date;
    EXPECT_THROW(group_into_spans(basic({{"2024-01-01", "가병원", "외래", "하루", "내과"}}), RecordTable{}),
                 ValueError);
    const RecordTable no_dept =
        ovra::testing::detail_table({"진료시작일", "병·의원&약국", "입원/외래"}, {{"2024-01-01", "가병원", "외래"}});
    EXPECT_THROW(group_into_spans(no_dept, RecordTable{}), KeyError);
}

TEST(SurgeryExam, CheckExamOfOneVisit) {
    const std::string long_name = "흉부 CT " + std::string(150, 'c');
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-01-02", "가병원", "흉부 CT"},
        {"2024-01-01", "가병원", "초음파 재료대"},
        {"2024-01-01", "가", "MRI"},
        {"2024-01-01", "가병원 2관", long_name},
        {"2024-01-01", "가병원", "복부 초음파"},
    });
    struct Case {
        const char* date;
        const char* hospital;
        EvidencePair expected;
    };
    const std::vector<Case> cases = {
        {"2024-01-01", "가병원", {true, common::cp_slice(long_name, 0, 100)}},
        {"2024-01-01", "", {true, "MRI"}},
        {"2024-01-03", "가병원", {}},
        {"2024-01-01", "가병원 3관", {}},
        {"2024-01-02", "가병원", {true, "흉부 CT"}},
    };
    // Remembered answers, asked twice over as an extraction's visits ask them, answer alike.
    ExamLines lines(rows);
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(check_exam(rows, c.date, c.hospital), c.expected) << c.date << " " << c.hospital;
            EXPECT_EQ(check_exam(rows, all_rows(rows), c.date, c.hospital, &lines), c.expected)
                << c.date << " " << c.hospital;
        }
    }
    // Another table with its columns in another order is read by its own columns.
    const RecordTable other =
        ovra::testing::detail_table({"코드명", "진료시작일", "병·의원&약국"}, {{"심전도검사", "2024-01-01", "가병원"}});
    EXPECT_EQ(check_exam(other, all_rows(other), "2024-01-01", "가병원", &lines), (EvidencePair{true, "심전도검사"}));
}

TEST(SurgeryExam, SourceTypeAndDentalCheck) {
    EXPECT_EQ(classify_exam_source_type(true, true), "contrast_drug_inferred");
    EXPECT_EQ(classify_exam_source_type(false, true), "contrast_drug_inferred");
    EXPECT_EQ(classify_exam_source_type(true), "performed_exam");
    EXPECT_EQ(classify_exam_source_type(false), "recommendation_signal_missing");
    EXPECT_FALSE(needs_dental_surgery_disclosure_check("치아우식", "발치 수술후처치"));
    EXPECT_FALSE(needs_dental_surgery_disclosure_check("치아우식", ""));
    EXPECT_TRUE(needs_dental_surgery_disclosure_check("", "상하악골절 정복술"));
    EXPECT_TRUE(needs_dental_surgery_disclosure_check("", "구강내 소염술"));
    EXPECT_FALSE(needs_dental_surgery_disclosure_check("치주염", "담낭절제술"));
}

TEST(SurgeryEvidenceText, FirstHundredCodePoints) {
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += i % 2 ? "술" : "a";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"창상봉합술(단순)", "창상봉합술(단순)"},
        {hundred, hundred},
        {hundred + "끝", hundred},
        {"술\xff", "술\uFFFD"},  // malformed bytes are replaced even when short
        {std::string(150, 'x'), std::string(100, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_first_100(c.text), c.expected) << c.text;
        EXPECT_EQ(_first_100(c.text), common::cp_slice(c.text, 0, 100)) << c.text;
    }
}

TEST(DetailRowsByDate, RowsOfEachDateInFileOrder) {
    const RecordTable table = ovra::testing::detail_rows({
        {"2024-03-02", "가병원", "a"},
        {"2024-03-01", "가병원", "b"},
        {"2024-03-02", "나병원", "c"},
        {"", "가병원", "d"},
        {"2024-03-02", "가병원", "e"},
    });
    const auto names_in = [](const DetailRowsByDate& index, std::string_view date) {
        std::vector<std::string> out;
        for (const RecordRow* row : index.rows_of(date))
            out.push_back(index.table().get(*row, "코드명"));
        return out;
    };
    const DetailRowsByDate index(table);
    const auto names = [&](std::string_view date) { return names_in(index, date); };
    EXPECT_EQ(names("2024-03-02"), (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(names("2024-03-01"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(names(""), (std::vector<std::string>{"d"}));
    EXPECT_TRUE(names("2024-03-03").empty());
    EXPECT_EQ(&index.table(), &table);

    // Each date in one run of lines, as a file mostly holds them.
    const RecordTable in_runs = ovra::testing::detail_rows({
        {"2024-03-02", "가병원", "a"},
        {"2024-03-02", "나병원", "b"},
        {"2024-03-01", "가병원", "c"},
        {"", "가병원", "d"},
        {"2024-03-04", "가병원", "e"},
        {"2024-03-04", "가병원", "f"},
    });
    const DetailRowsByDate runs_index(in_runs);
    const auto run_names = [&](std::string_view date) { return names_in(runs_index, date); };
    EXPECT_EQ(run_names("2024-03-02"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run_names("2024-03-01"), (std::vector<std::string>{"c"}));
    EXPECT_EQ(run_names(""), (std::vector<std::string>{"d"}));
    EXPECT_EQ(run_names("2024-03-04"), (std::vector<std::string>{"e", "f"}));

    // Under the garbled date header only.
    const RecordTable garbled = ovra::testing::detail_table(
        {std::string(kDateHeaderTwin), std::string(kHospitalHeaderTwin), std::string(kCodeNameHeaderTwin)},
        {{"2024-03-02", "가병원", "x"}, {"2024-03-04", "가병원", "y"}});
    EXPECT_EQ(DetailRowsByDate(garbled).rows_of("2024-03-04").size(), 1u);
}
