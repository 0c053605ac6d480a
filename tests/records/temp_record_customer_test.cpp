#include <gtest/gtest.h>

#include "app/common/files.h"
#include "app/disclosure/analyzer_services.h"
#include "app/features/records/record_workspace.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;

class TempRecordCustomer : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    std::vector<std::string> m_display_calls;

    TempRecordCustomerCollaborators collaborators(Json store = Json::object()) {
        TempRecordCustomerCollaborators c;
        c.read_temp_records_store = [store] { return store; };
        c.get_record_rules = [] { return RecordRules{}; };
        c.read_external_csv = [](const fs::path& path) { return Json::parse(common::read_text_file(path)); };
        c.infer_record_kind = [](const std::string& name, const fs::path&) {
            return name.find("기본진료내역") != std::string::npos ? std::string("basic_records") : std::string();
        };
        c.make_temp_display_name = [this](const std::string& name, const std::string& id, const std::string& group) {
            m_display_calls.push_back(name + "|" + id + "|" + group);
            return name + " (임시)";
        };
        return c;
    }

    std::string file(const std::string& name, const Json& lines) {
        const fs::path path = m_root.path() / name;
        testing::write_bytes(path, lines.dump());
        return path.string();
    }
};

TEST_F(TempRecordCustomer, SessionEntryWithTempIdsAndMarkers) {
    disclosure::set_surgery_master_matcher({});
    const Json visit = {{"진료시작일", "20240105"}, {"병·의원&약국", "A"}};
    const Json session = {
        {"session_id", "s1"},
        {"name", " "},
        {"source", "disclosure_pdf_upload"},
        {"birth_date", "1980-01-01"},
        {"files", Json::array({
                      {{"csv_path", file("abc.csv", Json::array({visit, visit, {{"진료시작일", "20240301"}}}))},
                       {"file_name", "홍_기본진료내역.pdf"}, {"record_kind", ""}},
                      {{"csv_path", file("abc2.csv", Json::array({{{"코드명", "x"}}, {{"코드명", "y"}}}))},
                       {"file_name", "고객_자동차_세부진료정보.pdf"}, {"record_kind", "detail_records"}},
                      {{"csv_path", file("other.csv", Json::array({visit}))}, {"record_kind", "misc"}},
                      {{"csv_path", ""}},
                      {{"csv_path", (m_root.path() / "gone.csv").string()}},
                  })},
    };
    const Json entry = build_temp_record_customer(session, collaborators());
    disclosure::restore_surgery_master_matcher();
    ASSERT_TRUE(entry.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "name", "base_name", "gender", "age", "phone", "is_temp_session",
                                              "temp_session_id", "temp_source", "temp_birth_date", "latest_date",
                                              "basic_rows", "detail_rows", "surgery_rows", "prescription_rows",
                                              "summary", "groups", "dashboard", "prescription_total"}));
    EXPECT_EQ(entry["code"], "__temp_records__:s1");
    EXPECT_EQ(entry["name"], "업로드 분석 (임시)");
    EXPECT_EQ(entry["base_name"], "업로드 분석");
    EXPECT_EQ(m_display_calls, std::vector<std::string>{"업로드 분석|s1|disclosure"});
    EXPECT_EQ(entry["dashboard"]["title"], "업로드 분석 전체요약");
    EXPECT_EQ(entry["temp_birth_date"], "1980-01-01");
    EXPECT_EQ(entry["summary"]["visit_count"], 2);
    EXPECT_EQ(entry["basic_rows"][0]["id"], "temp-basic-3-abc");
    EXPECT_EQ(entry["detail_rows"][1]["id"], "temp-detail-2-abc2");
    EXPECT_EQ(entry["detail_rows"][0]["insurance_type"], "auto");
    EXPECT_EQ(entry["latest_date"], "2024-03-01");
}

// Prescriptions all older than the recent window: none shown, but the page learns they were read.
TEST_F(TempRecordCustomer, OldPrescriptionsAreCountedThoughNoneIsRecent) {
    const Json line = {{"진료시작일", "2020-03-02"},
                       {"처방/조제", "조제"},
                       {"병·의원&약국", "온누리약국"},
                       {"약품명", "노바스크정5mg"},
                       {"총투약일수", "30"}};
    Json other = line;
    other["약품명"] = "리피토정10mg";
    const Json session = {{"session_id", "s4"},
                          {"name", "김"},
                          {"files", Json::array({{{"csv_path", file("rx.csv", Json::array({line, other, line}))},
                                                  {"record_kind", "prescription_records"}}})}};
    const Json entry = build_temp_record_customer(session, collaborators());
    EXPECT_EQ(entry["prescription_rows"], Json::array());
    EXPECT_EQ(entry["prescription_total"], 2);
}

TEST_F(TempRecordCustomer, NoSessionOrNoFilesGivesNothing) {
    EXPECT_TRUE(build_temp_record_customer(nullptr, collaborators()).is_null());
    const Json missing = {{"session_id", "s2"}, {"files", Json::array({{{"csv_path", "/nope/x.csv"}}})}};
    EXPECT_TRUE(build_temp_record_customer(missing, collaborators()).is_null());
    const Json blank_id = {{"session_id", " "}, {"files", Json::array({{{"csv_path", file("a.csv", Json::array())}}})}};
    EXPECT_TRUE(build_temp_record_customer(blank_id, collaborators()).is_null());
    const Json store = {{"sessions", Json::array({{{"session_id", "s3"}, {"code", "X"}, {"name", "김"},
                                                   {"files", Json::array({{{"csv_path", file("b.csv", Json::array())},
                                                                           {"record_kind", "misc"}}})}}})}};
    const Json entry = build_temp_record_customer(nullptr, collaborators(store));
    EXPECT_EQ(entry["code"], "X");
    EXPECT_EQ(entry["summary"]["visit_count"], 0);
    EXPECT_EQ(m_display_calls, std::vector<std::string>{"김|s3|records"});
}

}  // namespace
}  // namespace ovra::features::records
