#pragma once
// Feature handlers as the bridge keeps them: each behind a proxy that logs every call of a
// handler operation on "ovra.action" with its duration, and rethrows its failure unchanged.

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/common/errors.h"
#include "app/common/logging.h"

namespace ovra::bridge {

// The one base of every feature handler, so that the bridge can own any of them.
class FeatureHandler {
public:
    virtual ~FeatureHandler() = default;
};

// An argument passed by name: forwarded like any other, but not counted as positional in
// the call line.
template <class T>
struct Named {
    T value;
};
template <class T>
Named<T&&> named(T&& value) {
    return Named<T&&>{std::forward<T>(value)};
}

// The label of a bridge member: leading and trailing "_" removed, then every "_handler"
// ("_ai_analysis_handler" gives "ai_analysis").
std::string handler_label(std::string_view member_name);

// "TypeName('message')": how a fail line names the error.
std::string error_repr(std::exception_ptr error);

namespace detail {
template <class T>
struct is_named : std::false_type {};
template <class T>
struct is_named<Named<T>> : std::true_type {};

template <class T>
decltype(auto) unwrap_named(T&& arg) {
    if constexpr (is_named<std::remove_cvref_t<T>>::value)
        return std::forward<decltype(arg.value)>(arg.value);
    else
        return std::forward<T>(arg);
}
}  // namespace detail

class LoggingHandlerProxy {
public:
    LoggingHandlerProxy(std::unique_ptr<FeatureHandler> target, std::string label)
        : _target(std::move(target)), _label(std::move(label)) {}

    const std::string& label() const { return _label; }

    // The handler itself, for internal members and data values: no log line. Fails with
    // RuntimeError when the handler is not a `Handler`.
    template <class Handler>
    Handler& target() const {
        auto* handler = dynamic_cast<Handler*>(_target.get());
        if (handler == nullptr)
            throw RuntimeError("'" + _label + "' handler has no such operation");
        return *handler;
    }
    FeatureHandler* raw() const { return _target.get(); }

    // Invokes `operation` (named `name`) on the handler with `args`, logging
    // "call %s.%s(args=%d)", then "done %s.%s (%.0fms)" or, rethrowing, "fail %s.%s (%.0fms): %r".
    template <class Handler, class Operation, class... Args>
    decltype(auto) call(std::string_view name, Operation Handler::*operation, Args&&... args) const {
        Handler& handler = target<Handler>();
        constexpr int positional = (0 + ... + (detail::is_named<std::remove_cvref_t<Args>>::value ? 0 : 1));
        const auto start = std::chrono::steady_clock::now();
        const auto logger = common::log::get("ovra.action");
        logger->info("call {}.{}(args={})", _label, name, positional);
        try {
            if constexpr (std::is_void_v<decltype((handler.*
                                                   operation)(detail::unwrap_named(std::forward<Args>(args))...))>) {
                (handler.*operation)(detail::unwrap_named(std::forward<Args>(args))...);
                logger->info("done {}.{} ({}ms)", _label, name, elapsed_ms(start));
            } else {
                decltype(auto) result = (handler.*operation)(detail::unwrap_named(std::forward<Args>(args))...);
                logger->info("done {}.{} ({}ms)", _label, name, elapsed_ms(start));
                return result;
            }
        } catch (const std::exception&) {
            logger->error("fail {}.{} ({}ms): {}", _label, name, elapsed_ms(start),
                          error_repr(std::current_exception()));
            throw;
        }
    }

private:
    static std::string elapsed_ms(std::chrono::steady_clock::time_point start);

    std::unique_ptr<FeatureHandler> _target;
    std::string _label;
};

}  // namespace ovra::bridge
