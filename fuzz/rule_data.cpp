// Rule data as a server or a damaged file may hand it over: bundle validation and its digest,
// the procedure-name forms, and a surgery master built and matched against its own names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/local_surgery_filters.h"
#include "app/rules/surgery_master.h"
#include "app/rules/user_rule_overrides.h"

namespace sm = ovra::rules::surgery_master;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)sm::normalize_name(text);
    (void)sm::normalize_name_strict(text);
    (void)ovra::rules::local_surgery_filters::normalize_name(text);
    try {
        const ovra::Json value = ovra::common::json_parse(text);
        try {
            ovra::rules::disclosure_bundle::validate_bundle(value);
            (void)ovra::rules::disclosure_bundle::rules_sha256(value);
        } catch (const ovra::ValueError&) {
        }
        (void)ovra::rules::user_rule_overrides::normalize_record_rules(value);
        auto master = std::make_shared<const ovra::Json>(value);
        sm::build_indexes(master);
        if (value.is_object() && value.contains("items") && value["items"].is_array()) {
            for (const ovra::Json& item : value["items"]) {
                if (!item.is_object() || !item.contains("name"))
                    continue;
                auto result = sm::match_surgery_name(item["name"]);
                if (result && !result->contains("match_type"))
                    std::abort();
            }
        }
    } catch (const ovra::ValueError&) {
    }
    return 0;
}
