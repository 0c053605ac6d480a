#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/rules/disclosure_bundle.h"
#include "app/rules/rules_storage.h"
#include "tests/support/test_env.h"

namespace ovra::rules::disclosure_bundle {
namespace {

Json valid_bundle() {
    return Json::parse(R"({
        "schema_version": 2, "version": "2026.01+a", "revision": 1,
        "record_rules": {"surgery_keywords": ["절제술", " 봉합 "]},
        "hospital_rules": {"tertiary_hospital_list": ["서울대학교병원"]},
        "surgery_overrides": [{"target": "담낭절제술", "match_type": "exact", "action": "exclude_surgery"}]
    })");
}

std::string message_of(const Json& bundle, const Json& metadata = nullptr) {
    try {
        validate_bundle(bundle, metadata);
    } catch (const BundleError& e) {
        return e.what();
    }
    return "passed";
}

TEST(BundleValidation, AcceptsSchemaTwoBundleAndBuildsTheRecord) {
    EXPECT_EQ(validate_bundle(valid_bundle()),
              Json::parse(R"({"bundle_id": "2026.01+a", "version": "2026.01+a", "revision": 1,
                              "schema_version": 2, "min_app_version": ""})"));
    Json spaced = valid_bundle();
    spaced["version"] = " 1.0\u3000";
    EXPECT_EQ(validate_bundle(spaced)["version"], "1.0");
}

TEST(BundleValidation, EachBrokenRuleGivesItsMessage) {
    struct Case {
        const char* patch;  // merge patch over the valid bundle
        const char* message;
    };
    const std::vector<Case> cases = {
        {R"({"schema_version": 3})", "unsupported disclosure rule bundle schema"},
        {R"({"schema_version": null})", "unsupported disclosure rule bundle schema"},
        {R"({"version": "1.0 beta"})", "invalid disclosure rule bundle version"},
        {R"({"version": "ab"})", "invalid disclosure rule bundle version"},
        {R"({"version": ""})", "invalid disclosure rule bundle version"},
        {R"({"revision": 0})", "invalid disclosure rule bundle revision"},
        {R"({"revision": -1})", "invalid disclosure rule bundle revision"},
        {R"({"revision": "0"})", "invalid disclosure rule bundle revision"},
        {R"({"record_rules": null})", "invalid disclosure rule bundle record_rules"},
        {R"({"record_rules": {"unknown_key": 5, "surgery_keywords": 5}})", "unsupported disclosure record rule key"},
        {R"({"record_rules": {"surgery_keywords": [1]}})", "invalid disclosure record rule value"},
        {R"({"record_rules": {"surgery_keywords": [null]}})", "invalid disclosure record rule value"},
        {R"({"record_rules": {"surgery_keywords": "수술"}})", "invalid disclosure record rule value"},
        {R"({"hospital_rules": {"tertiary_hospital_list": null}})", "invalid disclosure hospital_rules"},
        {R"({"hospital_rules": {"other": []}})", "invalid disclosure hospital_rules"},
        {R"({"hospital_rules": null})", "invalid disclosure hospital_rules"},
        {R"({"hospital_rules": {"tertiary_hospital_list": [3]}})", "invalid disclosure hospital rule value"},
        {R"({"surgery_overrides": {}})", "invalid disclosure surgery_overrides"},
        {R"({"surgery_overrides": [[1]]})", "invalid disclosure surgery override"},
        {R"({"surgery_overrides": [{"target": "  ", "match_type": "exact", "action": "mark_review"}]})",
         "invalid disclosure surgery override"},
        {R"({"surgery_overrides": [{"target": "a", "match_type": "Exact", "action": "mark_review"}]})",
         "invalid disclosure surgery override match_type"},
        {R"({"surgery_overrides": [{"target": "a", "match_type": " exact", "action": "mark_review"}]})",
         "invalid disclosure surgery override match_type"},
        {R"({"surgery_overrides": [{"target": "a", "match_type": "exact", "action": "drop"},
                                    {"target": ""}]})",
         "invalid disclosure surgery override action"},
        {R"({"min_app_version": "1.3.8"})", "disclosure rule bundle requires a newer app"},
    };
    for (const Case& c : cases) {
        Json bundle = valid_bundle();
        bundle.merge_patch(Json::parse(c.patch));
        EXPECT_EQ(message_of(bundle), c.message) << c.patch;
    }
    EXPECT_EQ(message_of(Json::array()), "invalid disclosure rule bundle");
    Json without_surgery = valid_bundle();
    without_surgery.erase("surgery_overrides");
    EXPECT_EQ(message_of(without_surgery), "passed");
    Json missing_rules = valid_bundle();
    missing_rules.erase("record_rules");
    EXPECT_EQ(message_of(missing_rules), "invalid disclosure rule bundle record_rules");
}

