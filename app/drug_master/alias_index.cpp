#include "app/drug_master/alias_index.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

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

SearchableAliasIndex::SearchableAliasIndex(std::string arena, std::vector<Slot> slots)
    : m_arena(std::move(arena)), m_slots(std::move(slots)) {
    for (size_t slot = 0; slot < m_slots.size(); ++slot) {
        const std::string_view text = alias(slot);
        if (text.size() >= 6)
            m_by_prefix6.emplace_back(prefix_key(text, 6), static_cast<std::uint32_t>(slot));
        else if (text.size() >= 4)
            m_by_prefix4.emplace_back(prefix_key(text, 4), static_cast<std::uint32_t>(slot));
    }
    std::sort(m_by_prefix6.begin(), m_by_prefix6.end());
    std::sort(m_by_prefix4.begin(), m_by_prefix4.end());
}

std::optional<size_t> SearchableAliasIndex::first_contained_in(std::string_view text) const {
    size_t best = m_slots.size();
    auto scan = [&](const std::vector<std::pair<std::uint64_t, std::uint32_t>>& table, size_t at, size_t length) {
        const std::uint64_t key = prefix_key(text.substr(at), length);
        auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(key, std::uint32_t{0}));
        for (; it != table.end() && it->first == key && it->second < best; ++it) {
            const std::string_view candidate = alias(it->second);
            if (text.substr(at).starts_with(candidate) && long_enough(candidate))
                best = it->second;
        }
    };
    for (size_t at = 0; at + 4 <= text.size(); ++at) {
        // Aliases are valid UTF-8 and begin with a lead byte, so they only match at one.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        if (at + 6 <= text.size())
            scan(m_by_prefix6, at, 6);
        scan(m_by_prefix4, at, 4);
    }
    if (best == m_slots.size())
        return std::nullopt;
    return best;
}

EntryRank _entry_rank(const Json& entry) {
    std::string scratch;
    std::string_view tier = field_view(entry, "tier", scratch);
    if (tier.empty())
        tier = "primary";
    const auto it = kTierRank.find(tier);
    const int tier_rank = it == kTierRank.end() ? 0 : it->second;
    return {tier_rank, common::cp_len(field_view(entry, "product_name", scratch))};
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
    for (const Json& entry : list)
        baseline_aliases_for_entry(entry, baseline_exact.emplace_back(), baseline_searchable.emplace_back());
    const std::vector<AliasSet> exact_additions =
        _collect_salt_notation_additions(list, counterparts, baseline_exact, aliases_for_entry);
    const std::vector<AliasSet> searchable_additions =
        _collect_salt_notation_additions(list, counterparts, baseline_searchable, searchable_aliases_for_entry);

    // Bounds of the key counts and text sizes, so that no table or arena grows while filling.
    size_t exact_count = 0, exact_bytes = 0, searchable_count = 0, searchable_bytes = 0;
    auto measure = [](const AliasSet& set, size_t& count, size_t& bytes) {
        count += set.size();
        for (const auto& alias : set)
            bytes += alias.size();
    };
    for (size_t i = 0; i < list.size(); ++i) {
        measure(baseline_exact[i], exact_count, exact_bytes);
        measure(exact_additions[i], exact_count, exact_bytes);
        measure(baseline_searchable[i], searchable_count, searchable_bytes);
        measure(searchable_additions[i], searchable_count, searchable_bytes);
    }
    AliasIndexes indexes;
    indexes.alias_index.reserve(exact_count, exact_bytes);
    std::string searchable_arena;
    searchable_arena.reserve(searchable_bytes);
    std::vector<SearchableAliasIndex::Slot> searchable_slots;
    searchable_slots.reserve(searchable_count);
    AliasMap slot_of;
    slot_of.reserve(searchable_count, searchable_bytes);

    std::vector<std::optional<EntryRank>> ranks(list.size());
    auto rank_of = [&](size_t i) -> const EntryRank& {
        if (!ranks[i])
            ranks[i] = _entry_rank(list[i]);
        return *ranks[i];
    };
    for (size_t i = 0; i < list.size(); ++i) {
        const int position = static_cast<int>(i);
        const EntryRank& rank = rank_of(i);
        auto take_exact = [&](std::string_view alias) {
            auto [holder, inserted] = indexes.alias_index.try_emplace(alias, position);
            if (!inserted && rank < rank_of(static_cast<size_t>(*holder)))
                *holder = position;
        };
        auto take_searchable = [&](std::string_view alias) {
            auto [slot, inserted] = slot_of.try_emplace(alias, static_cast<int>(searchable_slots.size()));
            if (inserted) {
                searchable_slots.push_back({static_cast<std::uint32_t>(searchable_arena.size()),
                                            static_cast<std::uint32_t>(alias.size()), position});
                searchable_arena.append(alias);
                return;
            }
            int& holder = searchable_slots[static_cast<size_t>(*slot)].position;
            if (rank < rank_of(static_cast<size_t>(holder)))
                holder = position;
        };
        for (const auto& alias : baseline_exact[i])
            take_exact(alias);
        for (const auto& alias : exact_additions[i])
            take_exact(alias);
        for (const auto& alias : baseline_searchable[i])
            take_searchable(alias);
        for (const auto& alias : searchable_additions[i])
            take_searchable(alias);
    }
    indexes.searchable_alias_index = SearchableAliasIndex(std::move(searchable_arena), std::move(searchable_slots));
    return indexes;
}

}  // namespace ovra::drug_master
