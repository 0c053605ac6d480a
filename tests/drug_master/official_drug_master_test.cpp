#include <gtest/gtest.h>

#include <thread>

#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/drug_master/official_drug_master.h"
#include "tests/drug_master/master_files.h"

namespace ovra::drug_master {
namespace {

using testing::provenance;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_bytes;
using testing::write_master;

const char* const kLegacyEnv = "OVRA_DRUG_MASTER_LEGACY_BASELINE";

Json sample_entries() {
    return Json::array({
        {{"product_name", "가나정10밀리그람(다라마산염)_(10mg/1정)"},
         {"ingredient_name", "다라마산염"},
         {"ingredient_code", "D100AB"},
         {"product_code", "641100010"},
         {"atc_code", "N05BA01"},
         {"atc_label", "diazepam"},
         {"tier", "primary"}},
        {{"product_name", "라마바캡슐"},
         {"ingredient_name", "라마바린"},
         {"ingredient_code", "D200"},
         {"product_code", 641200020},
         {"atc_code", "C10AA05"}},
        {{"product_name", "코드없는정"}, {"ingredient_name", "무분류성분"}, {"atc_code", "미정"}},
        {{"product_name", "가나정10밀리그람연질"}, {"ingredient_name", "연질성분"}, {"atc_code", "A11CC05"}},
        {{"product_name", "도네정(도네페질염산염수화물)"},
         {"ingredient_name", "도네페질염산염수화물"},
         {"ingredient_code", "K1"},
         {"atc_code", "N06DA02"}},
        {{"product_name", "페질정"},
         {"ingredient_name", "염산도네페질"},
         {"ingredient_code", "K1"},
         {"atc_code", "N06DA02"}},
    });
}

TEST(DrugMasterProvenance, ListsMissingKeysInOrder) {
    EXPECT_EQ(provenance_missing(), (std::vector<std::string>{"license", "source_url", "downloaded_at"}));
    EXPECT_EQ(provenance_missing(Json::object()), (std::vector<std::string>{"license", "source_url", "downloaded_at"}));
    EXPECT_EQ(provenance_missing(provenance()), std::vector<std::string>{});
    for (const Json& blank : {Json("   "), Json(0), Json(false), Json(), Json("")}) {
        Json meta = provenance();
        meta["license"] = blank;
        EXPECT_EQ(provenance_missing(meta), std::vector<std::string>{"license"}) << blank.dump();
    }
    Json meta = provenance();
    meta["license"] = 1;
    meta.erase("downloaded_at");
    EXPECT_EQ(provenance_missing(meta), std::vector<std::string>{"downloaded_at"});
}

TEST(DrugMasterLocations, SitInTheInstallationFolder) {
    EXPECT_EQ(drug_master_dir(), app_root() / "app" / "runtime" / "drug_master");
    EXPECT_EQ(default_master_path().filename(), "hira_drug_master.json");
    EXPECT_EQ(legacy_master_path().filename(), "dovane_drug_master.json");
    EXPECT_EQ(ALIAS_RULES_VERSION, "2026-10-21.2");
}

TEST(DrugMasterLoad, WithoutInstalledFileTheProgramsMasterIsUnavailable) {
    ScopedEnv env(kLegacyEnv, nullptr);
    const Json summary = master_summary();
    EXPECT_EQ(summary["available"], false);
    EXPECT_EQ(summary["path"], default_master_path().string());
    EXPECT_EQ(summary["entries"], 0);
    EXPECT_EQ(lookup_drug_text("가나정10밀리그램"), Json::object());
}

TEST(DrugMasterLoad, MissingFileGivesAnEmptyMaster) {
    TempDir dir;
    OfficialDrugMaster master(dir.path());
    const Json summary = master.master_summary();
    EXPECT_EQ(summary["available"], false);
    EXPECT_EQ(summary["path"], (dir.path() / "hira_drug_master.json").string());
    EXPECT_EQ(summary["rejected"], "");
    EXPECT_EQ(summary["missing_fields"], Json::array());
    EXPECT_EQ(summary["entries"], 0);
    EXPECT_EQ(summary["aliases"], 0);
    EXPECT_EQ(master.load_master()->data,
              (Json{{"meta", {{"available", false}, {"path", (dir.path() / "hira_drug_master.json").string()}}},
                    {"entries", Json::array()}}));
    EXPECT_EQ(master.lookup_drug_text("가나정10밀리그램"), Json::object());
}

TEST(DrugMasterLoad, RejectsFilesWithoutProvenance) {
    TempDir dir;
    Json meta = provenance();
    meta.erase("license");
    write_master(dir.path(), sample_entries(), meta);
    OfficialDrugMaster master(dir.path());
    const Json summary = master.master_summary();
    EXPECT_EQ(summary["available"], false);
    EXPECT_EQ(summary["rejected"], "missing_provenance");
    EXPECT_EQ(summary["missing_fields"], Json::array({"license"}));
    EXPECT_EQ(summary["entries"], 0);
    EXPECT_EQ(master.lookup_drug_text("가나정10밀리그램"), Json::object());

    TempDir bare;
    write_bytes(bare.path() / "hira_drug_master.json", R"({"entries": []})");
    EXPECT_EQ(OfficialDrugMaster(bare.path()).master_summary()["missing_fields"],
              Json::array({"license", "source_url", "downloaded_at"}));
}

TEST(DrugMasterLoad, LegacyFileOnlyWithSwitchExactlyOne) {
    TempDir dir;
    write_master(dir.path(), Json::array({sample_entries()[0]}), Json::object(), "dovane_drug_master.json");
    write_master(dir.path(), sample_entries());
    {
        ScopedEnv env(kLegacyEnv, "1");
        OfficialDrugMaster master(dir.path());
        const Json summary = master.master_summary();
        EXPECT_EQ(summary["available"], true);
        EXPECT_EQ(summary["legacy_baseline"], true);
        EXPECT_EQ(summary["path"], (dir.path() / "dovane_drug_master.json").string());
        EXPECT_EQ(summary["entries"], 1);
        // An explicit path is loaded under the guard and is not the legacy baseline.
        const MasterPtr explicit_master = master.load_master((dir.path() / "hira_drug_master.json").string());
        EXPECT_FALSE(explicit_master->meta().contains("legacy_baseline"));
        EXPECT_EQ(explicit_master->entries().size(), 6u);
    }
    for (const char* value : {"true", " 1", "01", ""}) {
        ScopedEnv env(kLegacyEnv, value);
        const Json summary = OfficialDrugMaster(dir.path()).master_summary();
        EXPECT_EQ(summary["legacy_baseline"], false) << value;
        EXPECT_EQ(summary["entries"], 6) << value;
    }
    TempDir empty;
    ScopedEnv env(kLegacyEnv, "1");
    OfficialDrugMaster master(empty.path());
    EXPECT_EQ(master.load_master()->meta(),
              (Json{{"available", false}, {"path", (empty.path() / "dovane_drug_master.json").string()}}));
}

TEST(DrugMasterLoad, BrokenFilesFailEveryTimeUntilMended) {
    struct Case {
        const char* name;
        std::string bytes;
        bool json_error;
    };
    const std::string valid = Json{{"meta", provenance()}, {"entries", sample_entries()}}.dump();
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + valid, true},
        {"truncated", valid.substr(0, valid.size() / 2), true},
        {"not utf-8", "{\"meta\": \"\xFF\"}", false},
        {"top level list", "[]", false},
        {"meta a list", R"({"meta": [1]})", false},
        {"entry not an object", Json{{"meta", provenance()}, {"entries", {1}}}.dump(), false},
        {"entries not a list", Json{{"meta", provenance()}, {"entries", 5}}.dump(), false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_bytes(dir.path() / "hira_drug_master.json", c.bytes);
        OfficialDrugMaster master(dir.path());
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (c.json_error) {
                EXPECT_THROW(master.lookup_drug_text("가나정10밀리그램"), JsonError) << c.name;
            } else {
                EXPECT_THROW(master.lookup_drug_text("가나정10밀리그램"), ValueError) << c.name;
            }
        }
        // A text that normalises to nothing never loads the master.
        EXPECT_EQ(master.lookup_drug_text("·"), Json::object()) << c.name;
        write_bytes(dir.path() / "hira_drug_master.json", valid);
        EXPECT_EQ(master.lookup_drug_text("가나정10밀리그램")["product_code"], "641100010") << c.name;
    }
}

