#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <tuple>

#include "app/common/errors.h"
#include "app/storage/security.h"
#include "tests/customers/customers_fixture.h"

using ovra::Json;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customers::test;

namespace {

// Customers 12 "가나다" and 7 "라마바".
class Store : public CustomersTest {
protected:
    void SetUp() override {
        CustomersTest::SetUp();
        add_customer(Json{{"code", "12"}, {"name", "가나다"}});
        add_customer(Json{{"code", "7"}, {"name", "라마바"}});
    }
    CustomerMaps maps() const { return _build_customer_reference_maps(); }
    std::string message_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const ovra::ValueError& e) {
            return e.what();
        }
        return "";
    }
};

}  // namespace

TEST(FileNames, StemsParseIntoCodeNameAndRemainder) {
    const std::vector<std::tuple<Json, std::string, std::string, std::string>> cases = {
        {"[12]가나다 기본진료내역", "12", "가나다", "기본진료내역"},
        {"[ 12 ] 가나다", "12", "가나다", ""},
        {"[12]", "", "[12]", ""},
        {"[] 가나다", "", "[]", "가나다"},
        {"가나다   기본진료내역  자동차", "", "가나다", "기본진료내역  자동차"},
        {"  ", "", "", ""},
        {nullptr, "", "", ""},
    };
    for (const auto& [stem, code, name, remainder] : cases) {
        const Json parsed = split_customer_file_stem(stem);
        EXPECT_EQ(parsed["customer_code"], code) << stem.dump();
        EXPECT_EQ(parsed["customer_name"], name) << stem.dump();
        EXPECT_EQ(parsed["remainder"], remainder) << stem.dump();
    }
    EXPECT_EQ(extract_customer_name("가나다 기본진료내역.csv"), "가나다");
}

TEST(FileNames, StoredNamesDropTheCustomersName) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"12", "가 나다 기본진료내역.csv", "", "[12] 가 나다 기본진료내역.csv"},
        {"12", "가나다 기본진료내역.csv", "", "[12] 기본진료내역.csv"},
        {"12", "[12] 가나다 기본진료내역.csv", "", "[12] 기본진료내역.csv"},
        {"12", "[3] 가나다 기본진료내역.csv", "", "[12] 기본진료내역.csv"},
        {"12", "기본진료내역 자동차.csv", "", "[12] 기본진료내역 자동차.csv"},
        {"12", "가나다.csv", "", "[12].csv"},
        {"12", "가나다기본.csv", "", "[12] 가나다기본.csv"},
        {"12", "[7] 라마바 기본진료내역.csv", "", "[12] [7] 라마바 기본진료내역.csv"},
        {"12", "가나다 기본진료내역.pdf", ".csv", "[12] 기본진료내역.csv"},
        {"", "가나다 기본진료내역.csv", "", "가나다 기본진료내역.csv"},
    };
    for (const auto& [code, source, ext, expected] : cases)
        EXPECT_EQ(normalized_import_name(code, "가나다", source, ext), expected) << source;
}

TEST(FileNames, RecordLabelsAndKinds) {
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"가나다_기본진료내역.csv", "basic_records", "", "기본진료내역.csv"},
        {"가나다 기본진료내역 자동차.csv", "basic_records", "", "기본진료내역 자동차.csv"},
        {"가나다_기본진료내역_자동차보험.pdf", "basic_records", ".csv", "기본진료내역 자동차.csv"},
        {"자동차_기본진료내역.csv", "basic_records", "", "기본진료내역.csv"},
        {"자동차기본.csv", "basic_records", "", "기본진료내역.csv"},
        {"_자동차.csv", "basic_records", "", "기본진료내역 자동차.csv"},
        {"[12] 가나다 세부진료내역.csv", "detail_records", "", "세부진료정보.csv"},
        {"처방_2024.xls", "prescription_records", ".csv", "처방조제정보.csv"},
        {"메모 파일.txt", "", "", "메모 파일.txt"},
        {"메모 파일.txt", " basic_records", ".csv", "메모 파일.csv"},
    };
    for (const auto& [source, kind, ext, expected] : cases)
        EXPECT_EQ(record_source_name_with_canonical_label(source, kind, ext), expected) << source;
    EXPECT_EQ(infer_record_kind_from_frame({"진료일자"}), "basic_records");
    EXPECT_EQ(infer_record_kind_from_frame({"진료일자", "비급여"}), "detail_records");
    EXPECT_EQ(infer_record_kind_from_frame({"코드명", "약품명"}), "detail_records");
    EXPECT_EQ(infer_record_kind_from_frame({"진료일자", " 성분명 "}), "prescription_records");
    EXPECT_EQ(infer_record_kind_from_frame({}), "");
    EXPECT_EQ(canonical_record_label("BASIC_RECORDS"), "");
    EXPECT_EQ(infer_customer_file_type("[1] 기본진료내역.csv"), "basic_records_csv");
    EXPECT_EQ(infer_customer_file_type("홍 보장분석.PDF"), "insurance_pdf");
    EXPECT_EQ(infer_customer_file_type("scan.pdf"), "pdf_raw");
    EXPECT_EQ(infer_customer_file_type("x.json"), "other");
}

