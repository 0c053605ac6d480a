#pragma once
// Keyword and label-rule matching and the classification of one detail fee line as surgery,
// procedure and emergency care, with the review fields a planner checks for a surgery.

#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/features/records/record_rules.h"

namespace ovra::features::records {

// Thirteen emergency terms, the long specific ones before the short general ones.
extern const std::vector<std::string> EMERGENCY_KEYWORDS;

// The first keyword (list order, not length) found in `text`, or else found in the text with
// its white space removed; "" when none.
// A match that only taking the spaces out makes must start or end where a word of `text` does.
std::string find_first_keyword(std::string_view text, const std::vector<std::string>& keywords);
// The label of the first rule with a keyword found in `text` as written; "" when none.
std::string find_first_rule_label(std::string_view text, const std::vector<LabelRule>& rules);
bool is_tertiary_hospital(std::string_view name, const std::vector<std::string>& tertiary_hospital_list);

// Rule order decides over the three texts joined with blanks.
std::string classify_surgery_category(std::string_view keyword, std::string_view code_name,
                                      std::string_view treatment_detail, const std::vector<LabelRule>& rules);
std::string classify_surgery_tier(std::string_view keyword, std::string_view code_name,
                                  std::string_view treatment_detail, const std::vector<LabelRule>& rules);
// Text order decides first: the keyword, then the code name, then the treatment detail.
std::string classify_procedure_category(std::string_view keyword, std::string_view code_name,
                                        std::string_view treatment_detail, const std::vector<LabelRule>& rules);
// The code name is searched over the whole list before the treatment detail.
std::string classify_emergency_keyword(std::string_view code_name, std::string_view treatment_detail);

inline constexpr const char* REVIEW_REASON_LOW_CONFIDENCE =
    "HIRA 수술 마스터 저신뢰 매칭입니다. 원본 수술명과 상품 고지 질문서 기준 확인이 필요합니다.";
inline constexpr const char* REVIEW_REASON_DENTAL =
    "치과/구강 또는 항문/치핵 계열 수술 후보입니다. 상품 고지 질문서의 제외/포함 문구 확인이 필요합니다.";
inline constexpr const char* REVIEW_REASON_MASTER =
    "HIRA 수술 마스터 기준 수술 후보입니다. 상품 고지 질문서 기준 확인이 필요합니다.";
inline constexpr const char* REVIEW_REASON_KEYWORD =
    "수술 키워드 기준 수술 후보입니다. 상품 고지 질문서 기준 확인이 필요합니다.";

// The five review fields; all empty when `surgery_keyword` is empty. `master_match` may be
// null (no match).
Json classify_surgery_disclosure_review(std::string_view code_name, std::string_view surgery_keyword,
                                        const Json* master_match);

// While one is alive on a thread, classify_record_detail answers a fee line it has already
// classified there (same texts, rules object and matcher) from memory: a book of records
// repeats the same few hundred fee names many thousand times. Open one around a batch only,
// where neither the rules nor the surgery master change. Scopes nest.
class ClassificationMemo {
public:
    ClassificationMemo();
    ~ClassificationMemo();
    ClassificationMemo(const ClassificationMemo&) = delete;
    ClassificationMemo& operator=(const ClassificationMemo&) = delete;
};

// The fifteen classification fields of one fee line. The surgery master is the matcher the
// engine has installed; without one the keyword lists decide alone.
Json classify_record_detail(std::string_view code_name, std::string_view treatment_detail, const RecordRules& rules);

}  // namespace ovra::features::records
