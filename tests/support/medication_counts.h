#pragma once
// A Stage1 result's medications by name, each with its count and total days: the figures the
// disclosure page shows for a drug, which doubled rows of one prescription would double.

#include <map>
#include <string>
#include <utility>

#include "app/common/json.h"

namespace ovra::testing {

using MedicationCounts = std::map<std::string, std::pair<long long, long long>>;

inline MedicationCounts medication_counts(const Json& medications) {
    MedicationCounts out;
    for (const Json& drug : medications)
        out[drug["name"].get<std::string>()] = {drug["count"].get<long long>(), drug["total_days"].get<long long>()};
    return out;
}

}  // namespace ovra::testing
