#include <gtest/gtest.h>

#include "app/session/usage_tracker.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

TEST(UsageMetadata, SensitiveAndEmptyKeysAreDropped) {
    Json metadata = Json::parse(R"({" Phone ": "010", "EMAIL": "a@b", "phone_number": "x", "": 1, "count": 3,
        "ok": true, "note": null, "tags": ["a", "b"], "email_verified": false})");
    Json expected = Json::parse(R"({"phone_number": "x", "count": 3, "ok": true, "note": null,
        "tags": "[\"a\", \"b\"]", "email_verified": false})");
    EXPECT_EQ(ovra::session::sanitize_metadata(metadata), expected);
    EXPECT_EQ(ovra::session::sanitize_metadata(Json::array({1})), Json::object());
    EXPECT_EQ(ovra::session::sanitize_metadata("text"), Json::object());
    EXPECT_EQ(ovra::session::sanitize_metadata(Json::parse(R"({" a ": 1, "a": 2})")), Json({{"a", 2}}));
}

TEST(UsageFirstEvents, RecordedOncePerDataFolder) {
    testing::TempRoot root;
    EXPECT_FALSE(ovra::session::mark_first_usage_event("   "));
    EXPECT_FALSE(std::filesystem::exists(ovra::session::usage_state_file()));
    EXPECT_TRUE(ovra::session::mark_first_usage_event("records_analysis_first"));
    std::string first = testing::read_bytes(ovra::session::usage_state_file());
    Json state = Json::parse(first);
    ASSERT_TRUE(state["first_events"].contains("records_analysis_first"));
    EXPECT_EQ(state["first_events"]["records_analysis_first"].get<std::string>().size(), 19u);
    EXPECT_FALSE(ovra::session::mark_first_usage_event(" records_analysis_first "));
    EXPECT_EQ(testing::read_bytes(ovra::session::usage_state_file()), first);
}

TEST(UsageFirstEvents, DamagedStateFilesCountAsEmpty) {
    testing::TempRoot root;
    for (const char* content : {"{broken", "[1, 2]", "\"text\""}) {
        testing::write_bytes(ovra::session::usage_state_file(), content);
        EXPECT_TRUE(ovra::session::mark_first_usage_event("insurance_analysis_first")) << content;
        EXPECT_EQ(Json::parse(testing::read_bytes(ovra::session::usage_state_file()))["first_events"].size(), 1u);
    }
    testing::write_bytes(ovra::session::usage_state_file(), R"({"first_events": ["x"], "other": 5})");
    EXPECT_TRUE(ovra::session::mark_first_usage_event("a"));
    Json state = Json::parse(testing::read_bytes(ovra::session::usage_state_file()));
    EXPECT_EQ(state["other"], 5);
    EXPECT_TRUE(state["first_events"].is_object());
    testing::write_bytes(ovra::session::usage_state_file(), R"({"first_events": {"b": ""}})");
    EXPECT_TRUE(ovra::session::mark_first_usage_event("b"));
}

}  // namespace
}  // namespace ovra
