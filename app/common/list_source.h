#pragma once
// A list its callers only read. A source may give the list every caller shares rather than a
// copy of it: a large book's copy costs its whole size again.

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/common/json.h"

namespace ovra::common {

class ListSource {
public:
    ListSource() = default;
    template <class F>
    requires std::invocable<F&> ListSource(F source) {
        if constexpr (std::is_convertible_v<std::invoke_result_t<F&>, std::shared_ptr<const Json>>)
            m_source = std::move(source);
        else
            m_source = [source = std::move(source)]() mutable { return std::make_shared<const Json>(source()); };
    }
    std::shared_ptr<const Json> operator()() const { return m_source(); }
    explicit operator bool() const { return static_cast<bool>(m_source); }

private:
    std::function<std::shared_ptr<const Json>()> m_source;
};

}  // namespace ovra::common
