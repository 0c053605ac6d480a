#include <gtest/gtest.h>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/records/service.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

using testing::read_bytes;
using testing::write_bytes;

std::string sid(int n) {
    const std::string digits = std::to_string(n);
    return "20250101_000000_" + std::string(6 - digits.size(), '0') + digits;
}

std::string message_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

common::CsvTable read_table(const fs::path& path) {
    return common::csv_table_from_records(common::parse_csv(ovra::storage::read_decrypted_text(path)));
}

class TempSessionService : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    fs::path m_dir = m_root.path() / "work";

    fs::path file(const std::string& name, const std::string& bytes) {
        write_bytes(m_dir / name, bytes);
        return m_dir / name;
    }
};

TEST_F(TempSessionService, DisplayNamesCountEarlierSessionsAndCustomers) {
    const Json sessions = Json::parse(R"([
        {"session_id": "20250101_000000_000001", "name": " 고객A ", "source": "manual_upload"},
        {"session_id": "20250101_000000_000002", "name": "고객A", "source": "disclosure_pdf_upload"},
        {"session_id": "20250101_000000_000003", "name": "고객A"},
        {"session_id": "20250101_000000_000004", "name": "고객 A"}])");
    const struct {
        const char* base;
        const char* current;
        std::optional<std::string> group;
        std::vector<std::string> customers;
        const char* expected;
    } cases[] = {
        {"고객A", "20250101_000000_000001", "records", {}, "고객A (임시)"},
        {"고객A", "20250101_000000_000003", "records", {}, "고객A (임시-1)"},
        {"고객A", "20250101_000000_000003", std::nullopt, {}, "고객A (임시-2)"},
        {"고객A", "20250101_000000_000001", "records", {"고객A"}, "고객A (임시-1)"},
        {"고객A", "20250101_000000_000003", "records", {"고객A"}, "고객A (임시-2)"},
        {"고객A", "20250101_000000_000001", "records", {"고객A", "고객A (임시-1)"}, "고객A (임시-2)"},
        {"고객A", "20250101_000000_000001", "records", {"고객A (임시)"}, "고객A (임시)"},
        {"고객A", "", std::nullopt, {}, "고객A (임시-3)"},
        {"  ", "", "records", {}, "업로드 분석 (임시)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + c.current + " / " + c.group.value_or("null"));
        DisplayNameSources sources;
        sources.list_temp_sessions = [&] { return sessions; };
        sources.customers_by_name = [&] {
            std::unordered_map<std::string, Json> by_name;
            for (const std::string& name : c.customers)
                by_name[name] = Json{{"name", name}};
            return by_name;
        };
        EXPECT_EQ(make_temp_display_name(c.base, c.current, c.group, sources), c.expected);
    }
    // failing sources count nothing and raise nothing
    DisplayNameSources failing;
    failing.list_temp_sessions = []() -> Json { throw std::runtime_error("store"); };
    failing.customers_by_name = []() -> std::unordered_map<std::string, Json> { throw std::runtime_error("list"); };
    EXPECT_EQ(make_temp_display_name("고객A", "", std::nullopt, failing), "고객A (임시)");

    const Json customers = build_temp_record_customers(
        [] { return Json::parse(R"({"sessions": [{"session_id": "a"}, null, {"session_id": "b"}]})"); },
        [](const Json& s) {
            return s.is_object() && s["session_id"] == "b" ? Json{{"code", "b"}} : Json();
        });
    EXPECT_EQ(customers, Json::parse(R"([{"code": "b"}])"));
    EXPECT_EQ(build_temp_record_customers([] { return Json::array(); }, [](const Json&) { return Json(); }),
              Json::array());
}

