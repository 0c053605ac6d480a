#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/ai_analysis/row_values.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {

namespace {

constexpr long long kLongTermDays = 90;

struct DrugLines {
    std::string name;
    std::vector<std::string> dates;
    long long days = 0;
};

const Json& required_member(const Json& mapping, const char* key) {
    if (!mapping.is_object() || !mapping.contains(key))
        throw KeyError(std::string("'") + key + "'", kMalformedRowsText);
    return mapping.at(key);
}

Json drug_entry(const DrugLines& drug, const DrugLookup& lookup_drug, bool& skipped) {
    const Json mapping = lookup_drug(Json(drug.name));
    if (common::json_truthy(common::member_or_null(mapping, "skip"))) {
        skipped = true;
        return nullptr;
    }
    std::vector<std::string> dates = drug.dates;
    std::sort(dates.begin(), dates.end());
    const std::string first = dates.empty() ? std::string() : head_chars(dates.front(), 7);
    const std::string last = dates.empty() ? std::string() : head_chars(dates.back(), 7);
    bool long_term = drug.days >= kLongTermDays;
    if (!long_term && dates.size() >= 2) {
        const auto from = parse_day(dates.front());
        const auto to = parse_day(dates.back());
        long_term = from && to && common::days_between(*to, *from) >= kLongTermDays;
    }
    Json entry = Json::object();
    common::append_member(entry, "drug_name", drug.name);
    common::append_member(entry, "first_date", first);
    common::append_member(entry, "last_date", last);
    common::append_member(entry, "total_days", drug.days);
    common::append_member(entry, "is_long_term", long_term);
    common::append_member(entry, "estimated_condition", required_member(mapping, "estimated_condition"));
    common::append_member(entry, "atc_code", required_member(mapping, "atc_code"));
    common::append_member(entry, "drug_class", common::member_or_null(mapping, "drug_class"));
    common::append_member(entry, "clinical_significance", common::member_or_null(mapping, "clinical_significance"));
    return entry;
}

}  // namespace

Json parse_drug_history(const Json& detail_rows, const DrugNameTest& is_drug_code_name, const DrugLookup& lookup_drug,
                        const Logger& logger) {
    if (detail_rows.is_null() || detail_rows.empty())
        return Json::array();
    if (!detail_rows.is_array())
        throw ValueError("the detail rows are not a list", kMalformedRowsText);
    static constexpr std::array<std::string_view, 4> kKeys = {"days", "dose", "code_name", "date"};
    std::vector<DrugLines> drugs;
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> drug_of;
    // Detail rows repeat a handful of names thousands of times; the test is pure.
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> is_drug;
    std::string days_scratch, dose_scratch, name_scratch, date_scratch;
    for (const Json& row : detail_rows) {
        if (!row.is_object())
            throw ValueError("a detail row is not a record", kMalformedRowsText);
        const auto [days_value, dose_value, name_value, date_value] = pick_members(row, kKeys);
        const std::string_view days_text = common::strip_view(text_view(*days_value, days_scratch));
        if (days_text.empty() || common::strip_view(text_view(*dose_value, dose_scratch)).empty())
            continue;
        const std::string_view name = common::strip_view(text_view(*name_value, name_scratch));
        if (name.empty())
            continue;
        auto known = is_drug.find(name);
        if (known == is_drug.end())
            known = is_drug.emplace(std::string(name), is_drug_code_name(Json(name))).first;
        if (!known->second)
            continue;
        const auto number = decimal_text(days_text);
        const long long days = number ? static_cast<long long>(*number) : 0;
        auto it = drug_of.find(name);
        if (it == drug_of.end()) {
            it = drug_of.emplace(std::string(name), drugs.size()).first;
            drugs.push_back(DrugLines{std::string(name), {}, 0});
        }
        DrugLines& drug = drugs[it->second];
        std::string date = head_chars(text_view(*date_value, date_scratch), 10);
        if (!date.empty())
            drug.dates.push_back(std::move(date));
        drug.days += days;
    }

    std::vector<Json> entries;
    for (const DrugLines& drug : drugs) {
        try {
            bool skipped = false;
            Json entry = drug_entry(drug, lookup_drug, skipped);
            if (!skipped)
                entries.push_back(std::move(entry));
        } catch (const std::exception& error) {
            if (logger)
                logger->warn("drug_history 처리 실패 [{}]: {}", drug.name, error.what());
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        const bool a_long = a["is_long_term"].get<bool>();
        const bool b_long = b["is_long_term"].get<bool>();
        if (a_long != b_long)
            return a_long;
        return a["drug_name"].get_ref<const std::string&>() < b["drug_name"].get_ref<const std::string&>();
    });
    Json result = Json::array();
    for (Json& entry : entries)
        result.push_back(std::move(entry));
    return result;
}

}  // namespace ovra::features::ai_analysis
