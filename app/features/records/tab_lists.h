#pragma once
// The light customer lists of the records and disclosure pages: who has records (or can be
// analysed), without reading any record CSV of a registered customer.

#include "app/common/json.h"

namespace ovra::features::records {

// {"customers": temporary sessions by id, then people by (name, code), "default_tabs": [],
// "lite": true}. People come from the file index and the file names under "db", each with its
// count of record files; sessions uploaded on the disclosure page are left out.
Json get_records_tabs_lite();
// {"customers": the disclosure page's upload sessions (latest first), then the register}.
// Never raises for an unreadable register or session store.
Json get_disclosure_tabs_lite();

}  // namespace ovra::features::records