TEST_F(TempSessionService, SameKindMergeUnitesColumnsAndDropsRepeats) {
    const fs::path a =
        file("a.csv",
             "\xEF\xBB\xBF순번,진료일자,병·의원&약국\r\n1,2024-01-01,서울  의원\r\n2,2024-01-01,서울 의원\r\n"
             "3,2024-01-02,ＡＢ\r\n");
    const fs::path b = file("b.csv", common::encode("병·의원&약국,진료일자,번호\r\nAB ,2024-01-02,9\r\n"
                                                    "ab,2024-01-02,9\r\n",
                                                    "cp949"));
    const fs::path c = file("c.csv", "진료일자,병·의원&약국,비고\r\n2024-01-01,서울 의원,\r\n");
    const fs::path out = m_dir / "_merged_basic_records.csv";
    EXPECT_EQ(_concat_same_kind_csv({a, b, c}, out), out.string());
    const std::string bytes = read_bytes(out);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF순번,진료일자,병·의원&약국,번호,비고\r\n")) << bytes;
    const common::CsvTable merged = read_table(out);
    ASSERT_EQ(merged.rows.size(), 4u);
    // the repeat in a.csv differing only in 순번 and spacing went; full-width AB equals AB; case counts
    EXPECT_EQ(merged.get(merged.rows[0], "순번"), "1");
    EXPECT_EQ(merged.get(merged.rows[1], "병·의원&약국"), "ＡＢ");
    EXPECT_EQ(merged.get(merged.rows[2], "병·의원&약국"), "ab");
    EXPECT_EQ(merged.get(merged.rows[2], "순번"), "");
    EXPECT_EQ(merged.get(merged.rows[2], "번호"), "9");
    EXPECT_EQ(merged.get(merged.rows[3], "비고"), "");  // one column more: never a repeat

    EXPECT_EQ(_concat_same_kind_csv({}, out), std::nullopt);
    EXPECT_EQ(_concat_same_kind_csv({file("h.csv", "진료일자\r\n")}, m_dir / "h_out.csv"), std::nullopt);
    EXPECT_EQ(_concat_same_kind_csv({a, m_dir / "missing.csv", c}, m_dir / "x.csv"), std::nullopt);
    EXPECT_FALSE(fs::exists(m_dir / "x.csv"));
    m_root.set_local_encryption(true);
    EXPECT_EQ(_concat_same_kind_csv({a, c}, out), out.string());
    EXPECT_TRUE(read_bytes(out).starts_with("OVRAENC1\n"));
}

// A session's basic file of the older form beside a copy in the stored form: one table under the
// stored names, each visit once.
TEST_F(TempSessionService, SameKindMergeReadsOlderNamesAsTheStoredOnes) {
    const fs::path old_form =
        file("old.csv", common::encode("진료시작일,\"입원/\n내원\",주상병코드,주상병명,진료일수,청구진료비총금액\r\n"
                                       "2024-06-22,입원,AH251,노년성 핵백내장,12,2841530\r\n"
                                       "2024-07-08,외래,AM5456,요통,2,61658\r\n",
                                       "cp949"));
    const fs::path stored = file("new.csv",
                                 "진료시작일,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분)\r\n"
                                 "2024-07-08,외래,AM5456,요통,2,61658\r\n2024-11-23,외래,AE119,2형 당뇨병,1,46577\r\n");
    const fs::path out = m_dir / "_merged_basic_records.csv";
    ASSERT_EQ(_concat_same_kind_csv({old_form, stored}, out), out.string());
    EXPECT_EQ(read_bytes(out),
              "\xEF\xBB\xBF진료시작일,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분)\r\n"
              "2024-06-22,입원,AH251,노년성 핵백내장,12,2841530\r\n2024-07-08,외래,AM5456,요통,2,61658\r\n"
              "2024-11-23,외래,AE119,2형 당뇨병,1,46577\r\n");
}