TEST(DrugMasterLoad, RemembersTheFirstLoadAndIgnoresStoredIndexes) {
    TempDir dir;
    Json doc = {{"meta", provenance()},
                {"entries", sample_entries()},
                {"alias_index", {{"zzzz", 1}}},
                {"searchable_alias_index", {{"zzzz", 1}}},
                {"notes", "kept"}};
    write_bytes(dir.path() / "hira_drug_master.json", doc.dump());
    OfficialDrugMaster master(dir.path());
    const MasterPtr first = master.load_master();
    EXPECT_EQ(master.lookup_drug_text("zzzz"), Json::object());
    EXPECT_EQ(first->data["notes"], "kept");
    EXPECT_EQ(first->meta()["available"], true);
    EXPECT_FALSE(first->indexes.alias_index.contains("zzzz"));

    write_master(dir.path(), Json::array());
    EXPECT_EQ(master.load_master(), first);
    EXPECT_EQ(master.lookup_drug_text("가나정10밀리그램")["ingredient_code"], "D100AB");
}

TEST(DrugMasterLoad, MemoFollowsTheMasterInForce) {
    TempDir dir;
    OfficialDrugMaster master(dir.path());
    EXPECT_EQ(master.lookup_drug_text("라마바캡슐"), Json::object());
    write_master(dir.path(), sample_entries());
    EXPECT_EQ(master.lookup_drug_text("라마바캡슐"), Json::object());  // the empty master stays in force
    // Another path argument replaces the remembered master; the next default load sees the
    // file, and the empty answer memoised for the empty master is not reused.
    master.load_master((dir.path() / "other.json").string());
    EXPECT_EQ(master.lookup_drug_text("라마바캡슐")["drug_class"], "스타틴");
}

