// Pending CSVs and their cache, customer coverage files and statistics, managed folder removal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/documents/parse_insurance_pdf.h"
#include "app/main_window/customer_data_jobs.h"
#include "app/storage/security.h"
#include "tests/insurance/insurance_fixture.h"

namespace ovra::features::insurance::test {
namespace {

class PendingCsvTest : public InsuranceTest {
protected:
    InsuranceContext m_ctx = insurance_context();
};

TEST_F(PendingCsvTest, LayoutOfTheWrittenFile) {
    RowSets rows;
    rows.summary_row = Json{{"a", "1"}, {"b", ""}};
    rows.summary_view_rows = Json::array({Json{{"b", "x"}, {"c", "y"}, {"__section__", "detail_view"}}});
    const fs::path path = write_pending_insurance_csv(m_ctx, "temp_insurance_X", rows);
    EXPECT_EQ(path, insurance_pending_dir() / "temp_insurance_X.csv");
    EXPECT_EQ(testing::read_bytes(path), "\xEF\xBB\xBF__section__,a,b,c\r\nsummary,1,,\r\nsummary_view,,x,y\r\n");
    EXPECT_FALSE(fs::exists(insurance_pending_dir() / "temp_insurance_X.tmp"));

    const RowSets back = read_pending_insurance_csv(path);
    EXPECT_EQ(back.summary_row, (Json{{"a", "1"}, {"b", ""}, {"c", ""}}));
    EXPECT_EQ(read_pending_insurance_summary_row(path), back.summary_row);
    EXPECT_EQ(back.summary_view_rows, Json::array({Json{{"a", ""}, {"b", "x"}, {"c", "y"}}}));
    EXPECT_TRUE(back.detail_view_rows.empty());
}

// With protection on, the table (the insured person's name and coverages) is stored
// protected; it reads back and loads either way, and with protection off it is written plain.
TEST_F(PendingCsvTest, ProtectionFollowsTheSetting) {
    m_root.set_local_encryption(true);
    RowSets rows;
    rows.summary_row = Json{{"customer_name", "홍길동"}, {"phone", "010-1234-5678"}};
    rows.detail_view_rows = Json::array({Json{{"coverage_name", "암진단"}, {"insured_amount", "3천만"}}});
    const fs::path path = write_pending_insurance_csv(m_ctx, "temp_insurance_P", rows);
    const std::string stored = testing::read_bytes(path);
    EXPECT_TRUE(stored.starts_with("OVRAENC1\n")) << stored.substr(0, 16);
    for (const char* clear : {"010-1234-5678", "홍길동", "암진단", "__section__"})
        EXPECT_EQ(stored.find(clear), std::string::npos) << clear;
    const Json summary = {
        {"customer_name", "홍길동"}, {"phone", "010-1234-5678"}, {"coverage_name", ""}, {"insured_amount", ""}};
    const Json details = Json::array(
        {Json{{"customer_name", ""}, {"phone", ""}, {"coverage_name", "암진단"}, {"insured_amount", "3천만"}}});
    EXPECT_EQ(read_pending_insurance_csv(path).summary_row, summary);
    EXPECT_EQ(read_pending_insurance_summary_row(path), summary);

    m_root.set_local_encryption(false);
    const fs::path plain = write_pending_insurance_csv(m_ctx, "temp_insurance_Q", rows);
    EXPECT_EQ(storage::decrypt_file_bytes(stored), testing::read_bytes(plain));
    EXPECT_TRUE(testing::read_bytes(plain).starts_with("\xEF\xBB\xBF__section__,customer_name,phone,"));
    EXPECT_EQ(load_pending_insurance_csvs(), 2u);
    for (const char* id : {"temp_insurance_P", "temp_insurance_Q"}) {
        const auto entry = insurance_pending_cache()->get(id);
        ASSERT_TRUE(entry.has_value()) << id;
        EXPECT_EQ((*entry)["summary_row"], summary) << id;
        EXPECT_EQ((*entry)["detail_view_rows"], details) << id;
    }
}

TEST_F(PendingCsvTest, AwkwardCellsComeBackUnchanged) {
    RowSets rows;
    rows.detail_view_rows = Json::array({Json{{"v", "a,b \"q\"\r\nline"}, {"n", 3}}});
    const RowSets back = read_pending_insurance_csv(write_pending_insurance_csv(m_ctx, "s", rows));
    EXPECT_EQ(back.detail_view_rows, Json::array({Json{{"v", "a,b \"q\"\r\nline"}, {"n", "3"}}}));
    EXPECT_TRUE(back.summary_row.empty());
    EXPECT_EQ(read_pending_insurance_summary_row(write_pending_insurance_csv(m_ctx, "s", rows)), Json::object());
}

TEST_F(PendingCsvTest, ReadingKeepsTheLastSummaryAndDropsOtherSections) {
    const fs::path path = m_root.path() / "r.csv";
    testing::write_bytes(path, "__section__,a\r\nsummary,1\r\nsummary,2\r\nother,3\r\n,4\r\n\r\ndetail_view\r\n");
    const RowSets back = read_pending_insurance_csv(path);
    EXPECT_EQ(back.summary_row, (Json{{"a", "2"}}));
    EXPECT_EQ(back.detail_view_rows, Json::array({Json{{"a", nullptr}}}));
    EXPECT_TRUE(back.summary_view_rows.empty());
    EXPECT_EQ(read_pending_insurance_summary_row(path), (Json{{"a", "2"}}));
}

TEST_F(PendingCsvTest, LoadQuarantinesEmptyAndUndecodableFiles) {
    EXPECT_EQ(load_pending_insurance_csvs(), 0u);
    EXPECT_FALSE(fs::exists(insurance_pending_dir()));

    const fs::path empty = write_pending_insurance_csv(m_ctx, "temp_insurance_E", RowSets{});
    EXPECT_EQ(testing::read_bytes(empty), "\xEF\xBB\xBF__section__\r\n");
    testing::write_bytes(insurance_pending_dir() / "temp_insurance_B.csv", "__section__,a\r\nsummary,\xFF\r\n");
    RowSets good;
    good.summary_row = Json{{"customer_name", "홍길동"}};
    write_pending_insurance_csv(m_ctx, "temp_insurance_G", good);
    insurance_pending_cache()->put("stale", Json::object());

    EXPECT_EQ(load_pending_insurance_csvs(), 1u);
    const auto entry = insurance_pending_cache()->get("temp_insurance_G");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["csv_path"], (insurance_pending_dir() / "temp_insurance_G.csv").string());
    EXPECT_EQ((*entry)["summary_row"], good.summary_row);
    EXPECT_FALSE(insurance_pending_cache()->get("stale").has_value());

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(insurance_pending_dir()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("temp_insurance_B.csv.invalid_")) << names[0];
    EXPECT_TRUE(names[1].starts_with("temp_insurance_E.csv.invalid_")) << names[1];
    EXPECT_EQ(names[1].size(), std::string("temp_insurance_E.csv.invalid_").size() + 22);
    EXPECT_EQ(names[2], "temp_insurance_G.csv");
}

TEST_F(PendingCsvTest, TheWindowStartLoadsTheCache) {
    RowSets rows;
    rows.detail_view_rows = Json::array({Json{{"record_type", "active_contract"}}});
    write_pending_insurance_csv(m_ctx, "temp_insurance_W", rows);
    main_window::WindowServices services;
    main_window::bind_customer_data_jobs(services);
    ASSERT_TRUE(services.load_pending_insurance_csvs);
    services.load_pending_insurance_csvs();
    const auto entry = insurance_pending_cache()->get("temp_insurance_W");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["detail_view_rows"], rows.detail_view_rows);
}

