#include "app/features/settings/rule_data_hooks.h"

#include "app/rules/disclosure_bundle.h"
#include "app/rules/user_rule_overrides.h"

namespace ovra::features::settings {

namespace bundle = rules::disclosure_bundle;
namespace overrides = rules::user_rule_overrides;

RecordRuleHooks rule_data_record_rule_hooks() {
    RecordRuleHooks hooks;
    hooks.ensure_synced = [] { overrides::ensure_synced_once(5.0); };
    hooks.apply_overrides = [](const Json& settings) {
        return overrides::apply_record_rule_overrides(bundle::apply_record_rule_overrides(settings, true));
    };
    hooks.push_overrides = [](const Json& settings) {
        return overrides::push_to_server(overrides::extract_record_rules(settings), std::nullopt, 5.0);
    };
    hooks.stamp = [] { return bundle::active_stamp() + "|" + overrides::overrides_stamp(); };
    return hooks;
}

}  // namespace ovra::features::settings
