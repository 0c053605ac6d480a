#include <gtest/gtest.h>

#include <tuple>

#include "app/common/errors.h"
#include "app/features/notifications/catalog.h"
#include "app/features/notifications/service.h"

using ovra::Json;
using ovra::common::make_date;
namespace n = ovra::features::notifications;

namespace {

TEST(NotificationCatalog, RendersMessagesWithTrimmedNameAndDayLabel) {
    const std::vector<std::tuple<std::string, std::string, long long, std::string>> cases = {
        {"birthday", "가나다", 0, "🎂 가나다 님 생일이 오늘입니다."},
        {"policy_renewal", "  ", 7, "📋 고객 님 증권 갱신예정일이 일주일 뒤입니다."},
        {"unknown", "가나다", 1, "가나다 알림 내일"},
        {"anniversary", "  나래 ", 2, "💍 나래 님 결혼기념일이 D-2입니다."},
        {"child2_birthday", "", 30, "👶 고객 님 자녀(자녀2) 생일이 D-30입니다."},
        // A placeholder inside the name is not expanded again.
        {"birthday", "{d_day}", -1, "🎂 {d_day} 님 생일이 D--1입니다."},
    };
    for (const auto& [kind, name, d_day, expected] : cases)
        EXPECT_EQ(n::render_message(kind, name, d_day), expected) << kind << " " << name;
}

TEST(NotificationCatalog, KindsInOrderAndExactLookup) {
    auto kinds = n::all_kinds();
    EXPECT_EQ(kinds, (std::vector<std::string>{"birthday", "anniversary", "child1_birthday", "child2_birthday",
                                               "policy_renewal"}));
    kinds.push_back("extra");
    EXPECT_EQ(n::all_kinds().size(), 5u);
    EXPECT_EQ(n::get_kind_meta("Birthday"), nullptr);
    EXPECT_EQ(n::get_kind_meta(" birthday"), nullptr);
    ASSERT_NE(n::get_kind_meta("policy_renewal"), nullptr);
    EXPECT_FALSE(n::get_kind_meta("policy_renewal")->recurring);
    EXPECT_EQ(n::get_kind_meta("child1_birthday")->field, "child1_birth_date");
    EXPECT_EQ(n::get_kind_meta("child1_birthday")->child_label, "자녀1");
}

TEST(NotificationScan, ParsesDatesFromExactlyEightDigits) {
    const auto march12 = make_date(1985, 3, 12);
    const std::vector<std::pair<Json, std::optional<ovra::common::DateTime>>> cases = {
        {"1985-03-12", march12},
        {" 1985.03.12 ", march12},
        {"1985/03/12", march12},
        {"1985년 03월 12일", march12},
        {"19850312", march12},
        {19850312, march12},
        {"１９８５-０３-１２", march12},
        {"1985-3-12", std::nullopt},
        {"85-03-12", std::nullopt},
        {"1985-03-12 00:00:00", std::nullopt},
        {"2023-02-29", std::nullopt},
        {"0000-01-01", std::nullopt},
        {"", std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(n::parse_iso_date(value), expected) << value.dump();
}

Json customer(const std::string& code, const std::string& name, const std::string& field, const std::string& date) {
    return Json{{"code", code}, {"id", code}, {"name", name}, {field, date}};
}

TEST(NotificationScan, BirthdayIsDueSevenDaysBeforeTheDayBeforeAndOnTheDay) {
    const Json customers = Json::array({customer("C1", "가나다", "birth_date", "1985-03-12")});
    const Json items = n::iter_due_notifications(customers, make_date(2025, 3, 5), Json::array());
    const Json expected = Json::array({Json{
        {"customer_code", "C1"},
        {"customer_name", "가나다"},
        {"kind", "birthday"},
        {"field", "birth_date"},
        {"target_date", "1985-03-12"},
        {"trigger_date", "2025-03-05"},
        {"d_day", 7},
        {"icon", "🎂"},
        {"label", "생일"},
        {"message", "🎂 가나다 님 생일이 일주일 뒤입니다."},
    }});
    EXPECT_EQ(items, expected);
    EXPECT_EQ(items.dump(), expected.dump());  // key order too
    for (int day = 6; day <= 10; ++day)
        EXPECT_EQ(n::iter_due_notifications(customers, make_date(2025, 3, day), Json::array()), Json::array()) << day;
    EXPECT_EQ(n::iter_due_notifications(customers, make_date(2025, 3, 11), Json::array())[0]["d_day"], 1);
    EXPECT_EQ(n::iter_due_notifications(customers, make_date(2025, 3, 12), Json::array())[0]["d_day"], 0);
}

TEST(NotificationScan, DayMatchingAcrossLeapDaysYearEndAndRenewals) {
    struct Case {
        std::string field;
        std::string date;
        ovra::common::DateTime scan_day;
        std::optional<int> d_day;
    };
    const std::vector<Case> cases = {
        {"birth_date", "2000-02-29", make_date(2024, 2, 22), 7},
        {"birth_date", "2000-02-29", make_date(2024, 2, 28), 1},
        {"birth_date", "2000-02-29", make_date(2024, 2, 29), 0},
        // Years without a 29 February give it no reminder, neither on the 28th nor on 1 March.
        {"birth_date", "2000-02-29", make_date(2025, 2, 21), std::nullopt},
        {"birth_date", "2000-02-29", make_date(2025, 2, 22), std::nullopt},
        {"birth_date", "2000-02-29", make_date(2025, 2, 27), std::nullopt},
        {"birth_date", "2000-02-29", make_date(2025, 2, 28), std::nullopt},
        {"birth_date", "2000-02-29", make_date(2025, 3, 1), std::nullopt},
        {"anniversary_date", "2012-02-29", make_date(2026, 2, 28), std::nullopt},
        {"anniversary_date", "2012-02-29", make_date(2028, 2, 22), 7},
        {"anniversary_date", "2010-01-01", make_date(2024, 12, 25), 7},
        {"anniversary_date", "2010-01-01", make_date(2024, 12, 31), 1},
        {"policy_renewal_date", "2025-04-01", make_date(2025, 3, 25), 7},
        {"policy_renewal_date", "2025-04-01", make_date(2026, 3, 25), std::nullopt},
        {"policy_renewal_date", "2024-02-29", make_date(2025, 2, 28), std::nullopt},
        {"child1_birth_date", "abc", make_date(2025, 3, 5), std::nullopt},
    };
    for (const auto& c : cases) {
        const Json items =
            n::iter_due_notifications(Json::array({customer("C1", "가", c.field, c.date)}), c.scan_day, Json::array());
        const std::string where = c.field + " " + c.date + " on " + ovra::common::format_date(c.scan_day);
        if (!c.d_day) {
            EXPECT_EQ(items, Json::array()) << where;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << where;
        EXPECT_EQ(items[0]["d_day"], *c.d_day) << where;
        EXPECT_EQ(items[0]["target_date"], ovra::common::format_date(*n::parse_iso_date(c.date))) << where;
        EXPECT_EQ(items[0]["trigger_date"], ovra::common::format_date(c.scan_day)) << where;
    }
}

TEST(NotificationScan, CodesNamesSentEntriesAndOrder) {
    const auto day = make_date(2025, 3, 5);
    const Json customers = Json::array({
        Json{{"code", ""}, {"id", "17"}, {"birth_date", "1980-03-12"}},
        Json{{"code", " C2 "}, {"name", "나"}, {"birth_date", "1980-03-06"}, {"policy_renewal_date", "2025-03-05"}},
        Json{{"code", "C3"}, {"name", "가"}, {"child2_birth_date", "2015-03-12"}, {"child1_birth_date", "2015-03-12"}},
        Json{{"code", "C4"}, {"name", "가"}, {"birth_date", " "}, {"anniversary_date", Json()}},
        Json(),
        Json{{"name", "다"}, {"anniversary_date", "2001.03.05"}},
    });
    const Json items = n::iter_due_notifications(customers, day, Json::array());
    std::vector<std::string> seen;
    for (const Json& item : items)
        seen.push_back(item["customer_code"].get<std::string>() + "/" + item["kind"].get<std::string>() + "/" +
                       std::to_string(item["d_day"].get<int>()));
    EXPECT_EQ(seen, (std::vector<std::string>{"C2/policy_renewal/0", "/anniversary/0", "C2/birthday/1", "17/birthday/7",
                                              "C3/child1_birthday/7", "C3/child2_birthday/7"}));
    EXPECT_EQ(items[3]["customer_name"], "");
    EXPECT_EQ(items[3]["message"], "🎂 고객 님 생일이 일주일 뒤입니다.");

    // Only an entry with the same code, kind, scan day and offset holds an item back.
    const Json sent = Json::array({
        Json{{"customer_code", "C2 "}, {"kind", "policy_renewal"}, {"trigger_date", "2025-03-05"}, {"d_day", 0}},
        Json{{"customer_code", "C2"}, {"kind", "birthday"}, {"trigger_date", "2025-03-05"}, {"d_day", 7}},
        Json{{"customer_code", "17"}, {"kind", "birthday"}, {"trigger_date", "2025-03-04"}, {"d_day", 7}},
    });
    const Json left = n::iter_due_notifications(customers, day, sent);
    EXPECT_EQ(left.size(), items.size() - 1);
    EXPECT_EQ(left[0]["kind"], "anniversary");

    EXPECT_EQ(n::iter_due_notifications(Json(), day, Json::array()), Json::array());
    EXPECT_THROW(n::iter_due_notifications(Json::array({"not a record"}), day, Json::array()), ovra::ValueError);
}

}  // namespace
