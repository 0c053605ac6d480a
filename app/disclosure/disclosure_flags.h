#pragma once
// The disclosure flags a criteria asks about, from the criteria-free facts of one disease record.

#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::disclosure {

// The flag labels ("5년_입원수술", ...) of the criteria the id resolves to, in rule order.
// Reads only the fact fields of `disease`; missing fields count as absent.
std::vector<std::string> _criteria_flags_for_disease(const Json& disease, const Json& criteria_id);

// Replaces the record's "disclosure_flags" with the flags of its current facts.
void _apply_criteria_flags(Json& disease, const Json& criteria_id);

// How many flagged diseases would have no flag without their one-year examination:
// {exam_only_required_rows, performed_exam_rows, contrast_drug_inferred_rows,
//  recommendation_signal_missing_rows, exam_source_type_distribution}. Changes nothing.
Json _count_exam_only_required(const Json& diseases, const Json& criteria_id);

// Leukaemia by name ("백혈병") or by code C90-C95.
bool _is_leukemia(const Json& disease);

}  // namespace ovra::disclosure
