#include "app/features/records/classification.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_services.h"

namespace ovra::features::records {

using common::remove_spaces;
using common::text_form;

const std::vector<std::string> EMERGENCY_KEYWORDS = {
    "응급환자중증도분류", "응급환자진료구역관찰료", "응급진료전문의진찰료", "응급의료관리료", "응급및회송료",
    "권역응급의료센터",   "지역응급의료센터",       "중증응급",             "응급의학과",     "응급의료",
    "응급진료",           "응급환자",               "응급실",
};

namespace {

// `text` without its white space, with the offset in `text` of each byte kept.
struct CompactText {
    std::string text;
    std::vector<size_t> at;
};

CompactText compact_with_offsets(std::string_view text) {
    CompactText out;
    out.text.reserve(text.size());
    out.at.reserve(text.size());
    const bool valid = common::is_valid_utf8(text);
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        if (!valid) {
            ++i;
        } else if (common::is_py_space(*common::next_utf8(text, i))) {
            continue;
        }
        for (size_t k = from; k < i; ++k) {
            out.text.push_back(text[k]);
            out.at.push_back(k);
        }
    }
    return out;
}

// Taking the spaces out joins the end of one word to the start of the next ("관절 단순" holds
// "절단"): a match that spans a space counts only when it starts or ends where a word of the
// text does, as in a letter-spaced "관 리 료" or a keyword written apart.
bool found_compact(const CompactText& text, std::string_view keyword) {
    for (size_t pos = text.text.find(keyword); pos != std::string::npos; pos = text.text.find(keyword, pos + 1)) {
        const size_t last = pos + keyword.size() - 1;
        if (text.at[last] - text.at[pos] == last - pos)
            return true;
        const bool word_start = pos == 0 || text.at[pos - 1] + 1 != text.at[pos];
        const bool word_end = last + 1 == text.at.size() || text.at[last] + 1 != text.at[last + 1];
        if (word_start || word_end)
            return true;
    }
    return false;
}

}  // namespace

std::string find_first_keyword(std::string_view text, const std::vector<std::string>& keywords) {
    // Without white space in the text or the keyword the compact search repeats the plain one.
    const bool spaced_text = common::may_hold_space(text);
    const CompactText compact_text = spaced_text ? compact_with_offsets(text) : CompactText();
    for (const std::string& keyword : keywords) {
        if (keyword.empty())
            continue;
        if (text.find(keyword) != std::string_view::npos)
            return keyword;
        const bool spaced_keyword = common::may_hold_space(keyword);
        if (!spaced_text && !spaced_keyword)
            continue;
        const std::string compact_keyword = spaced_keyword ? remove_spaces(keyword) : keyword;
        if (compact_keyword.empty())
            continue;
        if (spaced_text ? found_compact(compact_text, compact_keyword)
                        : text.find(compact_keyword) != std::string_view::npos)
            return keyword;
    }
    return {};
}

std::string find_first_rule_label(std::string_view text, const std::vector<LabelRule>& rules) {
    for (const LabelRule& rule : rules)
        for (const std::string& keyword : rule.keywords)
            if (!keyword.empty() && text.find(keyword) != std::string_view::npos)
                return rule.label;
    return {};
}

bool is_tertiary_hospital(std::string_view name, const std::vector<std::string>& tertiary_hospital_list) {
    for (const std::string& entry : tertiary_hospital_list)
        if (name.find(entry) != std::string_view::npos)
            return true;
    return false;
}