TEST_F(Store, TheParentFolderDecidesAttribution) {
    const fs::path d = db();
    const CustomerMaps m = maps();
    const std::vector<std::tuple<fs::path, std::string, std::string, std::string>> cases = {
        {d / "12" / "[12] 기본진료내역.csv", "12", "가나다", ""},
        {d / "12" / "[7] 라마바 기본진료내역.csv", "12", "가나다", "기본진료내역"},
        {d / "12" / "기본진료내역.csv", "12", "가나다", ""},
        {d / "[12] 가나다 기본진료내역.csv", "12", "가나다", "기본진료내역"},
        {d / "[99] 가나다 기본진료내역.csv", "12", "가나다", "기본진료내역"},
        {d / "[99] 기본진료내역.csv", "99", "기본진료내역", ""},
        {d / "기본진료내역.csv", "", "기본진료내역", ""},
        {d / "가나다" / "가나다 기본진료내역.csv", "12", "가나다", "기본진료내역"},
        {d / "99" / "[7] 라마바 처방조제정보.csv", "7", "라마바", "처방조제정보"},
        {d / "12" / "sub" / "[7] 라마바 기본진료내역.csv", "7", "라마바", "기본진료내역"},
        {d / "가나다" / "12" / "x.csv", "12", "가나다", ""},
    };
    for (const auto& [path, code, name, remainder] : cases) {
        const Json who = ovra::features::customer_register::resolve_customer_file_path_identity(path, m, d);
        EXPECT_EQ(who["customer_code"], code) << path;
        EXPECT_EQ(who["customer_name"], name) << path;
        EXPECT_EQ(who["remainder"], remainder) << path;
        const FileOwner owner = resolve_customer_file_owner(path, m, d);
        EXPECT_EQ(owner.code, code) << path;
        EXPECT_EQ(owner.name, name) << path;
    }
}

TEST_F(Store, LooseFilesMoveIntoTheirCustomersFolders) {
    put("[7] 라마바 기본진료내역.csv");
    put("[99] 기본진료내역.PDF");
    put("가나다/가나다 처방조제정보.csv");
    put("12/sub/[7] 라마바 세부진료정보.csv");
    put("12/[7] 라마바 처방조제정보.csv");
    put("메모.csv");
    put("[..] 기본진료내역.csv");
    put("_record_metadata.json");
    EXPECT_EQ(ensure_customer_code_storage(), 4);
    EXPECT_TRUE(fs::exists(db() / "7" / "[7] 라마바 기본진료내역.csv"));
    EXPECT_TRUE(fs::exists(db() / "99" / "[99] 기본진료내역.PDF"));
    EXPECT_TRUE(fs::exists(db() / "12" / "가나다 처방조제정보.csv"));
    EXPECT_FALSE(fs::exists(db() / "가나다"));
    EXPECT_TRUE(fs::exists(db() / "7" / "[7] 라마바 세부진료정보.csv"));
    EXPECT_FALSE(fs::exists(db() / "12" / "sub"));
    EXPECT_TRUE(fs::exists(db() / "12" / "[7] 라마바 처방조제정보.csv"));
    EXPECT_TRUE(fs::exists(db() / "메모.csv"));
    EXPECT_TRUE(fs::exists(db() / "[..] 기본진료내역.csv"));
    EXPECT_EQ(ensure_customer_code_storage(), 0);
    // A clash keeps both files.
    put("[7] 라마바 기본진료내역.csv", "second");
    EXPECT_EQ(ensure_customer_code_storage(), 1);
    EXPECT_EQ(ovra::testing::read_bytes(db() / "7" / "[7] 라마바 기본진료내역_2.csv"), "second");
}