TEST(DrugMasterSummary, CountsTiersPrefixesAndSignificance) {
    TempDir dir;
    Json meta = provenance();
    meta["source_name"] = "약가마스터_의약품표준코드";
    meta["version"] = "2026.10";
    meta["available"] = false;
    meta["rejected"] = "stale";
    const Json entries = Json::array({
        {{"product_name", "가나다라"}, {"atc_code", "n05ba01"}},
        {{"product_name", "마바사아"}, {"atc_code", "N05CF02"}, {"tier", ""}},
        {{"product_name", "자차카타"}, {"atc_code", "A11CC05"}, {"tier", "supplement"}},
        {{"product_name", "파하가나"}, {"atc_code", "C10AA05"}, {"tier", "history"}},
        {{"product_name", "다라마바"}, {"tier", "Primary"}},
    });
    write_master(dir.path(), entries, meta);
    const Json summary = OfficialDrugMaster(dir.path()).master_summary();
    const std::vector<std::string> keys = {"available",         "path",
                                           "source_path",       "generated_at",
                                           "source_sha256",     "version",
                                           "source_name",       "source_url",
                                           "downloaded_at",     "license",
                                           "attribution_text",  "rejected",
                                           "missing_fields",    "legacy_baseline",
                                           "primary_entries",   "supplement_entries",
                                           "history_entries",   "entries",
                                           "aliases",           "searchable_aliases",
                                           "atc_prefix_counts", "clinical_significance_counts"};
    std::vector<std::string> actual;
    for (auto it = summary.begin(); it != summary.end(); ++it)
        actual.push_back(it.key());
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(summary["available"], true);
    EXPECT_EQ(summary["rejected"], "stale");
    EXPECT_EQ(summary["version"], "2026.10");
    EXPECT_EQ(summary["source_path"], "");
    EXPECT_EQ(summary["license"], "공공누리 제1유형");
    EXPECT_EQ(summary["primary_entries"], 2);
    EXPECT_EQ(summary["supplement_entries"], 1);
    EXPECT_EQ(summary["history_entries"], 1);
    EXPECT_EQ(summary["entries"], 5);
    EXPECT_EQ(summary["atc_prefix_counts"], (Json{{"A11", 1}, {"C10", 1}, {"N05", 1}, {"n05", 1}}));
    EXPECT_EQ(summary["clinical_significance_counts"],
              (Json{{"high", 2}, {"low", 1}, {"medium", 1}, {"unclassified", 1}}));
    EXPECT_EQ(summary["clinical_significance_counts"].begin().key(), "high");
    EXPECT_EQ(std::prev(summary["clinical_significance_counts"].end()).key(), "unclassified");
}

