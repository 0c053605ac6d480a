#pragma once
// Runtime cache for server-managed disclosure and record rule defaults: the rule bundle's
// format and validation, its files per account scope under a cross-process lock, the active
// bundle with its last-known-good copy, the server sync, and the record-rule overlay.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"

namespace ovra::rules::disclosure_bundle {

namespace fs = std::filesystem;

// A bundle (or a save or sync of one) refused; the message is the fixed English text.
class BundleError : public ValueError {
public:
    using ValueError::ValueError;
};

inline constexpr int SUPPORTED_SCHEMA_VERSIONS[] = {1, 2};
extern const std::vector<std::string> RECORD_RULE_KEYS;
extern const std::vector<std::string> HOSPITAL_RULE_KEYS;

inline constexpr const char* BUNDLE_FILENAME = "disclosure_rule_bundle.json";
inline constexpr const char* LKG_BUNDLE_FILENAME = "disclosure_rule_bundle.lkg.json";
inline constexpr const char* PENDING_BUNDLE_FILENAME = "disclosure_rule_bundle.pending.json";
inline constexpr const char* BUNDLE_STATE_FILENAME = "disclosure_rule_bundle_state.json";

// --- format and validation

// The validated record {bundle_id, version, revision, schema_version, min_app_version}.
// `metadata` (an object, or null for none) supplies missing bundle members. Raises
// BundleError with the rule's message, or ValueError when a number cannot be read.
Json validate_bundle(const Json& bundle, const Json& metadata = nullptr);
// SHA-256 (64 lower-case hex digits) of the canonical JSON text.
std::string rules_sha256(const Json& rules);
// Equal texts, compared in time independent of where they differ; non-ASCII raises ValueError.
bool hmac_compare(std::string_view left, std::string_view right);
std::string canonical_json(const Json& value);
// The first four runs of decimal digits as numbers ("1.3.7-rc2" gives 1, 3, 7, 2).
std::vector<long long> version_tuple(const Json& value);
std::string app_version();

// --- files, scope and lock

// The signed-in profile's organization as an integer above 0, else nullopt.
std::optional<long long> organization_id();
fs::path scope_dir();
fs::path runtime_bundle_path();
fs::path lkg_bundle_path();
fs::path pending_bundle_path();
fs::path bundle_state_path();
fs::path bundle_lock_path();
fs::path bundled_bundle_path();
// Writes `content` as UTF-8 with LF line ends through a unique temporary sibling.
void atomic_write_text(const fs::path& target, std::string_view content);
// How long the lock waits for another holder of the lock file's byte (10 s by default).
void set_bundle_lock_wait(std::chrono::milliseconds wait);

// --- active bundle

using BundlePtr = std::shared_ptr<const Json>;

// The active bundle (shared, read-only), or nullptr when no copy is acceptable.
BundlePtr load_bundle(bool refresh = false);
// Metadata of the active bundle; {"source": "none", "fallback": true} when there is none.
Json active_metadata();
// A cheap text that changes whenever load_bundle could answer differently: the path it reads,
// the held copy's source and digest, or, while no copy is acceptable, the candidate files'
// stamps. Takes no lock file and reads no file while a copy is held.
std::string active_stamp();
std::string local_version();
// Validates, guards against rollbacks and mutations, and makes `bundle` the current copy.
void save_bundle(const Json& bundle, const Json& metadata = nullptr);

// --- record-rule overlay

// Key -> trimmed non-empty texts of the active bundle's record and hospital rules.
Json record_rule_overrides();
// A copy of `settings` with the bundle's lists laid over and its "surgery_overrides" set.
Json apply_record_rule_overrides(const Json& settings, bool replace_existing = true);

// --- server sync

// Pulls the bundle assigned to the signed-in account; `api_base` defaults to the server's.
Json sync_from_server(const std::optional<std::string>& api_base = std::nullopt, double timeout = 10.0,
                      const std::optional<std::string>& token = std::nullopt);

}  // namespace ovra::rules::disclosure_bundle
