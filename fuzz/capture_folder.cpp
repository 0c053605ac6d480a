// One captured coverage folder as the insurance page reads it: its "snapshot_meta.json", then
// after a NUL byte the page's HTML, then after another its visible text (each file written as
// the bytes it gets; a page naming a registered customer when the input brings no HTML).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/customer_register/files.h"
#include "app/features/insurance/service.h"

namespace fs = std::filesystem;
namespace ins = ovra::features::insurance;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of this process, in memory where the system has such a place (files are rewritten
// for every input), removed at exit.
const fs::path& folder() {
    static const fs::path made = [] {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        static std::string root = (base / "ovra_fuzz_capture_XXXXXX").string();
        if (!mkdtemp(root.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        });
        return fs::path(root) / "20240301_101500";
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
    const std::string meta = input.substr(0, first);
    std::string html = first == std::string::npos ? std::string() : input.substr(first + 1, second - first - 1);
    const std::string text = second == std::string::npos ? std::string() : input.substr(second + 1);
    if (first == std::string::npos)
        html = "<html><body><p>홍길동 고객님</p><p>월 보험료</p><p>123,000원</p></body></html>";

    std::error_code ec;
    fs::remove_all(folder(), ec);
    fs::create_directories(folder());
    write_file(folder() / "snapshot_meta.json", meta);
    write_file(folder() / "01_mainIframe.html", html);
    write_file(folder() / "01_mainIframe.txt", text);

    static ovra::common::DataLock lock;
    ins::InsuranceContext ctx;
    ctx.data_lock = &lock;
    ctx.store_lock = &lock;
    ctx.build_customer_maps = [] {
        return ovra::features::customer_register::build_customer_maps(
            ovra::Json::array({{{"code", "1"}, {"name", "홍길동"}}}));
    };
    ovra::Json snapshot;
    try {
        snapshot = ins::parse_insurance_snapshot_dir(folder(), ctx);
    } catch (const ovra::ValueError&) {
        return 0;  // a meta file of another shape, or bytes that are no UTF-8
    }
    if (snapshot.is_null())
        return 0;
    // Every member the index lists, and a record the page can be sent.
    if (!snapshot.is_object() || !snapshot["id"].is_string() || snapshot["id"].get<std::string>().empty() ||
        !snapshot["summary"].is_object() || !snapshot["sections"].is_object() || !snapshot["captured_at"].is_string())
        __builtin_trap();
    (void)ovra::common::json_compact(snapshot);
    return 0;
}