class DrugMasterLookup : public ::testing::Test {
protected:
    void SetUp() override { write_master(m_dir.path(), sample_entries()); }
    TempDir m_dir;
    OfficialDrugMaster m_master{m_dir.path()};
};

TEST_F(DrugMasterLookup, ExactAliasGivesTheFullMasterMatch) {
    const Json match = m_master.lookup_drug_text("가나정10밀리그람");
    EXPECT_EQ(match, (Json{{"estimated_condition", "불안·공황(진정제)"},
                           {"atc_code", "N05BA01"},
                           {"drug_class", "벤조디아제핀계 항불안제"},
                           {"clinical_significance", "high"},
                           {"atc_label", ""},
                           {"classification_source", "exact_rule"},
                           {"condition_signal", true},
                           {"source", "official_drug_master"},
                           {"matched_keyword", "가나정10밀리그램"},
                           {"product_name", "가나정10밀리그람(다라마산염)_(10mg/1정)"},
                           {"ingredient_name", "다라마산염"},
                           {"ingredient_code", "D100AB"},
                           {"product_code", "641100010"}}));
    // Codes alone, in any case; a stored number stays a number.
    EXPECT_EQ(m_master.lookup_drug_text("d100ab")["product_name"], "가나정10밀리그람(다라마산염)_(10mg/1정)");
    const Json by_code = m_master.lookup_drug_text(" 641200020 ");
    EXPECT_EQ(by_code["product_code"], 641200020);
    EXPECT_EQ(by_code["drug_class"], "스타틴");
    EXPECT_EQ(by_code["ingredient_code"], "D200");
}

TEST_F(DrugMasterLookup, SubstringHitsFollowIndexOrder) {
    // Both entry 0's stem and entry 3's name occur; entry 0's alias entered the index first.
    Json match = m_master.lookup_drug_text("처방: 가나정10밀리그람연질 2정");
    EXPECT_EQ(match["matched_keyword"], "가나정10밀리그램");
    EXPECT_EQ(match["product_code"], "641100010");
    // An exact alias wins over a contained one.
    match = m_master.lookup_drug_text("가나정10밀리그람연질");
    EXPECT_EQ(match["matched_keyword"], "가나정10밀리그램연질");
    EXPECT_EQ(match["atc_kind"], "non_disease");
    // Token edges do not count.
    EXPECT_EQ(m_master.lookup_drug_text("새라마바캡슐들")["matched_keyword"], "라마바캡슐");
    EXPECT_EQ(m_master.lookup_drug_text("라마"), Json::object());
    EXPECT_EQ(m_master.lookup_drug_text("전혀 없는 약"), Json::object());
}

// A space inside a name is part of the text looked up: a miss is not asked again without it.
TEST_F(DrugMasterLookup, ANameSplitByASpaceIsLookedUpAsWritten) {
    for (const char* name : {"가나정10밀리 그람", "가나 정10밀리그람", "라마바 캡슐"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_master.lookup_drug_text(name), Json::object());
        EXPECT_FALSE(m_master.lookup_drug_text(ovra::common::remove_spaces(name)).empty());
    }
}

TEST_F(DrugMasterLookup, EntryWithoutAtcCodeAnswersNothing) {
    EXPECT_EQ(m_master.lookup_drug_text("코드없는정"), Json::object());
    EXPECT_EQ(m_master.lookup_drug_text("무분류성분"), Json::object());
}

TEST_F(DrugMasterLookup, SaltNotationFindsTheOtherSpelling) {
    const Json match = m_master.lookup_drug_text("염산도네페질수화물");
    EXPECT_EQ(match["matched_keyword"], "염산도네페질수화물");
    EXPECT_EQ(match["product_name"], "도네정(도네페질염산염수화물)");
    EXPECT_EQ(match["drug_class"], "항치매제");
    EXPECT_EQ(m_master.lookup_drug_text("도네페질염산염")["product_name"], "페질정");
    EXPECT_EQ(m_master.lookup_drug_text("도네정(염산도네페질수화물)")["product_name"], "도네정(도네페질염산염수화물)");
}

