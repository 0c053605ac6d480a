#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/account_state.h"

namespace ovra::common {
namespace {

class AccountStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("OVRA_TEST_ORG");
        clear_account();
    }
    void TearDown() override {
        unsetenv("OVRA_TEST_ORG");
        clear_account();
    }
};

const Json kEmptyCard = {{"brand", ""}, {"last4", ""}, {"expiry", ""}, {"holder", ""}, {"label", ""}};

TEST_F(AccountStateTest, EmptySourceGivesAllThirteenFields) {
    Json expected = {{"id", ""},
                     {"login_id", ""},
                     {"name", ""},
                     {"role", ""},
                     {"is_admin", false},
                     {"provider", "local"},
                     {"phone", ""},
                     {"address", ""},
                     {"email", ""},
                     {"card", kEmptyCard},
                     {"updated_at", ""},
                     {"organization_id", nullptr},
                     {"organization_name", ""}};
    EXPECT_EQ(normalize_profile(nullptr).dump(), expected.dump());
    EXPECT_EQ(normalize_profile(Json::object()).dump(), expected.dump());
    setenv("OVRA_TEST_ORG", "  테스트지점 ", 1);
    EXPECT_EQ(normalize_profile(nullptr)["organization_name"], "테스트지점");
}

TEST_F(AccountStateTest, AliasesAndFallbacks) {
    Json profile = normalize_profile({{"login_id", ""},
                                      {"username", " kim "},
                                      {"id", 42},
                                      {"organization_id", 7},
                                      {"mail", "k@x.kr"},
                                      {"company", "지점"},
                                      {"phone_number", "010"},
                                      {"addr", "서울"},
                                      {"card", Json::object()},
                                      {"payment_card", {{"brand", ""}, {"card_brand", "VISA"}, {"last4", 1234}}},
                                      {"display_name", "ignored alias key"}});
    EXPECT_EQ(profile["login_id"], "kim");
    EXPECT_EQ(profile["id"], "42");
    EXPECT_EQ(profile["organization_id"], 7);
    EXPECT_EQ(profile["email"], "k@x.kr");
    EXPECT_EQ(profile["organization_name"], "지점");
    EXPECT_EQ(profile["phone"], "010");
    EXPECT_EQ(profile["address"], "서울");
    EXPECT_EQ(profile["card"]["brand"], "VISA");
    EXPECT_EQ(profile["card"]["last4"], "1234");
    EXPECT_EQ(profile["name"], "ignored alias key");
    EXPECT_FALSE(profile.contains("username"));
    EXPECT_FALSE(profile.contains("display_name"));

    EXPECT_EQ(normalize_profile({{"email", "me@x.kr"}})["name"], "me");
    EXPECT_EQ(normalize_profile({{"email", "plain"}})["name"], "plain");
    EXPECT_EQ(normalize_profile({{"login_id", "lee"}, {"email", "me@x.kr"}})["name"], "lee");
    EXPECT_EQ(normalize_profile({{"card", " Shinhan 1234 "}})["card"]["label"], "Shinhan 1234");
    EXPECT_EQ(normalize_profile({{"organization_id", ""}})["organization_id"], "");
}

TEST_F(AccountStateTest, AdminFlagAndProvider) {
    EXPECT_TRUE(normalize_profile({{"is_admin", false}, {"role", "staff"}})["is_admin"]);
    Json no_with_admin_role = normalize_profile({{"is_admin", "no"}, {"role", "admin"}});
    EXPECT_FALSE(no_with_admin_role["is_admin"]);
    EXPECT_EQ(no_with_admin_role["role"], "admin");
    EXPECT_TRUE(normalize_profile({{"is_admin", 0}, {"admin", 1}})["is_admin"]);
    EXPECT_TRUE(normalize_profile({{"is_admin", "Y"}})["is_admin"]);

    struct Case {
        Json value;
        std::string provider;
    };
    for (const Case& c : {Case{" Google ", "google"}, Case{"IDPW", "local"}, Case{"Email", "local"},
                          Case{"Apple", "apple"}, Case{"", "local"}, Case{nullptr, "local"}})
        EXPECT_EQ(normalize_provider(c.value), c.provider) << c.value.dump();
}

