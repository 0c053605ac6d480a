#pragma once
// The features lie in layers: a lower feature never includes a higher one. What a lower one
// needs of a higher one it asks through a table of its own, which the wiring room above every
// feature (app/features/wiring/) fills. A table's owner calls this before it reads the table;
// the first call fills every table, later ones return at once.

namespace ovra::features {

void wire_features();

}  // namespace ovra::features
