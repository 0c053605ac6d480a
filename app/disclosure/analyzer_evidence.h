#pragma once
// Keyword tests on the code names of detail lines and on institution names. Each is a pure
// test; an empty text stands for no value.

#include <string_view>

namespace ovra::disclosure {

bool is_pharmacy(std::string_view hospital_name);
bool is_administrative_evidence(std::string_view code_name);
bool is_non_surgical_followup_evidence(std::string_view code_name);
// "SNARE" and "FORCEPS" in any letter case; the Korean keywords as written.
bool is_material_cost_evidence(std::string_view code_name);
// Starts with "인두이물제거술" once separators are taken out.
bool is_minor_non_surgical_evidence(std::string_view code_name);
bool is_exam_evidence_name(std::string_view code_name);
// The acronym as a word of its own among Latin letters, ignoring case; "X-ray" and "Xray"
// also accept X and RAY joined by white space or one hyphen.
bool _matches_exam_acronym(std::string_view text, std::string_view acronym);

}  // namespace ovra::disclosure
