// A PDF page read as printed: any bytes opened as a PDF, then each of its first pages' glyphs
// and ruling edges, its text laid out by baseline and its ruled tables; a short document also
// as a coverage report, whose line and pattern reads take the same page text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/errors.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/documents/pdf_document.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-pdf-" + std::to_string(::getpid()) + ".pdf");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    int page_count = 0;
    try {
        auto doc = ovra::documents::PdfDocument::open(file, std::string("850102"));
        page_count = doc->page_count();
        const int pages = std::min(page_count, 3);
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
    if (page_count > 0 && page_count <= 6) {
        try {
            const auto result = ovra::documents::parse_insurance_pdf::build_outputs_for_pdf(file);
            if (result.outputs.size() != 13 || result.summary_rows.size() != 1)
                __builtin_trap();
        } catch (const ovra::Error&) {
            // Protected with a password, or a full-diagnosis report without a fixed page.
        }
    }
    return 0;
}
