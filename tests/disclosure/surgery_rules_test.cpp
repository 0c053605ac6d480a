#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/disclosure/analyzer_tables.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;
using Strings = std::vector<std::string>;

namespace {

class SurgeryRules : public ovra::testing::SurgeryRulesFixture {};

Strings builtin_keywords() {
    return Strings(SURGERY_KEYWORDS.begin(), SURGERY_KEYWORDS.end());
}

}  // namespace

TEST(SurgeryRuleLists, NormalizeStringList) {
    EXPECT_EQ(_normalize_string_list("a\r\n b \n\n c"), (Strings{"a", "b", "c"}));
    EXPECT_EQ(_normalize_string_list(Json::array({" 절제 ", "a\nb", "", "  ", 12})), (Strings{"절제", "a\nb", "12"}));
    EXPECT_EQ(_normalize_string_list(Json::array({" ", ""})), Strings{});
    for (const Json& other : {Json(), Json::object({{"a", "b"}}), Json(3), Json(true), Json("")})
        EXPECT_EQ(_normalize_string_list(other), Strings{}) << other.dump();
}

TEST_F(SurgeryRules, KeywordListsFallBackAndStayUntilReset) {
    set_keywords(Json::array({" ", ""}));
    set_exclusions("주사\r\n 침 \n");
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    EXPECT_EQ(*get_surgery_exclude_keywords(), (Strings{"주사", "침"}));

    // A change in the settings is seen only after the next reset.
    set_setting("surgery_keywords", Json::array({"절제술"}));
    set_setting("surgery_exclude_keywords", Json::array());
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    EXPECT_EQ(*get_surgery_exclude_keywords(), (Strings{"주사", "침"}));
    reset_runtime_rule_cache();
    EXPECT_EQ(*get_surgery_keywords(), Strings{"절제술"});
    EXPECT_EQ(*get_surgery_exclude_keywords(), Strings{});

    // Another kind of value counts as an empty list.
    set_keywords(Json::object({{"a", 1}}));
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
}

TEST_F(SurgeryRules, SettingsFailureLeavesBuiltinsUntilReset) {
    set_keywords(Json::array({"절제술"}));
    set_exclusions(Json::array({"주사"}));
    m_fail = true;
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    EXPECT_EQ(*get_surgery_exclude_keywords(), Strings{});
    m_fail = false;
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    EXPECT_EQ(get_surgery_exclude_keyword("주사 절제"), "");
    reset_runtime_rule_cache();
    EXPECT_EQ(*get_surgery_keywords(), Strings{"절제술"});
    EXPECT_EQ(get_surgery_exclude_keyword("주사 절제"), "주사");

    // Settings that are no mapping, or no settings service at all.
    m_settings = Json::array();
    ++m_stamp;
    reset_runtime_rule_cache();
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    set_app_settings_source(std::nullopt);
    reset_runtime_rule_cache();
    EXPECT_EQ(*get_surgery_keywords(), builtin_keywords());
    EXPECT_EQ(*get_surgery_exclude_keywords(), Strings{});
}

TEST_F(SurgeryRules, FragmentLookup) {
    set_exclusions(Json::array({"카테터", "수액제 주입", "주사", "침"}));
    EXPECT_EQ(get_surgery_exclude_keyword("중심정맥 카테터 삽입술"), "카테터");
    EXPECT_EQ(get_surgery_exclude_keyword("수액제주입"), "");       // no normalising, the space matters
    EXPECT_EQ(get_surgery_exclude_keyword("주사침 제거"), "주사");  // first in list order
    EXPECT_EQ(get_surgery_exclude_keyword(""), "");
    // The built-in pharyngeal foreign-body name, whatever the list holds.
    set_exclusions(Json::array());
    for (const char* name : {"인두이물제거술", " 인두-이물 [제거]술(간단)", "{인두}이물_제거.술"})
        EXPECT_EQ(get_surgery_exclude_keyword(name), "인두이물제거술") << name;
    EXPECT_EQ(get_surgery_exclude_keyword("후두 및 인두이물제거술"), "");
}

