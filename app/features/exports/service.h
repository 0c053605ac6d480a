#pragma once
// The part of CSV export that needs no knowledge of where customer data lives: the downloads
// folder, free file names, safe name parts, routing by data type and the records screen's
// table. Every collaborator comes in as an argument; the runtime supplies the real ones.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::exports {

namespace fs = std::filesystem;

// The desktop's registered downloads folder when it exists, else "~/Downloads" when that
// exists, else the home folder. Worked out at every call; never fails.
fs::path downloads_dir();
// `directory` / `filename` when nothing is there, else stem + "(n)" + extension for the first
// free n from 1. Creates the folder (its error passes through); the name is not reserved.
fs::path unique_export_path(const fs::path& directory, const std::string& filename);
// A piece of a file name: forbidden characters and controls become "_", white space one
// space, " ._" stripped at the ends, at most 80 characters; `fallback` when nothing is left.
std::string safe_export_filename_part(const Json& value, const std::string& fallback = "데이터");

using FileExporter = std::function<void(const std::string& dest_path)>;
struct ExportSources {
    FileExporter records_exporter;
    FileExporter customers_exporter;
    fs::path schedules_file;
    fs::path activities_file;
};
// "records" and "customers" go to their exporters; "schedules" and "activities" copy their
// store byte for byte (FileNotFoundError when it is missing); any other type is a KeyError.
void export_csv(const std::string& data_type, const std::string& dest_path, const ExportSources& sources);

using CsvWriter = std::function<void(const fs::path& path, const std::vector<std::string>& fields, const Json& rows)>;
// Writes the records screen's table {fields, rows, filename_parts} into the downloads folder
// under a free name ending ".CSV" and returns its path. The payload is checked before any
// folder or name is worked out.
std::string export_records_screen_csv(const Json& payload, const CsvWriter& atomic_write_csv);

}  // namespace ovra::features::exports