TEST_F(AccountStateTest, EmptyBeforeLoginAndAfterClear) {
    EXPECT_EQ(get_token(), "");
    EXPECT_EQ(get_session_token(), "");
    EXPECT_EQ(get_profile(), Json::object());
    EXPECT_FALSE(is_admin_account());
    set_login_account({{"token", "t"}, {"session_token", "s"}, {"user", {{"login_id", "a"}}}});
    clear_account();
    EXPECT_EQ(get_profile(), Json::object());
    EXPECT_EQ(get_token(), "");
}

TEST_F(AccountStateTest, LoginResultUserWinsAndTopLevelTokensOnly) {
    Json stored = set_login_account({{"token", " jwt "},
                                     {"session_token", 123},
                                     {"login_id", "top"},
                                     {"id", "top-id"},
                                     {"display_name", "top name"},
                                     {"user", {{"login_id", "inner"}, {"id", 9}, {"token", "inner-token"}}}});
    EXPECT_EQ(get_token(), "jwt");
    EXPECT_EQ(get_session_token(), "123");
    EXPECT_EQ(stored["login_id"], "inner");
    EXPECT_EQ(stored["id"], "9");
    EXPECT_EQ(stored["name"], "inner");

    set_login_account({{"login_id", "solo"}, {"user", "text"}, {"user_token", "x"}});
    EXPECT_EQ(get_profile()["login_id"], "solo");
    set_login_account({{"user", {{"token", "only-inner"}}}});
    EXPECT_EQ(get_token(), "");
}

TEST_F(AccountStateTest, ProfilesHandedOutAreCopies) {
    set_login_account({{"user", {{"login_id", "a"}, {"card", {{"brand", "VISA"}}}}}});
    Json copy = get_profile();
    copy["card"]["brand"] = "changed";
    copy["login_id"] = "changed";
    EXPECT_EQ(get_profile()["card"]["brand"], "VISA");
    EXPECT_EQ(get_profile()["login_id"], "a");
}

TEST_F(AccountStateTest, UpdateProfileChangesFieldsOnlyThroughTheirOwnNames) {
    set_login_account({{"token", "t"}, {"user", {{"login_id", "kim"}, {"email", "k@x.kr"}, {"name", "김"}}}});
    EXPECT_EQ(update_profile({{"username", "other"}})["login_id"], "kim");
    EXPECT_EQ(update_profile({{"login_id", "park"}})["login_id"], "park");
    EXPECT_EQ(update_profile({{"email", ""}})["email"], "");
    EXPECT_EQ(update_profile({{"name", ""}})["name"], "park");
    EXPECT_EQ(get_token(), "t");

    clear_account();
    Json refilled = update_profile({{"display_name", "새 이름"}});
    EXPECT_EQ(refilled["name"], "새 이름");
    EXPECT_EQ(refilled.size(), 13u);
    EXPECT_EQ(get_token(), "");
}

TEST_F(AccountStateTest, AdministratorOnlyByServerFlagOrRole) {
    set_login_account({{"user", {{"role", " Administrator "}}}});
    EXPECT_TRUE(is_admin_account());
    set_login_account({{"user", {{"is_admin", "no"}, {"role", "super_admin"}}}});
    EXPECT_FALSE(is_admin_account());
    set_login_account({{"user", {{"is_admin", "no"}, {"role", "superadmin"}}}});
    EXPECT_TRUE(is_admin_account());
    set_login_account({{"user", {{"is_admin", true}}}});
    EXPECT_TRUE(is_admin_account());
    // Names the user picks never make an administrator.
    for (const char* key : {"login_id", "name", "email"}) {
        set_login_account({{"user", {{key, key == std::string("email") ? "Admin@x.kr" : "ADMIN"}}}});
        EXPECT_FALSE(is_admin_account()) << key;
    }
}

}  // namespace
}  // namespace ovra::common
