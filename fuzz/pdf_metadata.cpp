// Dates a record PDF carries: the document information's "D:..." stamps and the print time on
// its first page. Any text gives "" or a real "YYYY-MM-DD HH:MM:SS".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/features/records/pdf_extraction.h"

namespace rec = ovra::features::records;

namespace {

void check(const std::string& stamp) {
    if (stamp.empty())
        return;
    if (stamp.size() != 19 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ' || stamp[13] != ':' ||
        stamp[16] != ':')
        __builtin_trap();
    const int year = std::stoi(stamp.substr(0, 4));
    const int month = std::stoi(stamp.substr(5, 2));
    const int day = std::stoi(stamp.substr(8, 2));
    if (!ovra::common::is_valid_date(year, month, day) || std::stoi(stamp.substr(11, 2)) > 23 ||
        std::stoi(stamp.substr(14, 2)) > 59 || std::stoi(stamp.substr(17, 2)) > 59)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(rec::_parse_pdf_metadata_date(ovra::Json(text)));
    check(rec::_parse_first_page_printed_at(text));
    return 0;
}
