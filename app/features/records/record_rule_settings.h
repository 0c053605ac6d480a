#pragma once
// The record-rule settings: the built-in defaults, the stored
// "app_settings.json" and the active rule bundle merged into one settings map, and the
// record rules parsed from it.

#include "app/common/json.h"
#include "app/features/records/record_rules.h"

namespace ovra::features::records {

// Defaults with the bundle's lists, the file's members over them, the old surgery keyword
// default upgraded, the bundle's lists again. A missing or unreadable file gives the first.
Json read_app_settings();
// The record rules of `read_app_settings` (read once), falling back key by key to the defaults.
RecordRules get_record_rules();

}  // namespace ovra::features::records
