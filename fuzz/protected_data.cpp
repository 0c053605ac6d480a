// Protected data as it is read back from disk: protected files, protected field values (PII),
// Fernet tokens and the customer list's recovery backup. Any bytes must give the plain value
// or a refusal, never a crash or a read outside the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/fernet.h"
#include "app/features/storage_migrations/recovery.h"
#include "app/storage/security.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The protection key of this run, never the user's own.
    const fs::path key = fs::temp_directory_path() / ("ovra-fuzz-protection-key-" + std::to_string(::getpid()));
    ::setenv("OVRA_PROTECTION_KEY_FILE", key.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)ovra::storage::decrypt_file_bytes(bytes);
    } catch (const ovra::Error&) {
    }
    try {
        (void)ovra::storage::decrypt_pii(ovra::Json(std::string(bytes)));
    } catch (const ovra::Error&) {
    }
    try {
        (void)ovra::common::fernet_decrypt("dGhpcnR5LXR3by1ieXRlLWtleS1mb3ItZnV6emluZyE=", bytes);
    } catch (const ovra::Error&) {
    }
    static const fs::path file = fs::temp_directory_path() / ("ovra-fuzz-backup-" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        (void)ovra::features::storage_migrations::import_recovery_backup(file, "열두글자비밀번호입니다요");
    } catch (const ovra::Error&) {
    }
    return 0;
}
