#pragma once
// Local protection of customer data: the switch, protected field values ("enc:v1:") and
// protected files ("OVRAENC1").

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/csv.h"
#include "app/common/json.h"

namespace ovra::storage {

namespace fs = std::filesystem;

// --- primitive (two stores with their own defaults)
inline constexpr std::string_view kBrowserLoginEntropy = "Qm7-Tx vault pane keep 08";
inline constexpr std::string_view kBrowserLoginDescription = "Ovra Browser Login Store";
inline constexpr std::string_view kSecureStoreEntropy = "Zt4-Kq amber ridge";
inline constexpr std::string_view kSecureStoreDescription = "Ovra Secure Store";

std::string _protect_secure_bytes(std::string_view raw, std::string_view entropy = kBrowserLoginEntropy,
                                  std::string_view description = kBrowserLoginDescription);
std::string _unprotect_secure_bytes(std::string_view raw, std::string_view entropy = kBrowserLoginEntropy);
std::string protect_secure_bytes(std::string_view raw, std::string_view entropy = kSecureStoreEntropy,
                                 std::string_view description = kSecureStoreDescription);
std::string unprotect_secure_bytes(std::string_view raw, std::string_view entropy = kSecureStoreEntropy);

// --- switch: "local_encryption_enabled" of "app_settings.json", cached by the file's stamp.
bool is_local_encryption_enabled();
void invalidate_encryption_setting_cache();

// --- protected field values
// What a protected value begins with (ASCII, so it is the same bytes in every text encoding read here).
inline constexpr std::string_view kPiiPrefix = "enc:v1:";
bool is_pii_encrypted(const Json& value);
std::string encrypt_pii(const Json& value);
// The same with the switch read once by the caller: a write of many cells checks it once.
std::string encrypt_pii(const Json& value, bool protect);
std::string decrypt_pii(const Json& value);

// --- protected files
inline const std::vector<std::string> kFileDecryptEncodings = {"utf-8-sig", "utf-8", "cp949", "euc-kr"};
bool is_file_encrypted_bytes(std::string_view raw);
bool is_file_encrypted(const fs::path& path);
std::string encrypt_file_bytes(std::string_view raw);
// The protected form of `raw` whatever the switch says: a protected file rewritten stays protected.
std::string protect_file_bytes(std::string_view raw);
std::string decrypt_file_bytes(std::string_view raw);
std::string read_decrypted_bytes(const fs::path& path);
// The start of a file's plain content, read from the file's start alone: at least `size` bytes,
// or all of them (`whole`). A protected file read whole is opened as read_decrypted_bytes opens
// it; of a longer one only the start is opened, without the check that only the whole file
// allows, so those bytes may decide what to read next but are never written or shown.
struct FileHead {
    std::string bytes;
    bool whole = false;
};
FileHead read_decrypted_head(const fs::path& path, size_t size);
// The first record of a stored CSV file (plain or protected), decoded as read_decrypted_text
// decodes, read from as little of the file's start as holds it (a quoted cell may hold line
// breaks); nullopt when the file holds no record. What read_decrypted_head says of a protected
// file's start holds for it.
std::optional<common::CsvRecord> read_csv_header(const fs::path& path,
                                                 const std::vector<std::string>& encodings = kFileDecryptEncodings);
std::string read_decrypted_text(const fs::path& path,
                                const std::vector<std::string>& encodings = kFileDecryptEncodings);
// What read_decrypted_text makes of bytes already read and unprotected; `path` names them in its warning.
std::string decode_decrypted_text(std::string_view plain, const std::vector<std::string>& encodings,
                                  const fs::path& path);
void write_encrypted_file(const fs::path& path, std::string_view raw);
void write_plain_file(const fs::path& path, std::string_view raw);
bool encrypt_file_in_place(const fs::path& path);
bool decrypt_file_in_place(const fs::path& path);

// --- outside CSV: plain or protected, UTF-8 (BOM optional), CP949 or EUC-KR.
// Raises DecodeError("csv", "Unable to decode <name>") when no encoding fits.
common::CsvTable read_external_csv(const fs::path& path);
// The same file record by record, without a table: the header first (an empty one when the
// text starts with a line break), then each line. Nothing is passed on when it cannot be read.
void for_each_external_csv_record(const fs::path& path, const common::CsvRecordSink& on_record);

// The switch and the file operations as one object, for the batches that convert stored files.
struct ProtectionService {
    std::function<bool()> is_local_encryption_enabled;
    std::function<bool(const fs::path&)> is_file_encrypted;
    std::function<bool(const fs::path&)> encrypt_file_in_place;
    std::function<bool(const fs::path&)> decrypt_file_in_place;
};
// The operations above.
ProtectionService local_protection_service();
// Puts the file in the protected form (`protect`) or the plain one, replaced in one step; a file
// already in it stays as it is. Raises when it cannot be converted (the file then stays).
void convert_file_in_place(const ProtectionService& security, bool protect, const fs::path& file);

}  // namespace ovra::storage
