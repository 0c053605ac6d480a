#include "app/drug_master/alias_map.h"

#include <functional>

#include "app/common/errors.h"

namespace ovra::drug_master {

namespace {

std::uint64_t hash_of(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

}  // namespace

size_t AliasMap::probe(std::string_view key, std::uint32_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.length == kEmpty)
            return i;
        if (slot.hash == hash && slot.length == key.size() &&
            std::string_view(m_arena).substr(slot.offset, slot.length) == key)
            return i;
    }
}

void AliasMap::grow(size_t capacity) {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(capacity, Slot{});
    const size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (slot.length == kEmpty)
            continue;
        size_t i = slot.hash & mask;
        while (m_slots[i].length != kEmpty)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

void AliasMap::reserve(size_t count, size_t bytes) {
    m_arena.reserve(bytes);
    size_t capacity = 16;
    while (capacity < count * 2)
        capacity *= 2;
    if (capacity > m_slots.size())
        grow(capacity);
}

std::pair<int*, bool> AliasMap::try_emplace(std::string_view key, int value) {
    if ((m_size + 1) * 2 > m_slots.size())
        grow(m_slots.empty() ? 16 : m_slots.size() * 2);
    const std::uint32_t hash = hash_of(key);
    Slot& slot = m_slots[probe(key, hash)];
    if (slot.length != kEmpty)
        return {&slot.value, false};
    slot.hash = hash;
    slot.offset = static_cast<std::uint32_t>(m_arena.size());
    slot.length = static_cast<std::uint32_t>(key.size());
    slot.value = value;
    m_arena.append(key);
    ++m_size;
    return {&slot.value, true};
}

const int* AliasMap::find(std::string_view key) const {
    if (m_slots.empty())
        return nullptr;
    const Slot& slot = m_slots[probe(key, hash_of(key))];
    return slot.length == kEmpty ? nullptr : &slot.value;
}

int AliasMap::at(std::string_view key) const {
    const int* value = find(key);
    if (value == nullptr)
        throw KeyError(std::string(key));
    return *value;
}

}  // namespace ovra::drug_master
