#include "app/rules/surgery_master.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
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
    MasterPtr source;    // keeps the indexed items alive
    size_t indexed = 0;  // items with a loose form: the matcher asks only whether there are any
    TextMap<const Json*> strict_index;
    TextMap<std::vector<const Json*>> loose_buckets;
    std::vector<PartialEntry> partial;
    // (hash of a stored loose form of 4 characters or more, position in `partial`), sorted.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> stored_hashes;
    size_t longest_stored = 0;
    // (hash of four characters of a stored form of 6 characters or more, position), sorted:
    // every position whose form holds those four characters, ascending.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> stored_grams;
};

// The positions filed under `key`, ascending.
std::pair<std::vector<std::pair<std::uint64_t, std::uint32_t>>::const_iterator,
          std::vector<std::pair<std::uint64_t, std::uint32_t>>::const_iterator>
filed_under(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& table, std::uint64_t key) {
    return std::equal_range(table.begin(), table.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A hash of a stretch of text; equal stretches give equal hashes (others may too: every
// candidate is checked by containment).
std::uint64_t gram_key(std::string_view piece) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : piece) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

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

// Name text -> match result (nullptr: no match), an open-addressing table: one probe reads
// the hash and the key beside each other, so a cached answer costs few memory reads.
class ResultCache {
public:
    // True with `out` set when the name has an answer.
    bool find(std::string_view key, MatchResult& out) {
        const std::uint64_t hash = std::hash<std::string_view>{}(key);
        std::lock_guard guard(m_lock);
        if (m_slots.empty())
            return false;
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[i];
            if (!slot.used)
                return false;
            if (slot.hash == hash && slot.key == key) {
                out = slot.value;
                return true;
            }
        }
    }
    void store(std::string_view key, MatchResult value) {
        const std::uint64_t hash = std::hash<std::string_view>{}(key);
        std::lock_guard guard(m_lock);
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        Slot& slot = probe(m_slots, hash, key);
        if (!slot.used) {
            slot.used = true;
            slot.hash = hash;
            slot.key = std::string(key);
            ++m_count;
        }
        slot.value = std::move(value);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        bool used = false;
        std::string key;
        MatchResult value;
    };
    static Slot& probe(std::vector<Slot>& slots, std::uint64_t hash, std::string_view key) {
        for (size_t i = hash & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            Slot& slot = slots[i];
            if (!slot.used || (slot.hash == hash && slot.key == key))
                return slot;
        }
    }
    void grow() {
        std::vector<Slot> bigger(m_slots.empty() ? 64 : m_slots.size() * 2);
        for (Slot& slot : m_slots) {
            if (slot.used)
                probe(bigger, slot.hash, slot.key) = std::move(slot);
        }
        m_slots.swap(bigger);
    }

    std::mutex m_lock;
    std::vector<Slot> m_slots;
    size_t m_count = 0;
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

// Bumped with every publication, so that a thread re-reads the state only when it changed.
std::atomic<std::uint64_t> g_generation{0};

std::shared_ptr<const MasterState> state() {
    thread_local std::uint64_t seen = ~std::uint64_t{0};
    thread_local std::shared_ptr<const MasterState> held;
    const std::uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (generation != seen) {
        std::lock_guard guard(g_state_lock);
        held = g_state;
        seen = g_generation.load(std::memory_order_relaxed);
    }
    return held;
}

void publish(std::shared_ptr<const MasterState> next) {
    std::lock_guard guard(g_state_lock);
    g_state = std::move(next);
    g_generation.fetch_add(1, std::memory_order_release);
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
        ++built->indexed;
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
        const auto position = static_cast<std::uint32_t>(i);
        built->stored_hashes.emplace_back(gram_key(entry.stored_norm), position);
        built->longest_stored = std::max(built->longest_stored, entry.stored_len);
        if (entry.stored_len < 6)
            continue;
        const std::vector<size_t> offsets = char_offsets(entry.stored_norm);
        for (size_t start = 0; start + 4 < offsets.size(); ++start) {
            const std::string_view gram =
                std::string_view(entry.stored_norm).substr(offsets[start], offsets[start + 4] - offsets[start]);
            built->stored_grams.emplace_back(gram_key(gram), position);
        }
    }
    std::sort(built->stored_hashes.begin(), built->stored_hashes.end());
    std::sort(built->stored_grams.begin(), built->stored_grams.end());
    built->stored_grams.erase(std::unique(built->stored_grams.begin(), built->stored_grams.end()),
                              built->stored_grams.end());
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
            auto [from, to] = filed_under(indexes.stored_hashes, gram_key(piece));
            for (auto it = from; it != to && it->second < first; ++it) {
                if (indexes.partial[it->second].stored_norm == piece) {
                    first = it->second;
                    break;
                }
            }
        }
    }
    if (text_len >= 6) {
        // A stored form around the name holds the name's first four characters.
        auto [from, to] = filed_under(indexes.stored_grams, gram_key(std::string_view(text.data(), offsets[4])));
        for (auto it = from; it != to && it->second < first; ++it) {
            const PartialEntry& entry = indexes.partial[it->second];
            if (entry.stored_len >= text_len && contains_text(entry.stored_norm, text)) {
                first = it->second;
                break;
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
    cache.store(key, std::move(result));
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
    g_generation.fetch_add(1, std::memory_order_release);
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
    if (MatchResult cached; snapshot->cache->find(code_name, cached))
        return cached;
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
    if (indexes && indexes->indexed > 0 && !indexes->strict_index.empty()) {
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
    g_generation.fetch_add(1, std::memory_order_release);
}

std::uint64_t state_generation() {
    return g_generation.load(std::memory_order_acquire);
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
