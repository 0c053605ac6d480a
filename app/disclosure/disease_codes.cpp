#include "app/disclosure/disease_codes.h"

#include <algorithm>
#include <optional>

#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::disclosure {

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// normal_form of an ASCII text, without decoding it: the same steps on bytes.
std::string ascii_normal_form(std::string_view text) {
    std::string upper_text;
    upper_text.reserve(text.size() + 1);
    upper_text.push_back('A');
    for (char c : text) {
        if (common::is_py_space(static_cast<unsigned char>(c)) || c == '.')
            continue;
        upper_text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (upper_text.size() == 1)
        return {};
    if ((upper_text[1] == 'A' || upper_text[1] == 'B') && upper_text.size() >= 3)
        upper_text.erase(1, 1);
    return upper_text;
}

std::string normal_form(const Json& code) {
    if (!common::json_truthy(code))
        return {};
    if (code.is_string() && is_ascii(code.get_ref<const std::string&>()))
        return ascii_normal_form(code.get_ref<const std::string&>());
    const std::string text = common::text_form(code);
    std::u32string kept;
    for (char32_t cp : common::to_u32(text))
        if (!common::is_py_space(cp))
            kept.push_back(cp);
    std::u32string upper_text;
    for (char32_t cp : common::to_u32(common::upper(common::from_u32(kept))))
        if (cp != U'.')
            upper_text.push_back(cp);
    if (upper_text.empty())
        return {};
    if ((upper_text[0] == U'A' || upper_text[0] == U'B') && upper_text.size() >= 2)
        upper_text.erase(0, 1);
    std::string out = "A";
    out += common::from_u32(upper_text);
    return out;
}

std::string entry_form(std::string_view entry) {
    std::string out = "A";
    out += entry;
    return out;
}

bool matches_prefix(std::string_view normalized, std::string_view prefix) {
    return normalized.size() > prefix.size() && normalized[0] == 'A' && normalized.substr(1).starts_with(prefix);
}

std::u32string numeric_run(std::u32string_view normalized, char32_t chapter) {
    if (normalized.size() < 2 || normalized[0] != U'A' || normalized[1] != chapter)
        return {};
    size_t end = 2;
    while (end < normalized.size() && common::is_decimal(normalized[end]))
        ++end;
    return std::u32string(normalized.substr(2, end - 2));
}

std::optional<long long> leading_value(const std::u32string& run, size_t precision) {
    return common::py_int(common::from_u32(run.substr(0, std::min(precision, run.size()))));
}

// The ASCII digits of `text` from `from` on.
std::string_view ascii_digit_run(std::string_view text, size_t from) {
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(from, end - from);
}

long long leading_ascii_value(std::string_view run, size_t precision) {
    long long value = 0;
    for (char c : run.substr(0, precision))
        value = value * 10 + (c - '0');
    return value;
}

// The range test of in_range_normal on ASCII texts (the tables' entries and nearly every code)
// without decoding them; nullopt for texts it leaves to the general form.
std::optional<bool> in_range_ascii(std::string_view normalized, const CodeRange& item) {
    if (!is_ascii(normalized) || !is_ascii(item.start) || !is_ascii(item.end))
        return std::nullopt;
    if (item.start.size() < 2 || item.end.size() < 2 || item.start[0] != item.end[0])
        return false;
    const char chapter = item.start[0];
    if (normalized.size() < 2 || normalized[0] != 'A' || normalized[1] != chapter)
        return false;
    const std::string_view start_run = ascii_digit_run(item.start, 1);
    const std::string_view end_run = ascii_digit_run(item.end, 1);
    const std::string_view code_run = ascii_digit_run(normalized, 2);
    if (start_run.empty() || end_run.empty() || code_run.empty())
        return false;
    const size_t precision = std::min(start_run.size(), end_run.size());
    if (precision > 18)
        return std::nullopt;  // values that may not fit are left to the general form
    const long long value = leading_ascii_value(code_run, precision);
    return leading_ascii_value(start_run, precision) <= value && value <= leading_ascii_value(end_run, precision);
}

bool in_range_normal(std::string_view normalized, const CodeRange& item) {
    if (normalized.empty())
        return false;
    if (const std::optional<bool> ascii = in_range_ascii(normalized, item))
        return *ascii;
    const std::u32string start = common::to_u32(entry_form(item.start));
    const std::u32string end = common::to_u32(entry_form(item.end));
    if (start.size() < 3 || end.size() < 3 || start[1] != end[1])
        return false;
    const char32_t chapter = start[1];
    const std::u32string start_run = numeric_run(start, chapter);
    const std::u32string end_run = numeric_run(end, chapter);
    const std::u32string code_run = numeric_run(common::to_u32(normalized), chapter);
    if (start_run.empty() || end_run.empty() || code_run.empty())
        return false;
    const size_t precision = std::min(start_run.size(), end_run.size());
    const auto low = leading_value(start_run, precision);
    const auto high = leading_value(end_run, precision);
    const auto value = leading_value(code_run, precision);
    if (!low || !high || !value)
        return false;
    return *low <= *value && *value <= *high;
}

bool matches_any_normal(std::string_view normalized, std::span<const CodeRange> ranges,
                        std::span<const std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (matches_prefix(normalized, prefix))
            return true;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const CodeRange& item) { return in_range_normal(normalized, item); });
}

