#pragma once
// The Stage1 engine entry: one person's basic, detail and prescription tables become the
// per-disease disclosure result under one criteria, and a stored result is turned into the
// result of another criteria without reading the tables again.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/disclosure/analyzer_medications.h"

namespace ovra::disclosure {

// Category order of disease lists: "critical" 0, "chronic" 1, "significant" 2, "minor" 3,
// "single" 4; anything else sorts with "single".
int category_rank(std::string_view category);

// The medication text the drug-word tests read: ingredient, one blank, drug name, lower case.
std::string _med_text(const MedicationRecord& med);

// The Stage1 result of one person as the engine makes it: the members of its JSON form in
// their order, where the summary's "disclosure_required" and the three medication lists hold
// no records of their own but the positions of the records they share, in "diseases" and in
// "inferred_medication_conditions"; in `members` those four lists are empty.
struct Stage1Result {
    Json members;
    std::vector<std::size_t> disclosure_required;
    std::vector<std::size_t> unmatched_personal_medications;
    std::vector<std::size_t> pharmacy_only_medications;
    std::vector<std::size_t> ambiguous_medications;

    // The JSON form, every list holding its records.
    Json to_json() const&;
    Json to_json() &&;
    // The JSON form with the four lists as shared lists (common::json_shared_list): written out,
    // it is the text of to_json, without the copies.
    Json to_shared_json() &&;
};

// The Stage1 result of one person: its 18 members and then "load_status", how each table was
// read ({"basic", "detail", "prescription"}; "prescription" is null when no prescription table
// was used), so that "no records" can be told from "records could not be read".
// `rx_file` is used only when it is given, not empty and an existing file. `reference_date`
// is a date text, or null to take the latest date of the rows. `criteria` is an id or alias,
// null for the default criteria. Errors of any stage reach the caller; there is no partial result.
Stage1Result extract_stage1(std::string_view label, std::string_view name, const std::filesystem::path& basic_file,
                            const std::filesystem::path& detail_file,
                            const std::optional<std::filesystem::path>& rx_file = std::nullopt,
                            const Json& reference_date = nullptr, const Json& criteria = nullptr);
Stage1Result extract_stage1(std::string_view label, std::string_view name, const std::filesystem::path& basic_file,
                            const std::filesystem::path& detail_file,
                            const std::optional<std::filesystem::path>& rx_file, const common::DateTime& reference_date,
                            const Json& criteria = nullptr);
// extract_stage1 in its JSON form.
Json extract_patient_data(std::string_view label, std::string_view name, const std::filesystem::path& basic_file,
                          const std::filesystem::path& detail_file,
                          const std::optional<std::filesystem::path>& rx_file = std::nullopt,
                          const Json& reference_date = nullptr, const Json& criteria = nullptr);
Json extract_patient_data(std::string_view label, std::string_view name, const std::filesystem::path& basic_file,
                          const std::filesystem::path& detail_file, const std::optional<std::filesystem::path>& rx_file,
                          const common::DateTime& reference_date, const Json& criteria = nullptr);

// A copy of a stored disclosure result whose first Stage1 result carries the flags, the
// medication-inferred records, review candidates, summary fields and exam metrics of another
// criteria. The source is never changed. A source whose "stage1" is absent, empty or does not
// start with a record comes back copied and unchanged.
Json recompute_stage1_for_criteria(const Json& source_result, const Json& criteria_id = nullptr);
// The same, built from the source itself instead of a copy, for a caller that no longer needs
// it: what the new criteria keeps is moved, not copied. Shape errors are raised before anything
// is taken from the source.
Json recompute_stage1_for_criteria(Json&& source_result, const Json& criteria_id = nullptr);
// The consuming form whose summary's "disclosure_required" holds no records of its own but the
// positions of the records it shares in "diseases" (common::json_shared_list), as
// Stage1Result::to_shared_json gives it: written out, it is the text of the consuming form.
// Shared lists of the source stay as they are. The source summary's own "disclosure_required",
// copies of records when it was read from its file, goes to `replaced` when one is given, for
// the caller to free where nobody waits.
Json recompute_stage1_for_criteria_shared(Json&& source_result, const Json& criteria_id = nullptr,
                                          Json* replaced = nullptr);

}  // namespace ovra::disclosure
