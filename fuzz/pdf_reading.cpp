// A PDF page read as printed: any bytes opened as a PDF, then each of its first pages' glyphs
// and ruling edges, its text laid out by baseline and its ruled tables.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/documents/pdf_document.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-pdf-" + std::to_string(::getpid()) + ".pdf");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto doc = ovra::documents::PdfDocument::open(file, std::string("850102"));
        const int pages = std::min(doc->page_count(), 3);
        for (int i = 0; i < pages; ++i) {
            ovra::documents::PageContent content = doc->page_content(i);
            for (const auto& ch : content.chars)
                if (ch.c < 0x20)  // control characters read as blanks
                    __builtin_trap();
            auto tables = ovra::documents::find_tables(content.chars, content.edges);
            for (const auto& table : tables)
                for (const auto& row : table)
                    if (row.empty())
                        __builtin_trap();
            (void)ovra::documents::layout_text(std::move(content.chars));
        }
    } catch (const std::exception&) {
    }
    return 0;
}
