#include "app/rules/surgery_master.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/rules/name_normalization.h"
#include "app/rules/rules_storage.h"

namespace ovra::rules::surgery_master {

namespace {

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

struct PartialEntry {
    const Json* item;
    std::string stored_norm;  // text form of the stored "normalized_name" ("" when unset)
    size_t stored_len;        // its length in code points
    std::string strict_norm;
};

// Built privately, then published whole and never changed.
struct MatchIndexes {
    MasterPtr source;  // keeps the indexed items alive
    TextMap<const Json*> match_index;
    TextMap<const Json*> strict_index;
    TextMap<std::vector<const Json*>> loose_buckets;
    std::vector<PartialEntry> partial;
    // Stored loose form (4 characters or more) -> its first position in `partial`.
    TextMap<size_t> partial_position;
    size_t longest_stored = 0;
    // First four characters of every stretch of a stored form of 6 characters or more ->
    // the positions in `partial` holding it, ascending.
    TextMap<std::vector<size_t>> partial_grams;
};

// Byte offset of every code point of UTF-8 text, plus the end.
std::vector<size_t> char_offsets(std::string_view text) {
    std::vector<size_t> offsets;
    offsets.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            offsets.push_back(i);
    }
    offsets.push_back(text.size());
    return offsets;
}

struct ResultCache {
    std::mutex lock;
    TextMap<MatchResult> results;
};

// The master, the path it belongs to, its indexes and their result cache, published as one:
// a match keeps the state it started with and stores only into that state's cache.
struct MasterState {
    MasterPtr master;
    std::string loaded_path;
    std::shared_ptr<const MatchIndexes> indexes;  // nullptr until the first build
    std::shared_ptr<ResultCache> cache = std::make_shared<ResultCache>();
};

std::mutex g_state_lock;
std::shared_ptr<const MasterState> g_state = std::make_shared<const MasterState>();
// Serialises loads and saves, so two writers never interleave.
std::recursive_mutex g_store_lock;

std::shared_ptr<const MasterState> state() {
    std::lock_guard guard(g_state_lock);
    return g_state;
}

void publish(std::shared_ptr<const MasterState> next) {
    std::lock_guard guard(g_state_lock);
    g_state = std::move(next);
}

std::shared_ptr<const MatchIndexes> make_indexes(const MasterPtr& master) {
    auto built = std::make_shared<MatchIndexes>();
    built->source = master;
    if (!master || !master->is_object())
        return built;
    auto items = master->find("items");
    if (items == master->end() || !items->is_array())
        return built;
    for (const Json& item : *items) {
        if (!item.is_object())
            continue;
        const std::string name = member_text(item, "name");
        const std::string stored_norm = member_text(item, "normalized_name");
        const std::string norm = stored_norm.empty() ? normalize_name(std::string_view(name)) : stored_norm;
        std::string strict_norm = member_text(item, "strict_normalized_name");
        if (strict_norm.empty())
            strict_norm = normalize_name_strict(std::string_view(name));
        if (norm.empty())
            continue;
        built->match_index.try_emplace(norm, &item);
        if (!strict_norm.empty())
            built->strict_index.try_emplace(strict_norm, &item);
        built->loose_buckets[norm].push_back(&item);
        auto coverage = item.find("coverage");
        if (coverage != item.end() && coverage->is_string() && coverage->get_ref<const std::string&>() == "override")
            continue;
        if (common::cp_len(norm) >= 4)
            built->partial.push_back(PartialEntry{&item, stored_norm, common::cp_len(stored_norm), strict_norm});
    }
    std::stable_sort(built->partial.begin(), built->partial.end(),
                     [](const PartialEntry& a, const PartialEntry& b) { return a.stored_len > b.stored_len; });
    for (size_t i = 0; i < built->partial.size(); ++i) {
        const PartialEntry& entry = built->partial[i];
        if (entry.stored_len < 4)
            break;  // sorted by length: the rest never match by containment
        built->partial_position.try_emplace(entry.stored_norm, i);
        built->longest_stored = std::max(built->longest_stored, entry.stored_len);
        if (entry.stored_len < 6)
            continue;
        const std::vector<size_t> offsets = char_offsets(entry.stored_norm);
        for (size_t start = 0; start + 4 < offsets.size(); ++start) {
            auto& positions =
                built->partial_grams[entry.stored_norm.substr(offsets[start], offsets[start + 4] - offsets[start])];
            if (positions.empty() || positions.back() != i)
                positions.push_back(i);
        }
    }
    return built;
}

bool is_surgery_item(const Json& item) {
    auto it = item.find("is_surgery");
    return it != item.end() && it->is_boolean() && it->get<bool>();
}

Json with_match(const Json& item, const char* match_type, const char* confidence,
                const std::optional<std::string>& display_name = std::nullopt) {
    Json matched{{"match_type", match_type}, {"match_confidence", confidence}};
    for (auto it = item.begin(); it != item.end(); ++it)
        matched[it.key()] = it.value();
    if (!is_surgery_item(item)) {
        std::string own = member_text(item, "confidence");
        matched["match_confidence"] = own.empty() ? "excluded" : own;
    }
    if (display_name) {
        auto name = item.find("name");
        matched["source_master_name"] = name == item.end() ? Json("") : *name;
        matched["name"] = *display_name;
    }
    return matched;
}

Json low_confidence_match(std::string_view code_name, const Json& item, const char* match_type) {
    std::string display = common::strip(code_name);
    if (display.empty())
        display = member_text(item, "name");
    return with_match(item, match_type, "low", display);
}

bool contains_text(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The match for a name whose forms are not empty, or nullopt.
std::optional<Json> compute_match(std::string_view code_name, const std::string& text, const std::string& text_strict,
                                  const MatchIndexes& indexes) {
    if (auto strict = indexes.strict_index.find(text_strict); strict != indexes.strict_index.end())
        return with_match(*strict->second, MATCH_STRICT_EXACT, "high");
    if (auto bucket = indexes.loose_buckets.find(text);
        bucket != indexes.loose_buckets.end() && !bucket->second.empty()) {
        auto [best, score, tied] = rank_loose_candidates(text_strict, bucket->second);
        if (!tied && score >= 700)
            return with_match(*best, MATCH_LOOSE_EXACT, "medium");
        return low_confidence_match(code_name, *best, MATCH_LOOSE_AMBIGUOUS);
    }
    // The first entry of the length-ordered list whose stored form lies inside the name, or
    // (names of 6 characters or more) around it. Stored forms inside the name are found by
    // looking up the name's substrings; only entries at least as long can lie around it.
    const std::vector<size_t> offsets = char_offsets(text);
    const size_t text_len = offsets.size() - 1;
    size_t first = indexes.partial.size();
    const size_t longest = std::min(indexes.longest_stored, text_len);
    for (size_t start = 0; start < text_len; ++start) {
        for (size_t len = 4; len <= longest && start + len <= text_len; ++len) {
            const std::string_view piece(text.data() + offsets[start], offsets[start + len] - offsets[start]);
            if (auto hit = indexes.partial_position.find(piece); hit != indexes.partial_position.end())
                first = std::min(first, hit->second);
        }
    }
    if (text_len >= 6) {
        // A stored form around the name holds the name's first four characters.
        auto grams = indexes.partial_grams.find(std::string_view(text.data(), offsets[4]));
        if (grams != indexes.partial_grams.end()) {
            for (size_t i : grams->second) {
                if (i >= first)
                    break;
                const PartialEntry& entry = indexes.partial[i];
                if (entry.stored_len >= text_len && contains_text(entry.stored_norm, text)) {
                    first = i;
                    break;
                }
            }
        }
    }
    if (first < indexes.partial.size()) {
        const PartialEntry& entry = indexes.partial[first];
        const std::string& strict_norm = entry.strict_norm;
        if (!strict_norm.empty() &&
            (contains_text(text_strict, strict_norm) || contains_text(strict_norm, text_strict)))
            return with_match(*entry.item, MATCH_PARTIAL, "medium");
        return low_confidence_match(code_name, *entry.item, MATCH_PARTIAL_LOW);
    }
    return std::nullopt;
}

void store_result(ResultCache& cache, std::string_view key, MatchResult result) {
    std::lock_guard guard(cache.lock);
    cache.results.insert_or_assign(std::string(key), std::move(result));
}

}  // namespace

// --- name forms

std::string normalize_name(std::string_view value) {
    return normalize_procedure_name(value, NameFormSteps{true, true});
}

std::string normalize_name(const Json& value) {
    return normalize_name(std::string_view(set_text(value)));
}

std::string normalize_name_strict(std::string_view value) {
    return normalize_procedure_name(value, NameFormSteps{false, true});
}

std::string normalize_name_strict(const Json& value) {
    return normalize_name_strict(std::string_view(set_text(value)));
}

std::string strict_item_norm(const Json& item) {
    std::string stored = member_text(item, "strict_normalized_name");
    if (!stored.empty())
        return stored;
    return normalize_name_strict(std::string_view(member_text(item, "name")));
}

void build_indexes(MasterPtr master) {
    auto indexes = make_indexes(master);
    std::lock_guard guard(g_state_lock);
    auto next = std::make_shared<MasterState>();
    next->master = g_state->master;
    next->loaded_path = g_state->loaded_path;
    next->indexes = std::move(indexes);
    g_state = std::move(next);
}

std::tuple<const Json*, int, bool> rank_loose_candidates(std::string_view text_strict,
                                                         const std::vector<const Json*>& candidates) {
    if (candidates.empty())
        return {nullptr, 0, false};
    std::vector<std::pair<int, const Json*>> scored;
    scored.reserve(candidates.size());
    const long text_len = static_cast<long>(common::cp_len(text_strict));
    for (const Json* candidate : candidates) {
        const std::string strict_norm = strict_item_norm(*candidate);
        const long len = static_cast<long>(common::cp_len(strict_norm));
        int score;
        if (strict_norm == text_strict)
            score = 1000;
        else if (!strict_norm.empty() && contains_text(text_strict, strict_norm))
            score = 700 + static_cast<int>(len);
        else if (!text_strict.empty() && contains_text(strict_norm, text_strict))
            score = 500 + static_cast<int>(text_len);
        else
            score = 100 - static_cast<int>(std::labs(len - text_len));
        scored.emplace_back(score, candidate);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const bool tied = scored.size() >= 2 && scored[1].first == scored[0].first;
    return {scored[0].second, scored[0].first, tied};
}

// --- matcher

MatchResult match_surgery_name(std::string_view code_name) {
    auto snapshot = state();
    {
        std::lock_guard guard(snapshot->cache->lock);
        if (auto hit = snapshot->cache->results.find(code_name); hit != snapshot->cache->results.end())
            return hit->second;
    }
    const std::string text = normalize_name(code_name);
    const std::string text_strict = normalize_name_strict(code_name);
    if (text.empty() || text_strict.empty()) {
        store_result(*snapshot->cache, code_name, nullptr);
        return nullptr;
    }
    if (!snapshot->indexes) {
        load_master();
        snapshot = state();
    }
    const MatchIndexes* indexes = snapshot->indexes.get();
    MatchResult result;
    if (indexes && !indexes->match_index.empty() && !indexes->strict_index.empty()) {
        if (auto matched = compute_match(code_name, text, text_strict, *indexes))
            result = std::make_shared<const Json>(std::move(*matched));
    }
    store_result(*snapshot->cache, code_name, result);
    return result;
}

MatchResult match_surgery_name(const Json& code_name) {
    return match_surgery_name(std::string_view(set_text(code_name)));
}

void clear_match_cache() {
    // Read and replaced under one lock, so a master published meanwhile is never undone.
    std::lock_guard guard(g_state_lock);
    auto next = std::make_shared<MasterState>(*g_state);
    next->cache = std::make_shared<ResultCache>();
    g_state = std::move(next);
}

// --- store

fs::path runtime_master_path() {
    return runtime_rules_dir() / MASTER_FILENAME;
}

fs::path bundled_master_path() {
    return shipped_rules_dir() / MASTER_FILENAME;
}

MasterPtr load_master(bool refresh) {
    std::lock_guard store_guard(g_store_lock);
    const std::string current = runtime_master_path().string();
    auto snapshot = state();
    if (snapshot->master && !refresh && snapshot->loaded_path == current)
        return snapshot->master;
    std::optional<Json> read = read_json_object(runtime_master_path());
    if (!read || read->empty())
        read = read_json_object(bundled_master_path());
    auto next = std::make_shared<MasterState>();
    if (read)
        next->master = std::make_shared<const Json>(std::move(*read));
    next->loaded_path = current;
    next->indexes = make_indexes(next->master);
    MasterPtr master = next->master;
    publish(std::move(next));
    return master;
}

std::string local_version() {
    MasterPtr master = load_master();
    return master ? member_text(*master, "version") : std::string();
}

void save_master(Json master) {
    if (!master.is_object() || !master.contains("items") || !master["items"].is_array())
        throw ValueError("invalid surgery master");
    std::lock_guard store_guard(g_store_lock);
    const fs::path target = runtime_master_path();
    make_dirs(target.parent_path());
    common::atomic_write_text(target, common::json_pretty(master));
    auto next = std::make_shared<MasterState>();
    next->master = std::make_shared<const Json>(std::move(master));
    next->loaded_path = target.string();
    next->indexes = make_indexes(next->master);
    publish(std::move(next));
}

Json sync_from_server(const std::optional<std::string>& api_base, double timeout,
                      const std::optional<std::string>& token) {
    const std::string version = local_version();
    const std::optional<Json> pulled =
        pull_versioned(api_base, "/app/rules/surgery-master", version, timeout, token, "surgery master sync failed",
                       [](const std::string& message) { throw ValueError(message); });
    if (!pulled)
        return Json{{"updated", false}, {"version", version}};
    const Json& data = *pulled;
    if (is_set(data.value("unchanged", Json()))) {
        MasterPtr current = load_master();
        std::error_code ec;
        if (current && is_set(*current) && !fs::is_regular_file(runtime_master_path(), ec))
            save_master(*current);
        const std::string server_version = member_text(data, "version");
        return Json{{"updated", false}, {"version", server_version.empty() ? version : server_version}};
    }
    Json master = data.value("master", Json());
    if (!master.is_object())
        throw ValueError("server response did not include master");
    const std::string digest = common::sha256_hex(common::json_dense(master));
    std::string new_version = member_text(master, "version");
    if (new_version.empty())
        new_version = member_text(data, "version");
    save_master(std::move(master));
    return Json{{"updated", true}, {"version", new_version}, {"payload_sha256", digest}};
}

}  // namespace ovra::rules::surgery_master
