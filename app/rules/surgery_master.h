#pragma once
// Runtime cache and matcher for the server-managed HIRA surgery master: the runtime and
// shipped copies, the server sync, the loose and strict name forms, the match indexes and
// the name matcher with its result cache.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/common/json.h"

namespace ovra::rules::surgery_master {

namespace fs = std::filesystem;

inline constexpr const char* MASTER_FILENAME = "surgery_master.json";

inline constexpr const char* MATCH_STRICT_EXACT = "strict_exact";
inline constexpr const char* MATCH_LOOSE_EXACT = "loose_exact";
inline constexpr const char* MATCH_LOOSE_AMBIGUOUS = "loose_ambiguous";
inline constexpr const char* MATCH_PARTIAL = "partial";
inline constexpr const char* MATCH_PARTIAL_LOW = "partial_low";

// --- store and sync

fs::path runtime_master_path();
fs::path bundled_master_path();

using MasterPtr = std::shared_ptr<const Json>;

// The in-memory master (shared, read-only), read from the runtime copy or else the shipped
// copy when needed; nullptr when neither is usable. Every actual read rebuilds the indexes.
MasterPtr load_master(bool refresh = false);
std::string local_version();
// Writes the master as the runtime copy and makes it the in-memory master. A value that is
// not an object with an "items" list raises ValueError("invalid surgery master").
void save_master(Json master);
// Pulls the server's master: {updated, version[, payload_sha256]}.
Json sync_from_server(const std::optional<std::string>& api_base = std::nullopt, double timeout = 10.0,
                      const std::optional<std::string>& token = std::nullopt);

// --- name forms and indexes

// Loose form: remarks in brackets, separators and case dropped.
std::string normalize_name(const Json& value);
std::string normalize_name(std::string_view value);
// Strict form: separators and case dropped, bracketed words kept.
std::string normalize_name_strict(const Json& value);
std::string normalize_name_strict(std::string_view value);
// The item's stored strict form, else the strict form of its name.
std::string strict_item_norm(const Json& item);
// Replaces the match indexes (built from `master`, which may be nullptr) and the result cache.
void build_indexes(MasterPtr master);

// --- matcher

// A match result {match_type, match_confidence, the item's keys[, source_master_name]} or
// nullptr. Results are shared and read-only; copy one to change it.
using MatchResult = std::shared_ptr<const Json>;
MatchResult match_surgery_name(const Json& code_name);
MatchResult match_surgery_name(std::string_view code_name);
void clear_match_cache();
// Changes with every publication of the master, its indexes or its result cache.
std::uint64_t state_generation();

// (best item or nullptr, its score, whether the second candidate scored the same).
std::tuple<const Json*, int, bool> rank_loose_candidates(std::string_view text_strict,
                                                         const std::vector<const Json*>& candidates);

}  // namespace ovra::rules::surgery_master
