#pragma once
// What changed in the stored data, said once by the feature that changed it. A feature that
// keeps a cache of that data listens and drops it: no feature reaches into another's cache.

#include <functional>

#include "app/common/json.h"

namespace ovra::bridge {

enum class DataChange {
    CustomerDeleted,     // {"code"}
    RecordsChanged,      // {"code"}: the stored record files of that customer, "" for any
    SettingsSaved,       // {"keys": [the keys the save was given]}
    ProtectionSwitched,  // {"enabled"}: local protection was switched on or off
};

using ChangeListener = std::function<void(const Json& detail)>;

// Listens for one kind of change from now on; listeners run in the order they were added.
void listen_for_change(DataChange change, ChangeListener listener);

// Tells every listener of `change` on the calling thread. A listener that fails is logged and
// the others still hear of it; the caller never sees the failure.
void announce_change(DataChange change, const Json& detail = Json::object());

}  // namespace ovra::bridge