TEST_F(PendingCsvTest, FailedWriteKeepsTheEarlierFile) {
    RowSets first;
    first.summary_row = Json{{"a", "1"}};
    const fs::path path = write_pending_insurance_csv(m_ctx, "s", first);
    const std::string before = testing::read_bytes(path);
    // A folder in the temporary file's place makes the write fail.
    fs::create_directories(insurance_pending_dir() / "s.tmp");
    RowSets second;
    second.summary_row = Json{{"a", "2"}};
    EXPECT_THROW(write_pending_insurance_csv(m_ctx, "s", second), OSError);
    EXPECT_EQ(testing::read_bytes(path), before);
}

TEST(InsuranceStats, CountsAndLatestPerCodeElseName) {
    const Json snapshots = Json::array({
        Json{{"customer_code", "12"}, {"customer_name", "가"}, {"captured_at", "2026-01-01 10:00:00"}},
        Json{{"customer_code", " 12 "}, {"customer_name", "가"}, {"captured_at", "2026-02-11 10:00:00"}},
        Json{{"customer_code", "12"}, {"customer_name", "가"}},
        Json{{"customer_code", ""}, {"customer_name", "가"}, {"captured_at", "2025-01-01 00:00:00"}},
        Json{{"customer_code", ""}, {"customer_name", " "}},
    });
    EXPECT_EQ(build_customer_insurance_stats(snapshots),
              (Json{{"12", {{"insurance_snapshot_count", 3}, {"latest_insurance_at", "2026-02-11 10:00:00"}}},
                    {"가", {{"insurance_snapshot_count", 1}, {"latest_insurance_at", "2025-01-01 00:00:00"}}}}));
}

