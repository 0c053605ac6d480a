#pragma once
// A stored record file read as an outside CSV file (plain or protected, UTF-8, CP949 or EUC-KR),
// its older column names read as the stored ones: a table in an old form reads as the same table
// stored today, wherever it came from.

#include <filesystem>

#include "app/common/csv.h"

namespace ovra::features::records {

common::CsvTable read_record_csv(const std::filesystem::path& path);
// The same file record by record, the header first (as storage::for_each_external_csv_record).
void stream_record_csv(const std::filesystem::path& path, const common::CsvRecordSink& on_record);

}  // namespace ovra::features::records
