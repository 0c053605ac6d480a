#pragma once
// Disease codes and names as the Stage1 analyzer groups them, and the critical and chronic
// tests. The normal form of a code has no white space and "A" in place of a leading "B"
// (western and Korean traditional medicine are not told apart).

#include <string>
#include <string_view>

namespace ovra::disclosure {

std::string normalize_code(std::string_view code);
// The name without a leading "(양방)" or "(한방)"; at most one is removed, nothing trimmed.
std::string clean_disease_name(std::string_view name);
bool is_chronic(std::string_view code);
// Benign, borderline and in-situ neoplasms are critical only when their name also names a
// heart, liver or brain disease of the critical words.
bool is_critical(std::string_view code, std::string_view name);
// The same with the neoplasm type that classify_neoplasm_type gives for the code and name.
bool is_critical(std::string_view code, std::string_view name, std::string_view neoplasm_type);
// "악성신생물", "제자리암/상피내암", "양성 신생물", "경계성/불명 신생물", or empty text.
std::string neoplasm_type_label(std::string_view neoplasm_type);

}  // namespace ovra::disclosure
