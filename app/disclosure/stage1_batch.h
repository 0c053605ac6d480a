#pragma once
// Batch use of the Stage1 engine: the results of a list of people in one JSON file.

#include <string_view>

#include "app/common/json.h"

namespace ovra::disclosure {

inline constexpr std::string_view kStage1BatchFileName = "고지의무_stage1_data.json";

// `patients`: entries [label, name, basic file, detail file, prescription file?, reference
// date?]. Each person is analysed under the default criteria, with progress lines on standard
// output; the file is written in the current working folder only after the last person, and
// replaced in one step. Returns what was written.
Json run_stage1(const Json& patients);

}  // namespace ovra::disclosure
