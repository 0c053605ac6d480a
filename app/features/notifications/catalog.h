#pragma once
// The kinds of customer date reminders: which customer field holds each date, how a kind is
// shown, at which day offsets it is due and the text the user reads. Constant data only.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::features::notifications {

struct KindMeta {
    std::string label;
    // Key of the customer record that holds this kind's date.
    std::string field;
    std::string icon;
    // True: the date comes back every year (month and day count); false: the exact date only.
    bool recurring = false;
    // Placeholders {customer_name} and {d_day}.
    std::string message_template;
    std::string child_label;
};

// Due on the day itself, one day before and seven days before; tried in this order.
inline constexpr std::array<int, 3> TRIGGER_DAYS = {0, 1, 7};

// Kind keys in catalog order (a new list each call).
std::vector<std::string> all_kinds();
// The catalog's own entry for exactly `kind`, or null.
const KindMeta* get_kind_meta(std::string_view kind);
// "오늘", "내일", "일주일 뒤", else "D-<n>".
std::string d_day_label(long long d_day);
std::string render_message(std::string_view kind, std::string_view customer_name, long long d_day);

}  // namespace ovra::features::notifications
