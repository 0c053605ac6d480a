#include "app/features/records/record_files.h"

#include <gtest/gtest.h>

#include <QString>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/customer_register/files.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;

class CustomerRecordFiles : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    fs::path m_db = m_root.path() / "db";
    std::vector<std::string> m_temp_ids;

    CustomerRecordFilesCollaborators collaborators() {
        CustomerRecordFilesCollaborators c;
        c.load_temp_session_records = [this](const std::string& id) {
            m_temp_ids.push_back(id);
            return Json{{"customer_code", "__temp_records__:" + id}};
        };
        c.customer_storage_dir = [this](const std::string& code) { return m_db / code; };
        c.is_basic_record_name = [](const std::string& n) {
            return n.find("기본진료내역") != std::string::npos && n.find("처방조제") == std::string::npos;
        };
        c.is_detail_record_name = [](const std::string& n) { return n.find("세부진료정보") != std::string::npos; };
        c.build_customer_reference_maps = [] {
            return std::pair{Json::parse(R"J({"C1": {"code": "C1", "name": " 홍길동 "}})J"), Json::object()};
        };
        c.extract_customer_name = [](const std::string& file_name) { return "from:" + file_name; };
        return c;
    }

    void write(const std::string& name, const std::string& text) {
        fs::create_directories(m_db / "C1");
        testing::write_bytes(m_db / "C1" / name, text);
    }
};

TEST_F(CustomerRecordFiles, TwoBasicFilesAreMergedAndBothListed) {
    write("홍길동_기본진료내역.csv", "진료시작일,병·의원&약국\n20240105,A\n");
    write("홍길동_자동차_기본진료내역.csv", "진료시작일,병·의원&약국\n20240106,B\n");
    write("홍길동_세부진료정보.CSV", "진료시작일,코드명\n20240105,x\n");
    write("notes.csv.bak", "x");
    write("_record_metadata.json", R"J({"data_issued_at": " 2024-05-01 10:00 "})J");
    const Json paths = load_customer_records(" C1 ", collaborators());
    ASSERT_TRUE(paths.is_object());
    const std::string merged = (m_db / "C1" / "_merged_basic_records.csv").string();
    EXPECT_EQ(paths["customer_code"], "C1");
    EXPECT_EQ(paths["customer_name"], "홍길동");
    EXPECT_EQ(paths["basic_csv_path"], merged);
    EXPECT_EQ(paths["basic"], merged);
    EXPECT_EQ(paths["detail_csv_path"], (m_db / "C1" / "홍길동_세부진료정보.CSV").string());
    EXPECT_FALSE(paths.contains("rx_csv_path"));
    EXPECT_EQ(paths["data_issued_at"], "2024-05-01 10:00");
    EXPECT_EQ(paths["data_issued_source"], "");
    EXPECT_TRUE(fs::exists(merged));

    const Json files = list_customer_record_files("C1", collaborators());
    ASSERT_EQ(files.size(), 3u);
    // Sorted by name: 기본 < 세부 < 자동차.
    EXPECT_EQ(files[0]["kind"], "basic");
    EXPECT_EQ(files[0]["is_auto"], false);
    EXPECT_EQ(files[1]["kind"], "detail");
    EXPECT_EQ(files[2]["name"], "홍길동_자동차_기본진료내역.csv");
    EXPECT_EQ(files[2]["kind"], "basic");
    EXPECT_EQ(files[2]["is_auto"], true);
}

TEST_F(CustomerRecordFiles, CodesThatAddressNoFolder) {
    EXPECT_TRUE(load_customer_records("  ", collaborators()).is_null());
    EXPECT_TRUE(load_customer_records("C9", collaborators()).is_null());
    EXPECT_TRUE(list_customer_record_files(nullptr, collaborators()).is_null());
    EXPECT_EQ(load_customer_records("__temp_records__:ab12 ", collaborators())["customer_code"],
              "__temp_records__:ab12");
    load_customer_records("__temp_records__", collaborators());
    EXPECT_EQ(m_temp_ids, (std::vector<std::string>{"ab12", ""}));
    EXPECT_TRUE(list_customer_record_files("__temp_records__:ab12", collaborators()).is_null());
    EXPECT_THROW(load_customer_records("../C1", collaborators()), ValueError);
    EXPECT_THROW(list_customer_record_files("a/b", collaborators()), ValueError);
}

