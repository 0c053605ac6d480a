#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/support/test_env.h"

namespace ovra::features::ai_analysis {
namespace {

namespace dl = ovra::features::customer_register;

class SavedResultsTest : public ::testing::Test {
protected:
    void SetUp() override { settings::load_settings_runtime(); }

    fs::path db() const { return dl::_test_db_dir(); }
    void put(const fs::path& relative, const std::string& content) const {
        testing::write_bytes(db() / relative, content);
    }

    testing::TempRoot m_root;
};

std::string refusal(const Json& code, const Json& result) {
    try {
        save_ai_analysis_session(code, result);
    } catch (const ValueError& error) {
        return error.what();
    }
    return "saved";
}

TEST_F(SavedResultsTest, SaveWritesOneFilePerCustomer) {
    customers::add_customer(Json{{"code", "17"}, {"name", " 홍길동 "}});
    const Json listing = save_ai_analysis_session(" 17 ", {{"text", "첫 분석"}});
    const fs::path file = db() / "17" / "ai_analysis.json";
    const Json stored = common::json_parse(testing::read_bytes(file));
    EXPECT_EQ(stored["customer_code"], "17");
    EXPECT_EQ(stored["customer_name"], "홍길동");
    EXPECT_EQ(stored["ai_result"], Json({{"text", "첫 분석"}}));
    EXPECT_EQ(stored["saved_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(listing, Json::array({stored}));
    EXPECT_NE(testing::read_bytes(file).find("첫 분석"), std::string::npos);  // kept, not escaped

    save_ai_analysis_session(17, Json::object());
    EXPECT_EQ(get_ai_analysis_session("17")["ai_result"], Json::object());
    EXPECT_EQ(get_ai_analysis_sessions().size(), 1u);
}

TEST_F(SavedResultsTest, UnknownCustomerGetsAnEmptyName) {
    save_ai_analysis_session("99", {{"text", "x"}});
    EXPECT_EQ(get_ai_analysis_session("99")["customer_name"], "");
}

TEST_F(SavedResultsTest, RefusalsWriteNothing) {
    EXPECT_EQ(refusal("", {{"a", 1}}), "저장할 고객 코드가 없습니다.");
    EXPECT_EQ(refusal(nullptr, Json::array()), "저장할 고객 코드가 없습니다.");
    EXPECT_EQ(refusal("../x", {{"a", 1}}), "저장할 고객 코드가 없습니다.");
    EXPECT_EQ(refusal("a:b", {{"a", 1}}), "저장할 고객 코드가 없습니다.");
    EXPECT_EQ(refusal("..", {{"a", 1}}), "저장할 고객 코드가 없습니다.");
    EXPECT_EQ(refusal("17", Json::array()), "저장할 AI 분석 결과가 올바르지 않습니다.");
    EXPECT_EQ(refusal("17", "text"), "저장할 AI 분석 결과가 올바르지 않습니다.");
    EXPECT_FALSE(fs::exists(db() / "17"));
    EXPECT_TRUE(get_ai_analysis_session("../x").is_null());
}

TEST_F(SavedResultsTest, ListingIsNewestFirstAndSkipsWhatIsNotAResult) {
    put("1/ai_analysis.json", R"({"customer_code": "1", "saved_at": "2025-03-07 09:05:30"})");
    put("2/ai_analysis.json", R"({"customer_code": "2", "saved_at": "2025-03-07 10:00:00"})");
    put("3/ai_analysis.json", R"({"customer_code": "3"})");
    put("4/ai_analysis.json", R"([{"customer_code": "4"}])");
    put("5/ai_analysis.json", R"({"customer_code": ""})");
    put("6/ai_analysis.json", "\xEF\xBB\xBF{\"customer_code\": \"6\"}");
    put("7/ai_analysis.json", "{not json");
    put("8/other.json", "{}");
    put("ai_analysis.json", R"({"customer_code": "root"})");
    std::vector<std::string> codes;
    for (const Json& entry : get_ai_analysis_sessions())
        codes.push_back(entry["customer_code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{"2", "1", "3"}));
    EXPECT_TRUE(get_ai_analysis_session("6").is_null());
    EXPECT_TRUE(get_ai_analysis_session("7").is_null());
    EXPECT_TRUE(get_ai_analysis_session("8").is_null());
}

TEST_F(SavedResultsTest, ConcurrentSavesBothComplete) {
    std::thread first([] { save_ai_analysis_session("21", {{"text", std::string(20000, 'a')}}); });
    std::thread second([] { save_ai_analysis_session("22", {{"text", std::string(20000, 'b')}}); });
    first.join();
    second.join();
    EXPECT_EQ(get_ai_analysis_session("21")["ai_result"]["text"], std::string(20000, 'a'));
    EXPECT_EQ(get_ai_analysis_session("22")["ai_result"]["text"], std::string(20000, 'b'));
}

// The service with its collaborators given by the test: one register, one folder, one writer.
struct ServiceSave {
    fs::path folder;
    Json customers = Json::array();
    bool register_fails = false;
    JsonWriter writer = [](const fs::path& path, const Json& data) { testing::write_bytes(path, data.dump()); };

    Json save(const Json& code, const Json& result) const {
        return ai_analysis::save_ai_analysis_session(
            code, result,
            [this] {
                if (register_fails)
                    throw OSError(5, "register unreadable");
                return customers;
            },
            [this](const Json& c) { return folder / c.get<std::string>() / "ai_analysis.json"; }, writer,
            [this] { return ai_analysis::get_ai_analysis_sessions(folder); });
    }
};

TEST_F(SavedResultsTest, NameComesFromTheFirstMatchingCustomer) {
    ServiceSave service{db()};
    service.customers =
        Json::array({{{"code", "5"}, {"name", "첫째"}}, {{"code", " 5 "}, {"name", "둘째"}}, {{"name", "코드없음"}}});
    const Json listing = service.save(5, {{"k", 1}});
    EXPECT_EQ(listing.at(0)["customer_name"], "첫째");
    EXPECT_EQ(listing.at(0)["customer_code"], "5");
}

TEST_F(SavedResultsTest, FailedSaveKeepsTheEarlierFile) {
    ServiceSave service{db()};
    service.save("5", {{"k", 1}});
    service.writer = [](const fs::path&, const Json&) { throw OSError(28, "No space left on device"); };
    EXPECT_THROW(service.save("5", {{"k", 2}}), OSError);
    service.register_fails = true;
    service.writer = [](const fs::path&, const Json&) { FAIL() << "written without a register"; };
    EXPECT_THROW(service.save("5", {{"k", 3}}), OSError);
    EXPECT_EQ(ai_analysis::get_ai_analysis_session(
                  "5", [&](const Json&) { return db() / "5" / "ai_analysis.json"; })["ai_result"],
              Json({{"k", 1}}));
}

TEST_F(SavedResultsTest, StatisticsThroughTheRuntime) {
    const Json basic = Json::array({{{"date", "2024-05-01"},
                                     {"disease_code", "I10"},
                                     {"disease_name", "고혈압"},
                                     {"hospital_name", "가나내과"},
                                     {"visit_type", "외래"},
                                     {"amount", 1000}}});
    const Json detail =
        Json::array({{{"code_name", "아스피린장용정100MG"}, {"dose", "1"}, {"days", "30"}, {"date", "2024-05-01"}}});
    const Json stats = compute_medical_ai_stats(basic, detail, std::string("2024-05-10"));
    EXPECT_EQ(stats["reference_date"], "2024-05-10");
    EXPECT_EQ(stats["disease_timeline"][0]["recurrence_pattern"], "단발");
    EXPECT_EQ(stats["drug_history"][0]["drug_name"], "아스피린장용정100MG");
    EXPECT_EQ(stats["summary"]["date_range"], "2024-05 ~ 2024-05");
    EXPECT_EQ(compute_medical_ai_stats(Json::array(), Json::array())["reference_date"],
              common::format_date(common::today_local()));
}

}  // namespace
}  // namespace ovra::features::ai_analysis