TEST(BundleValidation, RuleListLimitsCountCharacters) {
    Json bundle = valid_bundle();
    bundle["record_rules"]["surgery_keywords"] = Json::array();
    for (int i = 0; i < 5000; ++i)
        bundle["record_rules"]["surgery_keywords"].push_back("");
    std::string long_text;
    for (int i = 0; i < 300; ++i)
        long_text += "가";
    bundle["record_rules"]["procedure_keywords"] = Json::array({long_text, "  "});
    EXPECT_EQ(message_of(bundle), "passed");
    bundle["record_rules"]["surgery_keywords"].push_back("x");
    EXPECT_EQ(message_of(bundle), "invalid disclosure record rule value");
    bundle["record_rules"]["surgery_keywords"] = Json::array();
    bundle["record_rules"]["procedure_keywords"] = Json::array({long_text + "a"});
    EXPECT_EQ(message_of(bundle), "invalid disclosure record rule value");
}

TEST(BundleValidation, SchemaOneHospitalRules) {
    Json bundle = valid_bundle();
    bundle["schema_version"] = 1;
    bundle.erase("hospital_rules");
    EXPECT_EQ(message_of(bundle), "passed");
    bundle["hospital_rules"] = Json::object();
    EXPECT_EQ(message_of(bundle), "passed");
    bundle["hospital_rules"] = nullptr;
    EXPECT_EQ(message_of(bundle), "unsupported disclosure hospital rule key");
    bundle["hospital_rules"] = Json::array();
    EXPECT_EQ(message_of(bundle), "unsupported disclosure hospital rule key");
    bundle["hospital_rules"] = Json{{"other", Json::array()}};
    EXPECT_EQ(message_of(bundle), "unsupported disclosure hospital rule key");
    bundle["schema_version"] = 2;
    bundle.erase("hospital_rules");
    EXPECT_EQ(message_of(bundle), "invalid disclosure hospital_rules");
}

TEST(BundleValidation, NumbersConvertAndMetadataFillsEmptyMembers) {
    const Json meta{{"revision", 5}, {"schema_version", 2}, {"bundle_id", "srv-9"}};
    struct Case {
        Json revision;
        Json metadata;
        long long expected;  // 0: the revision message
    };
    const std::vector<Case> cases = {
        {0, meta, 5}, {-1, meta, 0}, {"0", meta, 0}, {2.5, nullptr, 2}, {"3", nullptr, 3}, {true, nullptr, 1},
    };
    for (const Case& c : cases) {
        Json bundle = valid_bundle();
        bundle["revision"] = c.revision;
        if (c.expected == 0)
            EXPECT_EQ(message_of(bundle, c.metadata), "invalid disclosure rule bundle revision") << c.revision;
        else
            EXPECT_EQ(validate_bundle(bundle, c.metadata)["revision"], c.expected) << c.revision;
    }
    Json bad = valid_bundle();
    bad["revision"] = "x";
    try {
        validate_bundle(bad);
        FAIL() << "no error";
    } catch (const BundleError&) {
        FAIL() << "a conversion error is not a validation message";
    } catch (const ValueError&) {
    }

    Json no_schema = valid_bundle();
    no_schema.erase("schema_version");
    EXPECT_EQ(validate_bundle(no_schema, meta)["schema_version"], 2);
    EXPECT_EQ(message_of(no_schema), "unsupported disclosure rule bundle schema");

    Json with_id = valid_bundle();
    with_id["bundle_id"] = "own-1";
    EXPECT_EQ(validate_bundle(with_id, meta)["bundle_id"], "srv-9");
    EXPECT_EQ(validate_bundle(with_id)["bundle_id"], "own-1");
}

