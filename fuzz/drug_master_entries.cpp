// A drug master's entry list, as any file may hold it: indexing never crashes and every
// alias leads to an entry of the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/drug_master/alias_index.h"
#include "app/drug_master/drug_atc_catalog.h"
#include "app/drug_master/drug_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ovra::drug_master::normalize_text(ovra::Json(std::string(text)));
    (void)ovra::drug_master::catalog::lookup_drug_text(ovra::Json(std::string(text)));
    try {
        const ovra::Json entries = ovra::common::json_parse(text);
        const auto indexes = ovra::drug_master::build_alias_indexes(entries);
        const auto count = static_cast<int>(entries.is_array() ? entries.size() : 0);
        indexes.alias_index.for_each([&](std::string_view, int position) {
            if (position < 0 || position >= count)
                std::abort();
        });
        const auto& searchable = indexes.searchable_alias_index;
        for (size_t slot = 0; slot < searchable.size(); ++slot) {
            const auto found = searchable.first_contained_in(searchable.alias(slot));
            if (!found || *found > slot || searchable.position(slot) < 0 || searchable.position(slot) >= count)
                std::abort();
        }
    } catch (const ovra::ValueError&) {
    }
    return 0;
}
