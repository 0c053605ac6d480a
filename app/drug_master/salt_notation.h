#pragma once
// Salt notation: "세티리진염산염" (acid after the ingredient) and "염산세티리진" (acid before
// it) name the same ingredient, so a master entry is also found under the other notation.

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/drug_master/drug_text.h"

namespace ovra::drug_master {

// Ingredient code (trimmed, never empty) to its non-empty counterpart map.
using CounterpartsByCode = std::map<std::string, CounterpartMap, std::less<>>;
// An alias operation of an entry with optional counterparts.
using AliasFunction = std::function<AliasSet(const Json& entry, const CounterpartMap* counterparts)>;

// The acid names in table order; no two begin with the same syllable.
inline constexpr std::array<std::string_view, 6> _SALT_ACID_PREFIXES = {"브롬화수소산", "염산", "황산",
                                                                        "질산",         "인산", "초산"};

// The written form in the other notation; "" when there is none.
std::string _salt_notation_counterpart(std::string_view written_form);

// For each ingredient code, the written forms the master uses (names, parenthetical
// ingredients and their bare forms) mapped to their counterparts.
CounterpartsByCode build_salt_notation_counterparts(const Json& entries);

// `text` with the first occurrence of one key replaced by its counterpart, once per key found.
AliasSet _salt_notation_text_variants(std::string_view text, const CounterpartMap* counterparts);

// Per entry, the aliases that exist only through salt variants and leave no alias shared by
// two drug classes. `baseline_aliases` holds `full_alias_fn` of each entry without counterparts.
std::vector<AliasSet> _collect_salt_notation_additions(const Json& entries,
                                                       const CounterpartsByCode& salt_counterparts_by_code,
                                                       const std::vector<AliasSet>& baseline_aliases,
                                                       const AliasFunction& full_alias_fn);

}  // namespace ovra::drug_master
