// Captured coverage pages: the page's HTML and, after a NUL byte, its visible text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/text.h"
#include "app/features/insurance/capture_page.h"

namespace ins = ovra::features::insurance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The files are decoded strictly before they reach the page reader.
    if (!ovra::common::is_valid_utf8(input))
        return 0;
    const size_t cut = input.find('\0');
    const std::string html = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    const ins::CapturePage page = ins::read_capture_page(html, text);
    if (page.sections.size() != 4 || page.summary.size() != 6)
        __builtin_trap();
    for (const auto& table : ins::extract_html_tables_from_text(html))
        if (table["rows"].empty() || (table["headers"].size() < 2 && table["rows"].size() < 2))
            __builtin_trap();
    return 0;
}
