#pragma once
// The one normal form of drug texts, shared by master aliases and queries, and the alias
// sets of one master entry.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::drug_master {

// Distinct normalised texts of one entry.
using AliasSet = std::set<std::string>;
// One ingredient code's written forms, each mapped to its other salt notation.
using CounterpartMap = std::map<std::string, std::string, std::less<>>;

// Text form of a field: unset values (absent, null, false, 0, "", [] and {}) give "", text
// stays as it is, other values give their Python text form.
std::string field_text(const Json& value);
// `field_text` of `entry[key]`; "" when the key is absent.
std::string entry_field_text(const Json& entry, const char* key);
// The same as a view: into the stored text when it is text, else into `scratch`.
std::string_view field_view(const Json& entry, const char* key, std::string& scratch);

// Case-folds `text` and keeps runs of ASCII digits, ASCII lower-case letters and Hangul
// syllables, joined by single spaces. With `unify_units` the old unit spellings become the
// standard ones first.
std::string fold_to_tokens(std::string_view text, bool unify_units);

// The normalised form of any value (unset values give "").
std::string normalize_text(const Json& value);
// A drug name as two names are told equal: without any white space, so that a name read from a
// wrapped cell ("세파클러캡슐250밀리그 램") is the one printed on one line.
std::string drug_name_key(std::string_view name);

// Product name without its "_..." packaging suffix, trimmed.
std::string _compact_product_name(std::string_view product_name);
// Product name up to its first "[", "(" or "_", trimmed.
std::string _product_stem(std::string_view product_name);
// Content of the first parenthesis pair without inner parentheses, trimmed; "" when there
// is none or it holds a digit (a strength or pack size).
std::string _extract_parenthetical_ingredient(std::string_view product_name);

// Exact aliases: product name, compact name, stem, ingredient name, parenthetical
// ingredient and both codes (plus their salt-notation variants), normalised, 3+ characters.
// Raises ValueError when `entry` is not an object.
AliasSet aliases_for_entry(const Json& entry, const CounterpartMap* counterparts = nullptr);
// Searchable aliases: product name, compact name and stem (plus variants), normalised,
// 4+ characters with at least one letter or syllable.
AliasSet searchable_aliases_for_entry(const Json& entry, const CounterpartMap* counterparts = nullptr);

// Both alias sets of an entry without counterparts, in one pass; added to `exact` and `searchable`.
void baseline_aliases_for_entry(const Json& entry, AliasSet& exact, AliasSet& searchable);

}  // namespace ovra::drug_master
