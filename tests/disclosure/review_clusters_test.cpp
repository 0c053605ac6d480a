#include <gtest/gtest.h>

#include "app/disclosure/analyzer_review.h"
#include "app/disclosure/analyzer_tables.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

Json member(const std::string& code, long long visit_days, long long med_days, const std::string& first,
            const std::string& last, Json hospitals, const std::string& name = "") {
    return Json{{"code", code},
                {"name", name.empty() ? code + " 병명" : name},
                {"first_date", first},
                {"last_date", last},
                {"within_5years", true},
                {"is_chronic", false},
                {"is_critical", false},
                {"disclosure_flags", Json::array()},
                {"visit_days_5y", visit_days},
                {"med_days_5y", med_days},
                {"hospitals", std::move(hospitals)}};
}

Json clusters(const Json& diseases) {
    Json out = Json::array();
    _append_cluster_candidates(diseases, out);
    return out;
}

const RecordTable kNoRows{};

}  // namespace

TEST(ReviewCluster, WorkedExample) {
    const Json diseases =
        Json::array({member("AM171", 4, 40, "2023-01-10", "2023-02-01", {"X", "Y"}, "원발성 무릎관절증"),
                     member("AM179", 5, 40, "2023-11-20", "2023-12-01", {"X"}, "상세불명의 무릎관절증")});
    const Json got = _build_review_candidates(diseases, kNoRows, nullptr, nullptr);
    ASSERT_EQ(got.size(), 1u);
    const Json& c = got[0];
    EXPECT_EQ(c["candidate_id"], "REVIEW_0001");
    EXPECT_EQ(c["type"], "kcd3_prefix_visit_cluster");
    EXPECT_EQ(c["priority"], "P2");
    EXPECT_EQ(c["code"], "AM17*");
    EXPECT_EQ(c["name"], "M17 계열(약 1년 내 유사질병)");
    EXPECT_EQ(c["date"], "2023-12-01");
    EXPECT_EQ(c["hospital"], "X; Y");
    EXPECT_EQ(c["evidence"],
              "합산 내원 9일 (기간 2023-01-10~2023-12-01) · 약 1년 이내 연속 · 합산 일수는 5년 집계 기준(에피소드 외 "
              "일부 포함 가능)\n· AM171 4일 · X; Y · 2023-01-10~2023-02-01\n· AM179 5일 · X · 2023-11-20~2023-12-01");
    EXPECT_EQ(c["reason"],
              "개별 임계 미만이나 KCD 3단(M17)의 약 1년 이내 유사 질병이 연속되어 합산 시 임계 이상 \u2014 자동 합산 "
              "아님, 동일 원인 여부 확인 필요. 병명: 원발성 무릎관절증, 상세불명의 무릎관절증");
    EXPECT_EQ(c["next_action"], "각 진단이 동일 원인 계열인지 진료기록으로 확인 후 고지 여부 판단");
}

