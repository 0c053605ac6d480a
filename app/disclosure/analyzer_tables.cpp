#include "app/disclosure/analyzer_tables.h"

#include <algorithm>

namespace ovra::disclosure {

const common::DateTime REFERENCE_DATE = common::now_local();
const std::string REFERENCE_DATE_STR = common::format_date(REFERENCE_DATE);

bool contains_code(std::span<const CodeLabel> table, std::string_view code) {
    return std::any_of(table.begin(), table.end(), [&](const CodeLabel& entry) { return entry.code == code; });
}

bool contains_any(std::string_view text, std::span<const std::string_view> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view keyword) { return text.find(keyword) != std::string_view::npos; });
}

}  // namespace ovra::disclosure
