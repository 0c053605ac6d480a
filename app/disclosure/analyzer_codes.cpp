#include "app/disclosure/analyzer_codes.h"

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_tables.h"

namespace ovra::disclosure {

std::string normalize_code(std::string_view code) {
    static const common::Regex space_runs("\\s+");
    std::string out = space_runs.sub(code, "");
    if (!out.empty() && (out.front() == 'A' || out.front() == 'B'))
        out.front() = 'A';
    return out;
}

std::string clean_disease_name(std::string_view name) {
    for (std::string_view prefix : {"(양방)", "(한방)"}) {
        if (common::starts_with(name, prefix))
            return std::string(name.substr(prefix.size()));
    }
    return std::string(name);
}

bool is_chronic(std::string_view code) {
    return contains_code(CHRONIC_CODES, common::strip(code));
}

std::string neoplasm_type_label(std::string_view neoplasm_type) {
    if (neoplasm_type == "malignant")
        return "악성신생물";
    if (neoplasm_type == "in_situ")
        return "제자리암/상피내암";
    if (neoplasm_type == "benign")
        return "양성 신생물";
    if (neoplasm_type == "uncertain")
        return "경계성/불명 신생물";
    return {};
}

}  // namespace ovra::disclosure
