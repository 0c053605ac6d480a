#include "app/drug_master/official_drug_master.h"

#include <cstdlib>
#include <map>
#include <system_error>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/drug_master/atc_classification.h"
#include "app/drug_master/drug_text.h"
#include "app/storage/storage_paths.h"

namespace ovra::drug_master {

namespace {

constexpr std::string_view kMasterSource = "official_drug_master";

const Json& empty_array() {
    static const Json value = Json::array();
    return value;
}

const Json& empty_object() {
    static const Json value = Json::object();
    return value;
}

std::string master_token(const Json& meta, size_t entry_count) {
    auto meta_text = [&](const char* key) { return meta.is_object() ? entry_field_text(meta, key) : std::string(); };
    return meta_text("path") + "|" + meta_text("source_sha256") + "|" + meta_text("generated_at") + "|" +
           std::to_string(entry_count);
}

std::shared_ptr<LoadedMaster> make_empty_master(Json meta) {
    auto master = std::make_shared<LoadedMaster>();
    master->data = Json::object();
    master->data["meta"] = std::move(meta);
    master->data["entries"] = Json::array();
    return master;
}

bool legacy_switch_on() {
    const char* value = std::getenv(std::string(LEGACY_BASELINE_ENV).c_str());
    return value != nullptr && std::string_view(value) == "1";
}

const Json& null_json() {
    static const Json value;
    return value;
}

// The member, or null when `object` is no object or lacks it.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object())
        return null_json();
    auto it = object.find(key);
    return it == object.end() ? null_json() : *it;
}

// The member as stored, or "" when it is absent.
Json stored_or_empty_text(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) ? object[key] : Json("");
}

}  // namespace

const fs::path& app_root() {
    static const fs::path root = [] {
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(storage::storage_paths().root_dir, ec);
        return ec ? storage::storage_paths().root_dir : resolved;
    }();
    return root;
}

const fs::path& drug_master_dir() {
    static const fs::path dir = app_root() / "app" / "runtime" / "drug_master";
    return dir;
}

const fs::path& default_master_path() {
    static const fs::path path = drug_master_dir() / DEFAULT_MASTER_FILE_NAME;
    return path;
}

const fs::path& legacy_master_path() {
    static const fs::path path = drug_master_dir() / LEGACY_MASTER_FILE_NAME;
    return path;
}

std::vector<std::string> provenance_missing(const Json& meta) {
    std::vector<std::string> missing;
    for (std::string_view key : REQUIRED_PROVENANCE_KEYS) {
        const std::string name(key);
        if (common::strip(field_text(member(meta, name.c_str()))).empty())
            missing.push_back(name);
    }
    return missing;
}

const Json& LoadedMaster::meta() const {
    const Json& meta = member(data, "meta");
    return meta.is_object() ? meta : empty_object();
}

const Json& LoadedMaster::entries() const {
    const Json& entries = member(data, "entries");
    return entries.is_array() ? entries : empty_array();
}

OfficialDrugMaster::OfficialDrugMaster(const fs::path& master_dir)
    : m_default_path(master_dir / DEFAULT_MASTER_FILE_NAME), m_legacy_path(master_dir / LEGACY_MASTER_FILE_NAME) {}

MasterPtr OfficialDrugMaster::load_master(const std::string& path) {
    {
        std::lock_guard guard(m_master_mutex);
        if (m_master && m_master_key == path)
            return m_master;
    }
    const bool legacy = path.empty() && legacy_switch_on();
    const fs::path file = !path.empty() ? fs::path(path) : (legacy ? m_legacy_path : m_default_path);
    const std::string path_text = file.string();

    std::shared_ptr<LoadedMaster> result;
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) {
        result = make_empty_master(Json{{"available", false}, {"path", path_text}});
    } else {
        // Read and parse errors (including a byte-order mark) reach the caller; nothing is kept.
        // The parser checks the UTF-8 itself.
        Json doc = common::json_parse(common::read_file_bytes(file));
        if (!doc.is_object())
            throw ValueError("drug master file does not hold a JSON object: " + path_text);
        const Json& meta = member(doc, "meta");
        if (common::json_truthy(meta) && !meta.is_object())
            throw ValueError("drug master meta is not an object: " + path_text);
        const std::vector<std::string> missing = provenance_missing(meta);
        if (!missing.empty() && !legacy) {
            result = make_empty_master(Json{{"available", false},
                                            {"path", path_text},
                                            {"rejected", "missing_provenance"},
                                            {"missing_fields", missing}});
        } else {
            auto master = std::make_shared<LoadedMaster>();
            master->indexes = build_alias_indexes(member(doc, "entries"));
            doc.erase("alias_index");
            doc.erase("searchable_alias_index");
            if (!doc["meta"].is_object())
                doc["meta"] = Json::object();
            Json& completed = doc["meta"];
            completed["available"] = true;
            completed["path"] = path_text;
            if (legacy)
                completed["legacy_baseline"] = true;
            master->data = std::move(doc);
            result = std::move(master);
        }
    }

    std::string token = master_token(result->meta(), result->entries().size());
    std::lock_guard guard(m_master_mutex);
    result->token_id =
        m_token_ids.try_emplace(std::move(token), static_cast<std::uint32_t>(m_token_ids.size())).first->second;
    m_master_key = path;
    m_master = result;
    return result;
}