// A drug or ingredient name is told by its letters alone: a file stored when the pdf.js reader put
// a blank at every line break of a wrapped name repeats the rows of a later copy of its PDF. Of
// the two, the spelling without a blank between Korean letters stays, where the first stood.
TEST_F(TempSessionService, SameKindMergeTellsDrugNamesByTheirLetters) {
    const std::string header = "진료시작일,처방/조제,처방기관,약품명,성분명,총투약일수\r\n";
    const fs::path old_copy =
        file("old.csv", header +
                            "2024-06-03,처방,서울 내과의원,세파클러캡슐250밀리그 램,cefaclor,7\r\n"
                            "2024-06-03,조제,서울내과의원,아토르바스타틴칼슘삼수 화물,atorvastatin,30\r\n"
                            "2024-06-05,처방,서울내과의원,폴산정1mg,folic acid,30\r\n");
    const fs::path new_copy =
        file("new.csv", header +
                            "2024-06-03,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
                            "2024-06-03,조제,서울내과의원,아토르바스타틴칼슘삼수화물,atorvastatin,30\r\n"
                            "2024-06-05,처방,서울내과의원,폴산정1mg,folicacid,30\r\n"
                            // Rows that differ in more than a drug name's blanks.
                            "2024-06-03,처방,서울내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
                            "2024-06-03,처방,서울 내과의원,세파클러캡슐500밀리그램,cefaclor,7\r\n"
                            "2024-06-04,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
                            "2024-06-03,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,14\r\n");
    const fs::path out = m_dir / "_merged_prescription_records.csv";
    ASSERT_EQ(_concat_same_kind_csv({old_copy, new_copy}, out), out.string());
    EXPECT_EQ(read_bytes(out),
              "\xEF\xBB\xBF진료시작일,처방/조제,처방기관,약품명,성분명,총투약일수\r\n"
              "2024-06-03,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
              "2024-06-03,조제,서울내과의원,아토르바스타틴칼슘삼수화물,atorvastatin,30\r\n"
              "2024-06-05,처방,서울내과의원,폴산정1mg,folic acid,30\r\n"
              "2024-06-03,처방,서울내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
              "2024-06-03,처방,서울 내과의원,세파클러캡슐500밀리그램,cefaclor,7\r\n"
              "2024-06-04,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,7\r\n"
              "2024-06-03,처방,서울 내과의원,세파클러캡슐250밀리그램,cefaclor,14\r\n");
}

class SavedSession : public TempSessionService {
protected:
    std::string m_id = sid(7);
    fs::path m_folder;
    std::vector<std::string> m_calls;
    bool m_keep_originals = false;

    void SetUp() override {
        m_folder = ovra::features::temp_sessions::temp_records_dir() / m_id;
        const fs::path basic = m_folder / "processed" / "2024 기본.csv";
        write_bytes(basic, "진료일자\r\n2024-01-01\r\n");
        write_bytes(m_folder / "uploads" / "2024 기본.pdf", "%PDF");
        const fs::path loose = m_folder / "uploads" / "other.csv";
        write_bytes(loose, "x\r\n1\r\n");
        const std::string disclosure = "__temp_records___" + m_id;
        write_bytes(m_folder / disclosure / "disclosure" / "3n5_simple" / "result.json", "{\"a\": 1}");
        write_bytes(m_folder / disclosure / "disclosure" / "standard" / "result.json", "{\"b\": 2}");
        write_bytes(m_folder / disclosure / "disclosure" / "result.json", "{\"old\": 1}");
        Json files = Json::array();
        for (int i = 0; i < 2; ++i)
            files.push_back(Json{{"path", (m_folder / "uploads" / "2024 기본.pdf").string()},
                                 {"csv_path", basic.string()},
                                 {"file_name", "2024 기본.pdf"},
                                 {"record_kind", "basic_records"},
                                 {"source_ext", ".PDF"}});
        files.push_back(Json{{"path", loose.string()}, {"csv_path", loose.string()}, {"record_kind", ""}});
        files.push_back(Json{{"csv_path", (m_folder / "gone.csv").string()}, {"record_kind", "detail_records"}});
        ovra::features::temp_sessions::write_store(
            Json{{"sessions", Json::array({Json{{"session_id", m_id}, {"files", files}}})}});
    }

    fs::path customer_dir() const { return m_root.path() / "db" / "17"; }

