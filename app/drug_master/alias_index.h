#pragma once
// The two alias indexes of the official drug master: exact aliases and aliases that may
// occur inside a longer drug text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/drug_master/alias_map.h"

namespace ovra::drug_master {

// Alias to the entry's position in the master's entry list, in first-insertion order, with
// a prefix table so that a substring search does not walk every alias. Built whole, then
// only read.
class SearchableAliasIndex {
public:
    struct Slot {
        std::uint32_t offset;  // of the alias text in the arena
        std::uint32_t length;
        int position;
    };

    SearchableAliasIndex() = default;
    // `slots` in index order, their texts in `arena`.
    SearchableAliasIndex(std::string arena, std::vector<Slot> slots);

    size_t size() const { return m_slots.size(); }
    std::string_view alias(size_t slot) const {
        return std::string_view(m_arena).substr(m_slots[slot].offset, m_slots[slot].length);
    }
    int position(size_t slot) const { return m_slots[slot].position; }

    // The slot of the alias earliest in index order (of 4+ characters) that occurs in `text`.
    std::optional<size_t> first_contained_in(std::string_view text) const;

private:
    std::string m_arena;
    std::vector<Slot> m_slots;
    // (first 6 bytes, slot) of the aliases of 6+ bytes and (first 4 bytes, slot) of the
    // shorter ones, sorted.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_by_prefix6;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_by_prefix4;
};

struct AliasIndexes {
    AliasMap alias_index;
    SearchableAliasIndex searchable_alias_index;
};

using EntryRank = std::pair<int, size_t>;

// (tier rank, product-name length in characters); the smaller rank wins an alias.
EntryRank _entry_rank(const Json& entry);

// Both indexes of an entry list, salt-notation additions included. Raises ValueError for an
// entry that is not an object.
AliasIndexes build_alias_indexes(const Json& entries);

}  // namespace ovra::drug_master
