#pragma once
// What the Stage1 engine takes from the layers above it: the application settings and the
// surgery master's name matcher. Both are optional; without them the engine runs on its
// built-in vocabulary. The layer that owns a service installs it here.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/common/json.h"

namespace ovra::disclosure {

struct AppSettingsSource {
    // The effective application settings. May throw; the engine absorbs that where it reads.
    std::function<Json()> read;
    // A cheap text that changes whenever `read` could answer differently (the settings file,
    // the rule bundle, the user's rule overrides). Absent, empty or throwing: no reuse, every
    // lookup reads afresh.
    std::function<std::string()> change_stamp;
    // Optional, used in place of `read`: the settings with the stamp that describes them, for
    // a source whose read can itself change what the stamp looks at (a missing settings file
    // is written with the defaults). An empty stamp: the read is not reused.
    std::function<std::pair<Json, std::string>()> read_with_stamp;
};

// nullopt removes the source: the engine then has no settings service.
void set_app_settings_source(std::optional<AppSettingsSource> source);
bool has_app_settings_source();

using SettingsSnapshot = std::shared_ptr<const Json>;
// The settings as of now. While the change stamp stays the same the same snapshot comes back,
// so the settings are read once per change, not once per lookup. nullptr without a source;
// an error of the read passes to the caller and is not remembered.
SettingsSnapshot _current_app_settings();

// One piece of work judged by one set of settings (an extraction, a workspace build): the
// first settings lookup within it checks the change stamp and its snapshot serves every later
// lookup, so a change made meanwhile is seen by the next piece of work. Scopes nest (the
// outermost counts) and belong to one thread; outside any scope every lookup checks.
class SettingsVisit {
public:
    SettingsVisit();
    ~SettingsVisit();
    SettingsVisit(const SettingsVisit&) = delete;
    SettingsVisit& operator=(const SettingsVisit&) = delete;
};

// The surgery master's lookup of one code name: the shared, read-only match record, or
// nullptr when the master does not know the name.
using SurgeryMasterMatch = std::shared_ptr<const Json>;
using SurgeryMasterMatcher = std::function<SurgeryMasterMatch(const std::string& name)>;
// The rule data's surgery master is the matcher from the start. An empty function removes
// the matcher: every name then counts as unknown to the master.
void set_surgery_master_matcher(SurgeryMasterMatcher matcher);
// Back to the rule data's surgery master.
void restore_surgery_master_matcher();
SurgeryMasterMatch _match_surgery_master(const std::string& name);
// The matcher in place now (nullptr without one); a new one is a new object.
std::shared_ptr<const SurgeryMasterMatcher> _current_surgery_master_matcher();

}  // namespace ovra::disclosure