TEST_F(Store, TheIndexListsEveryRecordFileWithItsFingerprint) {
    const fs::path file = put("12/[12] 기본진료내역.csv", std::string(2048, 'a'));
    const auto stamp = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(95700)));
    fs::last_write_time(file, stamp);
    put("12/scan.PDF");
    put("12/result.json");
    put("[7] 라마바 세부진료정보.csv");
    const Json rows = sync_customer_files_index();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["file_name"], "[12] 기본진료내역.csv");
    EXPECT_EQ(rows[0]["file_hash"], "2048-95");
    EXPECT_EQ(rows[0]["file_type"], "basic_records_csv");
    EXPECT_EQ(rows[0]["customer_code"], "12");
    EXPECT_EQ(rows[0]["customer_name"], "");
    EXPECT_EQ(rows[0]["status"], "collected");
    EXPECT_EQ(rows[1]["file_type"], "pdf_raw");
    EXPECT_EQ(rows[2]["file_path"], (db() / "7" / "[7] 라마바 세부진료정보.csv").string());
    EXPECT_EQ(get_customer_files(false), rows);
    // The rebuild's rows are the answer, also when every file is gone.
    fs::remove_all(db() / "12");
    fs::remove_all(db() / "7");
    EXPECT_EQ(get_customer_files(), Json::array());
}

TEST_F(Store, DeletesOnlyOnTheOwnersBehalf) {
    const fs::path own = put("12/[12] 기본진료내역.csv");
    const fs::path other = put("7/[7] 기본진료내역.csv");
    EXPECT_EQ(message_of([&] { delete_customer_file("12", "/etc/passwd"); }), "허용되지 않은 파일 경로입니다.");
    EXPECT_EQ(message_of([&] { delete_customer_file("12", list_file().string()); }), "허용되지 않은 파일 경로입니다.");
    EXPECT_EQ(message_of([&] { delete_customer_file("12", other.string()); }),
              "다른 고객의 파일은 삭제할 수 없습니다.");
    EXPECT_EQ(message_of([&] { delete_customer_file("12", (db() / "12" / ".." / "7" / other.filename()).string()); }),
              "다른 고객의 파일은 삭제할 수 없습니다.");
    for (const char* bad : {"..", ".", "1/.."})
        EXPECT_THROW(delete_customer_file(bad, other.string()), ovra::ValueError) << bad;
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(delete_customer_file("12", (db() / "12" / "missing.csv").string()));
    EXPECT_FALSE(delete_customer_file(" ", own.string()));
    EXPECT_TRUE(delete_customer_file(" 12 ", " " + own.string() + " "));
    EXPECT_FALSE(fs::exists(db() / "12"));
    // A loose file named for customer 12 may go on 12's behalf before 12 has a folder.
    const fs::path loose = put("[12] 가나다 기본진료내역.pdf");
    EXPECT_TRUE(delete_customer_file("12", loose.string(), false));
    EXPECT_TRUE(fs::exists(db()));
}

TEST_F(Store, BatchDeletesStopAtTheFirstRefusal) {
    const fs::path a = put("12/a.csv");
    const fs::path b = put("7/b.csv");
    const fs::path c = put("12/c.csv");
    EXPECT_EQ(delete_customer_files("12", Json::array({" ", ""})), 0);
    EXPECT_THROW(delete_customer_files("12", Json::array({a.string(), b.string(), c.string()})), ovra::ValueError);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_EQ(delete_all_customer_files("12"), 1);
    EXPECT_EQ(delete_all_customer_files("12"), 0);
    EXPECT_TRUE(fs::exists(b));
}

