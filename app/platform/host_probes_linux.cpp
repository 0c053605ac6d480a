#include "app/platform/host_probes.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <cerrno>
#include <cstring>

namespace ovra::platform {

Json memory_status() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0 || info.totalram == 0)
        return Json{{"status", "query_failed"}};
    const unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
    const unsigned long long total = info.totalram * unit;
    const unsigned long long available = (info.freeram + info.bufferram) * unit;
    const long long percent = static_cast<long long>(100 - (available * 100) / total);
    return Json{{"status", "ok"},
                {"total_mb", total / (1024 * 1024)},
                {"available_mb", available / (1024 * 1024)},
                {"usage_percent", percent}};
}

Json volume_space(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (statvfs(folder.c_str(), &info) != 0)
        return Json{{"path", folder.string()}, {"error", std::strerror(errno)}};
    const unsigned long long block = info.f_frsize ? info.f_frsize : info.f_bsize;
    return Json{{"path", folder.string()},
                {"total_mb", info.f_blocks * block / (1024 * 1024)},
                {"free_mb", info.f_bavail * block / (1024 * 1024)}};
}

Json security_products() {
    return Json{{"status", "unavailable"}, {"products", Json::array()}};
}

}  // namespace ovra::platform
