#include "app/drug_master/alias_index.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/drug_master/drug_text.h"
#include "app/drug_master/salt_notation.h"

namespace ovra::drug_master {

namespace {

const std::map<std::string_view, int> kTierRank = {{"primary", 0}, {"supplement", 1}, {"history", 2}};

std::uint64_t prefix_key(std::string_view s, size_t length) {
    std::uint64_t key = 0;
    std::memcpy(&key, s.data(), length);
    return key;
}

bool long_enough(std::string_view alias) {
    return alias.size() >= 4 && (alias.size() >= 12 || common::cp_len(alias) >= 4);
}

}  // namespace

void SearchableAliasIndex::set(const std::string& alias, int position) {
    if (auto it = m_slots.find(alias); it != m_slots.end()) {
        m_items[it->second].position = position;
        return;
    }
    const size_t slot = m_items.size();
    m_items.push_back({alias, position});
    const std::string_view stored = m_items.back().alias;
    m_slots.emplace(stored, slot);
    if (stored.size() >= 6)
        m_by_prefix6[prefix_key(stored, 6)].push_back(slot);
    else if (stored.size() >= 4)
        m_by_prefix4[prefix_key(stored, 4)].push_back(slot);
}

std::optional<int> SearchableAliasIndex::find(std::string_view alias) const {
    auto it = m_slots.find(alias);
    if (it == m_slots.end())
        return std::nullopt;
    return m_items[it->second].position;
}

const SearchableAliasIndex::Item* SearchableAliasIndex::first_contained_in(std::string_view text) const {
    size_t best = m_items.size();
    auto scan = [&](const std::vector<size_t>& slots, size_t at) {
        for (size_t slot : slots) {
            if (slot >= best)
                break;
            const std::string& alias = m_items[slot].alias;
            if (text.compare(at, alias.size(), alias) == 0 && at + alias.size() <= text.size() && long_enough(alias))
                best = slot;
        }
    };
    for (size_t at = 0; at + 4 <= text.size(); ++at) {
        // Aliases are valid UTF-8 and begin with a lead byte, so they only match at one.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        if (at + 6 <= text.size()) {
            if (auto it = m_by_prefix6.find(prefix_key(text.substr(at), 6)); it != m_by_prefix6.end())
                scan(it->second, at);
        }
        if (auto it = m_by_prefix4.find(prefix_key(text.substr(at), 4)); it != m_by_prefix4.end())
            scan(it->second, at);
    }
    return best < m_items.size() ? &m_items[best] : nullptr;
}

EntryRank _entry_rank(const Json& entry) {
    std::string tier = entry_field_text(entry, "tier");
    if (tier.empty())
        tier = "primary";
    const auto it = kTierRank.find(tier);
    const int tier_rank = it == kTierRank.end() ? 0 : it->second;
    return {tier_rank, common::cp_len(entry_field_text(entry, "product_name"))};
}

AliasIndexes build_alias_indexes(const Json& entries) {
    static const Json kNoEntries = Json::array();
    const Json& list = common::json_truthy(entries) ? entries : kNoEntries;
    if (!list.is_array())
        throw ValueError("drug master entries are not a list");

    const CounterpartsByCode counterparts = build_salt_notation_counterparts(list);
    std::vector<AliasSet> baseline_exact;
    std::vector<AliasSet> baseline_searchable;
    baseline_exact.reserve(list.size());
    baseline_searchable.reserve(list.size());
    for (const Json& entry : list) {
        baseline_exact.push_back(aliases_for_entry(entry));
        baseline_searchable.push_back(searchable_aliases_for_entry(entry));
    }
    const std::vector<AliasSet> exact_additions =
        _collect_salt_notation_additions(list, counterparts, baseline_exact, aliases_for_entry);
    const std::vector<AliasSet> searchable_additions =
        _collect_salt_notation_additions(list, counterparts, baseline_searchable, searchable_aliases_for_entry);

    AliasIndexes indexes;
    indexes.alias_index.reserve(list.size() * 4);
    std::vector<std::optional<EntryRank>> ranks(list.size());
    auto rank_of = [&](size_t i) -> const EntryRank& {
        if (!ranks[i])
            ranks[i] = _entry_rank(list[i]);
        return *ranks[i];
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const int position = static_cast<int>(i);
        const EntryRank& rank = rank_of(i);
        auto take_exact = [&](const std::string& alias) {
            auto [it, inserted] = indexes.alias_index.emplace(alias, position);
            if (!inserted && rank < rank_of(static_cast<size_t>(it->second)))
                it->second = position;
        };
        auto take_searchable = [&](const std::string& alias) {
            auto& index = indexes.searchable_alias_index;
            const auto held = index.find(alias);
            if (!held || rank < rank_of(static_cast<size_t>(*held)))
                index.set(alias, position);
        };
        AliasSet exact = baseline_exact[i];
        exact.insert(exact_additions[i].begin(), exact_additions[i].end());
        for (const auto& alias : exact)
            take_exact(alias);
        AliasSet searchable = baseline_searchable[i];
        searchable.insert(searchable_additions[i].begin(), searchable_additions[i].end());
        for (const auto& alias : searchable)
            take_searchable(alias);
    }
    return indexes;
}

}  // namespace ovra::drug_master