TEST_F(Store, ImportCopiesKeepBytesAndTimesUnderStoredNames) {
    const fs::path source = m_root.path() / "in" / "가나다_기본진료내역.csv";
    ovra::testing::write_bytes(source, "진료일자,주상병명\r\n");
    const auto stamp = fs::last_write_time(source) - std::chrono::hours(48);
    fs::last_write_time(source, stamp);
    m_root.set_local_encryption(true);
    const fs::path first = copy_customer_import_file("12", "가나다", source);
    const fs::path second = copy_customer_import_file("12", "가나다", source);
    EXPECT_EQ(first, db() / "12" / "[12] 기본진료내역.csv");
    EXPECT_EQ(second, db() / "12" / "[12] 기본진료내역_2.csv");
    EXPECT_EQ(ovra::testing::read_bytes(first), "진료일자,주상병명\r\n");
    EXPECT_EQ(fs::last_write_time(first), stamp);
    EXPECT_EQ(get_customer_files(false).size(), 2u);
    EXPECT_EQ(dl::_load_customer_meta()[0]["folder_status"], "분석대기");
}

TEST_F(Store, ProcessedTablesAreStoredOnceEachRowInTheirCodePage) {
    ovra::common::CsvTable table;
    table.columns = {"진료일자", "병·의원&약국"};
    table.rows = {{{"2024-01-02", "똠병원"}, {}}, {{"2024-01-02", "똠병원"}, {}}, {{"2024-01-03", std::nullopt}, {}}};
    const fs::path plain = save_customer_processed_frame("12", "가나다", "/x/가나다_기본진료내역.pdf", table);
    EXPECT_EQ(plain.filename(), "[12] 기본진료내역.csv");
    EXPECT_EQ(ovra::testing::read_bytes(plain),
              ovra::common::encode("진료일자,병·의원&약국\r\n2024-01-02,똠병원\r\n2024-01-03,\r\n", "cp949"));
    table.rows.push_back({{"2024-01-04", "병원 😀"}, {}});
    const fs::path wide = save_customer_processed_frame("12", "가나다", "/x/scan.pdf", table);
    EXPECT_TRUE(ovra::testing::read_bytes(wide).starts_with("\xEF\xBB\xBF진료일자"));
    m_root.set_local_encryption(true);
    const fs::path sealed = save_customer_processed_frame("12", "가나다", "/x/scan.pdf", table);
    EXPECT_TRUE(ovra::testing::read_bytes(sealed).starts_with("OVRAENC1\n"));
    EXPECT_EQ(sealed.filename(), "[12] 기본진료내역_3.csv");
}

namespace {

// Pages of the fake PDFs by file name; the extraction writes a basic-records table.
RecordPdfExtraction fake_extraction(std::map<std::string, int> pages) {
    RecordPdfExtraction out;
    out.count_pdf_pages = [pages](const fs::path& pdf, const std::string&) {
        auto it = pages.find(pdf.filename().string());
        if (it == pages.end())
            throw ovra::OSError(5, "cannot open");
        return it->second;
    };
    out.extract_temp_record_pdf = [pages](const fs::path& pdf, const fs::path& csv, const std::string& password,
                                          const PdfPageProgress& progress) {
        if (password != "19850102")
            throw ovra::ValueError("PDF 비밀번호가 올바르지 않습니다.");
        const int count = pages.count(pdf.filename().string()) ? pages.at(pdf.filename().string()) : 1;
        for (int p = 1; p <= count && progress; ++p)
            progress(pdf.filename().string(), p, count);
        ovra::testing::write_bytes(csv, "병·의원&약국,주상병명\r\n가병원," + pdf.stem().string() + "\r\n");
    };
    out.extract_record_pdf_metadata = [](const fs::path& pdf, const std::string&) {
        return ovra::features::temp_sessions::RecordPdfFacts{
            Json{{"data_issued_at", pdf.stem() == "a" ? "2024-05-03T10:30:15" : "2024-04-01"}}, ""};
    };
    return out;
}

}  // namespace

