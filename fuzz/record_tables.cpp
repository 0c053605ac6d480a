// Record tables as the Stage1 analyzer loads them: any bytes as a basic, detail and
// prescription file, then the reference date over the rows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_records.h"
#include "app/storage/security.h"

namespace fs = std::filesystem;
using namespace ovra::disclosure;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Protected files need the per-user key; their reader is fuzzed on its own.
    if (ovra::storage::is_file_encrypted_bytes(bytes))
        return 0;
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-records-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const RecordTable basic = load_basic(file);
    const RecordTable detail = load_detail(file);
    const RecordTable prescription = load_prescription(file);
    for (const RecordTable* table : {&basic, &detail, &prescription}) {
        for (const RecordRow& row : table->rows)
            (void)table->row_json(row).dump();
    }
    (void)infer_reference_date(basic, detail, prescription);
    (void)_parse_reference_date(bytes);
    (void)_safe_parse_date(bytes);
    return 0;
}
