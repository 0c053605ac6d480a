// The customer list as it is read back from disk, and the previous version's list brought in by
// the legacy import. The first byte chooses whether the list's personal cells are protected
// first (with this run's key), so the opening of protected cells is reached with real tokens;
// the rest is the file. Any bytes give rows with exactly the list's columns or a refusal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/features/customer_register/service.h"
#include "app/features/customer_views/legacy_import.h"
#include "app/storage/security.h"

namespace fs = std::filesystem;
namespace cu = ovra::features::customer_register;

namespace {

const std::vector<std::string> kFields = {
    "Unnamed: 0", "code",      "이름",       "성별",           "생년월일",       "나이",           "휴대폰 번호",
    "이메일",     "주소",      "세부주소",   "직업",           "주민번호",       "통신사",         "계좌번호",
    "특이사항",   "운전 여부", "결혼기념일", "자녀1 생년월일", "자녀2 생년월일", "증권 갱신예정일"};
const std::set<std::string> kPersonal = {"이름", "생년월일", "휴대폰 번호", "이메일",
                                         "주소", "세부주소", "주민번호",    "계좌번호"};

fs::path g_dir;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The list with every non-empty personal cell replaced by its protected form.
std::string protect_personal_cells(std::string_view text) {
    const std::vector<ovra::common::CsvRecord> records = ovra::common::parse_csv(text);
    if (records.empty())
        return std::string(text);
    std::vector<bool> personal;
    for (const std::string& name : records.front())
        personal.push_back(kPersonal.count(name) > 0);
    std::string out;
    for (size_t r = 0; r < records.size(); ++r) {
        std::vector<std::string> cells(records[r].begin(), records[r].end());
        for (size_t c = 0; r > 0 && c < cells.size() && c < personal.size(); ++c)
            if (personal[c] && !cells[c].empty())
                cells[c] = ovra::storage::encrypt_pii(ovra::Json(cells[c]));
        ovra::common::append_csv_record(out, cells);
    }
    return out;
}

void check_rows(const ovra::Json& rows) {
    if (!rows.is_array())
        __builtin_trap();
    for (const ovra::Json& row : rows)
        for (const std::string& field : kFields)
            if (!row.contains(field))
                __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fs::temp_directory_path() / ("ovra-fuzz-customer-list-" + std::to_string(::getpid()));
    fs::create_directories(g_dir);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_dir, ec);
    });
    // The protection key of this run, never the user's own.
    ::setenv("OVRA_PROTECTION_KEY_FILE", (g_dir / "protection.key").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool protect = (data[0] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string bytes(text);
    if (protect) {
        try {
            bytes = protect_personal_cells(text);
        } catch (const ovra::Error&) {
            return 0;
        }
    }
    const fs::path list = g_dir / "고객리스트.csv";
    write_file(list, bytes);
    try {
        // The writer stands for the canonical rewrite; the file under test stays as given.
        ovra::Json rows = cu::read_original_customers_csv(list, kFields, [](const fs::path&, const ovra::Json&) {});
        check_rows(rows);
        (void)cu::normalize_original_customer_rows(rows);
        check_rows(rows);
        (void)cu::next_customer_code(rows);
    } catch (const ovra::Error&) {
    }
    try {
        check_rows(ovra::features::customer_views::read_legacy_original_customers_csv(list, kFields));
    } catch (const ovra::Error&) {
    }
    return 0;
}
