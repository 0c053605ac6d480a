// The export service: downloads folder, free names, name parts, routing and the records
// screen's table.

#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/features/exports/service.h"
#include "tests/exports/exports_test_support.h"
#include "tests/support/test_env.h"

namespace ovra::features::exports {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

TEST(ExportFileNames, SafePartsFollowTheCleaningOrder) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {"a/b:c", "a_b_c"},
        {"a\tb", "a_b"},
        {"./..//", "데이터"},
        {"a \u3000 b", "a b"},
        {"  보고서  ", "보고서"},
        {"_x_.", "x"},
        {nullptr, "데이터"},
        {"", "데이터"},
        {12, "12"},
        {std::string(100, 'a'), std::string(80, 'a')},
        {"x" + std::string(79, 'y') + " .z", "x" + std::string(79, 'y')},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(safe_export_filename_part(value), expected) << value.dump();
    EXPECT_EQ(safe_export_filename_part("...", "대체"), "대체");
}

TEST(ExportFileNames, FreeNamesCountUpBeforeTheLastExtension) {
    testing::TempRoot root;
    const fs::path folder = root.path() / "out" / "deep";
    EXPECT_EQ(unique_export_path(folder, "a.b.CSV"), folder / "a.b.CSV");
    ASSERT_TRUE(fs::is_directory(folder));
    write_bytes(folder / "a.b.CSV", "x");
    EXPECT_EQ(unique_export_path(folder, "a.b.CSV"), folder / "a.b(1).CSV");
    write_bytes(folder / "a.b(1).CSV", "x");
    fs::create_directory(folder / "a.b(2).CSV");  // a folder takes the name too
    EXPECT_EQ(unique_export_path(folder, "a.b.CSV"), folder / "a.b(3).CSV");
    write_bytes(folder / "plain", "x");
    EXPECT_EQ(unique_export_path(folder, "plain"), folder / "plain(1)");
}

TEST(ExportDownloads, RegisteredFolderThenHomeDownloadsThenHome) {
    testing::TempRoot root;
    HomeScope home(root.path() / "home");
    fs::create_directories(home.path());
    EXPECT_EQ(downloads_dir(), home.path());

    fs::create_directories(home.path() / "Downloads");
    EXPECT_EQ(downloads_dir(), home.path() / "Downloads");

    // A registered folder that does not exist is passed over.
    home.register_downloads("$HOME/받은 파일");
    EXPECT_EQ(downloads_dir(), home.path() / "Downloads");
    fs::create_directories(home.path() / "받은 파일");
    EXPECT_EQ(downloads_dir(), home.path() / "받은 파일");
}

TEST(ExportByType, RoutesByExactTypeAndCopiesStores) {
    testing::TempRoot root;
    std::vector<std::string> calls;
    ExportSources sources;
    sources.records_exporter = [&](const std::string& p) { calls.push_back("records:" + p); };
    sources.customers_exporter = [&](const std::string& p) { calls.push_back("customers:" + p); };
    sources.schedules_file = root.path() / "schedules.csv";
    sources.activities_file = root.path() / "activities.csv";
    write_bytes(sources.activities_file, "\xEF\xBB\xBFid,memo\r\n1,\xED\x95\x9C\r\n");

    export_csv("records", "r.csv", sources);
    export_csv("customers", "c.csv", sources);
    EXPECT_EQ(calls, (std::vector<std::string>{"records:r.csv", "customers:c.csv"}));

    const fs::path dest = root.path() / "out" / "activities.csv";
    write_bytes(root.path() / "out" / "keep", "");
    export_csv("activities", dest.string(), sources);
    EXPECT_EQ(read_bytes(dest), read_bytes(sources.activities_file));

    const fs::path missing = root.path() / "out" / "schedules.csv";
    EXPECT_THROW(export_csv("schedules", missing.string(), sources), FileNotFoundError);
    EXPECT_FALSE(fs::exists(missing));

    for (const char* type : {"Customers", " records", "other", ""})
        EXPECT_THROW(export_csv(type, (root.path() / "x.csv").string(), sources), KeyError) << type;
    EXPECT_FALSE(fs::exists(root.path() / "x.csv"));
    EXPECT_EQ(calls.size(), 2u);
}