TEST_F(Store, UploadsReportProgressPageByPageAndStoreEachTable) {
    set_record_pdf_extraction(fake_extraction({{"a.pdf", 3}, {"b.pdf", 5}}));
    const fs::path in = m_root.path() / "in";
    ovra::testing::write_bytes(in / "a.pdf", "%PDF a");
    ovra::testing::write_bytes(in / "b.pdf", "%PDF b");
    std::vector<std::tuple<std::string, std::string, long long, long long>> reports;
    const Json result = save_customer_record_uploads(
        "12", "가나다", {(in / "a.pdf").string(), "  ", (in / "b.pdf").string()}, "19850102",
        [&](const std::string& text, const std::string& sub, long long current, long long total) {
            reports.emplace_back(text, sub, current, total);
            throw std::runtime_error("a page that stopped listening");
        });
    EXPECT_EQ(result, (Json{{"saved_count", 2}, {"skipped_files", Json::array()}}));
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[0], std::make_tuple("PDF 분석 중...", "a.pdf", 0LL, 0LL));
    EXPECT_EQ(reports[3], std::make_tuple("PDF 분석 중...", "a.pdf (페이지 3/3)", 3LL, 8LL));
    EXPECT_EQ(reports[4], std::make_tuple("PDF 분석 중...", "b.pdf", 0LL, 0LL));
    EXPECT_EQ(reports[6], std::make_tuple("PDF 분석 중...", "b.pdf (페이지 2/5)", 5LL, 8LL));
    EXPECT_TRUE(fs::exists(db() / "12" / "[12] 기본진료내역.csv"));
    EXPECT_TRUE(fs::exists(db() / "12" / "[12] 기본진료내역_2.csv"));
    EXPECT_FALSE(fs::exists(db() / "12" / "a.pdf"));
    const Json meta = ovra::common::json_parse(ovra::testing::read_bytes(db() / "12" / "_record_metadata.json"));
    EXPECT_EQ(meta["data_issued_at"], "2024-05-03 10:30:15");
    EXPECT_EQ(meta["data_issued_date"], "2024-05-03");
    EXPECT_EQ(meta["data_issued_source"], "pdf_metadata");
    ASSERT_EQ(meta["files"].size(), 2u);
    EXPECT_EQ(meta["files"][1]["csv_file"], "[12] 기본진료내역_2.csv");
    EXPECT_EQ(meta["files"][1]["source_file"], "기본진료내역.csv");
    EXPECT_EQ(fs::exists(ovra::features::temp_sessions::temp_records_dir())
                  ? std::distance(fs::directory_iterator(ovra::features::temp_sessions::temp_records_dir()),
                                  fs::directory_iterator())
                  : 0,
              0);
    EXPECT_EQ(get_customer_files(false).size(), 2u);
}

TEST_F(Store, UploadFailuresLeaveNoSessionBehind) {
    const fs::path in = m_root.path() / "in";
    ovra::testing::write_bytes(in / "a.pdf", "%PDF a");
    ovra::testing::write_bytes(in / "note.txt", "x");
    EXPECT_EQ(message_of([&] { save_customer_record_uploads("12", "가나다", {" ", ""}); }), "처리할 파일이 없습니다.");
    // The records feature's extraction refuses what is no PDF.
    EXPECT_THROW(save_customer_record_uploads("12", "가나다", {(in / "a.pdf").string()}), std::exception);
    set_record_pdf_extraction(fake_extraction({{"a.pdf", 1}}));
    EXPECT_EQ(message_of([&] { save_customer_record_uploads("12", "가나다", {(in / "a.pdf").string()}, "1"); }),
              "PDF 비밀번호가 올바르지 않습니다.");
    EXPECT_EQ(message_of([&] { save_customer_record_uploads("12", "가나다", {(in / "note.txt").string()}); }),
              "note.txt 파일은 CSV·PDF·엑셀(XLS/XLSX)만 업로드할 수 있습니다.");
    EXPECT_TRUE(!fs::exists(ovra::features::temp_sessions::temp_records_dir()) ||
                fs::is_empty(ovra::features::temp_sessions::temp_records_dir()));
    EXPECT_FALSE(fs::exists(db() / "12"));
}

