#include "app/features/storage_migrations/recovery.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/fernet.h"
#include "app/common/files.h"
#include "app/common/text.h"

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSaltLen = 16;

[[noreturn]] void refuse(const char* message) {
    throw ValueError(message);
}

bool is_ascii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The member as Base64-decoded bytes; a missing, non-text, non-ASCII or broken member refuses.
std::string decode_member(const Json& file, const char* key) {
    const auto it = file.find(key);
    if (it == file.end() || !it->is_string() || !is_ascii(it->get<std::string>()))
        refuse("복구 백업 파일이 손상되었습니다.");
    try {
        return common::base64_decode(it->get<std::string>());
    } catch (const Base64Error&) {
        refuse("복구 백업 파일이 손상되었습니다.");
    }
}

void write_through_temp(const fs::path& dest, const std::string& text) {
    const fs::path tmp = fs::path(dest.native() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw_os_error(errno ? errno : EIO, tmp.string());
        out << text;
        out.close();
        if (!out)
            throw_os_error(errno ? errno : EIO, tmp.string());
    }
    if (std::rename(tmp.c_str(), dest.c_str()) != 0)
        throw_os_error(errno, dest.string());
}

}  // namespace

std::string _derive_key(std::string_view password, std::string_view salt) {
    return common::base64_urlsafe_encode(common::pbkdf2_hmac_sha256(password, salt, kRecoveryKdfIterations, 32));
}

void check_recovery_password(std::string_view password) {
    if (common::to_u32(password).size() < kRecoveryMinPasswordLen)
        throw ValueError("복구 비밀번호는 " + std::to_string(kRecoveryMinPasswordLen) + "자 이상이어야 합니다.");
}

Json export_recovery_backup(const Json& rows, const std::vector<std::string>& fields, const fs::path& dest_path,
                            std::string_view password) {
    check_recovery_password(password);
    const std::string salt = common::random_bytes(kSaltLen);
    const std::string key = _derive_key(password, salt);
    Json payload = Json::object();
    payload["fields"] = fields;
    payload["rows"] = rows.is_null() ? Json::array() : rows;
    const std::string token = common::fernet_encrypt(key, common::json_compact(payload));
    Json file = Json::object();
    file["magic"] = kRecoveryMagic;
    file["salt"] = common::base64_encode(salt);
    file["data"] = common::base64_encode(token);
    write_through_temp(dest_path, common::json_compact(file));
    return Json{{"status", "ok"}, {"rows", payload["rows"].size()}};
}

std::pair<Json, Json> import_recovery_backup(const fs::path& src_path, std::string_view password) {
    Json file;
    try {
        const std::string text = common::read_file_bytes(src_path);
        if (!common::is_valid_utf8(text))
            refuse("복구 백업 파일을 읽을 수 없습니다.");
        file = common::json_parse(text);
    } catch (const Error&) {
        refuse("복구 백업 파일을 읽을 수 없습니다.");
    }
    if (!file.is_object() || !file.contains("magic") || file["magic"] != kRecoveryMagic)
        refuse("올바른 복구 백업 파일이 아닙니다.");
    const std::string salt = decode_member(file, "salt");
    const std::string token = decode_member(file, "data");
    std::string plain;
    try {
        plain = common::fernet_decrypt(_derive_key(password, salt), token);
    } catch (const common::InvalidToken&) {
        refuse("복구 비밀번호가 올바르지 않습니다.");
    }
    Json payload;
    try {
        if (!common::is_valid_utf8(plain))
            refuse("복구 백업 내용이 손상되었습니다.");
        payload = common::json_parse(plain);
    } catch (const Error&) {
        refuse("복구 백업 내용이 손상되었습니다.");
    }
    if (!payload.is_object())
        refuse("복구 백업 형식이 올바르지 않습니다.");
    const auto fields = payload.find("fields");
    const auto rows = payload.find("rows");
    if (fields == payload.end() || !fields->is_array() || rows == payload.end() || !rows->is_array())
        refuse("복구 백업 구조가 올바르지 않습니다.");
    for (const Json& row : *rows)
        if (!row.is_object())
            refuse("복구 백업 행 형식이 올바르지 않습니다.");
    return {*fields, *rows};
}

}  // namespace ovra::features::storage_migrations
