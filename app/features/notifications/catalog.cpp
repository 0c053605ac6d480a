#include "app/features/notifications/catalog.h"

#include <utility>

#include "app/common/text.h"

namespace ovra::features::notifications {

namespace {

using CatalogEntry = std::pair<std::string, KindMeta>;

const std::vector<CatalogEntry>& catalog() {
    static const std::vector<CatalogEntry> entries = {
        {"birthday", {"생일", "birth_date", "🎂", true, "🎂 {customer_name} 님 생일이 {d_day}입니다.", ""}},
        {"anniversary",
         {"결혼기념일", "anniversary_date", "💍", true, "💍 {customer_name} 님 결혼기념일이 {d_day}입니다.", ""}},
        {"child1_birthday",
         {"자녀1 생일", "child1_birth_date", "👶", true, "👶 {customer_name} 님 자녀(자녀1) 생일이 {d_day}입니다.",
          "자녀1"}},
        {"child2_birthday",
         {"자녀2 생일", "child2_birth_date", "👶", true, "👶 {customer_name} 님 자녀(자녀2) 생일이 {d_day}입니다.",
          "자녀2"}},
        {"policy_renewal",
         {"증권 갱신예정", "policy_renewal_date", "📋", false, "📋 {customer_name} 님 증권 갱신예정일이 {d_day}입니다.",
          ""}},
    };
    return entries;
}

}  // namespace

std::vector<std::string> all_kinds() {
    std::vector<std::string> kinds;
    for (const auto& [kind, meta] : catalog())
        kinds.push_back(kind);
    return kinds;
}

const KindMeta* get_kind_meta(std::string_view kind) {
    for (const auto& [key, meta] : catalog())
        if (key == kind)
            return &meta;
    return nullptr;
}

std::string d_day_label(long long d_day) {
    switch (d_day) {
        case 0:
            return "오늘";
        case 1:
            return "내일";
        case 7:
            return "일주일 뒤";
        default:
            return "D-" + std::to_string(d_day);
    }
}

std::string render_message(std::string_view kind, std::string_view customer_name, long long d_day) {
    const KindMeta* meta = get_kind_meta(kind);
    const std::string_view tmpl = meta != nullptr && !meta->message_template.empty()
                                      ? std::string_view(meta->message_template)
                                      : std::string_view("{customer_name} 알림 {d_day}");
    std::string name = common::strip(customer_name);
    if (name.empty())
        name = "고객";
    const std::string label = d_day_label(d_day);
    // One pass, so a name holding a placeholder is not expanded again.
    static constexpr std::string_view kName = "{customer_name}";
    static constexpr std::string_view kDay = "{d_day}";
    std::string out;
    for (size_t i = 0; i < tmpl.size();) {
        if (tmpl.substr(i, kName.size()) == kName) {
            out += name;
            i += kName.size();
        } else if (tmpl.substr(i, kDay.size()) == kDay) {
            out += label;
            i += kDay.size();
        } else {
            out += tmpl[i++];
        }
    }
    return out;
}

}  // namespace ovra::features::notifications
