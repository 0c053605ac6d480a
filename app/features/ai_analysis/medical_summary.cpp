#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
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

const Json kEmptyList = Json::array();

const Json& list_or_empty(const Json& value) {
    return value.is_array() ? value : kEmptyList;
}

bool contains_any(std::string_view text, const auto& keywords) {
    for (const std::string_view keyword : keywords)
        if (text.find(keyword) != std::string_view::npos)
            return true;
    return false;
}

bool is_dialysis_code(const Json& item) {
    const std::string code = common::upper(common::strip(member_text(item, "disease_code")));
    return std::find(_DIALYSIS_KCD_CODES.begin(), _DIALYSIS_KCD_CODES.end(), code) != _DIALYSIS_KCD_CODES.end();
}

bool is_psychiatric_code(const Json& item) {
    const std::string code = member_text(item, "disease_code");
    return common::starts_with(code, "AF") || common::starts_with(code, "F");
}

bool is_psychiatric_drug(const Json& drug) {
    const std::string atc = member_text(drug, "atc_code");
    return common::starts_with(atc, "N05") || common::starts_with(atc, "N06");
}

std::string disease_label(const Json& item) {
    return member_text(item, "disease_code") + " " + member_text(item, "disease_name");
}

// A detail line's days: a whole number text, anything else 0.
long long detail_days(const Json& days) {
    if (!common::json_truthy(days))
        return 0;
    std::string scratch;
    const std::string_view text = common::strip_view(text_view(days, scratch));
    if (text.empty())
        return 0;
    return whole_text(text).value_or(0);
}

void push_unique_front(Json& list, const Json& value) {
    for (const Json& existing : list)
        if (existing == value)
            return;
    list.insert(list.begin(), value);
}

}  // namespace

namespace {

// The dialysis keyword tally of the drug history and the detail lines; the summary feeds it
// the detail lines from its own pass over them, so a person's lines are read once.
class DialysisTally {
public:
    void add_drugs(const Json& drug_history) {
        for (const Json& drug : list_or_empty(drug_history)) {
            const std::string name = common::strip(member_text(drug, "drug_name"));
            if (contains_any(name, _DIALYSIS_KEYWORDS))
                m_totals[name] += strict_whole(common::member_or_null(drug, "total_days"));
        }
    }

    void add_line(const Json& code_name, const Json& treatment_detail, const Json& days) {
        const Json& chosen = common::json_truthy(code_name) ? code_name : treatment_detail;
        if (!common::json_truthy(chosen))
            return;
        const std::string_view name = common::strip_view(text_view(chosen, m_scratch));
        if (name.empty())
            return;
        auto known = m_is_dialysis_name.find(name);
        if (known == m_is_dialysis_name.end())
            known = m_is_dialysis_name.emplace(std::string(name), contains_any(name, _DIALYSIS_KEYWORDS)).first;
        if (known->second)
            m_totals[std::string(name)] += std::max(detail_days(days), 1LL);
    }

    Json signals(const Json& disease_timeline) const {
        std::vector<const Json*> hits;
        for (const Json& item : list_or_empty(disease_timeline))
            if (is_dialysis_code(item))
                hits.push_back(&item);
        if (hits.empty() && m_totals.empty())
            return Json::array();

        Json evidence = Json::array();
        long long treatments = 0;
        for (const Json* item : hits) {
            const long long visits = strict_whole(common::member_or_null(*item, "total_visits"));
            const long long amount = strict_whole(common::member_or_null(*item, "total_amount"));
            treatments = std::max(treatments, visits);
            evidence.push_back(member_text(*item, "disease_code") + " " + member_text(*item, "disease_name") + " " +
                               std::to_string(visits) + "회/" + with_thousands(amount) + "원");
        }
        // std::map holds the names in ascending byte order, so a stable sort by total keeps
        // it among equal totals.
        std::vector<std::pair<std::string, long long>> ranked(m_totals.begin(), m_totals.end());
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        if (ranked.size() > 5)
            ranked.resize(5);
        for (const auto& [name, total] : ranked)
            evidence.push_back(total != 0 ? name + " " + std::to_string(total) + "일" : name);

        Json signal = Json::object();
        common::append_member(signal, "signal", DIALYSIS_SIGNAL);
        common::append_member(signal, "severity", "critical");
        common::append_member(signal, "evidence", std::move(evidence));
        common::append_member(signal, "dialysis_treatment_count", treatments);
        common::append_member(signal, "force_insurability", "uninsurable");
        common::append_member(signal, "case_type_hint", "X+N");
        return Json::array({std::move(signal)});
    }

private:
    std::map<std::string, long long> m_totals;
    // Detail lines repeat a few names thousands of times.
    std::unordered_map<std::string, bool, TextHash, std::equal_to<>> m_is_dialysis_name;
    std::string m_scratch;
};

}  // namespace

