#pragma once
// Text keys to integers in one open-addressing table over one text arena: hundreds of
// thousands of aliases without a heap block per key.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovra::drug_master {

class AliasMap {
public:
    // The value of `key`, inserted with `value` when new; second is true for a new key. The
    // pointer stays valid until the next insertion.
    std::pair<int*, bool> try_emplace(std::string_view key, int value);
    const int* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value of `key`; raises KeyError when it is absent.
    int at(std::string_view key) const;
    size_t size() const { return m_size; }
    // Room for `count` keys of `bytes` text in all.
    void reserve(size_t count, size_t bytes = 0);

    // Every (key, value), in no particular order.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (const Slot& slot : m_slots) {
            if (slot.length != kEmpty)
                visit(std::string_view(m_arena).substr(slot.offset, slot.length), slot.value);
        }
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = kEmpty;
        int value = 0;
    };

    size_t probe(std::string_view key, std::uint32_t hash) const;
    void grow(size_t capacity);

    std::vector<Slot> m_slots;  // capacity a power of two, at most half full
    std::string m_arena;
    size_t m_size = 0;
};

}  // namespace ovra::drug_master
