#pragma once
// The procedure-name normal forms the rule data compares by: bracketed remarks and
// separator characters dropped, then full case folding. The surgery master and the local
// exclusions each define their own forms on top of these steps.

#include <string>
#include <string_view>

namespace ovra::rules {

struct NameFormSteps {
    // Drop "[...]" and "(...)" groups (each ending at its first closing bracket).
    bool drop_bracket_groups = true;
    // Count the middle dots U+00B7, U+318D and ";" as separators too.
    bool extended_separators = false;
};

// Trim; drop a final "_(...)" remark; drop bracket groups (when asked); drop every
// separator (white space, - _ , . / : and the six brackets); full case folding.
std::string normalize_procedure_name(std::string_view text, NameFormSteps steps);

}  // namespace ovra::rules
