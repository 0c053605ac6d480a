#pragma once
// How the indicator computations read the loose values of the page's rows.

#include <optional>
#include <string>
#include <string_view>

#include "app/common/datetime.h"
#include "app/common/json.h"

namespace ovra::features::ai_analysis {

// A number value, or a text holding a decimal number (no thousands separators); nullopt
// for anything else, for non-finite values and for values no whole number can hold.
std::optional<double> decimal_number(const Json& value);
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

}  // namespace ovra::features::ai_analysis
