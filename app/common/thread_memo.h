#pragma once
// Answers of a pure function remembered per thread, keyed by text, up to a bound: the
// memory is emptied when full. For lookups that a person's record lines repeat thousands
// of times; each thread has its own memory, so no lock is taken.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/common/text.h"

namespace ovra::common {

template <class Value>
class ThreadMemo {
public:
    explicit ThreadMemo(std::size_t limit) : m_limit(limit) {}

    // The remembered answer for `key`, or `compute()` remembered now. The reference stays
    // valid until the next call.
    template <class Compute>
    const Value& get(std::string_view key, Compute&& compute) {
        if (const auto it = m_values.find(key); it != m_values.end())
            return it->second;
        if (m_values.size() >= m_limit)
            m_values.clear();
        return m_values.emplace(std::string(key), compute()).first->second;
    }

private:
    std::size_t m_limit;
    std::unordered_map<std::string, Value, TextHash, std::equal_to<>> m_values;
};

}  // namespace ovra::common