TEST(ReviewCluster, ThresholdsAndPriority) {
    struct Case {
        long long a, b;
        Json hosp_b;
        const char* want;  // priority, or "" for none
    };
    for (const Case& c : {Case{3, 3, {"X"}, ""}, Case{3, 4, {"X"}, "P2"}, Case{4, 6, {"X"}, "P1"},
                          Case{4, 6, {"Z"}, "P2"}, Case{4, 5, {"X"}, "P2"}}) {
        const Json got = clusters(Json::array({member("AM171", c.a, 99, "2023-01-01", "2023-01-01", {"X"}),
                                               member("AM179", c.b, 99, "2023-02-01", "2023-02-01", c.hosp_b)}));
        if (std::string(c.want).empty()) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.a << "+" << c.b;
        EXPECT_EQ(got[0]["priority"], c.want) << c.a << "+" << c.b;
    }
    // Medication family: members below 30 days, 40 with a common hospital is P1; 39 is P2.
    Json med = clusters(Json::array({member("AJ301", 7, 20, "2023-01-01", "2023-01-01", {"X"}),
                                     member("AJ304", 7, 20, "2023-03-01", "2023-03-01", {"X", "W"})}));
    ASSERT_EQ(med.size(), 1u);
    EXPECT_EQ(med[0]["type"], "kcd3_prefix_med_cluster");
    EXPECT_EQ(med[0]["name"], "J30 계열 투약(약 1년 내 유사질병)");
    EXPECT_EQ(med[0]["priority"], "P1");
    EXPECT_TRUE(med[0]["evidence"].get<std::string>().starts_with("합산 투약 40일 (기간 2023-01-01~2023-03-01)"));
    med = clusters(Json::array({member("AJ301", 7, 20, "2023-01-01", "2023-01-01", {"X"}),
                                member("AJ304", 7, 19, "2023-03-01", "2023-03-01", {"X"})}));
    EXPECT_EQ(med[0]["priority"], "P2");
    // 6 visit days and 29 medication days: a member of both families, visit candidates first.
    const Json both = clusters(Json::array({member("AK291", 6, 29, "2023-01-01", "2023-01-01", {"X"}),
                                            member("AK297", 6, 29, "2023-02-01", "2023-02-01", {"X"})}));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["type"], "kcd3_prefix_visit_cluster");
    EXPECT_EQ(both[1]["type"], "kcd3_prefix_med_cluster");
}

TEST(ReviewCluster, MembershipAndConfirmedPrefixes) {
    const Json a = member("AM171", 4, 99, "2023-01-01", "2023-01-01", {"X"});
    const Json b = member("M179", 4, 99, "2023-02-01", "2023-02-01", {"X"});
    EXPECT_EQ(clusters(Json::array({a, b})).size(), 1u);  // "AM171" and "M179" are one family
    EXPECT_TRUE(clusters(Json::array({a, a})).empty());   // one code only
    EXPECT_TRUE(clusters(Json::array({a, member("AM179", 7, 99, "2023-02-01", "2023-02-01", {"X"})})).empty());
    Json flagged = member("AM170", 30, 99, "2010-01-01", "2010-01-01", {"X"});
    flagged["within_5years"] = false;
    flagged["is_chronic"] = true;
    flagged["disclosure_flags"] = Json::array({"5년_7일이상치료"});
    EXPECT_TRUE(clusters(Json::array({a, b, flagged})).empty());
    for (const char* field : {"is_chronic", "is_critical"}) {
        Json c = b;
        c[field] = true;
        EXPECT_TRUE(clusters(Json::array({a, c})).empty()) << field;
    }
    EXPECT_EQ(_kcd3_prefix("AM171"), "M17");
    EXPECT_EQ(_kcd3_prefix("AM17.1"), "M17");
    EXPECT_EQ(_kcd3_prefix("I10"), "I10");
    EXPECT_EQ(_kcd3_prefix("A09"), "09");
    EXPECT_EQ(_kcd3_prefix("AM가나다"), "M가나");  // code points, not bytes
    EXPECT_EQ(_kcd3_prefix("가나다라"), "가나다");
    EXPECT_TRUE(
        clusters(Json::array({member("A09", 3, 99, "2023-01-01", "", {}), member("A090", 4, 99, "2023-01-01", "", {})}))
            .empty());
}