    SaveSessionCollaborators collaborators() {
        SaveSessionCollaborators c;
        c.get_customers = [this] {
            m_calls.push_back("get_customers");
            return Json::parse(R"([{"code": "9", "name": "다른"}, {"code": " 17 ", "name": " 고객A "}])");
        };
        c.copy_customer_import_file = [this](const std::string& code, const std::string& name, const fs::path& src) {
            m_calls.push_back("copy " + code + " " + name + " " + src.filename().string());
            return src;
        };
        c.canonical_record_label = [](const std::string& kind) {
            return kind == "basic_records" ? std::string("기본진료내역") : std::string();
        };
        c.customer_storage_dir = [this](const std::string&) { return customer_dir(); };
        c.normalized_import_name = [](const std::string& code, const std::string&, const std::string& name) {
            return "[" + code + "] " + name;
        };
        c.unique_path = [](const fs::path& p) { return common::unique_path(p); };
        c.set_customer_analysis_pending = [this](const std::string& code, const std::string& name) {
            m_calls.push_back("pending " + code + " " + name);
        };
        c.sync_customer_files_index = [this] { m_calls.push_back("sync"); };
        c.get_record_workspace = [] { return Json{{"customers", Json::array()}}; };
        c.store_original_uploads = m_keep_originals;
        return c;
    }
};

TEST_F(SavedSession, RefusalsComeInOrderBeforeAnythingIsStored) {
    const SaveSessionCollaborators c = collaborators();
    EXPECT_EQ(message_of([&] { save_temp_record_session("", "", c); }),
              "저장할 진료기록 임시 세션을 찾을 수 없습니다.");
    EXPECT_EQ(message_of([&] { save_temp_record_session(m_id, " ", c); }), "연결할 고객을 선택해 주세요.");
    EXPECT_TRUE(m_calls.empty());
    EXPECT_EQ(message_of([&] { save_temp_record_session(m_id, "18", c); }), "선택한 고객을 찾을 수 없습니다.");
    EXPECT_EQ(message_of([&] { save_temp_record_session(sid(8), "17", c); }),
              "저장할 진료기록 임시 세션을 찾을 수 없습니다.");
    EXPECT_EQ(message_of([&] { save_temp_record_session("../" + m_id, "17", c); }),
              "저장할 진료기록 임시 세션을 찾을 수 없습니다.");
    ovra::features::temp_sessions::write_store(Json{{"sessions", Json::array({Json{{"session_id", sid(8)}}})}});
    EXPECT_EQ(message_of([&] { save_temp_record_session(sid(8), "17", c); }), "저장할 진료기록 파일이 없습니다.");
    EXPECT_FALSE(fs::exists(customer_dir()));
}

TEST_F(SavedSession, RecordsAndBothCriteriaResultsMoveIntoTheCustomer) {
    m_root.set_local_encryption(true);
    const Json workspace = save_temp_record_session(" " + m_id + " ", " 17", collaborators());
    EXPECT_EQ(workspace, Json({{"customers", Json::array()}}));
    // Each entry under "<label> <upload's stem>.csv"; the second of the same name gets "_2".
    for (const char* stored : {"[17] 기본진료내역 2024 기본.csv", "[17] 기본진료내역 2024 기본_2.csv"}) {
        SCOPED_TRACE(stored);
        EXPECT_TRUE(read_bytes(customer_dir() / stored).starts_with("OVRAENC1\n"));
        EXPECT_EQ(ovra::storage::read_decrypted_text(customer_dir() / stored), "진료일자\r\n2024-01-01\r\n");
    }
    EXPECT_EQ(m_calls, (std::vector<std::string>{"get_customers", "pending 17 고객A", "pending 17 고객A",
                                                 "copy 17 고객A other.csv", "sync"}));
    // No record metadata is written for the customer.
    EXPECT_FALSE(fs::exists(customer_dir() / "_record_metadata.json"));
    // the results of both criteria and the older loose result
    EXPECT_EQ(read_bytes(customer_dir() / "disclosure" / "3n5_simple" / "result.json"), "{\"a\": 1}");
    EXPECT_EQ(read_bytes(customer_dir() / "disclosure" / "standard" / "result.json"), "{\"b\": 2}");
    EXPECT_EQ(read_bytes(customer_dir() / "disclosure" / "result.json"), "{\"old\": 1}");
    EXPECT_FALSE(fs::exists(m_folder));
    EXPECT_TRUE(ovra::features::temp_sessions::list_sessions().empty());
}

