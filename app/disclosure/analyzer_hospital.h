#pragma once
// Whether a row belongs to a hospital: plain substring containment of the name looked for.
// Alongside, process-wide counters measure how often equality after normalisation would
// have answered differently; they never change an answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace ovra::disclosure {

inline constexpr std::size_t kHospitalMatchExampleLimit = 50;

struct HospitalMatchShadow {
    std::int64_t total = 0;
    std::int64_t diff = 0;
    std::int64_t diff_substr_only = 0;
    std::int64_t diff_exact_only = 0;
    // First distinct disagreeing pairs (query, row text) as compared, before normalisation.
    std::vector<std::pair<std::string, std::string>> examples;

    Json to_json() const;
};

// White space removed everywhere, then the characters "()[]" (the text between stays).
std::string _normalize_hospital_name(std::string_view name);
// Whether `query` occurs in `row_hospital` (case-sensitive); the empty query occurs in every
// text and is not measured.
bool _hospital_matches(std::string_view query, std::string_view row_hospital);
// A consistent copy of the counters.
HospitalMatchShadow get_hospital_match_shadow();
void reset_hospital_match_shadow();

}  // namespace ovra::disclosure