TEST(ReviewCluster, EpisodesByGapFromTheLatestEnd) {
    const Json a = member("AM171", 1, 99, "2021-01-01", "2022-01-01", {"X"});
    const Json b = member("AM172", 1, 99, "2022-12-01", "2023-06-01", {"X"});
    const Json c = member("AM173", 1, 99, "2024-05-01", "2024-05-01", {"X"});
    const Json d = member("AM174", 1, 99, "2025-05-02", "2025-05-02", {"X"});
    const Json group = Json::array({d, c, b, a});
    const auto episodes = _split_episodes({&group[0], &group[1], &group[2], &group[3]});
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[0], (std::vector<const Json*>{&group[3], &group[2], &group[1]}));  // 334 and 335 days
    EXPECT_EQ(episodes[1], (std::vector<const Json*>{&group[0]}));                        // 366 days

    // Undated members stand alone, last; an unreadable end takes no further member.
    const Json undated = member("AM175", 1, 99, "", "", {});
    const Json bad_end = member("AM176", 1, 99, "2020-01-01", "2020-13-01", {"X"});
    const Json next = member("AM177", 1, 99, "2020-01-02", "2020-01-02", {"X"});
    const Json by_last = member("AM178", 1, 99, "", "2018-12-31", {"X"});  // placed by its last date
    const Json group2 = Json::array({undated, bad_end, next, by_last});
    const auto split = _split_episodes({&group2[0], &group2[1], &group2[2], &group2[3]});
    ASSERT_EQ(split.size(), 4u);
    EXPECT_EQ(split[0], (std::vector<const Json*>{&group2[3]}));
    EXPECT_EQ(split[1], (std::vector<const Json*>{&group2[1]}));
    EXPECT_EQ(split[2], (std::vector<const Json*>{&group2[2]}));
    EXPECT_EQ(split[3], (std::vector<const Json*>{&group2[0]}));

    EXPECT_EQ(_fmt_one(member("AM171", 2, 0, "2023-01-01", "", {}), "visit_days_5y"),
              "AM171 2일 · 병원미상 · 2023-01-01~");
    EXPECT_EQ(_fmt_one(member("AM171", 2, 0, "", "", {"A", "B", "C"}), "med_days_5y"), "AM171 0일 · A; B");
}

TEST(ReviewCluster, HospitalsOfAnEpisode) {
    const Json got = clusters(Json::array({member("AM171", 5, 99, "2023-01-01", "2023-01-01", {"E", "B", "X"}),
                                           member("AM172", 5, 99, "2023-01-02", "2023-01-02", {"D", "X"}),
                                           member("AM173", 5, 99, "", "", {"X"}),
                                           member("AM174", 1, 99, "2023-01-03", "2023-01-03", {"A"})}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["hospital"], "A; B; D");
    EXPECT_EQ(got[0]["priority"], "P2");  // 11 days, but "X" is missing from AM174
}

TEST(ReviewInpatient, HitAndHospitalNormalisation) {
    EXPECT_EQ(_nh(" 가\n병 원\r "), "가병원");
    EXPECT_EQ(_nh("\u3000가병원(본원)·"), "가병원(본원)·");
    EXPECT_EQ(_hit("응급환자진료구역 관찰료 | 입원료", _INPATIENT_ER_OBS),
              (std::vector<std::string>{"응급환자 진료구역 관찰료", "응급환자진료구역관찰료"}));
    EXPECT_EQ(_hit("입원 | 료", _INPATIENT_ROOM), std::vector<std::string>{});
    EXPECT_EQ(_hit("입원\n료", _INPATIENT_ROOM), std::vector<std::string>{"입원료"});
}

TEST(ReviewInpatient, MisregistrationCandidates) {
    const Json diseases = Json::array({
        {{"code", "AK359"},
         {"name", "충수염"},
         {"inpatient", true},
         {"inpatient_events",
          Json::array({
              {{"date", " 2024-01-05"}, {"hospital", "가 병원"}, {"days", 3}},  // two plain lines: candidate
              {{"date", "2024-01-05"}, {"hospital", "가병원"}, {"days", 3}},    // same visit, its own hospital text
              {{"date", "2024-01-06"}, {"hospital", "가병원"}, {"days", 1}},    // room fee inside a longer name
              {{"date", "2024-01-07"}, {"hospital", "가병원"}, {"days", 1}},    // observation fee broken by a line feed
              {{"date", "2024-01-08"}, {"hospital", "가병원"}, {"days", 1}},    // management fee only
              {{"date", "2024-01-09"}, {"hospital", "가병원"}, {"days", 1}},    // no lines at all
              {{"date", "2024-01-10"}, {"hospital", "가병원"}, {"days", 1}},    // a term split over two lines
          })}},
        {{"code", "AK350"},
         {"name", "다른 병"},
         {"inpatient", false},
         {"inpatient_events", Json::array({{{"date", "2024-01-05"}, {"hospital", "가병원"}}})}},
    });
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-01-05", "가병원", "진찰료"},
        {"2024-01-05", " 가병원\n", "혈액검사"},
        {"2024-01-06", "가병원", "1인실 상급병실료 차액"},
        {"2024-01-07", "가병원", "응급환자진료구역\n관찰료"},
        {"2024-01-08", "가병원", "입원환자식대(일반)"},
        {"2024-01-10", "가병원", "입원"},
        {"2024-01-10", "가병원", "료"},
        {"", "가병원", "입원료"},
    });
    const Json got = _detect_inpatient_misregistration(diseases, rows);
    ASSERT_EQ(got.size(), 3u);
    const std::string evidence2 =
        "입원근거 전무 \u2014 입원료 없음\u00B7응급관찰료(응3/응4) 없음\u00B7입원전용관리료 없음 (세부 2건)";
    EXPECT_EQ(got[0], Json({{"candidate_id", ""},
                            {"type", "inpatient_misregistration"},
                            {"status", "검토필요"},
                            {"priority", "P1"},
                            {"code", "AK359"},
                            {"name", "충수염"},
                            {"date", "2024-01-05"},
                            {"hospital", "가 병원"},
                            {"evidence", evidence2},
                            {"reason", "입원오등록의심"},
                            {"next_action", "입·퇴원확인서로 입원 여부 직접 확인"}}));
    EXPECT_EQ(got[1]["hospital"], "가병원");
    EXPECT_EQ(got[2]["date"], "2024-01-10");
    EXPECT_TRUE(_detect_inpatient_misregistration(diseases, kNoRows).empty());
}