TEST_F(SavedSession, OriginalPdfsGoAlongOnlyWhenKept) {
    m_keep_originals = true;
    save_temp_record_session(m_id, "17", collaborators());
    EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), "copy 17 고객A 2024 기본.pdf"), 2);
}

TEST_F(TempSessionService, PathBundleSortsKindsAndMergesSeveralFiles) {
    const std::string id = sid(3);
    const fs::path folder = ovra::features::temp_sessions::temp_records_dir() / id;
    const fs::path basic1 = folder / "processed" / "b1.csv";
    const fs::path basic2 = folder / "processed" / "b2.csv";
    write_bytes(basic1, "진료일자,순번\r\n2024-01-01,1\r\n");
    write_bytes(basic2, "진료일자,순번\r\n2024-01-01,2\r\n2024-01-03,3\r\n");
    const fs::path rx = file("rx.csv", "약품명\r\n가\r\n");
    const Json session{
        {"session_id", id},
        {"name", ""},
        {"source", "disclosure_pdf_upload"},
        {"data_issued_at", "2024-05-01 10:00:00"},
        {"files",
         Json::array({Json{{"csv_path", basic1.string()}, {"record_kind", "basic_records"}},
                      Json{{"csv_path", rx.string()}, {"file_name", "내 Prescription.csv"}},
                      Json{{"csv_path", basic2.string()}, {"record_kind", "basic_records"}},
                      Json{{"csv_path", (folder / "gone.csv").string()}, {"record_kind", "detail_records"}}})}};
    std::vector<std::string> asked;
    const MakeDisplayName name = [&](const std::string& base, const std::string& sid_,
                                     const std::optional<std::string>& g) {
        asked.push_back(base + "|" + sid_ + "|" + g.value_or("null"));
        return base + " (임시)";
    };
    const auto store = [&] { return Json{{"sessions", Json::array({Json{{"session_id", "x"}}, session})}}; };
    const Json bundle = load_temp_session_record_paths(" " + id + " ", store, name);
    const std::string merged = (folder / "processed" / "_merged_basic_records.csv").string();
    EXPECT_EQ(bundle, (Json{{"customer_code", "__temp_records__:" + id},
                            {"customer_name", "업로드 분석 (임시)"},
                            {"basic_csv_path", merged},
                            {"detail_csv_path", nullptr},
                            {"rx_csv_path", rx.string()},
                            {"basic", merged},
                            {"data_issued_at", "2024-05-01 10:00:00"},
                            {"data_issued_date", ""},
                            {"data_issued_source", ""}}));
    EXPECT_EQ(asked, std::vector<std::string>{"업로드 분석|" + id + "|disclosure"});
    EXPECT_EQ(read_table(merged).rows.size(), 2u);

    EXPECT_TRUE(load_temp_session_record_paths("missing", store, name).is_null());
    EXPECT_TRUE(load_temp_session_record_paths("", store, name).is_null());  // the first session has no files
    fs::remove(basic1);
    fs::remove(basic2);
    EXPECT_TRUE(load_temp_session_record_paths(id, store, name).is_null());
}