class RecordsScreenExport : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    HomeScope m_home{m_root.path() / "home"};
    fs::path downloads() const { return m_home.path() / "Downloads"; }
    std::string write(const Json& payload) {
        return export_records_screen_csv(payload, [](const fs::path& p, const std::vector<std::string>& f,
                                                     const Json& r) { common::atomic_write_csv(p, f, r); });
    }
};

TEST_F(RecordsScreenExport, WritesTheTrimmedColumnsOfObjectRows) {
    fs::create_directories(downloads());
    const Json payload = {{"fields", {" 날짜 ", "병원", "  ", nullptr}},
                          {"rows",
                           {{{"날짜", "2024-05-01"}, {"병원", "가,나 \"의원\""}, {"기타", "x"}},
                            "not a row",
                            {{"날짜", 3}, {"병원", nullptr}},
                            {{"병원", true}}}},
                          {"filename_parts", {"진료기록", nullptr, " ", "2024-05-01"}}};
    const std::string path = write(payload);
    EXPECT_EQ(path, (downloads() / "진료기록_2024-05-01.CSV").string());
    EXPECT_EQ(read_bytes(path), "\xEF\xBB\xBF날짜,병원\r\n2024-05-01,\"가,나 \"\"의원\"\"\"\r\n3,\r\n,True\r\n");
    // Nothing is overwritten: the same export again takes the next free name.
    EXPECT_EQ(write(payload), (downloads() / "진료기록_2024-05-01(1).CSV").string());
    EXPECT_EQ(write(payload), (downloads() / "진료기록_2024-05-01(2).CSV").string());
    EXPECT_EQ(read_bytes(downloads() / "진료기록_2024-05-01(2).CSV"), read_bytes(path));
}

TEST_F(RecordsScreenExport, NamesWithoutUsablePartsAreTheDefault) {
    fs::create_directories(downloads());
    for (const Json& parts : {Json(nullptr), Json::array(), Json({nullptr, "  ", ""})}) {
        Json payload = {{"fields", {"a"}}, {"rows", {{{"a", 1}}}}};
        if (!parts.is_null())
            payload["filename_parts"] = parts;
        const fs::path path = write(payload);
        EXPECT_EQ(path.parent_path(), downloads()) << path;
        EXPECT_EQ(path.filename().string().rfind("오브라_진료기록", 0), 0u) << path;
        EXPECT_EQ(path.extension(), ".CSV") << path;
    }
}

TEST_F(RecordsScreenExport, BadPayloadsFailBeforeAnythingIsCreated) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "내보낼 CSV 컬럼을 찾을 수 없습니다."},
        {{{"fields", {" ", ""}}, {"rows", {{{"a", 1}}}}}, "내보낼 CSV 컬럼을 찾을 수 없습니다."},
        {{{"fields", {"a"}}}, "내보낼 진료기록 데이터가 없습니다."},
        {{{"fields", {"a"}}, {"rows", nullptr}}, "내보낼 진료기록 데이터가 없습니다."},
        {{{"fields", {"a"}}, {"rows", {1, "x", Json::array()}}}, "내보낼 진료기록 데이터가 없습니다."},
    };
    for (const auto& [payload, message] : cases) {
        try {
            write(payload);
            ADD_FAILURE() << payload.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    EXPECT_THROW(write(Json::array()), ValueError);
    EXPECT_THROW(write({{"fields", nullptr}, {"rows", {{{"a", 1}}}}}), ValueError);
    EXPECT_FALSE(fs::exists(downloads()));
    EXPECT_TRUE(fs::is_empty(m_home.path()));
}

}  // namespace
}  // namespace ovra::features::exports
