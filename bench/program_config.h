#pragma once
// The configurations the program runs the engine in, for benchmarks that must measure what a
// planner gets rather than the engine alone: a per-user root of its own, the settings runtime
// loaded as the program loads it (with the rule data's overlays), and optionally a user
// overrides file, the shipped rule bundle and a runtime surgery master of many names.

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/features/settings/rule_data_hooks.h"
#include "app/features/settings/runtime.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/local_surgery_filters.h"
#include "app/rules/rules_storage.h"
#include "app/rules/surgery_master.h"
#include "app/rules/user_rule_overrides.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

#ifndef OVRA_SOURCE_DIR
#error "benchmarks are built with OVRA_SOURCE_DIR"
#endif

namespace ovra::bench {

namespace fs = std::filesystem;

enum class Config {
    engine_alone,    // no settings service: what the engine library measures by itself
    fresh_install,   // settings runtime at its defaults: no settings file, no overrides file
    overrides_file,  // a user overrides file "{}" beside the defaults
    shipped_bundle,  // the rule bundle the installation ships
    surgery_master,  // the shipped rule bundle and a runtime surgery master of 20,000 names
    everything,      // a settings file, an overrides file, the shipped bundle and the master
};

// 20,000 procedure names of the shape the national fee schedule uses.
inline Json synthetic_surgery_master(int names = 20000) {
    static const char* kSites[] = {"담낭", "충수", "갑상선", "위",   "대장", "슬관절", "고관절",
                                   "척추", "편도", "비중격", "유방", "자궁", "난소",   "전립선",
                                   "신장", "방광", "간",     "췌장", "폐",   "식도"};
    static const char* kActs[] = {"절제술", "성형술", "치환술", "고정술", "봉합술",
                                  "적출술", "재건술", "교정술", "배액술", "이식술"};
    static const char* kWays[] = {"복강경하", "내시경하", "개복",     "경피적",   "관혈적",
                                  "비관혈적", "로봇보조", "현미경하", "흉강경하", "관절경하"};
    Json items = Json::array();
    for (int i = 0; i < names; ++i) {
        const std::string name = std::string(kWays[i % 10]) + " " + kSites[(i / 10) % 20] + kActs[(i / 200) % 10] +
                                 " " + std::to_string(i / 2000 + 1) + "형";
        items.push_back(Json{{"name", name}, {"is_surgery", i % 7 != 0}});
    }
    return Json{{"version", "bench"}, {"items", std::move(items)}};
}

// Sets the process up in one configuration for as long as it lives; the next one replaces it.
class ProgramConfig {
public:
    explicit ProgramConfig(Config config) {
        const bool bundle =
            config == Config::shipped_bundle || config == Config::surgery_master || config == Config::everything;
        rules::set_shipped_rules_dir(bundle ? fs::path(OVRA_SOURCE_DIR) / "app" / "runtime" / "rules"
                                            : m_root.path() / "no-shipped-rules");
        if (config == Config::engine_alone) {
            disclosure::set_app_settings_source(std::nullopt);
        } else {
            const fs::path data = ovra::storage::storage_paths().local_data_dir;
            if (config == Config::overrides_file || config == Config::everything) {
                common::atomic_write_bytes(rules::runtime_rules_dir() / rules::user_rule_overrides::OVERRIDES_FILENAME,
                                           "{}");
            }
            if (config == Config::everything) {
                fs::create_directories(data);
                common::atomic_write_bytes(data / "app_settings.json", R"({"theme": "dark", "font_scale": "110"})");
            }
            // As at program start: the runtime loads with the rule data's overlays.
            features::settings::set_record_rule_hooks(features::settings::rule_data_record_rule_hooks());
            features::settings::load_settings_runtime(ovra::storage::storage_paths());
        }
        if (config == Config::surgery_master || config == Config::everything)
            rules::surgery_master::save_master(synthetic_surgery_master());
        rules::user_rule_overrides::load_overrides(true);
        rules::disclosure_bundle::load_bundle(true);
        rules::local_surgery_filters::load_filters(true);
        rules::surgery_master::load_master(true);
        disclosure::reset_runtime_rule_cache();
    }
    ~ProgramConfig() {
        disclosure::set_app_settings_source(std::nullopt);
        rules::set_shipped_rules_dir(std::nullopt);
    }
    ProgramConfig(const ProgramConfig&) = delete;
    ProgramConfig& operator=(const ProgramConfig&) = delete;
    const testing::TempRoot& root() const { return m_root; }

private:
    testing::TempRoot m_root;  // the per-user folders point into it while it lives
};

}  // namespace ovra::bench
