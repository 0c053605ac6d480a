// Sessions opened from a customer's existing data, and sessions saved to customers.

#include <gtest/gtest.h>

#include <set>

#include "app/common/errors.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/integrated_analysis/runtime.h"
#include "app/features/records/workspace_runtime.h"
#include "tests/integrated_analysis/integrated_fixture.h"
#include "tests/support/test_env.h"

namespace ovra::features::integrated_analysis::test {
namespace {

using testing::read_bytes;

const char* const BASIC_CSV =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "2024-03-01,의원,내과,외래,J00,감기,1000,100\r\n";
const char* const DETAIL_CSV = "진료시작일,병·의원&약국,코드명,진료내역\r\n2024-03-01,의원,진찰료,기본진료료\r\n";

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

Json customer_with_code(const std::string& code) {
    for (const Json& customer : customers::get_customers())
        if (customer["code"] == code)
            return customer;
    return nullptr;
}

// --- linked sessions

class LinkedTest : public IntegratedTest {
protected:
    // Both workspaces come from the given payloads and count their builds.
    IntegratedContext linked_context(const Json& records_side, const Json& insurance_side) {
        IntegratedContext ctx = integrated_context();
        ctx.get_record_workspace = [this, records_side] {
            ++m_builds;
            return Json{{"customers", records_side}};
        };
        ctx.get_insurance_workspace = [this, insurance_side] {
            ++m_builds;
            return Json{{"customers", insurance_side}};
        };
        return ctx;
    }
    int m_builds = 0;
};

TEST_F(LinkedTest, ACustomerWithRecordsButNoCoverageCannotBeOpened) {
    customers::add_customer(Json{{"name", "홍길동"}});
    customers::copy_customer_import_file(Json("1"), Json("홍길동"), source("기본진료내역.csv", BASIC_CSV));
    IntegratedContext ctx = integrated_context();
    ctx.get_record_workspace = [] { return records::get_record_workspace(); };
    const Json records_side = ctx.get_record_workspace()["customers"];
    ASSERT_EQ(records_side.size(), 1u);
    EXPECT_EQ(records_side[0]["code"], "1");

    for (const char* key : {" 1 ", "홍길동"})
        EXPECT_EQ(error_of([&] { create_integrated_analysis_session_for_customer(ctx, key); }),
                  "진료정보와 보장분석 정보가 함께 있는 고객만 열 수 있습니다.")
            << key;
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(LinkedTest, KeysAndOneSidedCustomersAreRefused) {
    IntegratedContext ctx = linked_context(Json::array({Json{{"code", "1"}, {"name", "홍길동"}}}),
                                           Json::array({Json{{"code", "2"}, {"name", "김영희"}}}));
    EXPECT_EQ(error_of([&] { create_integrated_analysis_session_for_customer(ctx, "   "); }), "고객 정보가 없습니다.");
    EXPECT_EQ(m_builds, 0);
    for (const char* key : {"1", "김영희", "3"})
        EXPECT_EQ(error_of([&] { create_integrated_analysis_session_for_customer(ctx, key); }),
                  "진료정보와 보장분석 정보가 함께 있는 고객만 열 수 있습니다.")
            << key;
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(LinkedTest, CardsComeFromBothSummaries) {
    const Json records_side = Json::parse(R"([
        {"code": "", "name": " 김철수 ", "summary": {"visit_count": 9, "surgery_count": 1, "detail_count": 12,
                                                  "tertiary_count": 2}},
        {"code": "3", "name": "김철수", "summary": {"visit_count": 1}},
        {"code": " 4 ", "name": "박민수"}])");
    const Json insurance_side = Json::parse(R"([
        {"code": "5", "name": "다른사람", "summary": {"monthly_premium": "1"}},
        {"code": "12", "name": "김철수", "summary": {"monthly_premium": " 120,000 ", "contract_status": "정상 3건",
                                                     "coverage_status": "부족 2", "base_coverage": ""}},
        {"code": "", "name": "4", "summary": {}}])");
    IntegratedContext ctx = linked_context(records_side, insurance_side);

    const Json workspace = create_integrated_analysis_session_for_customer(ctx, " 김철수 ");
    Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 1u);
    const Json& linked = stored["sessions"][0];
    EXPECT_EQ(stored["active_session_id"], linked["id"]);
    EXPECT_EQ(linked["status"], "linked");
    EXPECT_EQ(linked["source_customer"], Json::parse(R"({"code": "12", "name": "김철수"})"));
    EXPECT_EQ(linked["analysis"], Json::parse(R"({"dashboard_cards": [
        {"label": "진료건수", "value": 9, "sub": "수술 1건"},
        {"label": "세부기록", "value": 12, "sub": "상급병원 2건"},
        {"label": "월보험료", "value": "120,000", "sub": "정상 3건"},
        {"label": "보장현황", "value": "부족 2", "sub": "기존 고객 데이터"}],
        "gaps": [], "recommendations": [], "linked_customer_mode": true})"));
    EXPECT_TRUE(fs::is_directory(dir() / linked["id"].get<std::string>() / "uploads"));
    EXPECT_EQ(workspace["active_session"]["status"], "linked");