TEST_F(TempSessionService, RecordRowsCarryThePseudoCustomer) {
    const fs::path csv = file("x.csv", "진료일자,record_kind\r\n2024-01-01,old\r\n2024-01-02,old\r\n");
    ovra::features::temp_sessions::write_store(Json{
        {"sessions",
         Json::array({Json{{"session_id", sid(1)},
                           {"source", "manual_upload"},
                           {"files", Json::array({Json{{"csv_path", csv.string()}, {"record_kind", "basic_records"}},
                                                  Json{{"csv_path", "/nowhere.csv"}}})}},
                      Json{{"session_id", sid(2)}, {"name", "고객B"}, {"code", "c2"}}})}});
    const MakeDisplayName name = [](const std::string& base, const std::string&, const std::optional<std::string>& g) {
        return base + "/" + g.value_or("null");
    };
    const auto read_csv = [](const fs::path& path) {
        const common::CsvTable table = ovra::storage::read_external_csv(path);
        Json rows = Json::array();
        for (const auto& row : table.rows)
            rows.push_back(table.row_json(row));
        return rows;
    };
    const Json rows = load_temp_session_records(" " + sid(1), read_csv, name);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (Json{{"진료일자", "2024-01-02"},
                             {"record_kind", "basic_records"},
                             {"customer_code", "__temp_records__:" + sid(1)},
                             {"customer_name", "업로드 분석/records"},
                             {"base_customer_name", "업로드 분석"},
                             {"temp_session_id", sid(1)},
                             {"source_file", "x.csv"}}));
    EXPECT_EQ(load_temp_session_records("", read_csv, name).size(), 2u);
    EXPECT_TRUE(load_temp_session_records(sid(9), read_csv, name).empty());
}

TEST_F(TempSessionService, StagingReportsOnePageProgressAcrossAllPdfs) {
    const fs::path data = fs::path(OVRA_TEST_DATA) / "record_pdf";
    fs::create_directories(m_dir);
    fs::copy_file(data / "basic_1page.pdf", m_dir / "고객A 기본진료내역.pdf");
    fs::copy_file(data / "detail_9pages.pdf", m_dir / "고객A 세부진료내역.pdf");
    const fs::path broken = file("고객A 처방조제정보.pdf", "not a pdf");
    std::vector<std::string> progress;
    StageRecordFilesCollaborators c;
    c.extract_temp_record_pdf = [](const fs::path& pdf, const fs::path& csv, const std::optional<std::string>& password,
                                   const PageProgressCallback& page_cb) {
        EXPECT_EQ(password, std::optional<std::string>(""));
        // the third PDF's pages are not reported (as when the pdf.js runner reads it)
        const std::string name = pdf.filename().string();
        const int pages = name.find("세부") != std::string::npos ? 9 : name.find("기본") != std::string::npos ? 1 : 0;
        for (int p = 1; p <= pages; ++p)
            page_cb(pdf.filename().string(), p, pages);
        write_bytes(csv, "진료일자\r\n2024-01-01\r\n");
    };
    c.get_record_workspace = [] { return Json{{"customers", Json::array({Json{{"is_temp_session", true}}})}}; };
    const std::vector<std::string> paths{(m_dir / "고객A 기본진료내역.pdf").string(),
                                         (m_dir / "고객A 세부진료내역.pdf").string(), broken.string()};
    ::testing::internal::CaptureStdout();
    const Json workspace = stage_temp_record_files(
        paths, "manual_upload", std::string(""),
        [&](const std::string&, const std::string& sub, long long current, long long total) {
            progress.push_back(sub + " " + std::to_string(current) + "/" + std::to_string(total));
        },
        c);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(workspace["skipped_files"], Json::array());
    ASSERT_EQ(progress.size(), 3u + 10u);
    EXPECT_EQ(progress[1], "고객A 기본진료내역.pdf (페이지 1/1) 1/10");
    EXPECT_EQ(progress[3], "고객A 세부진료내역.pdf (페이지 1/9) 2/10");
    EXPECT_EQ(progress[11], "고객A 세부진료내역.pdf (페이지 9/9) 10/10");
    EXPECT_EQ(progress[12], "고객A 처방조제정보.pdf 3/3");
    for (const char* line : {"][records-debug][stage_temp_record_files] START files=3 source=manual_upload encrypted=N",
                             "WARN: page count failed index=3 error=", "page count complete total_pages=10 documents=3",
                             "_extractor[1/3]", "_extractor[3/3]", "END workspace customers=1 temp=1 skipped=0"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(ovra::features::temp_sessions::list_sessions().size(), 1u);
}

}  // namespace
}  // namespace ovra::features::records