Json OfficialDrugMaster::lookup_drug_text(const Json& value) {
    const std::string query = normalize_text(value);
    if (query.empty())
        return Json::object();
    const MasterPtr master = load_master();
    return *lookup_normalized(query, *master);
}

std::shared_ptr<const Json> OfficialDrugMaster::lookup_normalized(const std::string& query,
                                                                  const LoadedMaster& master) {
    // Reused per thread: a warm lookup allocates no key.
    thread_local std::string key;
    key.assign(query);
    key.push_back('\0');  // never part of a normalised text
    key.append(reinterpret_cast<const char*>(&master.token_id), sizeof master.token_id);
    if (auto hit = m_lookup_memo.get(key))
        return *hit;

    const AliasIndexes& indexes = master.indexes;
    int position = -1;
    std::string matched;
    if (const int* exact = indexes.alias_index.find(query)) {
        position = *exact;
        matched = query;
    } else if (const auto slot = indexes.searchable_alias_index.first_contained_in(query)) {
        position = indexes.searchable_alias_index.position(*slot);
        matched = indexes.searchable_alias_index.alias(*slot);
    }

    Json result = Json::object();
    const Json& entries = master.entries();
    if (position >= 0 && static_cast<size_t>(position) < entries.size()) {
        const Json& entry = entries[static_cast<size_t>(position)];
        Json match = classify_atc(stored_or_empty_text(entry, "atc_code"), stored_or_empty_text(entry, "atc_label"));
        if (!match.empty()) {
            match["source"] = kMasterSource;
            match["matched_keyword"] = matched;
            match["product_name"] = stored_or_empty_text(entry, "product_name");
            match["ingredient_name"] = stored_or_empty_text(entry, "ingredient_name");
            match["ingredient_code"] = stored_or_empty_text(entry, "ingredient_code");
            match["product_code"] = stored_or_empty_text(entry, "product_code");
            result = std::move(match);
        }
    }
    auto shared = std::make_shared<const Json>(std::move(result));
    m_lookup_memo.put(key, shared);
    return shared;
}

Json OfficialDrugMaster::master_summary() {
    const MasterPtr master = load_master();
    const Json& meta = master->meta();
    const Json& entries = master->entries();

    std::map<std::string, int> prefix_counts;
    Json significance_counts = Json::object();
    int primary = 0;
    int supplement = 0;
    int history = 0;
    for (const Json& entry : entries) {
        const std::string atc = entry_field_text(entry, "atc_code");
        if (!atc.empty())
            ++prefix_counts[common::cp_slice(atc, 0, 3)];
        const Json record =
            classify_atc(stored_or_empty_text(entry, "atc_code"), stored_or_empty_text(entry, "atc_label"));
        const std::string significance =
            record.empty() ? "unclassified" : record["clinical_significance"].get<std::string>();
        significance_counts[significance] = significance_counts.value(significance, 0) + 1;

        std::string tier = entry_field_text(entry, "tier");
        if (tier.empty())
            tier = "primary";
        primary += tier == "primary";
        supplement += tier == "supplement";
        history += tier == "history";
    }

    Json prefixes = Json::object();
    for (const auto& [prefix, count] : prefix_counts)
        prefixes[prefix] = count;
    const Json& missing = member(meta, "missing_fields");

    Json summary = Json::object();
    summary["available"] = common::json_truthy(member(meta, "available"));
    summary["path"] = stored_or_empty_text(meta, "path");
    for (const char* key : {"source_path", "generated_at", "source_sha256", "version", "source_name", "source_url",
                            "downloaded_at", "license", "attribution_text", "rejected"})
        summary[key] = stored_or_empty_text(meta, key);
    summary["missing_fields"] = missing.is_array() ? missing : Json::array();
    summary["legacy_baseline"] = common::json_truthy(member(meta, "legacy_baseline"));
    summary["primary_entries"] = primary;
    summary["supplement_entries"] = supplement;
    summary["history_entries"] = history;
    summary["entries"] = entries.size();
    summary["aliases"] = master->indexes.alias_index.size();
    summary["searchable_aliases"] = master->indexes.searchable_alias_index.size();
    summary["atc_prefix_counts"] = std::move(prefixes);
    summary["clinical_significance_counts"] = std::move(significance_counts);
    return summary;
}

OfficialDrugMaster& official_drug_master() {
    static OfficialDrugMaster master(drug_master_dir());
    return master;
}

MasterPtr load_master(const std::string& path) {
    return official_drug_master().load_master(path);
}

Json lookup_drug_text(const Json& value) {
    return official_drug_master().lookup_drug_text(value);
}

Json master_summary() {
    return official_drug_master().master_summary();
}

}  // namespace ovra::drug_master
