#include "app/documents/record_columns.h"

#include <algorithm>

namespace ovra::documents {

const std::map<std::string, std::string>& old_record_column_names() {
    static const std::map<std::string, std::string> names = {
        {"입원/ 내원", "입원/외래"},  {"입원/내원", "입원/외래"}, {"입원 /내원", "입원/외래"},
        {"입원/\n내원", "입원/외래"}, {"진료일수", "내원일수"},   {"청구진료비총금액", "총진료비(건강보험적용분)"},
    };
    return names;
}

std::string_view stored_record_column_name(std::string_view name) {
    // Six names: a scan beats building a key for each header cell.
    for (const auto& [old_name, stored] : old_record_column_names())
        if (old_name == name)
            return stored;
    return name;
}

namespace {

template <class Name>
void rename_in_place(std::vector<Name>& header) {
    for (auto& name : header) {
        const std::string_view stored = stored_record_column_name(name);
        if (stored == std::string_view(name))
            continue;
        if (std::find(header.begin(), header.end(), stored) == header.end())
            name = Name(stored);
    }
}

}  // namespace

void to_stored_record_header(std::vector<std::string>& header) {
    rename_in_place(header);
}

void to_stored_record_header(std::vector<std::string_view>& header) {
    rename_in_place(header);
}

}  // namespace ovra::documents
