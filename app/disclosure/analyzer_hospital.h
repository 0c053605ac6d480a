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
// Whether detail lines belong to one visit: the line's date equal to the visit's as text and
// the visit hospital contained in the line's (_hospital_matches). Lines of a visit follow each
// other and share their stored texts, so a cell at the address of the one before is not
// compared again. The cells must stay alive and unchanged while the object is used.
class VisitLines {
public:
    VisitLines(std::string_view date, std::string_view hospital) : m_date(date), m_hospital(hospital) {}
    bool contains(const std::string& date_cell, const std::string& hospital_cell) {
        if (&date_cell != m_last_date) {
            m_last_date = &date_cell;
            m_date_matches = date_cell == m_date;
        }
        if (!m_date_matches)
            return false;
        if (&hospital_cell != m_last_hospital) {
            m_last_hospital = &hospital_cell;
            m_hospital_matches = _hospital_matches(m_hospital, hospital_cell);
        }
        return m_hospital_matches;
    }

private:
    std::string_view m_date;
    std::string_view m_hospital;
    const std::string* m_last_date = nullptr;
    const std::string* m_last_hospital = nullptr;
    bool m_date_matches = false;
    bool m_hospital_matches = false;
};

// A consistent copy of the counters.
HospitalMatchShadow get_hospital_match_shadow();
void reset_hospital_match_shadow();

}  // namespace ovra::disclosure
