#include "app/features/pams/pams_credentials.h"

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::pams {

std::filesystem::path pams_login_file() {
    return storage::storage_paths().local_data_dir / "pams_login.enc";
}

void save_pams_login(const std::string& sabun, const std::string& passwd) {
    const std::string plain = common::json_compact(Json{{"sabun", sabun}, {"passwd", passwd}});
    const std::string blob = storage::protect_secure_bytes(plain, PAMS_LOGIN_ENTROPY, "");
    const auto path = std::filesystem::absolute(pams_login_file());
    std::filesystem::create_directories(path.parent_path());
    common::atomic_write_bytes(path, blob);
}

std::optional<Json> load_pams_login() {
    try {
        const auto path = pams_login_file();
        if (!std::filesystem::exists(path))
            return std::nullopt;
        const std::string plain = storage::unprotect_secure_bytes(common::read_file_bytes(path), PAMS_LOGIN_ENTROPY);
        const Json stored = common::json_parse(common::decode(plain, "utf-8"));
        if (!stored.is_object() || !stored.contains("sabun") || !stored.contains("passwd"))
            return std::nullopt;
        return Json{{"sabun", stored["sabun"]}, {"passwd", stored["passwd"]}};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool has_pams_login() {
    return load_pams_login().has_value();
}

void clear_pams_login() {
    std::error_code ec;
    std::filesystem::remove(pams_login_file(), ec);
}

}  // namespace ovra::features::pams
