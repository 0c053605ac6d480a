#pragma once
// The personal medication history workbook: an .xlsx (usually encrypted with the birth date
// YYYYMMDD, and saved as .xls) or a legacy .xls, read into medication rows, and those rows
// as prescription CSV rows. Plain functions without state; safe on any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"
#include "app/documents/workbook_reader.h"

namespace ovra::disclosure {

namespace fs = std::filesystem;

// The columns of a prescription CSV made from a medication history.
inline const std::vector<std::string> PRESCRIPTION_CSV_HEADERS = {"진료시작일", "병·의원&약국", "처방기관", "조제기관",
                                                                  "약국",       "약품명",       "성분명",   "1회투약량",
                                                                  "총투약일수", "약효분류",     "약품코드", "출처"};
inline constexpr std::string_view MEDICATION_HISTORY_SOURCE = "심평원투약이력";

// {"ok", "rows", "error"}: rows are medication rows ({date, product, drug_class, ingredient,
// drug_code, dose, freq, days, hospital, dispensary}); error is "" or one of "dependency",
// "password", "read", "format". Never throws for a bad file or password.
Json parse_medication_xls(const fs::path& path, std::string_view password = "");

// One prescription CSV row (the 12 headers, all text) per mapping in `rows`; anything else
// in the list is skipped.
Json to_prescription_csv_rows(const Json& rows);

// --- the steps, exposed for tests

// (workbook bytes, "") on success, (nullopt, "password") for a wrong password, (nullopt,
// "decrypt") for anything else, an unencrypted or unreadable file included.
struct DecryptOutcome {
    std::optional<std::string> bytes;
    std::string code;
};
DecryptOutcome _decrypt_to_xlsx_bytes(const fs::path& path, std::optional<std::string_view> password);

// The rows of the sheet "Sheet0" (else the first sheet) of an .xlsx workbook, failing that
// every row of the first sheet of a legacy .xls workbook, failing both none.
std::vector<documents::SheetRow> _load_rows(std::string_view xlsx_bytes);

// Standard key ("date", "product", ...) to 0-based column.
using ColumnMap = std::map<std::string, size_t, std::less<>>;

// The cell's text with every white-space character removed; "" for an absent cell.
std::string _norm(const documents::CellValue& value);
// Fills `column_map` from a header row; true when it holds "date" and "product".
bool _find_header_index(ColumnMap& column_map, const documents::SheetRow& header_cells);
std::string _cell_text(const documents::SheetRow& row, const ColumnMap& column_map, std::string_view key);
std::string _normalize_date(const documents::CellValue& raw);
long long _to_int(const documents::CellValue& raw);

}  // namespace ovra::disclosure
