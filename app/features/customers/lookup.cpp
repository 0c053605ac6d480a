#include "app/features/customers/lookup.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/service.h"
#include "app/features/customers/runtime.h"

namespace ovra::features::customers {

// The register underneath is this feature's own vocabulary.
using namespace customer_register;

Json read_customer_lookup_rows(const std::filesystem::path& customers_file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(customers_file, ec))
        return Json::array();
    const std::string bytes = common::read_file_bytes(customers_file);
    const auto text = common::decode_first(bytes, {"euc-kr", "cp949", "utf-8-sig"});
    if (!text)
        throw DecodeError::undecodable_file("csv", customers_file.filename().string());
    const common::CsvTable table = common::csv_table_from_records(common::parse_csv(*text));
    // Only the columns the maps read are taken and unsealed: every column of a large book's rows
    // held at once came to hundreds of megabytes for three texts a customer.
    // A name the header repeats is read from its last column, as a whole row would hold it.
    std::vector<std::pair<std::string, size_t>> used;
    for (const char* name : {"code", "이름", "휴대폰 번호"})
        for (size_t k = table.columns.size(); k-- > 0;)
            if (table.columns[k] == name) {
                used.emplace_back(name, k);
                break;
            }
    Json rows = common::json_array_with_capacity(table.rows.size());
    for (const auto& row : table.rows) {
        Json cells = common::json_object_with_capacity(used.size());
        for (const auto& [name, k] : used)
            common::append_member(cells, name, k < row.values.size() && row.values[k] ? Json(*row.values[k]) : Json());
        rows.push_back(decrypt_customer_row(cells));
    }
    return rows;
}

CustomerMaps build_customer_lookup_maps(const Json& rows) {
    Json named = Json::array();
    for (const Json& row : rows) {
        Json entry{{"code", common::text_form(row.value("code", Json("")))},
                   {"이름", normalize_customer_name_text(row.value("이름", Json("")))},
                   {"휴대폰 번호", common::text_form(row.value("휴대폰 번호", Json("")))}};
        named.push_back(std::move(entry));
    }
    return build_customer_reference_maps(named);
}

CustomerMaps load_customer_lookup_maps() {
    // The list kept from these files holds the same three texts of every customer: reading and
    // opening the register again would cost a large book a third of a second each time.
    if (std::optional<CustomerMaps> kept = kept_reference_maps())
        return std::move(*kept);
    return build_customer_lookup_maps(read_customer_lookup_rows(customer_register::_resolve_customer_data_dir() /
                                                                customer_register::CUSTOMERS_FILE_NAME));
}

}  // namespace ovra::features::customers
