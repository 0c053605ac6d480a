#pragma once
// The two alias indexes of the official drug master: exact aliases and aliases that may
// occur inside a longer drug text.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace ovra::drug_master {

// Alias to the entry's position in the master's entry list, in first-insertion order, with
// a prefix table so that a substring search does not walk every alias.
class SearchableAliasIndex {
public:
    struct Item {
        std::string alias;
        int position;
    };

    // A new alias goes to the end; a known one keeps its place and takes the new position.
    void set(const std::string& alias, int position);
    std::optional<int> find(std::string_view alias) const;
    size_t size() const { return m_items.size(); }
    const std::deque<Item>& items() const { return m_items; }

    // The alias earliest in index order (of 4+ characters) that occurs in `text`.
    const Item* first_contained_in(std::string_view text) const;

private:
    std::deque<Item> m_items;  // stable addresses: the maps below point into it
    std::unordered_map<std::string_view, size_t> m_slots;
    // Slots by the alias's first 6 bytes (4 for shorter aliases), ascending.
    std::unordered_map<std::uint64_t, std::vector<size_t>> m_by_prefix6;
    std::unordered_map<std::uint64_t, std::vector<size_t>> m_by_prefix4;
};

struct AliasIndexes {
    std::unordered_map<std::string, int> alias_index;
    SearchableAliasIndex searchable_alias_index;
};

using EntryRank = std::pair<int, size_t>;

// (tier rank, product-name length in characters); the smaller rank wins an alias.
EntryRank _entry_rank(const Json& entry);

// Both indexes of an entry list, salt-notation additions included. Raises ValueError for an
// entry that is not an object.
AliasIndexes build_alias_indexes(const Json& entries);

}  // namespace ovra::drug_master
