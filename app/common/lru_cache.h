#pragma once
// A bounded memo cache shared between threads: least recently used entries go first.

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace ovra::common {

// Each call is atomic on its own; callers compute misses outside the cache, so two threads
// missing the same key may both compute it and the later put wins.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(size_t capacity) : m_capacity(capacity) {}

    std::optional<Value> get(const Key& key) {
        std::lock_guard guard(m_mutex);
        auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, it->second);
        return it->second->second;
    }

    void put(const Key& key, Value value) {
        std::lock_guard guard(m_mutex);
        if (m_capacity == 0)
            return;
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            it->second->second = std::move(value);
            m_order.splice(m_order.begin(), m_order, it->second);
            return;
        }
        if (m_index.size() >= m_capacity) {
            m_index.erase(m_order.back().first);
            m_order.pop_back();
        }
        m_order.emplace_front(key, std::move(value));
        m_index.emplace(key, m_order.begin());
    }

    size_t size() const {
        std::lock_guard guard(m_mutex);
        return m_index.size();
    }

private:
    using Node = std::pair<Key, Value>;
    size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<Node> m_order;  // most recently used first
    std::unordered_map<Key, typename std::list<Node>::iterator, Hash> m_index;
};

}  // namespace ovra::common
