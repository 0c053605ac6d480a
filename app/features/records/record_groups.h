#pragma once
// Labelled counts and totals of a person's record rows: groupings, top lists, the record
// dashboard with its charts and the record groups the records page shows. Pure functions
// over rows; an amount that is not a whole number raises ValueError.

#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/features/records/record_types.h"

namespace ovra::features::records {

// Strict whole-number reading of a row field: absent, null, "", 0 and false give 0; numbers
// are cut toward zero; text must be a signed run of digits (blanks around allowed).
long long row_int(const Json& row, std::string_view key);

// [{label, count, sum, sum_my}] by count, then sum, descending.
Json group_basic_rows(const Json& rows, std::string_view key);
// [{label, count}] by count descending.
Json group_detail_rows(const Json& rows, std::string_view key);
// The row's trimmed `primary_key` text, else its trimmed code name.
std::string detail_display_label(const Json& row, std::string_view primary_key = "treatment_detail");
Json group_detail_rows_display(const Json& rows, std::string_view primary_key = "treatment_detail");
// [{label, count, amount}] by amount, then count, descending; the first `top_n`.
Json top_items(const Json& rows, std::string_view key, std::string_view amount_key = "amount", long long top_n = 3);
Json top_detail_items(const Json& rows, std::string_view primary_key = "treatment_detail",
                      std::string_view amount_key = "amount", long long top_n = 3);

// Visits per year, oldest first.
Json build_year_chart(const Json& rows);
// The first `top_n` groups and a "기타" item for those ranked up to 999.
Json build_share_chart(const Json& rows, std::string_view key, std::string_view amount_key = "amount",
                       long long top_n = 5);
// `procedure_rows` null: the detail rows marked as procedures.
Json build_record_dashboard(std::string_view customer_name, const Json& basic_rows, const Json& detail_rows,
                            const Json& surgery_rows, const Json& procedure_rows = nullptr);
// The seventeen groupings of one person's rows.
Json build_record_groups(const Json& basic_rows, const Json& detail_rows, const Json& surgery_rows);
// The same two over typed rows: equal to the JSON forms of the rows.
Json build_record_dashboard(std::string_view customer_name, const std::vector<BasicRow>& basic_rows,
                            const std::vector<DetailRow>& detail_rows, const std::vector<SurgeryEvent>& surgery_rows,
                            const RecordTables& tables);
Json build_record_groups(const std::vector<BasicRow>& basic_rows, const std::vector<DetailRow>& detail_rows,
                         const std::vector<SurgeryEvent>& surgery_rows, const RecordTables& tables);

}  // namespace ovra::features::records
