#pragma once
// The rule data's record-rule overlays for the settings store.

#include "app/features/settings/runtime.h"

namespace ovra::features::settings {

// Before a read, the user's rule overrides are pulled once per login token (5 s); a read is
// laid over first with the rule bundle's lists, then with the user's own; settings written
// with record-rule changes push every record-rule list (5 s).
RecordRuleHooks rule_data_record_rule_hooks();

}  // namespace ovra::features::settings
