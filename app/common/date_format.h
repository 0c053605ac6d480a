#pragma once
// Reading date-time texts against strptime formats ("%Y-%m-%d %H:%M" and the like).

#include <optional>
#include <string_view>

#include "app/common/datetime.h"

namespace ovra::common {

// The whole `text` read by `format`: %Y four digits; %m, %d, %H, %M, %S one or two digits in
// range; a blank matches one or more white-space characters; letters match in either case;
// every other character literally. Missing fields are zero; the date must exist.
std::optional<DateTime> parse_with_format(std::string_view text, std::string_view format);

}  // namespace ovra::common
