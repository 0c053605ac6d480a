#include "app/features/storage_migrations/batch_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"

namespace ovra::features::storage_migrations {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    const bool found = fs::exists(fs::symlink_status(path, ec));
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        throw_os_error(ec.value(), path.string());
    return found;
}

std::vector<fs::directory_entry> folder_entries(const fs::path& folder, bool sorted) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw_os_error(ec.value(), folder.string());
    for (const fs::directory_entry& entry : it)
        out.push_back(entry);
    if (sorted) {
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return common::lower(a.path().filename().string()) < common::lower(b.path().filename().string());
        });
    }
    return out;
}

long long state_counter(const Json& state, const char* key) {
    const auto value = common::json_int(state.contains(key) ? state[key] : Json(0));
    if (!value)
        throw ValueError(std::string("state counter is not a number: ") + key);
    return *value;
}

StateFileRead read_state_file(const fs::path& path) {
    if (!entry_exists(path))
        return {StateFileKind::Missing, {}};
    const std::string text = common::decode(common::read_file_bytes(path), "utf-8");
    if (common::strip(text).empty())
        return {StateFileKind::Blank, {}};
    Json value = common::json_parse(text);
    if (!value.is_object())
        return {StateFileKind::NotObject, {}};
    return {StateFileKind::Object, std::move(value)};
}

Json overlay_state(Json defaults, const Json& stored) {
    for (auto it = stored.begin(); it != stored.end(); ++it)
        defaults[it.key()] = it.value();
    return defaults;
}

void write_state_file(const fs::path& path, const Json& state, bool crlf) {
    const fs::path tmp = path.parent_path() / (path.stem().string() + "_" + common::random_hex(8) + ".tmp");
    std::string text = common::json_pretty(state);
    if (crlf)
        text = common::replace_all(text, "\n", "\r\n");
    try {
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw_os_error(errno, tmp.string());
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!written)
            throw_os_error(err, tmp.string());
        if (::rename(tmp.c_str(), path.c_str()) != 0)
            throw_os_error(errno, path.string());
    } catch (const OSError&) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
}

int sweep_state_file_temps(const fs::path& path) {
    const std::string prefix = path.stem().string() + "_";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 12 && common::starts_with(name, prefix) && common::ends_with(name, ".tmp") &&
            name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 8) {
            std::error_code remove_ec;
            if (fs::remove(it->path(), remove_ec))
                ++removed;
        }
    }
    return removed;
}

Json load_batch_state(const fs::path& path, const Json& defaults, spdlog::logger& log, std::string_view prefix) {
    try {
        const StateFileRead read = read_state_file(path);
        return read.kind == StateFileKind::Object ? overlay_state(defaults, read.value) : defaults;
    } catch (const OSError& error) {
        log.warn("{}상태 파일 읽기 실패({}) — 초기화", prefix, error.what());
    } catch (const JsonError& error) {
        log.warn("{}상태 파일 읽기 실패({}) — 초기화", prefix, error.what());
    }
    return defaults;
}

bool save_batch_state(const fs::path& path, const Json& state, spdlog::logger& log, std::string_view prefix,
                      bool crlf) {
    if (!path.parent_path().empty())
        fs::create_directories(path.parent_path());
    try {
        write_state_file(path, state, crlf);
        return true;
    } catch (const OSError& error) {
        log.error("{}상태 파일 저장 실패: {}", prefix, error.what());
        return false;
    }
}

std::string iso_now() {
    return common::format_isoformat(common::now_local());
}

}  // namespace ovra::features::storage_migrations