TEST_F(CustomerRecordFiles, NoBasicFileMeansNoPathSetButFilesAreListed) {
    write("홍길동_세부진료정보.csv", "진료시작일,코드명\n20240105,x\n");
    write("홍길동_처방조제정보.csv", "진료시작일,약품명\n20240105,y\n");
    EXPECT_TRUE(load_customer_records("C1", collaborators()).is_null());
    EXPECT_EQ(list_customer_record_files("C1", collaborators()).size(), 2u);
    write("basic_records.csv", "진료시작일\n20240105\n");
    const Json paths = load_customer_records("C1", collaborators());
    EXPECT_EQ(paths["basic_csv_path"], (m_db / "C1" / "basic_records.csv").string());
    EXPECT_EQ(paths["rx_csv_path"], (m_db / "C1" / "홍길동_처방조제정보.csv").string());
}

// Record files the customers page's file import stored before it stored the dropped table: its
// printed page as it was written then, plain and protected. Each is rewritten once as the table a
// drop stores; other files stay as they are.
TEST(PrintedRecordFiles, AreRewrittenOnceAsTheDroppedTable) {
    testing::TempRoot root;
    root.set_local_encryption(true);
    const fs::path pdf = fs::path(OVRA_TEST_DATA) / "record_pdf" / "basic_nhis_header.pdf";
    const std::string printed = record_csv_bytes(extract_table_from_page(0, QString::fromStdString(pdf.string())));
    ASSERT_EQ(printed.substr(0, printed.find('\r')),
              common::encode("진료시작일,병·의원&약국,진단과,입원/내원,주상병코드,주상병명,진료일수,청구진료비총금액",
                             "cp949"));
    const fs::path dropped = root.path() / "dropped.csv";
    customer_upload_extraction().extract_temp_record_pdf(pdf, dropped, "", nullptr);
    const std::string stored = storage::read_decrypted_bytes(dropped);
    ASSERT_EQ(stored.substr(0, stored.find('\r')),
              common::encode("진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,"
                             "총진료비(건강보험적용분)",
                             "cp949"));

    const fs::path db = root.path() / "data" / "db";
    const fs::path plain = db / "C1" / "[C1] 기본진료내역.csv";
    const fs::path sealed = db / "C2" / "[C2] 기본진료내역.csv";
    const fs::path detail = db / "C1" / "[C1] 세부진료정보.csv";
    const fs::path longer = db / "C3" / "[C3] 기본진료내역.csv";
    testing::write_bytes(plain, printed);
    storage::write_encrypted_file(sealed, printed);
    ASSERT_TRUE(storage::is_file_encrypted(sealed));
    testing::write_bytes(detail, "진료시작일,코드명\r\n20240105,x\r\n");
    const std::string cut = "진료시작일,진료일수\r\n20240105,1,surplus\r\n";
    testing::write_bytes(longer, cut);

    EXPECT_EQ(convert_printed_record_files(root.path() / "data"), 2);
    EXPECT_EQ(testing::read_bytes(plain), stored);
    EXPECT_TRUE(storage::is_file_encrypted(sealed));
    EXPECT_EQ(storage::read_decrypted_bytes(sealed), stored);
    EXPECT_EQ(testing::read_bytes(detail), "진료시작일,코드명\r\n20240105,x\r\n");
    EXPECT_EQ(testing::read_bytes(longer), cut);
    EXPECT_EQ(convert_printed_record_files(root.path() / "data"), 0);
}

}  // namespace
// What a result's kept sources say of the files now: a deleted file only when its content is gone
// and nothing came in its place; content rewritten in place (the printed names renamed) is a change.
TEST(RecordSourcesCompare, ADeleteOnlyWhenContentIsGoneWithoutAReplacement) {
    const auto sources = [](std::vector<std::string> basic, std::vector<std::string> rx) {
        return Json{{"basic", basic}, {"detail", Json::array()}, {"rx", rx}};
    };
    const struct {
        const char* what;
        Json now;
        RecordSourcesChange change;
    } cases[] = {
        {"the same", sources({"a", "b"}, {"r"}), RecordSourcesChange::none},
        {"one more", sources({"a", "b", "c"}, {"r"}), RecordSourcesChange::added},
        {"one deleted", sources({"a"}, {"r"}), RecordSourcesChange::removed},
        {"one rewritten", sources({"a", "b2"}, {"r"}), RecordSourcesChange::added},
        {"one rewritten, another kind deleted", sources({"a", "b2"}, {}), RecordSourcesChange::removed},
        {"all gone", Json::object(), RecordSourcesChange::removed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_record_sources(sources({"a", "b"}, {"r"}), c.now), c.change) << c.what;
}

}  // namespace ovra::features::records
