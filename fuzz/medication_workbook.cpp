// Medication history workbooks as users hand them in: any bytes as the file, opened with a
// birth date. Every outcome must be a result code; the decryption and both workbook readers
// are also driven directly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/disclosure/medication_xls.h"
#include "app/documents/office_crypto.h"
#include "app/documents/workbook_reader.h"

namespace fs = std::filesystem;
using namespace ovra::disclosure;
using namespace ovra::documents;

// libgsf's compound-file reader loses a few directory entries of some damaged files; that is
// its own bounded leak, not ours, and must not end every run. The stacks of GLib's allocator
// end inside GLib unless unwound slowly, which makes the key derivations crawl, so GLib's
// allocations are passed over as a whole; every GObject here is released by its owner.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgsf-1.so\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-medication-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const ovra::Json result = parse_medication_xls(file, "19800521");
    if (!result.is_object() || !result["rows"].is_array())
        __builtin_trap();
    (void)to_prescription_csv_rows(result["rows"]);
    (void)_load_rows(bytes);
    try {
        (void)decrypt_office_file(bytes, "19800521");
    } catch (const ovra::Error&) {
    }
    return 0;
}
