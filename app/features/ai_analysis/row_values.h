#pragma once
// How the indicator computations read the loose values of the page's rows.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::ai_analysis {

// What the planner reads when the page's rows are not as the analysis wrote them (the English
// detail stays in the log).
inline constexpr const char* kMalformedRowsText =
    "진료기록 분석 자료의 형식이 올바르지 않습니다. 진료기록을 다시 불러온 뒤 분석해 주세요.";

// A number value, or a text holding a decimal number (no thousands separators); nullopt
// for anything else, for non-finite values and for values no whole number can hold.
std::optional<double> decimal_number(const Json& value);
std::optional<double> decimal_text(std::string_view text);
// Python int() of a text (surrounding white space allowed).
std::optional<long long> whole_text(std::string_view text);
// The decimal number cut toward zero, or `fallback`.
long long truncated_or(const Json& value, long long fallback);
// A count the earlier steps wrote: an empty value is 0, a number is cut toward zero, a text
// must be a whole number; anything else raises ValueError.
long long strict_whole(const Json& value);
// The first `count` characters (code points) of `text`.
std::string head_chars(std::string_view text, long count);
// "1,234,567", the sign kept in front.
std::string with_thousands(long long value);
// A "%Y-%m-%d" day, or nullopt.
std::optional<common::DateTime> parse_day(std::string_view text);
// The member's text where "missing" is the empty text.
std::string member_text(const Json& record, std::string_view key);

// The members `keys` of one record in a single pass over it (a row is read thousands of
// times per request); null for a missing member or a record that is not an object.
template <size_t N>
std::array<const Json*, N> pick_members(const Json& record, const std::array<std::string_view, N>& keys) {
    static const Json kNull;
    std::array<const Json*, N> found{};
    if (record.is_object()) {
        size_t missing = N;
        for (const auto& [key, value] : record.get_ref<const Json::object_t&>()) {
            for (size_t i = 0; i < N; ++i) {
                if (!found[i] && key == keys[i]) {
                    found[i] = &value;
                    --missing;
                    break;
                }
            }
            if (missing == 0)
                break;
        }
    }
    for (const Json*& value : found)
        if (!value)
            value = &kNull;
    return found;
}

// True when the value is exactly the text `text`.
inline bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Hash of a text map that is looked up with views.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// An object with room for `members` members.
Json record_with_room(size_t members);

// The text form of a value without a copy when it is text; `scratch` holds any other form.
std::string_view text_view(const Json& value, std::string& scratch);

}  // namespace ovra::features::ai_analysis
