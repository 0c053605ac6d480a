// The calendar's saved token file as it is read back: the protected form, the older plain
// form and the expiry texts inside. Every outcome is a credential or the one refusal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/features/calendar_sync/credentials.h"

namespace fs = std::filesystem;
using namespace ovra::features::calendar_sync;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The protection key of this run, never the user's own.
    const fs::path key = fs::temp_directory_path() / ("ovra-fuzz-calendar-key-" + std::to_string(::getpid()));
    ::setenv("OVRA_PROTECTION_KEY_FILE", key.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-token-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        const Credential creds = _load_credentials_from_token_file(file);
        (void)Credential::from_json(creds.to_json());
    } catch (const CalendarError&) {
    } catch (const ovra::Error&) {
    }
    (void)parse_expiry(std::string(bytes));
    return 0;
}
