#pragma once
// A settings service and a surgery master under the test's control, and detail tables built
// from a few cells.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"

namespace ovra::testing {

class SurgeryRulesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = Json::object();
        m_settings["surgery_keywords"] = Json::array();
        m_settings["surgery_exclude_keywords"] = Json::array();
        m_settings["surgery_overrides"] = Json::array();
        disclosure::AppSettingsSource source;
        source.read = [this] {
            ++m_reads;
            if (m_fail)
                throw RuntimeError("settings unreadable");
            return m_settings;
        };
        source.change_stamp = [this] { return std::to_string(m_stamp); };
        disclosure::set_app_settings_source(std::move(source));
        disclosure::set_surgery_master_matcher({});
        disclosure::reset_runtime_rule_cache();
    }

    void TearDown() override {
        disclosure::set_app_settings_source(std::nullopt);
        disclosure::restore_surgery_master_matcher();
        disclosure::reset_runtime_rule_cache();
    }

    // Changes one settings key; the next read sees it (keyword lists after a reset).
    void set_setting(const std::string& key, Json value) {
        m_settings[key] = std::move(value);
        ++m_stamp;
    }
    void set_overrides(Json overrides) { set_setting("surgery_overrides", std::move(overrides)); }
    void set_exclusions(Json keywords) {
        set_setting("surgery_exclude_keywords", std::move(keywords));
        disclosure::reset_runtime_rule_cache();
    }
    void set_keywords(Json keywords) {
        set_setting("surgery_keywords", std::move(keywords));
        disclosure::reset_runtime_rule_cache();
    }

    // Master entries by exact queried name.
    void set_master(std::map<std::string, Json> entries) {
        disclosure::set_surgery_master_matcher([entries = std::move(entries)](const std::string& name) {
            auto it = entries.find(name);
            return it == entries.end() ? nullptr : std::make_shared<const Json>(it->second);
        });
    }

    static Json master_surgery(const std::string& name, const std::string& confidence = "high",
                               const std::string& type = "strict_exact") {
        return Json{{"name", name}, {"is_surgery", true}, {"match_confidence", confidence}, {"match_type", type}};
    }

    static Json override_entry(const std::string& target, const std::string& match_type, const std::string& action) {
        Json entry = Json::object();
        entry["target"] = target;
        if (!match_type.empty())
            entry["match_type"] = match_type;
        entry["action"] = action;
        return entry;
    }

    Json m_settings;
    int m_stamp = 0;
    int m_reads = 0;
    bool m_fail = false;
};

// A detail table with the given headers; each row gives one cell per header.
inline disclosure::RecordTable detail_table(std::vector<std::string> columns,
                                            const std::vector<std::vector<std::string>>& rows) {
    disclosure::RecordTable table;
    table.kind = disclosure::RecordKind::detail;
    table.columns = std::move(columns);
    for (const auto& cells : rows)
        table.add_row(cells);
    return table;
}

// Rows of (date, hospital, code name) under the canonical headers.
inline disclosure::RecordTable detail_rows(const std::vector<std::vector<std::string>>& rows) {
    return detail_table({"진료시작일", "병·의원&약국", "코드명"}, rows);
}

}  // namespace ovra::testing
