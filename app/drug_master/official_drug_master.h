#pragma once
// The official drug master: drug products of the public drug standard-code file, built
// outside the program and shipped (optionally) under app/runtime/drug_master. Loaded once
// per process, indexed by alias and searched by free drug text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/common/json.h"
#include "app/common/lru_cache.h"
#include "app/drug_master/alias_index.h"

namespace ovra::drug_master {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 3> REQUIRED_PROVENANCE_KEYS = {"license", "source_url", "downloaded_at"};
inline constexpr std::string_view LEGACY_BASELINE_ENV = "OVRA_DRUG_MASTER_LEGACY_BASELINE";
inline constexpr std::string_view ALIAS_RULES_VERSION = "2026-10-21.2";
inline constexpr std::string_view DEFAULT_MASTER_FILE_NAME = "hira_drug_master.json";
inline constexpr std::string_view LEGACY_MASTER_FILE_NAME = "dovane_drug_master.json";
inline constexpr size_t LOOKUP_MEMO_SIZE = 8192;

// The installation folder, resolved; computed once.
const fs::path& app_root();
// app_root() / "app" / "runtime" / "drug_master".
const fs::path& drug_master_dir();
const fs::path& default_master_path();
const fs::path& legacy_master_path();

// The required provenance keys that `meta` lacks (blank, unset or absent), in order.
std::vector<std::string> provenance_missing(const Json& meta = Json());

// A loaded (or empty) master. `data` is the file's object with "meta" completed; the
// indexes computed from "entries" live in `indexes` (indexes stored in the file are dropped).
struct LoadedMaster {
    Json data;
    AliasIndexes indexes;
    // The number its owner gave the master's path|source_sha256|generated_at|entry count:
    // keys the lookup memo.
    std::uint32_t token_id = 0;

    const Json& meta() const;
    const Json& entries() const;
};

using MasterPtr = std::shared_ptr<const LoadedMaster>;

// One master location with its two memo caches. The program uses the process-wide one
// (`official_drug_master()`); tests give their own folder.
class OfficialDrugMaster {
public:
    explicit OfficialDrugMaster(const fs::path& master_dir);

    // The master at `path`, or, without one, the default file (the legacy file when the
    // legacy switch is exactly "1"). Remembered for the last path argument; a failed load
    // (unreadable file, bad UTF-8, byte-order mark, bad JSON, wrong shape) raises and is not
    // remembered.
    MasterPtr load_master(const std::string& path = {});

    // The master match for a drug text, or {} when the master has none.
    Json lookup_drug_text(const Json& value);

    // Which master is in force and what it holds.
    Json master_summary();

    const fs::path& default_path() const { return m_default_path; }
    const fs::path& legacy_path() const { return m_legacy_path; }

private:
    std::shared_ptr<const Json> lookup_normalized(const std::string& query, const LoadedMaster& master);

    fs::path m_default_path;
    fs::path m_legacy_path;
    std::mutex m_master_mutex;
    std::string m_master_key;
    MasterPtr m_master;
    std::unordered_map<std::string, std::uint32_t> m_token_ids;
    common::LruCache<std::string, std::shared_ptr<const Json>> m_lookup_memo{LOOKUP_MEMO_SIZE};
};

// The master at the installed location.
OfficialDrugMaster& official_drug_master();

MasterPtr load_master(const std::string& path = {});
Json lookup_drug_text(const Json& value);
Json master_summary();

}  // namespace ovra::drug_master