Json detect_uninsurable_signals(const Json& disease_timeline, const Json& drug_history, const Json& detail_rows,
                                const std::optional<std::string>& /*reference_date*/) {
    static constexpr std::array<std::string_view, 3> kLineKeys = {"code_name", "treatment_detail", "days"};
    DialysisTally tally;
    tally.add_drugs(drug_history);
    for (const Json& line : list_or_empty(detail_rows)) {
        const auto [code_name, detail, days] = pick_members(line, kLineKeys);
        tally.add_line(*code_name, *detail, *days);
    }
    return tally.signals(disease_timeline);
}

Json compute_summary(const Json& basic_rows, const Json& detail_rows, const Json& disease_timeline,
                     const Json& drug_history, const std::optional<std::string>& reference_date) {
    const Json& basic = list_or_empty(basic_rows);
    const Json& details = list_or_empty(detail_rows);
    const Json& timeline = list_or_empty(disease_timeline);
    const Json& drugs = list_or_empty(drug_history);

    // 1. visits
    long long total_visits = 0, total_amount = 0, total_self_paid = 0, admissions = 0, tertiary = 0;
    long long annual_self_paid_avg = 0;
    std::string date_range = "-";
    if (!basic.empty()) {
        std::string smallest, largest;
        bool first = true;
        static constexpr std::array<std::string_view, 6> kRowKeys = {"amount",     "visit_days",  "self_paid",
                                                                     "visit_type", "is_tertiary", "date"};
        std::string scratch;
        for (const Json& row : basic) {
            const auto [amount, visit_days, self_paid, visit_type, is_tertiary, date_value] =
                pick_members(row, kRowKeys);
            total_amount += truncated_or(*amount, 0);
            total_visits += std::max(1LL, truncated_or(*visit_days, 1));
            total_self_paid += truncated_or(*self_paid, 0);
            if (text_view(*visit_type, scratch).find("입원") != std::string_view::npos)
                ++admissions;
            if (common::upper(text_view(*is_tertiary, scratch)) == "Y")
                ++tertiary;
            const std::string date = head_chars(text_view(*date_value, scratch), 10);
            if (first || date < smallest)
                smallest = date;
            if (first || date > largest)
                largest = date;
            first = false;
        }
        date_range = head_chars(smallest, 7) + " ~ " + head_chars(largest, 7);
        if (total_self_paid > 0) {
            annual_self_paid_avg = total_self_paid;
            const auto from = parse_day(smallest);
            const auto to = parse_day(largest);
            if (basic.size() >= 2 && from && to) {
                const long long months = (to->year - from->year) * 12LL + (to->month - from->month);
                const double years = std::max(static_cast<double>(months) / 12.0, 1.0);
                annual_self_paid_avg = static_cast<long long>(static_cast<double>(total_self_paid) / years);
            }
        }
    }

    // 2. detail lines
    long long surgeries = 0, procedures = 0;
    std::set<std::string> categories;
    static constexpr std::array<std::string_view, 6> kLineKeys = {
        "is_surgery", "is_procedure", "procedure_category", "code_name", "treatment_detail", "days"};
    DialysisTally tally;
    tally.add_drugs(drugs);
    for (const Json& line : details) {
        const auto [is_surgery, is_procedure, category_value, code_name, detail, days] = pick_members(line, kLineKeys);
        tally.add_line(*code_name, *detail, *days);
        if (is_text(*is_surgery, "Y"))
            ++surgeries;
        if (is_text(*is_procedure, "Y")) {
            ++procedures;
            std::string category = common::strip(common::text_form(*category_value));
            if (!category.empty())
                categories.insert(std::move(category));
        }
    }

    // 3. timeline
    long long active = 0;
    Json chronic = Json::array();
    for (const Json& item : timeline) {
        if (truncated_or(common::member_or_null(item, "recent_12m_visits"), 0) > 0)
            ++active;
        const Json& pattern = common::member_or_null(item, "recurrence_pattern");
        if ((pattern == "만성" || pattern == "간헐적") &&
            truncated_or(common::member_or_null(item, "total_visits"), 0) >= 3)
            chronic.push_back(disease_label(item));
    }

    // 4. drugs
    long long long_term = 0;
    Json conditions = Json::array();
    for (const Json& drug : drugs) {
        if (!common::json_truthy(common::member_or_null(drug, "is_long_term")))
            continue;
        ++long_term;
        const Json& condition = common::member_or_null(drug, "estimated_condition");
        if (common::json_truthy(condition) &&
            std::find(conditions.begin(), conditions.end(), condition) == conditions.end())
            conditions.push_back(condition);
    }

    // 5. signals
    // The same result as detect_uninsurable_signals, with the lines already tallied above.
    Json signals = tally.signals(timeline);
    long long dialysis = 0;
    bool dialysis_signal = false;
    for (const Json& signal : signals) {
        dialysis = std::max(dialysis, strict_whole(common::member_or_null(signal, "dialysis_treatment_count")));
        if (common::member_or_null(signal, "signal") == DIALYSIS_SIGNAL)
            dialysis_signal = true;
    }
    if (dialysis_signal) {
        push_unique_front(conditions, "말기신부전/혈액투석");
        for (const Json& item : timeline)
            if (is_dialysis_code(item))
                push_unique_front(chronic, disease_label(item));
    }

    // 6. the 24-month cutoff; on 29 February it clamps to the 28th like every month step here.
    std::string cutoff_24m;
    if (reference_date && !reference_date->empty())
        if (const auto day = parse_day(*reference_date))
            cutoff_24m = head_chars(common::format_date(common::add_years(*day, -2)), 7);

    // 7. psychiatric markers
    Json mental = Json::array();
    bool recent_episode = false;
    std::string last_visit;
    for (const Json& item : timeline) {
        if (!is_psychiatric_code(item))
            continue;
        mental.push_back(disease_label(item));
        const std::string last = member_text(item, "last_date");
        if (!cutoff_24m.empty() && last >= cutoff_24m)
            recent_episode = true;
        if (common::json_truthy(common::member_or_null(item, "last_date")))
            last_visit = std::max(last_visit, last);
    }
    long long psychiatric_drugs = 0;
    std::set<std::string> classes;
    for (const Json& drug : drugs) {
        if (!is_psychiatric_drug(drug))
            continue;
        ++psychiatric_drugs;
        const Json& drug_class = common::member_or_null(drug, "drug_class");
        if (common::json_truthy(drug_class))
            classes.insert(common::text_form(drug_class));
        if (common::json_truthy(common::member_or_null(drug, "last_date")))
            last_visit = std::max(last_visit, member_text(drug, "last_date"));
    }

    Json summary = Json::object();
    common::append_member(summary, "total_visits", total_visits);
    common::append_member(summary, "total_amount", total_amount);
    common::append_member(summary, "total_self_paid", total_self_paid);
    common::append_member(summary, "annual_self_paid_avg", annual_self_paid_avg);
    common::append_member(summary, "surgery_count", surgeries);
    common::append_member(summary, "procedure_count", procedures);
    common::append_member(summary, "procedure_categories",
                          Json(std::vector<std::string>(categories.begin(), categories.end())));
    common::append_member(summary, "hospitalization_count", admissions);
    common::append_member(summary, "tertiary_count", tertiary);
    common::append_member(summary, "date_range", date_range);
    common::append_member(summary, "active_disease_count", active);
    const long long chronic_count = static_cast<long long>(chronic.size());
    common::append_member(summary, "chronic_kcd_list", std::move(chronic));
    common::append_member(summary, "chronic_kcd_count", chronic_count);
    common::append_member(summary, "long_term_drug_count", long_term);
    common::append_member(summary, "estimated_chronic_conditions", std::move(conditions));
    common::append_member(summary, "uninsurable_signals", std::move(signals));
    common::append_member(summary, "dialysis_treatment_count", dialysis);
    common::append_member(summary, "has_mental_health_history", !mental.empty() || psychiatric_drugs > 0);
    common::append_member(summary, "mental_health_kcd_list", std::move(mental));
    common::append_member(summary, "psychiatric_drug_count", psychiatric_drugs);
    common::append_member(summary, "recent_psychiatric_episode", recent_episode);
    common::append_member(summary, "psychiatric_drug_classes",
                          Json(std::vector<std::string>(classes.begin(), classes.end())));
    common::append_member(summary, "last_psychiatric_visit", last_visit.empty() ? Json() : Json(last_visit));
    return summary;
}

Json surgery_tier_counts(const Json& detail_rows) {
    std::map<std::string, long long> counts;
    for (const Json& line : detail_rows.is_array() ? detail_rows : Json::array()) {
        if (!line.is_object() || !is_text(common::member_or_null(line, "is_surgery"), "Y"))
            continue;
        const std::string tier = common::strip(common::text_form(common::member_or_null(line, "surgery_tier")));
        if (!tier.empty())
            ++counts[tier];
    }
    Json out = Json::array();
    for (const auto& [tier, count] : counts)
        out.push_back(Json{{"tier", tier}, {"count", count}});
    return out;
}

}  // namespace ovra::features::ai_analysis