    // Matched by code on the record side and by name on the insurance side; no summaries.
    create_integrated_analysis_session_for_customer(ctx, "4");
    stored = store();
    ASSERT_EQ(stored["sessions"].size(), 2u);
    EXPECT_EQ(stored["sessions"][0]["source_customer"], Json::parse(R"({"code": "4", "name": "박민수"})"));
    EXPECT_EQ(stored["sessions"][0]["analysis"]["dashboard_cards"], Json::parse(R"([
        {"label": "진료건수", "value": 0, "sub": "수술 0건"},
        {"label": "세부기록", "value": 0, "sub": "상급병원 0건"},
        {"label": "월보험료", "value": "-", "sub": "-"},
        {"label": "보장현황", "value": "-", "sub": "기존 고객 데이터"}])"));

    // Analysing it without staged files asks for the report first.
    EXPECT_EQ(error_of([] { analyze_integrated_analysis_session(""); }), "보장정보 PDF를 먼저 업로드해 주세요.");
}

TEST_F(LinkedTest, ATwentyFirstSessionPushesOutTheOldestWithItsFolder) {
    for (int i = 0; i < 20; ++i)
        create_integrated_analysis_session();
    const std::string oldest = store()["sessions"][19]["id"];
    IntegratedContext ctx =
        linked_context(Json::array({Json{{"code", "1"}, {"name", "홍길동"}}}), Json::array({Json{{"code", "1"}}}));
    create_integrated_analysis_session_for_customer(ctx, "1");
    create_integrated_analysis_session_for_customer(ctx, "1");
    const Json stored = store();
    ASSERT_EQ(stored["sessions"].size(), 20u);
    EXPECT_EQ(stored["sessions"][0]["status"], "linked");
    EXPECT_EQ(stored["sessions"][1]["status"], "linked");
    EXPECT_NE(stored["sessions"][0]["id"], stored["sessions"][1]["id"]);
    EXPECT_EQ(stored["active_session_id"], stored["sessions"][0]["id"]);
    EXPECT_FALSE(fs::exists(dir() / oldest));
}

// --- saving to a customer

class SaveTest : public IntegratedTest {
protected:
    // A session with a basic and a detail export and a report; returns its id.
    std::string staged_session() {
        stage_integrated_analysis_files("", "basic_records",
                                        Json::array({source("기본진료내역.csv", BASIC_CSV).string(),
                                                     source("gone/기본진료내역.csv", BASIC_CSV).string()}));
        const std::string id = store()["sessions"][0]["id"];
        stage_integrated_analysis_files(id, "detail_records",
                                        Json::array({source("세부진료정보.csv", DETAIL_CSV).string()}));
        stage_integrated_analysis_files(id, "insurance_pdf", Json::array({source("보장.pdf", "%PDF").string()}));
        // A staged copy that has gone is passed over.
        fs::remove(dir() / id / "uploads" / "basic_records" / "기본진료내역_2.csv");
        return id;
    }
    IntegratedContext recording_context() {
        IntegratedContext ctx = integrated_context();
        ctx.copy_customer_import_file = [this](const Json& code, const Json& name, const fs::path& file) {
            m_copied.push_back(file.filename().string());
            return customers::copy_customer_import_file(code, name, file);
        };
        return ctx;
    }
    std::vector<std::string> m_copied;
};

TEST_F(SaveTest, NothingToSaveCreatesNoCustomer) {
    create_integrated_analysis_session();
    const std::string id = store()["sessions"][0]["id"];
    const std::string before = read_bytes(store_file());
    for (const std::string& target : {id, std::string("unknown")})
        EXPECT_EQ(error_of([&] {
                      save_integrated_analysis_session(target, Json{{"mode", "new"}, {"customer", {{"name", "A"}}}});
                  }),
                  "저장할 업로드 파일이 없습니다.")
            << target;
    EXPECT_EQ(read_bytes(store_file()), before);
    EXPECT_EQ(customers::get_customers(), Json::array());

    // Every staged copy deleted from disk counts as nothing staged.
    stage_integrated_analysis_files(id, "insurance_pdf", Json::array({source("보장.pdf", "%PDF").string()}));
    fs::remove(dir() / id / "uploads" / "insurance_pdf" / "보장.pdf");
    EXPECT_EQ(error_of([&] {
                  save_integrated_analysis_session(id, Json{{"mode", "new"}});
              }),
              "저장할 업로드 파일이 없습니다.");
    EXPECT_EQ(customers::get_customers(), Json::array());
}