// Found by fuzzing: a revision no long long holds was wrapped into some other number.
TEST(BundleValidation, NumbersBeyondTheIntegerRangeAreRefused) {
    const Json bundle = Json::parse(testing::read_bytes(std::filesystem::path(OVRA_TEST_DATA) / "fuzz" /
                                                        "rule_data" / "bundle_revision_beyond_integer_range.json"));
    try {
        validate_bundle(bundle);
        FAIL() << "no error";
    } catch (const BundleError&) {
        FAIL() << "a conversion error is not a validation message";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "integer out of range: 1.2e+58");
    }

    struct Case {
        Json value;
        std::optional<long long> expected;  // nullopt: out of range
    };
    const std::vector<Case> cases = {
        {Json(9223372036854775807LL), 9223372036854775807LL},
        {Json(9223372036854775808ULL), std::nullopt},
        {Json(-9223372036854775808.0), std::numeric_limits<long long>::min()},
        {Json(9.2e18), 9200000000000000000LL},
        {Json(9223372036854775808.0), std::nullopt},
        {Json(-1e19), std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.expected)
            EXPECT_EQ(whole_number(c.value), *c.expected) << c.value;
        else
            EXPECT_THROW(whole_number(c.value), ValueError) << c.value;
    }
}

TEST(BundleValidation, MinimumAppVersionComparesDigitRuns) {
    ASSERT_EQ(app_version(), "1.3.7");
    for (const char* passes : {"1.3.7", "1.2.99", "1.3", "beta", "", "   "}) {
        Json bundle = valid_bundle();
        bundle["min_app_version"] = passes;
        EXPECT_EQ(message_of(bundle), "passed") << passes;
    }
    for (const char* fails : {"1.3.7.0", "1.3.8", "1.4"}) {
        Json bundle = valid_bundle();
        bundle["min_app_version"] = fails;
        EXPECT_EQ(message_of(bundle), "disclosure rule bundle requires a newer app") << fails;
    }
    EXPECT_EQ(version_tuple("build 1-3-7"), (std::vector<long long>{1, 3, 7}));
    EXPECT_EQ(version_tuple("1.3.7-rc2"), (std::vector<long long>{1, 3, 7, 2}));
    EXPECT_EQ(version_tuple("2024.01.02.03.04"), (std::vector<long long>{2024, 1, 2, 3}));
    EXPECT_EQ(version_tuple("١.٢"), (std::vector<long long>{1, 2}));
    EXPECT_TRUE(version_tuple(nullptr).empty());
}

TEST(BundleDigest, CanonicalTextAndConstantTimeCompare) {
    EXPECT_EQ(canonical_json(Json::parse(R"({"b":1,"a":"가"})")), "{\"a\":\"가\",\"b\":1}");
    EXPECT_EQ(rules_sha256(Json::parse(R"({"b":1,"a":"가"})")),
              "6a338187fb939bcfaae6b82e2c12f67b29eaa069d75ce409abd9f859edb25669");
    EXPECT_EQ(rules_sha256(Json::parse(R"({"a":"가","b":1})")), rules_sha256(Json::parse(R"({"b":1,"a":"가"})")));
    EXPECT_EQ(canonical_json(Json::parse(R"({"x":[2.0,0.1,1e-05,1e16,"\u0001\n"]})")),
              "{\"x\":[2.0,0.1,1e-05,1e+16,\"\\u0001\\n\"]}");
    EXPECT_TRUE(hmac_compare("abc", "abc"));
    EXPECT_FALSE(hmac_compare("abc", "abd"));
    EXPECT_FALSE(hmac_compare("abc", "ab"));
    EXPECT_THROW(hmac_compare("가", "가"), ValueError);
}

}  // namespace
}  // namespace ovra::rules::disclosure_bundle
