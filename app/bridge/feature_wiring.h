#pragma once
// The features lie in layers: a lower feature never includes a higher one. What a lower one
// needs of a higher one it asks through a table of its own, which the wiring room above every
// feature (app/features/wiring/) fills. The first call of wire_features fills every table,
// later ones return at once.

#include "app/bridge/data_changes.h"
#include "app/common/json.h"

namespace ovra::features {

void wire_features();

// The one table of type `Table`, for the wiring room to fill.
template <class Table>
Table& feature_table() {
    static Table table;
    return table;
}

// The same table as the wiring room filled it, for its own feature's reads.
template <class Table>
const Table& wired_table() {
    wire_features();
    return feature_table<Table>();
}

// Says once that a feature's data changed, after the wiring has put every listener in place.
inline void announce_data_change(bridge::DataChange change, const Json& detail = Json::object()) {
    wire_features();
    bridge::announce_change(change, detail);
}

}  // namespace ovra::features