TEST_F(SaveTest, SavingToAnExistingCustomerCopiesTheExports) {
    customers::add_customer(Json{{"name", "홍길동"}});
    const std::string id = staged_session();
    IntegratedContext ctx = recording_context();
    const fs::path folder = customer_register::_customer_storage_dir(Json("1"));

    EXPECT_EQ(error_of([&] {
                  save_integrated_analysis_session(ctx, id, Json{{"customer_code", "99"}});
              }),
              "선택한 고객을 찾을 수 없습니다.");
    EXPECT_TRUE(m_copied.empty());

    // No mode reads as an existing customer; the setting is off, so the report stays behind.
    const Json workspace = save_integrated_analysis_session(ctx, id, Json{{"customer_code", " 1 "}});
    EXPECT_EQ(m_copied, (std::vector<std::string>{"기본진료내역.csv", "세부진료정보.csv"}));
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"[1] 기본진료내역.csv", "[1] 세부진료정보.csv"}));
    const Json saved = store()["sessions"][0];
    EXPECT_EQ(saved["status"], "saved");
    EXPECT_EQ(saved["saved_customer"]["code"], "1");
    EXPECT_EQ(saved["saved_customer"]["name"], "홍길동");
    EXPECT_EQ(saved["saved_customer"]["saved_at"], saved["updated_at"]);
    EXPECT_EQ(workspace["active_session"]["saved_customer"], saved["saved_customer"]);
    EXPECT_EQ(customer_with_code("1")["folder_status"], "분석대기");

    // With originals kept (read at each save), the report goes first; "New" is not "new".
    testing::write_bytes(m_root.local_data() / "app_settings.json", R"({"store_original_uploads": true})");
    m_copied.clear();
    save_integrated_analysis_session(ctx, id, Json{{"mode", "New"}, {"customer_code", "1"}});
    EXPECT_EQ(m_copied, (std::vector<std::string>{"보장.pdf", "기본진료내역.csv", "세부진료정보.csv"}));
    EXPECT_EQ(names_in(folder).size(), 5u);
    EXPECT_EQ(names_in(folder).count("[1] 보장.pdf"), 1u);
    EXPECT_EQ(customers::get_customers().size(), 1u);
}

TEST_F(SaveTest, ANewCustomerWithoutAReadableNameIsRefusedBeforeAnythingIsCopied) {
    const std::string id = staged_session();
    IntegratedContext ctx = recording_context();
    const std::string before = read_bytes(store_file());
    const std::string blank = "고객 이름을 입력해 주세요.";
    const std::string control = "고객 이름에 쓸 수 없는 문자가 들어 있습니다.";
    for (const auto& [customer, message] : std::vector<std::pair<Json, std::string>>{
             {Json::object(), blank},
             {Json{{"name", nullptr}}, blank},
             {Json{{"name", ""}}, blank},
             {Json{{"name", " \u3000 "}}, blank},
             {Json{{"name", "김\n영희"}}, control},
             {Json{{"name", std::string("김\0영희", 7)}}, control},
             {Json{{"name", "\t홍길동"}}, control}}) {
        EXPECT_EQ(error_of([&] {
                      save_integrated_analysis_session(ctx, id, Json{{"mode", "new"}, {"customer", customer}});
                  }),
                  message)
            << customer.dump();
    }
    EXPECT_TRUE(m_copied.empty());
    EXPECT_EQ(customers::get_customers(), Json::array());
    EXPECT_FALSE(fs::exists(customer_register::_customer_storage_dir(Json("1"))));
    EXPECT_EQ(read_bytes(store_file()), before);
}

TEST_F(SaveTest, ANewCustomerFromThePageNeverTakesASystemField) {
    customers::add_customer(Json{{"name", "홍길동"}, {"phone", "010-0000-0000"}});
    const std::string id = staged_session();

    save_integrated_analysis_session(id, Json{{"mode", " new "},
                                              {"customer",
                                               {{"code", "1"},
                                                {"id", "1"},
                                                {"name", "김영희"},
                                                {"phone", "010-1234-5678"},
                                                {"folder_status", "분석완료"}}}});
    EXPECT_EQ(customer_with_code("1")["name"], "홍길동");
    EXPECT_EQ(customer_with_code("1")["phone"], "010-0000-0000");
    const Json created = customer_with_code("2");
    ASSERT_TRUE(created.is_object());
    EXPECT_EQ(created["name"], "김영희");
    EXPECT_EQ(created["phone"], "010-1234-5678");
    EXPECT_EQ(created["folder_status"], "분석대기");
    EXPECT_EQ(store()["sessions"][0]["saved_customer"]["code"], "2");

    // A free code from the page is not taken either: the register picks the next one.
    save_integrated_analysis_session(id, Json{{"mode", "new"}, {"customer", {{"code", "9"}, {"name", "박민수"}}}});
    EXPECT_TRUE(customer_with_code("9").is_null());
    EXPECT_EQ(customer_with_code("3")["name"], "박민수");
    EXPECT_EQ(names_in(customer_register::_customer_storage_dir(Json("3"))),
              (std::set<std::string>{"[3] 기본진료내역.csv", "[3] 세부진료정보.csv"}));
}

}  // namespace
}  // namespace ovra::features::integrated_analysis::test
