#pragma once
// The slim form of a Stage1 result that the server's AI analysis receives, and its user text.

#include <array>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::disclosure {

// Disease members that are not sent as they are ("matched_medications" comes back slimmed).
inline constexpr std::array<std::string_view, 4> _DROP_FIELDS_DISEASE{"spans", "hospitals", "departments",
                                                                      "matched_medications"};
// Categories sent even without disclosure flags.
inline constexpr std::array<std::string_view, 3> _RELEVANT_CATEGORIES{"critical", "chronic", "significant"};

// {label, name, reference_date, total_records, filtered_records, diseases, review_candidates,
// summary}: the diseases that matter for disclosure, without visit detail, and the summary
// without "disclosure_required". The input is not changed; a wrong shape raises ValueError.
Json build_ai_payload(const Json& patient_data);

// "## 분석 대상 고객 데이터", an empty line, then the payload as indented JSON.
std::string build_user_payload_text(const Json& slim_patient_data);

}  // namespace ovra::disclosure
