#include "app/features/ai_analysis/service.h"

#include <cmath>
#include <string>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/features/ai_analysis/row_values.h"

namespace ovra::features::ai_analysis {

const std::array<std::string_view, 6> _TRADITIONAL_MEDICINE_KEYWORDS = {"한의원", "한방병원", "한방",
                                                                        "韓方",   "한약방",   "침구"};
const std::array<std::string_view, 19> _NON_DRUG_PATTERNS = {
    "료(방문당)", "처방조제-", "진찰료-", "진찰료(",  "기본료(", "관리료(", "지도료(",
    "핵산증폭",   "증폭검사",  "APLICAP", "치료",     "검사",    "평가",    "척도",
    "정신치료",   "심리검사",  "재활",    "물리치료", "도수치료"};
const std::string_view _NON_DRUG_BRACKET_RE = R"(\[.*?(검사|진단|측정|분석)[^\]]*\])";
const std::array<std::string_view, 28> _DRUG_UNIT_KEYWORDS = {
    "mg",   "ml",   "mcg", "μg",   "ug",       "IU",   "mEq",  "정",     "캡슐", "캅셀", "산", "액",  "주",  "시럽",
    "크림", "연고", "겔",  "패치", "스프레이", "엑스", "연질", "현탁액", "과립", "분말", "환", "tab", "inj", "sol"};
const std::array<std::string_view, 2> _DIALYSIS_KCD_CODES = {"AN184", "AN185"};
const std::array<std::string_view, 7> _DIALYSIS_KEYWORDS = {"동정맥단락", "헤모시스", "헤모필터", "복막투석액",
                                                            "네프리솔",   "혈액투석", "복막투석"};

// --- row values

namespace {

std::optional<double> usable(double number) {
    if (!std::isfinite(number) || std::fabs(number) >= 9.0e18)
        return std::nullopt;
    return number;
}

// Most row values are plain decimal digits; those skip the general Unicode-aware readers.
std::optional<long long> plain_digits(std::string_view text) {
    const bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    const std::string_view digits = text.substr(sign ? 1 : 0);
    if (digits.empty() || digits.size() > 18)
        return std::nullopt;
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return text[0] == '-' ? -value : value;
}

}  // namespace

std::optional<long long> whole_text(std::string_view text) {
    if (const auto plain = plain_digits(text))
        return plain;
    return common::py_int(text);
}

std::optional<double> decimal_text(std::string_view text) {
    if (const auto plain = plain_digits(text))
        return static_cast<double>(*plain);
    const auto parsed = common::py_float(text);
    return parsed ? usable(*parsed) : std::nullopt;
}

std::optional<double> decimal_number(const Json& value) {
    if (value.is_number_integer())
        return usable(static_cast<double>(value.get<long long>()));
    if (value.is_number_float())
        return usable(value.get<double>());
    if (value.is_string())
        return decimal_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

long long truncated_or(const Json& value, long long fallback) {
    if (value.is_number_integer())
        return value.get<long long>();
    const auto number = decimal_number(value);
    return number ? static_cast<long long>(std::trunc(*number)) : fallback;
}

long long strict_whole(const Json& value) {
    if (!common::json_truthy(value))
        return 0;
    const auto whole = common::int_form(value);
    if (!whole)
        throw ValueError("invalid literal for int() with base 10: '" + common::text_form(value) + "'");
    return *whole;
}

std::string head_chars(std::string_view text, long count) {
    size_t bytes = 0;
    for (long seen = 0; bytes < text.size() && seen < count; ++seen) {
        ++bytes;
        while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
            ++bytes;
    }
    return std::string(text.substr(0, bytes));
}

std::string with_thousands(long long value) {
    const std::string digits = std::to_string(value < 0 ? -(value + 1) + 1ULL : static_cast<unsigned long long>(value));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::optional<common::DateTime> parse_day(std::string_view text) {
    return disclosure::_safe_parse_date(text);
}

Json record_with_room(size_t members) {
    Json record = Json::object();
    record.get_ref<Json::object_t&>().reserve(members);
    return record;
}

std::string_view text_view(const Json& value, std::string& scratch) {
    if (value.is_string())
        return value.get_ref<const std::string&>();
    scratch = common::text_form(value);
    return scratch;
}

std::string member_text(const Json& record, std::string_view key) {
    return common::text_form(common::member_or_null(record, key));
}

// --- classifiers

bool is_korean_medicine(const Json& hospital_name) {
    const std::string name = common::text_form(hospital_name);
    for (const std::string_view keyword : _TRADITIONAL_MEDICINE_KEYWORDS)
        if (name.find(keyword) != std::string::npos)
            return true;
    return false;
}

bool is_drug_code_name(const Json& name) {
    static const common::Regex kBracket(_NON_DRUG_BRACKET_RE);
    const std::string text = common::text_form(name);
    for (const std::string_view pattern : _NON_DRUG_PATTERNS)
        if (text.find(pattern) != std::string::npos)
            return false;
    if (kBracket.search(text))
        return false;
    const std::string lowered = common::lower(text);
    for (const std::string_view keyword : _DRUG_UNIT_KEYWORDS)
        if (lowered.find(common::lower(keyword)) != std::string::npos)
            return true;
    return false;
}

std::string decide_recurrence_pattern(long long total_visits, long long recent_12m_visits, long long span_months,
                                      std::optional<double> recurrence_interval) {
    if (total_visits <= 1)
        return "단발";
    if (total_visits >= 50 && span_months >= 12)
        return "지속만성";
    if (span_months <= 3 && total_visits >= 3)
        return "급성에피소드";
    if (recent_12m_visits == 0)
        return "과거";
    if (recurrence_interval && *recurrence_interval <= 6 && total_visits >= 3)
        return "만성";
    if (recurrence_interval && *recurrence_interval <= 12)
        return "간헐적";
    return "재발성";
}

// --- risk level

namespace {

// A count of the summary as stored; a value that is not a number cannot be compared.
double count_of(const Json& summary, std::string_view key) {
    const Json& value = common::member_or_null(summary, key);
    if (value.is_null())
        return 0;
    if (!value.is_number() || value.is_boolean())
        throw ValueError("'>=' not supported between '" + std::string(value.type_name()) + "' and 'int'");
    return value.get<double>();
}

std::string count_text(const Json& summary, std::string_view key) {
    return common::json_text(common::member_or_null(summary, key));
}

}  // namespace

Json compute_risk_level(const Json& summary) {
    const double surgeries = count_of(summary, "surgery_count");
    const double admissions = count_of(summary, "hospitalization_count");
    const double tertiary = count_of(summary, "tertiary_count");
    const double long_term = count_of(summary, "long_term_drug_count");
    const double chronic = count_of(summary, "chronic_kcd_count");
    const double active = count_of(summary, "active_disease_count");
    const double psychiatric = count_of(summary, "psychiatric_drug_count");
    const Json& signals_value = common::member_or_null(summary, "uninsurable_signals");
    const Json signals = common::json_truthy(signals_value) ? signals_value : Json::array();
    const long long dialysis = strict_whole(common::member_or_null(summary, "dialysis_treatment_count"));

    bool severe_mental = false;
    const Json& mental = common::member_or_null(summary, "mental_health_kcd_list");
    if (!mental.is_null()) {
        for (const Json& label : mental) {
            if (!label.is_string())
                throw ValueError("'" + std::string(label.type_name()) + "' object has no attribute 'split'");
            const auto pieces = common::split_ws(label.get_ref<const std::string&>());
            if (pieces.empty())
                continue;
            const std::string& code = pieces.front();
            if (code == "AF20" || code == "AF31" || code == "F20" || code == "F31")
                severe_mental = true;
        }
    }

    bool dialysis_signal = false;
    for (const Json& signal : signals)
        if (common::member_or_null(signal, "signal") == DIALYSIS_SIGNAL)
            dialysis_signal = true;

    Json factors = Json::array();
    if (dialysis_signal)
        factors.push_back(DIALYSIS_SIGNAL);
    if (surgeries >= 1)
        factors.push_back("수술이력(" + count_text(summary, "surgery_count") + "건)");
    if (admissions >= 1)
        factors.push_back("입원이력(" + count_text(summary, "hospitalization_count") + "건)");
    if (tertiary >= 1)
        factors.push_back("상급병원이력(" + count_text(summary, "tertiary_count") + "건)");
    if (psychiatric >= 1)
        factors.push_back("정신건강약물(" + count_text(summary, "psychiatric_drug_count") + "종)");
    if (severe_mental)
        factors.push_back("중증정신건강KCD");
    if (long_term >= 1)
        factors.push_back("장기복용약물(" + count_text(summary, "long_term_drug_count") + "종)");
    if (chronic >= 1)
        factors.push_back("만성KCD(" + count_text(summary, "chronic_kcd_count") + "개)");
    if (active >= 5)
        factors.push_back("활동성질환(" + count_text(summary, "active_disease_count") + "개)");
    if (dialysis >= 1)
        factors.push_back("투석처치(" + std::to_string(dialysis) + "회)");

    std::string level = "저위험";
    if (!signals.empty() || surgeries >= 1 || admissions >= 1 || tertiary >= 1 || psychiatric >= 2 || severe_mental)
        level = "고위험";
    else if (long_term >= 1 || chronic >= 1 || active >= 5 || psychiatric >= 1)
        level = "중위험";
    return Json{{"risk_level", level}, {"risk_factors", std::move(factors)}};
}

// --- the whole record

Json compute_medical_ai_stats(const Json& basic_rows, const Json& detail_rows,
                              const std::optional<std::string>& reference_date,
                              const TimelineParser& parse_disease_timeline,
                              const DrugHistoryParser& parse_drug_history) {
    const std::string reference =
        reference_date && !reference_date->empty() ? *reference_date : common::format_date(common::today_local());
    Json timeline = parse_disease_timeline(basic_rows, reference);
    Json drugs = parse_drug_history(detail_rows);
    Json summary = compute_summary(basic_rows, detail_rows, timeline, drugs, reference);
    Json risk = compute_risk_level(summary);
    summary["risk_level"] = std::move(risk["risk_level"]);
    summary["risk_factors"] = std::move(risk["risk_factors"]);
    return Json{{"disease_timeline", std::move(timeline)},
                {"drug_history", std::move(drugs)},
                {"summary", std::move(summary)},
                {"reference_date", reference}};
}

}  // namespace ovra::features::ai_analysis
