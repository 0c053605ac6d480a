#pragma once
// Row operations of the records workspace: surgery fee lines collapsed into surgery events,
// repeated rows dropped and the cost band of a visit. Rows are JSON objects; nothing here
// reads settings or files.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/features/records/record_types.h"

namespace ovra::features::records {

// The value's text with every white-space character removed; "" for absent, null, "" and 0.
std::string _compact_text(const Json& value);
// The fee line's event label: its surgery keyword (else code name) without surcharge,
// excess and per-item qualifiers; the trimmed name itself when nothing else remains.
std::string _surgery_event_label(const Json& row);
// Basic visits by (trimmed date, compact hospital name); the first row of a pair wins.
std::map<std::pair<std::string, std::string>, Json> _basic_visit_lookup(const Json& basic_rows);
// Surgery fee lines of one date, hospital and event label become one event carrying a
// representative line's fields, the distinct evidence texts and the visit's main disease.
Json group_surgery_event_rows(const Json& surgery_rows, const Json& basic_rows);
Json group_surgery_event_rows(const std::vector<const Json*>& surgery_rows, const Json& basic_rows);

// The identity of a row: its (field, value) pairs ordered by field name, `skip` left out.
std::string row_key(const Json& row, std::string_view skip = {});
// Rows equal in every field but "id" are repeats; the first survives, order kept.
Json dedupe_rows(const Json& rows);
Json dedupe_rows(Json&& rows);  // the surviving rows are moved
// The typed forms of the two above. A typed line's classification follows from its texts,
// so it takes no part in the comparison.
std::vector<SurgeryEvent> group_surgery_events(const std::vector<const DetailRow*>& surgery_rows,
                                               const std::vector<BasicRow>& basic_rows, RecordTables& tables);
void dedupe_rows(std::vector<BasicRow>& rows);
void dedupe_rows(std::vector<DetailRow>& rows);

// The cost band label of a visit amount in won.
std::string amount_bucket(long long amount);

}  // namespace ovra::features::records