namespace {

std::string joined_label(std::string_view keyword, std::string_view code_name, std::string_view treatment_detail,
                         const std::vector<LabelRule>& rules) {
    std::string joined;
    joined.reserve(keyword.size() + code_name.size() + treatment_detail.size() + 2);
    joined.append(keyword).append(" ").append(code_name).append(" ").append(treatment_detail);
    return find_first_rule_label(joined, rules);
}

const Json& field(const Json* object, std::string_view key) {
    static const Json kNull;
    return object ? common::member_or_null(*object, key) : kNull;
}

bool is_low_confidence_type(std::string_view match_type) {
    return match_type == "partial_low" || match_type == "loose_ambiguous";
}

// Whether `text`, with white space and the marks - _ , . / : ( ) [ ] { } taken out, starts
// with `prefix`. Text that is not UTF-8 is compared as it stands.
bool compact_starts_with(std::string_view text, std::string_view prefix) {
    if (!common::is_valid_utf8(text))
        return common::starts_with(text, prefix);
    static constexpr std::string_view kMarks = "-_,./:()[]{}";
    size_t matched = 0;
    for (size_t i = 0; i < text.size() && matched < prefix.size();) {
        const size_t from = i;
        const char32_t cp = *common::next_utf8(text, i);
        if (common::is_py_space(cp) || (cp < 0x80 && kMarks.find(static_cast<char>(cp)) != std::string_view::npos))
            continue;
        const std::string_view piece = text.substr(from, i - from);
        if (prefix.substr(matched, piece.size()) != piece)
            return false;
        matched += piece.size();
    }
    return matched == prefix.size();
}

struct MemoState {
    int depth = 0;
    std::unordered_map<std::string, Json> results;
};
thread_local MemoState t_memo;

Json classify_uncached(std::string_view code_name, std::string_view treatment_detail, const RecordRules& rules);

}  // namespace

std::string classify_surgery_category(std::string_view keyword, std::string_view code_name,
                                      std::string_view treatment_detail, const std::vector<LabelRule>& rules) {
    return joined_label(keyword, code_name, treatment_detail, rules);
}

std::string classify_surgery_tier(std::string_view keyword, std::string_view code_name,
                                  std::string_view treatment_detail, const std::vector<LabelRule>& rules) {
    return joined_label(keyword, code_name, treatment_detail, rules);
}

std::string classify_procedure_category(std::string_view keyword, std::string_view code_name,
                                        std::string_view treatment_detail, const std::vector<LabelRule>& rules) {
    for (const std::string_view text : {keyword, code_name, treatment_detail}) {
        std::string label = find_first_rule_label(text, rules);
        if (!label.empty())
            return label;
    }
    return {};
}

std::string classify_emergency_keyword(std::string_view code_name, std::string_view treatment_detail) {
    std::string keyword = find_first_keyword(code_name, EMERGENCY_KEYWORDS);
    if (keyword.empty())
        keyword = find_first_keyword(treatment_detail, EMERGENCY_KEYWORDS);
    return keyword;
}

Json classify_surgery_disclosure_review(std::string_view code_name, std::string_view surgery_keyword,
                                        const Json* master_match) {
    Json review = Json::object();
    if (surgery_keyword.empty()) {
        for (const char* key : {"surgery_match_type", "surgery_match_confidence", "surgery_source_master_name",
                                "surgery_disclosure_review", "surgery_disclosure_reason"})
            review[key] = "";
        return review;
    }
    std::string match_type = text_form(field(master_match, "match_type"));
    if (match_type.empty())
        match_type = "keyword";
    std::string confidence = text_form(field(master_match, "match_confidence"));
    if (confidence.empty() && !master_match)
        confidence = "keyword";
    const std::string source_name = text_form(field(master_match, "source_master_name"));

    std::string combined;
    combined.append(code_name).append(" ").append(surgery_keyword).append(" ").append(source_name);
    static const std::array<const char*, 11> kDentalTerms = {"발치", "치과", "치아", "치은", "치관", "치근",
                                                             "구강", "악골", "하악", "상악", "치핵"};
    const char* reason = nullptr;
    if (confidence == "low" || is_low_confidence_type(match_type)) {
        reason = REVIEW_REASON_LOW_CONFIDENCE;
    } else {
        for (const char* term : kDentalTerms)
            if (combined.find(term) != std::string::npos) {
                reason = REVIEW_REASON_DENTAL;
                break;
            }
        if (!reason)
            reason = master_match ? REVIEW_REASON_MASTER : REVIEW_REASON_KEYWORD;
    }
    review["surgery_match_type"] = match_type;
    review["surgery_match_confidence"] = confidence;
    review["surgery_source_master_name"] = source_name;
    review["surgery_disclosure_review"] = "Y";
    review["surgery_disclosure_reason"] = reason;
    return review;
}

ClassificationMemo::ClassificationMemo() {
    ++t_memo.depth;
}

ClassificationMemo::~ClassificationMemo() {
    if (--t_memo.depth == 0)
        t_memo.results.clear();
}