TEST_F(DrugMasterLookup, ReturnedMapsAreCopies) {
    Json first = m_master.lookup_drug_text("라마바캡슐");
    first["drug_class"] = "changed";
    first.erase("source");
    const Json second = m_master.lookup_drug_text("라마바캡슐");
    EXPECT_EQ(second["drug_class"], "스타틴");
    EXPECT_EQ(second["source"], "official_drug_master");
}

TEST_F(DrugMasterLookup, ThreadsGetTheSameAnswersAsOne) {
    std::vector<std::string> queries = {"가나정10밀리그람",
                                        "처방 가나정10밀리그람연질",
                                        "라마바캡슐 1캡슐",
                                        "염산도네페질",
                                        "d100ab",
                                        "코드없는정",
                                        "없음없음",
                                        "641200020",
                                        "도네페질염산염수화물"};
    for (int i = 0; i < 40; ++i)
        queries.push_back("가상약품" + std::to_string(i) + " 라마바캡슐");
    OfficialDrugMaster reference(m_dir.path());
    std::vector<Json> expected;
    for (const auto& q : queries)
        expected.push_back(reference.lookup_drug_text(q));

    std::vector<std::vector<Json>> results(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < queries.size(); ++i) {
                    const size_t k = t == 0 ? i : queries.size() - 1 - i;
                    Json answer = m_master.lookup_drug_text(queries[k]);
                    if (round == 19)
                        results[t].push_back(std::move(answer));
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::reverse(results[1].begin(), results[1].end());
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

TEST(DrugAliasIndexes, SharedAliasGoesToTheBestRankedEntry) {
    auto entry = [](const char* name, const Json& tier) {
        Json e = {{"product_name", name}, {"ingredient_name", "공유성분"}, {"atc_code", "C10AA05"}};
        if (!tier.is_null())
            e["tier"] = tier;
        return e;
    };
    const std::vector<std::pair<Json, int>> cases = {
        {Json::array({entry("가나다라마바", "history"), entry("가나다라마바사", "supplement")}), 1},
        {Json::array({entry("가나다라마바", "supplement"), entry("가나다라마바사", "primary")}), 1},
        {Json::array({entry("가나다라마바사", Json()), entry("가나다라마바", Json())}), 1},
        {Json::array({entry("가나다라마바", "primary"), entry("가나다라마사", "primary")}), 0},
        {Json::array({entry("가나다라마바사", "Supplement"), entry("가나다라마바", "history")}), 0},
        {Json::array({entry("가나다라마바", "history"), entry("가나다라마바사", "unknown")}), 1},
    };
    for (const auto& [entries, winner] : cases)
        EXPECT_EQ(build_alias_indexes(entries).alias_index.at("공유성분"), winner) << entries.dump();
    EXPECT_EQ(_entry_rank(Json{{"product_name", "가나다"}, {"tier", "history"}}), (EntryRank{2, 3}));
    EXPECT_EQ(_entry_rank(Json::object()), (EntryRank{0, 0}));
}

TEST(DrugAliasIndexes, SearchableOrderKeepsFirstInsertion) {
    // Entry 1 takes over the shared alias but the alias keeps its earlier place.
    const Json entries = Json::array({
        {{"product_name", "가나다라마바사아자"}, {"tier", "supplement"}},
        {{"product_name", "가나다라마바사아자"}},
    });
    const AliasIndexes indexes = build_alias_indexes(entries);
    ASSERT_EQ(indexes.searchable_alias_index.size(), 1u);
    EXPECT_EQ(indexes.searchable_alias_index.alias(0), "가나다라마바사아자");
    EXPECT_EQ(indexes.searchable_alias_index.position(0), 1);
    EXPECT_THROW(build_alias_indexes(Json::array({"가나다라"})), ValueError);
    EXPECT_EQ(build_alias_indexes(Json()).alias_index.size(), 0u);
}

}  // namespace
}  // namespace ovra::drug_master
