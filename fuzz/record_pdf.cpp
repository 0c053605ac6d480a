// Record PDFs as planners upload them, read by the in-process reader: any bytes as the file,
// opened without the password and, when it asks for one, with the birth-date password; the page
// texts, the tables of the first pages and the document information (its dates among them) must
// come back or fail as errors.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/documents/pdf_document.h"

namespace fs = std::filesystem;
using ovra::documents::PdfDocument;

namespace {

// False when the file asks for a password.
bool read_all(const fs::path& file, const std::optional<std::string>& password) {
    try {
        const auto document = PdfDocument::open(file, password);
        (void)document->info();
        const int pages = document->page_count();
        for (int index = 0; index < pages && index < 3; ++index) {
            (void)document->page_text(index);
            (void)document->page_tables(index);
        }
    } catch (const ovra::documents::PdfPasswordError&) {
        return false;
    } catch (const ovra::Error&) {
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-record-pdf-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Reading an open file again with a password would only repeat the same work.
    if (!read_all(file, std::nullopt))
        read_all(file, std::string("850102"));
    return 0;
}