Json classify_record_detail(std::string_view code_name, std::string_view treatment_detail, const RecordRules& rules) {
    if (t_memo.depth == 0)
        return classify_uncached(code_name, treatment_detail, rules);
    // The rules and the installed matcher are part of what a line is classified against.
    const auto matcher = disclosure::_current_surgery_master_matcher();
    std::string key;
    key.reserve(code_name.size() + treatment_detail.size() + 48);
    key.append(std::to_string(reinterpret_cast<std::uintptr_t>(&rules))).append(":");
    key.append(std::to_string(reinterpret_cast<std::uintptr_t>(matcher.get()))).append(":");
    key.append(std::to_string(code_name.size())).append(":").append(code_name).append(treatment_detail);
    auto found = t_memo.results.find(key);
    if (found == t_memo.results.end())
        found = t_memo.results.emplace(std::move(key), classify_uncached(code_name, treatment_detail, rules)).first;
    return found->second;
}

namespace {

Json classify_uncached(std::string_view code_name, std::string_view treatment_detail, const RecordRules& rules) {
    static constexpr std::string_view kBuiltinExclusion = "인두이물제거술";

    std::string exclude_keyword;
    if (compact_starts_with(code_name, kBuiltinExclusion))
        exclude_keyword = kBuiltinExclusion;
    if (exclude_keyword.empty())
        exclude_keyword = find_first_keyword(code_name, rules.surgery_exclude_keywords);

    // Aftercare is no operation, whatever the master or a keyword says.
    const bool aftercare = disclosure::is_non_surgical_followup_evidence(code_name);
    disclosure::SurgeryMasterMatch master;
    if (exclude_keyword.empty() && !aftercare)
        master = disclosure::_match_surgery_master(std::string(code_name));
    const Json* master_match = master.get();
    const Json* trusted = master_match;
    if (master_match && is_low_confidence_type(text_form(field(master_match, "match_type"))))
        trusted = nullptr;
    const std::string trusted_name = text_form(field(trusted, "name"));
    if (trusted) {
        const Json& is_surgery = field(trusted, "is_surgery");
        if (!(is_surgery.is_boolean() && is_surgery.get<bool>()))
            exclude_keyword = trusted_name.empty() ? std::string(code_name) : trusted_name;
    }
    const std::string surgery_keyword = aftercare ? std::string()
                                        : (trusted && !trusted_name.empty())
                                            ? trusted_name
                                            : find_first_keyword(code_name, rules.surgery_keywords);

    std::string procedure_keyword = find_first_keyword(code_name, rules.procedure_keywords);
    if (procedure_keyword.empty())
        procedure_keyword = find_first_keyword(treatment_detail, rules.procedure_keywords);
    if (procedure_keyword.empty())
        procedure_keyword = exclude_keyword;
    const std::string emergency_keyword = classify_emergency_keyword(code_name, treatment_detail);

    const bool is_surgery = !surgery_keyword.empty() && exclude_keyword.empty();
    const bool is_procedure = !procedure_keyword.empty();

    const Json review = classify_surgery_disclosure_review(code_name, is_surgery ? surgery_keyword : "",
                                                           master_match);
    Json result = Json::object();
    result["is_surgery"] = is_surgery ? "Y" : "N";
    result["surgery_keyword"] = is_surgery ? surgery_keyword : "";
    result["surgery_category"] =
        is_surgery ? classify_surgery_category(surgery_keyword, code_name, treatment_detail, rules.surgery_category_rules)
                   : "";
    result["surgery_tier"] =
        is_surgery ? classify_surgery_tier(surgery_keyword, code_name, treatment_detail, rules.surgery_tier_rules) : "";
    for (const auto& [key, value] : review.items())
        result[key] = value;
    result["is_procedure"] = is_procedure ? "Y" : "N";
    result["procedure_keyword"] = procedure_keyword;
    result["procedure_category"] =
        is_procedure
            ? classify_procedure_category(procedure_keyword, code_name, treatment_detail, rules.procedure_category_rules)
            : "";
    result["surgery_exclude_keyword"] = exclude_keyword;
    result["is_emergency"] = emergency_keyword.empty() ? "N" : "Y";
    result["emergency_keyword"] = emergency_keyword;
    return result;
}

}  // namespace

}  // namespace ovra::features::records