bool in_dementia_care_major(std::string_view normalized) {
    return matches_any_normal(normalized, MALIGNANT_NEOPLASM_RANGES, {}) ||
           matches_any_normal(normalized, CARDIAC_MAJOR_RANGES, CARDIAC_MAJOR_PREFIXES) ||
           matches_any_normal(normalized, CEREBROVASCULAR_RANGES, {});
}

bool in_six_major(std::string_view normalized) {
    return in_dementia_care_major(normalized) || matches_any_normal(normalized, {}, LIVER_MAJOR_PREFIXES);
}

bool in_ten_major(std::string_view normalized) {
    return in_six_major(normalized) || matches_any_normal(normalized, {}, HEART_FAILURE_PREFIXES) ||
           matches_any_normal(normalized, {}, KIDNEY_MAJOR_PREFIXES) ||
           matches_any_normal(normalized, {}, HIV_PREFIXES) || matches_any_normal(normalized, MENTAL_HEALTH_RANGES, {});
}

}  // namespace

std::string normalize_disclosure_code(const Json& code) {
    return normal_form(code);
}

bool is_in_disclosure_set(const Json& code, const Json& set_id) {
    const std::string id = common::strip(common::text_form(set_id));
    const std::string normalized = normal_form(code);
    if (normalized.empty())
        return false;
    if (id == "dementia_care_major")
        return in_dementia_care_major(normalized);
    if (id == "six_major")
        return in_six_major(normalized);
    // Cancer alone: the disease set of that name and its question are about cancer.
    if (id == "cancer_only")
        return matches_any_normal(normalized, MALIGNANT_NEOPLASM_RANGES, {});
    if (id == "ten_major" || id == "eleven_major")
        return in_ten_major(normalized);
    for (const auto& set : DISCLOSURE_SETS)
        if (set.set_id == id)
            return matches_any_normal(normalized, set.ranges, set.prefixes);
    return false;
}

std::string classify_neoplasm_type_by_code(const Json& code) {
    const std::string normalized = normal_form(code);
    if (normalized.empty())
        return {};
    if (matches_any_normal(normalized, IN_SITU_NEOPLASM_RANGES, {}))
        return "in_situ";
    if (matches_any_normal(normalized, BENIGN_NEOPLASM_RANGES, {}))
        return "benign";
    if (matches_any_normal(normalized, UNCERTAIN_NEOPLASM_RANGES, {}))
        return "uncertain";
    if (matches_any_normal(normalized, MALIGNANT_NEOPLASM_RANGES, {}))
        return "malignant";
    return {};
}

Json catalog_summary() {
    Json rows = Json::array();
    for (const auto& set : DISCLOSURE_SETS) {
        Json ranges = Json::array();
        for (const auto& item : set.ranges)
            ranges.push_back(std::string(item.start) + "-" + std::string(item.end));
        Json prefixes = Json::array();
        for (auto prefix : set.prefixes)
            prefixes.push_back(prefix);
        Json row = Json::object();
        row["set_id"] = set.set_id;
        row["ranges"] = std::move(ranges);
        row["prefixes"] = std::move(prefixes);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool _matches_any(const Json& code, std::span<const CodeRange> ranges, std::span<const std::string_view> prefixes) {
    return matches_any_normal(normal_form(code), ranges, prefixes);
}

bool _in_range(const Json& code, const CodeRange& item) {
    return in_range_normal(normal_form(code), item);
}

std::string _numeric_text(std::string_view normalized_code, char32_t chapter) {
    return common::from_u32(numeric_run(common::to_u32(normalized_code), chapter));
}

}  // namespace ovra::disclosure
