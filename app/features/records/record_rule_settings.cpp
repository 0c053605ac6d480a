#include "app/features/records/record_rule_settings.h"

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/rules/disclosure_bundle.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::records {

namespace bundle = rules::disclosure_bundle;
namespace fs = std::filesystem;

Json read_app_settings() {
    const Json defaults = default_record_rule_settings();
    Json settings = bundle::apply_record_rule_overrides(defaults, true);
    const fs::path file = storage::storage_paths().local_data_dir / "app_settings.json";
    std::error_code ec;
    if (!fs::exists(file, ec))
        return settings;
    Json stored;
    try {
        stored = common::json_parse(common::decode(common::read_file_bytes(file), "utf-8"));
    } catch (const std::exception&) {
        return settings;  // left as it is: the settings feature owns the file
    }
    if (stored.is_object()) {
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings[it.key()] = it.value();
    }
    settings = upgrade_legacy_surgery_keyword_settings(settings, defaults.value("surgery_keywords", Json()));
    return bundle::apply_record_rule_overrides(settings, true);
}

RecordRules get_record_rules() {
    return get_record_rules([] { return read_app_settings(); }, default_record_rule_settings());
}

}  // namespace ovra::features::records