// The date a report prints, read out of what the reader kept as its date line.
TEST(PrintedReportDate, TheDateAndTimeOfTheLineOrNone) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"report_date", "2025-06-12 14:05:33"}}, "2025-06-12 14:05:33"},
        {Json{{"report_date", " 2025-03-01 10:00:00 출력"}}, "2025-03-01 10:00:00"},
        {Json{{"report_date", "출력일 2025-7-1 16:20"}}, "2025-07-01 16:20:00"},
        {Json{{"report_date", "2025.06.12"}}, "2025-06-12"},
        {Json{{"report_date", "2025-06-12 25:00:00"}}, "2025-06-12"},
        {Json{{"report_date", "2025-02-30 10:00:00 / 2025-03-02 08:00:00"}}, "2025-03-02 08:00:00"},
        // A date without its time beside other words is another field's, the insured's birth date.
        {Json{{"report_date", "생년월일 1981-07-23"}}, ""},
        {Json{{"report_date", "1981-07-23 생"}}, ""},
        {Json{{"report_date", "생년월일 1981-07-23 출력 2025-03-01 10:20:30"}}, "2025-03-01 10:20:30"},
        {Json{{"report_date", "12025-06-12"}}, ""},
        {Json{{"report_date", "보장분석 리포트"}}, ""},
        {Json{{"report_date", ""}}, ""},
        {Json{{"customer_name", "홍길동"}}, ""},
        {Json(), ""},
    };
    for (const auto& [row, expected] : cases)
        EXPECT_EQ(printed_report_date(row), expected) << row.dump();
}