TEST_F(SurgeryRules, WholeNameLookup) {
    EXPECT_EQ(_normalize_exclude_target(" Laser-Ablation·(좌)ㆍ[우];{x}/y.z_w:v "), "laserablation좌우xyzwv");
    EXPECT_EQ(_normalize_exclude_target("STRASSE ß"), "strassess");
    set_exclusions(Json::array({"주사", "사마귀 제거술 - 소작술(전기)", "Laser ABLATION"}));
    EXPECT_EQ(get_surgery_exclude_keyword_exact("사마귀제거술-소작술[전기]"), "사마귀 제거술 - 소작술(전기)");
    EXPECT_EQ(get_surgery_exclude_keyword_exact("laser_ablation"), "Laser ABLATION");
    EXPECT_EQ(get_surgery_exclude_keyword_exact("관절강내 주사"), "");  // a part of the name is a fragment
    EXPECT_EQ(get_surgery_exclude_keyword("관절강내 주사"), "주사");
    EXPECT_EQ(get_surgery_exclude_keyword_exact(" - _ ()"), "");
    EXPECT_EQ(get_surgery_exclude_keyword_exact(""), "");
}

TEST_F(SurgeryRules, OverrideRankAndOrder) {
    const Json contains = override_entry("절제", "contains", "exclude_surgery");
    const Json exact_early = override_entry("담낭절제술", "exact", "mark_review");
    const Json exact_late = override_entry("담낭 절제술", "exact", "promote_surgery");
    const Json upper = override_entry("담낭절제술", "EXACT", "exclude_surgery");
    set_overrides(Json::array({exact_early, contains, exact_late, upper}));
    EXPECT_EQ(get_surgery_override("담낭절제술"), exact_late);
    set_overrides(Json::array({contains, exact_early, upper}));
    EXPECT_EQ(get_surgery_override("담낭절제술"), exact_early);
    set_overrides(Json::array({upper}));
    EXPECT_EQ(get_surgery_override("담낭절제술"), std::nullopt);
    // "normalized" ranks with "exact": the later one wins.
    const Json normalized = override_entry("담낭-절제술", "normalized", "classify_procedure");
    set_overrides(Json::array({exact_early, normalized}));
    EXPECT_EQ(get_surgery_override("담낭절제술"), normalized);
    // A matching "mark_review" of higher rank hides an excluding "contains".
    set_overrides(Json::array({exact_early, contains}));
    const OverrideDecision decision = _override_surgery_decision("담낭절제술");
    EXPECT_EQ(decision.decision, std::nullopt);
    EXPECT_EQ(decision.entry, exact_early);
}

TEST_F(SurgeryRules, OverrideMatchTypes) {
    struct Case {
        Json entry;
        const char* name;
        bool matches;
    };
    Json via_normalized_name = override_entry("", "exact", "exclude_surgery");
    via_normalized_name["normalized_name"] = " 담낭절제술 ";
    Json starts_normalized_only = override_entry("", "starts_with", "exclude_surgery");
    starts_normalized_only["normalized_name"] = "담낭";
    Json spaced_normalized = override_entry("담낭 절제술", "normalized", "exclude_surgery");
    spaced_normalized["normalized_name"] = "담낭 절제술";
    Json no_type = override_entry("담낭절제술", "", "exclude_surgery");
    const std::vector<Case> cases = {
        {override_entry("담낭 절제술", "exact", "exclude_surgery"), "담낭-절제술", true},
        {override_entry("담낭절제술", "exact", "exclude_surgery"), " 담낭절제술 ", true},
        {override_entry("Laser", "exact", "exclude_surgery"), "LASER", true},
        {via_normalized_name, "담낭 절제술", true},
        {starts_normalized_only, "담낭절제술", false},
        {override_entry("복강경", "starts_with", "exclude_surgery"), "복강경 담낭절제술", true},
        {override_entry("복강경", "starts_with", "exclude_surgery"), "담낭절제술(복강경)", false},
        {override_entry("복강 경", "starts_with", "exclude_surgery"), "복강경담낭", true},
        {override_entry("생검", "contains", "exclude_surgery"), "정위적 뇌생검술", true},
        {override_entry("뇌 생검", "contains", "exclude_surgery"), "정위적뇌생검술", true},
        {spaced_normalized, "담낭절제술", false},
        {override_entry("담낭 절제술", "normalized", "exclude_surgery"), "담낭절제술", true},
        {no_type, "담낭절제술", true},
        {override_entry("담낭절제술", "Exact ", "exclude_surgery"), "담낭절제술", false},
    };
    for (const Case& c : cases) {
        set_overrides(Json::array({c.entry}));
        EXPECT_EQ(get_surgery_override(c.name).has_value(), c.matches) << c.entry.dump() << " / " << c.name;
    }
}