TEST(ReviewInpatient, RowDatesAreStrippedOfAnyWhiteSpace) {
    const Json diseases =
        Json::array({{{"code", "AK359"},
                      {"name", "충수염"},
                      {"inpatient", true},
                      {"inpatient_events", Json::array({{{"date", "2024-01-05"}, {"hospital", "가병원"}}})}}});
    const RecordTable rows = ovra::testing::detail_rows({
        {"\u3000 2024-01-05", "가병원", "진찰료"},
        {"2024-01-05\u00a0", "가병원", "혈액검사"},
        {"2024-01-05x", "가병원", "입원료"},
    });
    const Json got = _detect_inpatient_misregistration(diseases, rows);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0]["evidence"].get<std::string>().ends_with("(세부 2건)"));
}

TEST(ReviewInpatient, IdenticalCandidatesAreKeptOnceByTheBuilder) {
    const Json event = {{"date", "2024-01-05"}, {"hospital", "가병원"}, {"days", 2}};
    const Json diseases = Json::array(
        {{{"code", "AK359"},
          {"name", "충수염"},
          {"inpatient", true},
          {"inpatient_events", Json::array({event, event})}},
         {{"code", "AK350"}, {"name", "다른 병"}, {"inpatient", true}, {"inpatient_events", Json::array({event})}}});
    const RecordTable rows = ovra::testing::detail_rows({{"2024-01-05", "가병원", "진찰료"}});
    EXPECT_EQ(_detect_inpatient_misregistration(diseases, rows).size(), 3u);
    const Json got = _build_review_candidates(diseases, rows, nullptr, nullptr);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["candidate_id"], "REVIEW_0001");
    EXPECT_EQ(got[1]["candidate_id"], "REVIEW_0002");
    EXPECT_EQ(got[1]["code"], "AK350");
    EXPECT_TRUE(got[0]["evidence"].get<std::string>().ends_with("(세부 1건)"));
}
