#pragma once
// The portable recovery backup: the customer list under a password, readable on any machine.
// File: one line {"magic": "OVRABAK1", "salt": Base64, "data": Base64 of a Fernet token}.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::storage_migrations {

inline constexpr std::string_view kRecoveryMagic = "OVRABAK1";
inline constexpr int kRecoveryKdfIterations = 200000;
inline constexpr size_t kRecoveryMinPasswordLen = 12;

// Raises ValueError with the message to show when `password` is too short for a backup.
void check_recovery_password(std::string_view password);

// Writes `rows` (objects of plain text) and `fields` through a temporary sibling
// "<dest>.tmp"; {"status": "ok", "rows": n}. A short password raises ValueError with the
// message to show; file-system errors pass unchanged.
Json export_recovery_backup(const Json& rows, const std::vector<std::string>& fields,
                            const std::filesystem::path& dest_path, std::string_view password);

// (fields, rows) as stored. Every refusal raises ValueError with the message to show.
std::pair<Json, Json> import_recovery_backup(const std::filesystem::path& src_path, std::string_view password);

// The Fernet key text (44 characters) of PBKDF2-HMAC-SHA256 over the UTF-8 password.
std::string _derive_key(std::string_view password, std::string_view salt);

}  // namespace ovra::features::storage_migrations
