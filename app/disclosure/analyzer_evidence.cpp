#include "app/disclosure/analyzer_evidence.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/common/regex.h"
#include "app/common/thread_memo.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_tables.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view kMinorNonSurgicalPrefix = "인두이물제거술";

bool is_ascii_upper_word(std::string_view keyword) {
    bool cased = false;
    for (char c : keyword) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z'))
            return false;
        cased = cased || (c >= 'A' && c <= 'Z');
    }
    return cased;
}

// The separators of the minor non-surgical test: white space and -_,./:()[]{}.
bool is_separator(char32_t cp) {
    return common::is_py_space(cp) ||
           (cp < 0x80 && std::string_view("-_,./:()[]{}").find(static_cast<char>(cp)) != std::string_view::npos);
}

// Whether some code point's full upper-case form may hold an ASCII letter (ß, ſ, ı, ŉ, ǰ,
// ẖ..ẚ, the Latin ligatures), conservatively widened to U+0080..U+2FFF and U+FB00..U+FB3F:
// lead bytes C0..E2, or EF AC.
bool may_upper_to_ascii(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0xC0 && b <= 0xE2)
            return true;
        if (b == 0xEF && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xAC)
            return true;
    }
    return false;
}

bool has_ascii_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

const KeywordMatcher& admin_keywords() {
    static const KeywordMatcher matcher(ADMIN_EVIDENCE_KEYWORDS);
    return matcher;
}

const KeywordMatcher& exam_keywords() {
    static const KeywordMatcher matcher(EXAM_KEYWORDS);
    return matcher;
}

constexpr std::string_view kXrayBody = "X\\s*-?\\s*RAY";

bool is_xray_form(std::string_view acronym) {
    const std::string folded = common::casefold(acronym);
    return folded == "x-ray" || folded == "xray";
}

// Only ASCII letters around the acronym hinder a match; case is ignored.
common::Regex word_pattern(std::string_view body) {
    return common::Regex("(?<![A-Za-z])" + std::string(body) + "(?![A-Za-z])", common::kRegexIgnoreCase);
}

// Patterns of other acronyms, compiled once each (a handful in practice).
std::shared_ptr<const common::Regex> acronym_pattern(const std::string& token) {
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const common::Regex>> cache;
    constexpr size_t kCacheLimit = 64;
    std::lock_guard guard(lock);
    if (auto it = cache.find(token); it != cache.end())
        return it->second;
    auto re = std::make_shared<const common::Regex>(word_pattern(common::regex_escape(token)));
    if (cache.size() < kCacheLimit)
        cache.emplace(token, re);
    return re;
}

const common::Regex& xray_pattern() {
    static const common::Regex re = word_pattern(kXrayBody);
    return re;
}

// All built-in acronyms in one pattern: with the same look-arounds around each
// alternative, it matches exactly where one of the single patterns would.
const common::Regex& exam_acronyms_pattern() {
    static const common::Regex re = [] {
        std::string body = "(?:";
        for (size_t i = 0; i < EXAM_ACRONYM_KEYWORDS.size(); ++i) {
            if (i)
                body += '|';
            const std::string_view acronym = EXAM_ACRONYM_KEYWORDS[i];
            body += is_xray_form(acronym) ? std::string(kXrayBody) : common::regex_escape(acronym);
        }
        body += ')';
        return word_pattern(body);
    }();
    return re;
}

}  // namespace

bool is_pharmacy(std::string_view hospital_name) {
    return contains_any(hospital_name, PHARMACY_KEYWORDS);
}

bool is_administrative_evidence(std::string_view code_name) {
    return admin_keywords().found_in(code_name);
}

bool is_non_surgical_followup_evidence(std::string_view code_name) {
    return contains_any(code_name, NON_SURGICAL_FOLLOWUP_KEYWORDS);
}

bool is_material_cost_evidence(std::string_view code_name) {
    // Hospitals write the English instrument names in any letter case. Where no code point
    // can upper-case to an ASCII letter, ASCII upper case finds the same ASCII keywords, and
    // without any ASCII letter there is nothing to find.
    const bool full = may_upper_to_ascii(code_name);
    const std::string upper = full                          ? common::upper(code_name)
                              : has_ascii_letter(code_name) ? common::ascii_upper(code_name)
                                                            : std::string();
    return std::any_of(MATERIAL_COST_KEYWORDS.begin(), MATERIAL_COST_KEYWORDS.end(), [&](std::string_view keyword) {
        const std::string_view text = is_ascii_upper_word(keyword) ? std::string_view(upper) : code_name;
        return text.find(keyword) != std::string_view::npos;
    });
}

bool is_minor_non_surgical_evidence(std::string_view code_name) {
    // As if every separator were deleted first: the other code points must spell the prefix.
    static const std::u32string prefix = common::to_u32(kMinorNonSurgicalPrefix);
    // The prefix's first syllable must be there at all.
    if (code_name.find(kMinorNonSurgicalPrefix.substr(0, 3)) == std::string_view::npos)
        return false;
    const std::u32string text = common::to_u32(code_name);
    size_t matched = 0;
    for (char32_t cp : text) {
        if (matched == prefix.size())
            return true;
        if (is_separator(cp))
            continue;
        if (cp != prefix[matched])
            return false;
        ++matched;
    }
    return matched == prefix.size();
}

namespace {

bool judge_exam_evidence_name(std::string_view code_name) {
    // A fee, charge or material line is never an examination.
    if (is_administrative_evidence(code_name))
        return false;
    if (exam_keywords().found_in(code_name))
        return true;
    return exam_acronyms_pattern().search(code_name);
}

}  // namespace

bool is_exam_evidence_name(std::string_view code_name) {
    if (code_name.empty())
        return false;
    // The answer rests on fixed word lists only; a person's lines repeat a few dozen names
    // thousands of times, so answers are remembered per thread, up to a bound.
    thread_local common::ThreadMemo<bool> remembered(4096);
    return remembered.get(code_name, [&] { return judge_exam_evidence_name(code_name); });
}

bool _matches_exam_acronym(std::string_view text, std::string_view acronym) {
    const std::string token = common::strip(acronym);
    if (text.empty() || token.empty())
        return false;
    if (is_xray_form(token))
        return xray_pattern().search(text);
    return acronym_pattern(token)->search(text);
}

}  // namespace ovra::disclosure