// Every coverage report among the test files keeps the time it prints on its cover (the full
// layout) or its summary page (the keyword one); the cover whose last line is the insured's birth
// date prints none. The files the parser refuses are its own tests'.
TEST(PrintedReportDate, EveryReportOfTheTestFilesGivesTheTimeItPrints) {
    const std::string full = "2025-03-01 10:20:30", keyword = "2025-04-02 09:15:00";
    struct Case {
        std::string file, date, password;
    };
    std::vector<Case> cases = {{"gap_report_protected", full, "19850102"},
                               {"producers/gs_user_full_27pages", full, "19800301"},
                               {"producers/qpdf_user_keyword_report", keyword, "19730214"},
                               {"producers/itext_tables_undated_full_27pages", "", ""},
                               {"no_pages", "", ""}};
    for (const char* name : {"full_27pages",
                             "gap_report",
                             "producers/cairo_chromium_cut_group_full_27pages",
                             "producers/cairo_full_27pages",
                             "producers/cairo_late_glyphs_full_27pages",
                             "producers/calc_full_27pages",
                             "producers/chromium_cut_group_full_27pages",
                             "producers/chromium_full_27pages",
                             "producers/chromium_headers_full_27pages",
                             "producers/draw_chromium_full_27pages",
                             "producers/draw_itext_full_27pages",
                             "producers/draw_reportlab_cid_full_27pages",
                             "producers/gs_old_chromium_cut_group_full_27pages",
                             "producers/gs_old_late_glyphs_full_27pages",
                             "producers/itext_full_27pages",
                             "producers/itext_spaced_full_27pages",
                             "producers/itext_spaced_headers_full_27pages",
                             "producers/itext_tables_full_27pages",
                             "producers/qpdf_aes128_full_27pages",
                             "producers/reportlab_cid_full_27pages",
                             "producers/reportlab_ttf_full_27pages",
                             "producers/reportlab_ttf_headers_full_27pages",
                             "producers/reportlab_ttf_late_glyphs_full_27pages",
                             "producers/weasyprint_cut_group_full_27pages",
                             "producers/weasyprint_full_27pages",
                             "producers/wkhtmltopdf_full_27pages",
                             "producers/writer_full_27pages"})
        cases.push_back({name, full, ""});
    for (const char* name : {"keyword_report",
                             "producers/cairo_keyword_report",
                             "producers/calc_keyword_report",
                             "producers/chromium_keyword_report",
                             "producers/draw_chromium_keyword_report",
                             "producers/draw_itext_keyword_report",
                             "producers/draw_reportlab_cid_keyword_report",
                             "producers/gs_old_keyword_report",
                             "producers/itext_keyword_report",
                             "producers/itext_signs_keyword_report",
                             "producers/itext_spaced_keyword_report",
                             "producers/itext_tables_keyword_report",
                             "producers/qpdf_aes256_keyword_report",
                             "producers/reportlab_cid_keyword_report",
                             "producers/reportlab_ttf_keyword_report",
                             "producers/reportlab_ttf_signs_keyword_report",
                             "producers/weasyprint_keyword_report",
                             "producers/wkhtmltopdf_keyword_report",
                             "producers/writer_keyword_report",
                             "producers/writer_rc4_keyword_report",
                             "producers/writer_signs_keyword_report"})
        cases.push_back({name, keyword, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            const auto parsed = documents::parse_insurance_pdf::build_outputs_for_pdf(
                fs::path(OVRA_TEST_DATA) / "coverage_pdf" / (c.file + ".pdf"),
                c.password.empty() ? std::nullopt : std::optional<std::string>(c.password));
            EXPECT_EQ(printed_report_date(row_sets_of_report(parsed).summary_row), c.date);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

void set_mtime(const fs::path& path, long seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(PendingCsvTest, LatestFileAndItsSnapshot) {
    const fs::path folder = m_root.path() / "db" / "12";
    RowSets rows;
    rows.summary_row = Json{{"customer_name", "보고서이름"}, {"monthly_premium", "9,000"}};
    const fs::path csv = write_pending_insurance_csv(m_ctx, "temp_insurance_1", rows);
    fs::create_directories(folder);
    fs::rename(csv, folder / "가나다_보장분석.CSV");
    testing::write_bytes(folder / "보고서.pdf", "%PDF");
    set_mtime(folder / "가나다_보장분석.CSV", 1700000000);
    set_mtime(folder / "보고서.pdf", 1700000000);
    Json customer = Json{{"code", "12"},
                         {"name", "가나다"},
                         {"file_items", Json::array({
                                            Json{{"file_type", "insurance_pdf"},
                                                 {"file_name", "보고서.pdf"},
                                                 {"file_path", (folder / "보고서.pdf").string()}},
                                            Json{{"file_type", "insurance_csv"},
                                                 {"file_name", "가나다_보장분석.CSV"},
                                                 {"file_path", (folder / "가나다_보장분석.CSV").string()}},
                                            Json{{"file_type", "insurance_csv"},
                                                 {"file_name", "zz.csv"},
                                                 {"file_path", (folder / "gone.csv").string()}},
                                            Json{{"file_type", "basic_records_csv"}, {"file_name", "x.csv"}},
                                        })}};
    Json item = latest_insurance_file_item(customer);
    EXPECT_EQ(item["file_name"], "가나다_보장분석.CSV");
    const Json snap = build_insurance_snapshot_from_customer_file(customer, item);
    EXPECT_EQ(snap["id"], "12_가나다_보장분석");
    EXPECT_EQ(snap["customer_name"], "가나다");
    EXPECT_EQ(snap["summary"]["monthly_premium"], "9,000");

    set_mtime(folder / "보고서.pdf", 1700000100);
    item = latest_insurance_file_item(customer);
    EXPECT_EQ(item["file_name"], "보고서.pdf");
    const Json placeholder = build_insurance_snapshot_from_customer_file(customer, item);
    EXPECT_EQ(placeholder["id"], "12_보고서_file");
    EXPECT_EQ(placeholder["summary"]["coverage_status"], "파일 보유");

    EXPECT_TRUE(latest_insurance_file_item(Json{{"code", "1"}}).is_null());
    const Json missing = build_insurance_snapshot_from_customer_file(
        customer, Json{{"file_type", "insurance_csv"}, {"file_path", (folder / "gone.csv").string()}});
    EXPECT_EQ(missing["summary"]["coverage_status"], "파일 보유");
}

TEST(ManagedRemoval, OnlyFoldersStrictlyBelowTheRoot) {
    testing::TempRoot root;
    const fs::path managed = root.path() / "managed";
    const fs::path outside = root.path() / "outside";
    testing::write_bytes(managed / "s1" / "a.pdf", "x");
    testing::write_bytes(outside / "keep.txt", "x");
    fs::create_symlink(outside, managed / "link");

    for (const std::string& value :
         {std::string("  "), (managed / "none").string(), outside.string(), (managed / ".." / "outside").string(),
          (managed / "link").string(), managed.string()})
        remove_dir_if_managed(Json(value), managed);
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(managed / "s1" / "a.pdf"));

    remove_dir_if_managed(Json(" " + (managed / "s1").string() + " "), managed);
    EXPECT_FALSE(fs::exists(managed / "s1"));
    EXPECT_TRUE(fs::exists(managed));
}

}  // namespace
}  // namespace ovra::features::insurance::test
