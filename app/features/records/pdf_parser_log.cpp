#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/features/records/pdf_parser.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::records {

namespace {

std::string utc_now_iso() {
    return common::utc_iso_text(std::chrono::system_clock::now()) + "+00:00";
}

}  // namespace

fs::path _log_path() {
    const fs::path fallback = fs::temp_directory_path() / "Ovra" / "logs";
    fs::path dir;
    try {
        dir = storage::resolve_runtime_dir(storage::storage_paths().log_data_dir, {fallback});
    } catch (...) {
        dir = fallback;
    }
    fs::create_directories(dir);
    return dir / "pdf-parser.jsonl";
}

void write_parser_log(const std::vector<std::pair<std::string, Json>>& fields) {
    try {
        Json record = Json::object();
        record["at"] = utc_now_iso();
        record["version"] = std::string(PARSER_VERSION);
        for (const auto& [name, value] : fields)
            record[name] = value;
        std::string line = common::json_dense(record) + "\n";
        const fs::path path = _log_path();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    } catch (...) {
        // The log never disturbs an extraction.
    }
}

}  // namespace ovra::features::records
