#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/csv.h"
#include "app/common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = ovra::common::decode_first(bytes, {"utf-8-sig", "cp949", "euc-kr"});
    if (!text)
        return 0;
    const auto table = ovra::common::csv_table_from_records(ovra::common::parse_csv(*text));
    for (const auto& row : table.rows)
        (void)table.row_json(row);
    return 0;
}