TEST_F(SurgeryRules, OverrideDecisions) {
    struct Case {
        const char* action;
        std::optional<bool> decision;
    };
    for (const Case& c : {Case{"exclude_surgery", false}, Case{"classify_procedure", false},
                          Case{"promote_surgery", true}, Case{"mark_review", std::nullopt}, Case{"", std::nullopt}}) {
        set_overrides(Json::array({override_entry("담낭절제술", "exact", c.action)}));
        const OverrideDecision decision = _override_surgery_decision("담낭절제술");
        EXPECT_EQ(decision.decision, c.decision) << c.action;
        EXPECT_TRUE(decision.entry.has_value());
    }
    // Entries that are no mappings are passed over; no match decides nothing.
    set_overrides(Json::array({"담낭절제술", 3, override_entry("x", "exact", "promote_surgery")}));
    EXPECT_FALSE(_override_surgery_decision("담낭절제술").entry.has_value());
    set_overrides(Json("not a list"));
    EXPECT_FALSE(get_surgery_override("담낭절제술").has_value());
}

TEST_F(SurgeryRules, OverridesAreReadOncePerSettingsChange) {
    set_overrides(Json::array({override_entry("담낭절제술", "exact", "promote_surgery")}));
    const int before = m_reads;
    EXPECT_FALSE(get_surgery_override("   ").has_value());
    EXPECT_EQ(m_reads, before);  // a blank name reads nothing
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(get_surgery_override("담낭절제술").has_value());
    EXPECT_EQ(m_reads, before + 1);
    // A changed override list takes effect at the next lookup, without a reset.
    set_overrides(Json::array());
    EXPECT_FALSE(get_surgery_override("담낭절제술").has_value());
    EXPECT_EQ(m_reads, before + 2);
    // A failed read is no override and is not remembered.
    m_fail = true;
    ++m_stamp;
    EXPECT_FALSE(get_surgery_override("담낭절제술").has_value());
    m_fail = false;
    set_overrides(Json::array({override_entry("담낭절제술", "exact", "promote_surgery")}));
    EXPECT_TRUE(get_surgery_override("담낭절제술").has_value());
}

TEST_F(SurgeryRules, SettingsWithoutStampAreReadEveryTime) {
    AppSettingsSource source;
    source.read = [this] {
        ++m_reads;
        return m_settings;
    };
    set_app_settings_source(std::move(source));
    m_settings["surgery_overrides"] = Json::array({override_entry("담낭절제술", "exact", "promote_surgery")});
    const int before = m_reads;
    get_surgery_override("담낭절제술");
    get_surgery_override("담낭절제술");
    EXPECT_EQ(m_reads, before + 2);
}

TEST(SurgeryRuleConcurrency, LookupsWhileResetsAndSettingsChange) {
    std::atomic<int> stamp{0};
    const Json settings = {
        {"surgery_keywords", Json::array({"절제"})},
        {"surgery_exclude_keywords", Json::array({"주사"})},
        {"surgery_overrides", Json::array({Json{{"target", "담낭절제술"}, {"action", "promote_surgery"}}})}};
    AppSettingsSource source;
    source.read = [&] { return settings; };
    source.change_stamp = [&] { return std::to_string(stamp.load() / 7); };
    set_app_settings_source(std::move(source));
    reset_runtime_rule_cache();
    std::atomic<bool> wrong{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (get_surgery_exclude_keyword("주사 절제") != "주사" || get_surgery_keywords()->size() != 1 ||
                    !get_surgery_override("담낭절제술").has_value())
                    wrong = true;
                ++stamp;
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        reset_runtime_rule_cache();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_FALSE(wrong);
    set_app_settings_source(std::nullopt);
    reset_runtime_rule_cache();
}
