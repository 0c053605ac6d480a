#include "app/features/records/record_csv.h"

#include <string_view>
#include <vector>

#include "app/documents/record_columns.h"
#include "app/storage/security.h"

namespace ovra::features::records {

common::CsvTable read_record_csv(const std::filesystem::path& path) {
    common::CsvTable table = storage::read_external_csv(path);
    documents::to_stored_record_header(table.columns);
    return table;
}

void stream_record_csv(const std::filesystem::path& path, const common::CsvRecordSink& on_record) {
    bool first = true;
    std::vector<std::string_view> header;
    storage::for_each_external_csv_record(path, [&](std::span<const std::string_view> record) {
        if (!first) {
            on_record(record);
            return;
        }
        first = false;
        header.assign(record.begin(), record.end());
        documents::to_stored_record_header(header);
        on_record(header);
    });
}

}  // namespace ovra::features::records
