#pragma once
// Reading the cell values of one worksheet, values only: .xlsx packages (minizip, pugixml)
// and legacy BIFF8 .xls workbooks (the compound file through libgsf, the records read here:
// FreeXL misreads damaged files into memory errors). Formula cells give their stored value.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/common/datetime.h"

namespace ovra::documents {

// Absent (an empty cell), text, integer, floating-point number, boolean or date-time.
using CellValue = std::variant<std::monostate, std::string, long long, double, bool, common::DateTime>;
// The cells of one row from column A; a row ends at its last cell that is present.
using SheetRow = std::vector<CellValue>;

// Collects a sheet's cells into rows. A sheet whose rows would need more than a few million
// cell positions is refused (ValueError): a few records naming far-away cells must not fill
// the memory with padding.
class RowCollector {
public:
    void put(size_t row, size_t column, CellValue value);
    std::vector<SheetRow> take() { return std::move(m_rows); }

private:
    std::vector<SheetRow> m_rows;
    size_t m_slots = 0;
};

// Rows of the sheet named exactly `preferred_sheet` when the workbook has one, else of its
// first sheet, from row 1 to the last row holding a cell (rows without cells come back
// empty). Throws ValueError when the bytes are no readable .xlsx workbook.
std::vector<SheetRow> read_xlsx_rows(std::string_view bytes, std::string_view preferred_sheet);

// Every row of the first sheet of a legacy .xls workbook, empty cells as absent. Throws
// ValueError when the bytes are no readable .xls workbook.
std::vector<SheetRow> read_xls_rows(std::string_view bytes);

// Whether a number format shows a date: a custom format code with date or time tokens in its
// first section, or one of the built-in date formats.
bool is_date_format_code(std::string_view code);
bool is_builtin_date_format(long id);

// The date an .xlsx serial day number stands for (the 1900 system with its phantom
// 29 February, or the 1904 system); nullopt outside years 1..9999.
std::optional<common::DateTime> xlsx_serial_date(double serial, bool date1904 = false);

}  // namespace ovra::documents
