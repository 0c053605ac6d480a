#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/disclosure/package.h"
#include "tests/disclosure/extract_fixture.h"

namespace ovra::disclosure {
namespace {

using extract_testing::PersonFiles;

// Runs the batch in `dir` as the current working folder, which it leaves as it found it.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir) : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

TEST(ExtractBatch, WritesTheBatchFileWithProgressLines) {
    PersonFiles first;
    first.visits = {{"2025-12-01", "가나의원", "AJ00", "감기"}};
    first.write();
    PersonFiles second;
    second.visits = {{"2025-11-01", "가나의원", "AK21", "역류"}};
    second.write();
    const Json patients = Json::array({
        {"P1", "김하나", first.basic_path().string(), first.detail_path().string()},
        {"P2", "이둘", second.basic_path().string(), second.detail_path().string(), nullptr, "2025-12-31", "extra"},
    });

    InFolder cwd(first.dir());
    ::testing::internal::CaptureStdout();
    const Json batch = run_stage1(patients);
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string text = ovra::testing::read_bytes(first.dir() / "고지의무_stage1_data.json");
    EXPECT_EQ(common::json_parse(text), batch);
    EXPECT_EQ(text.substr(0, 3), "{\r\n");
    EXPECT_NE(text.back(), '\n');
    std::vector<std::string> keys;
    for (const auto& item : batch.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "generated_at", "reference_date", "analysis_criteria", "patients"}));
    EXPECT_EQ(batch["version"], "2.0");
    EXPECT_EQ(batch["generated_at"].get<std::string>().size(), 16u);
    EXPECT_EQ(batch["reference_date"], "2025-12-01");  // the first person's, taken from the rows
    EXPECT_EQ(batch["analysis_criteria"], "알릴의무 교안 (33155 / 3N5)");
    ASSERT_EQ(batch["patients"].size(), 2u);
    EXPECT_EQ(batch["patients"][1]["reference_date"], "2025-12-31");

    std::string size = std::to_string(text.size());
    for (int at = static_cast<int>(size.size()) - 3; at > 0; at -= 3)
        size.insert(static_cast<std::size_t>(at), ",");
    EXPECT_NE(size.find(','), std::string::npos);
    EXPECT_EQ(out,
              "  [P1] 김하나 분석 중...\n"
              "    투약 데이터: detail (0종)\n"
              "  [P2] 이둘 분석 중...\n"
              "    투약 데이터: detail (0종)\n"
              "\n"
              "  Stage 1 완료: 고지의무_stage1_data.json (" +
                  size + " bytes)\n");
}

TEST(ExtractBatch, EmptyListWritesTheStartDateAndAShortEntryFailsWithoutAFile) {
    PersonFiles person;
    InFolder cwd(person.dir());
    ::testing::internal::CaptureStdout();
    const Json batch = run_stage1(Json::array());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(batch["reference_date"], REFERENCE_DATE_STR);
    EXPECT_EQ(batch["patients"], Json::array());
    EXPECT_EQ(out.substr(0, 3), "\n  ");

    std::filesystem::remove(person.dir() / "고지의무_stage1_data.json");
    EXPECT_THROW(run_stage1(Json::array({Json::array({"P1", "김하나", "basic.csv"})})), ValueError);
    EXPECT_FALSE(std::filesystem::exists(person.dir() / "고지의무_stage1_data.json"));
}

}  // namespace
}  // namespace ovra::disclosure