TEST_F(Store, UnreadableWorkbooksAreSkippedAndCsvUploadsSealed) {
    const fs::path in = m_root.path() / "in";
    ovra::testing::write_bytes(in / "개인투약이력.xlsx", "PK");
    ovra::testing::write_bytes(in / "upload.csv", "약품명,성분명\r\n가,나\r\n");
    m_root.set_local_encryption(true);
    const Json result = save_customer_record_uploads(
        "7", "라마바", {(in / "개인투약이력.xlsx").string(), (in / "upload.csv").string()});
    EXPECT_EQ(result["saved_count"], 1);
    EXPECT_EQ(result["skipped_files"], (Json::array({Json{{"name", "개인투약이력.xlsx"}, {"reason", "format"}}})));
    EXPECT_TRUE(ovra::testing::read_bytes(db() / "7" / "[7] 처방조제정보.csv").starts_with("OVRAENC1\n"));
    EXPECT_FALSE(fs::exists(db() / "7" / "_record_metadata.json"));
}

TEST_F(Store, OriginalsAreKeptOnlyWhenTheSettingSaysSo) {
    const fs::path in = m_root.path() / "in";
    ovra::testing::write_bytes(in / "upload.csv", "약품명,성분명\r\n가,나\r\n");
    EXPECT_EQ(save_customer_record_uploads("7", "라마바", {(in / "upload.csv").string()})["saved_count"], 1);
    EXPECT_FALSE(fs::exists(db() / "7" / "[7] 처방조제정보_2.csv"));
    ovra::testing::write_bytes(m_root.local_data() / "app_settings.json", "{\"store_original_uploads\": \" TRUE \"}");
    EXPECT_TRUE(is_store_original_uploads_enabled());
    // The original first, under its own stored name, then the prepared table beside it.
    ovra::testing::write_bytes(in / "upload.csv", "약품명,성분명\r\n다,라\r\n");
    EXPECT_EQ(save_customer_record_uploads("7", "라마바", {(in / "upload.csv").string()})["saved_count"], 1);
    EXPECT_EQ(ovra::testing::read_bytes(db() / "7" / "[7] 처방조제정보_2.csv"), "약품명,성분명\r\n다,라\r\n");
    EXPECT_TRUE(fs::exists(db() / "7" / "[7] 처방조제정보_3.csv"));
    ovra::testing::write_bytes(m_root.local_data() / "app_settings.json", "{\"store_original_uploads\": 1}");
    EXPECT_FALSE(is_store_original_uploads_enabled());
}

// Files the customer already holds, and the same file twice in one upload, are each stored
// under the next free name and counted; the answer names nothing else.
TEST_F(Store, AnUploadOfFilesAlreadyHeldStoresEveryOne) {
    set_record_pdf_extraction(fake_extraction({{"a.pdf", 1}}));
    const fs::path in = m_root.path() / "in";
    ovra::testing::write_bytes(in / "a.pdf", "%PDF a");
    ovra::testing::write_bytes(in / "upload.csv", "약품명,성분명\r\n가,나\r\n");
    const std::vector<std::string> upload = {(in / "a.pdf").string(), (in / "upload.csv").string()};
    EXPECT_EQ(save_customer_record_uploads("12", "가나다", upload, "19850102"),
              (Json{{"saved_count", 2}, {"skipped_files", Json::array()}}));
    const std::vector<std::string> again = {(in / "a.pdf").string(), (in / "upload.csv").string(),
                                            (in / "a.pdf").string()};
    EXPECT_EQ(save_customer_record_uploads("12", "가나다", again, "19850102"),
              (Json{{"saved_count", 3}, {"skipped_files", Json::array()}}));
    const std::string table = "병·의원&약국,주상병명\r\n가병원,a\r\n";
    for (const char* name : {"[12] 기본진료내역.csv", "[12] 기본진료내역_2.csv", "[12] 기본진료내역_3.csv"})
        EXPECT_EQ(ovra::testing::read_bytes(db() / "12" / name), table) << name;
    for (const char* name : {"[12] 처방조제정보.csv", "[12] 처방조제정보_2.csv"})
        EXPECT_EQ(ovra::testing::read_bytes(db() / "12" / name), "약품명,성분명\r\n가,나\r\n") << name;
    EXPECT_EQ(get_customer_files(false).size(), 5u);
    // One issuance entry for each stored copy of the PDF's table.
    const Json meta = ovra::common::json_parse(ovra::testing::read_bytes(db() / "12" / "_record_metadata.json"));
    ASSERT_EQ(meta["files"].size(), 3u);
    EXPECT_EQ(meta["files"][2]["csv_file"], "[12] 기본진료내역_3.csv");
}
