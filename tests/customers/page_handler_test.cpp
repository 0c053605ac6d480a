// The customers page's bridge slots against a real register in a temporary root: what the
// page receives (toasts, data-ready events and their order) for reads, writes, deletes and
// the two imports.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <QStringList>

#include "app/bridge/bridge.h"
#include "app/bridge/data_changes.h"
#include "app/common/base64.h"
#include "app/common/csv.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/handler.h"
#include "app/features/customers/runtime.h"
#include "app/features/disclosure/runtime.h"
#include "app/features/records/record_files.h"
#include "app/features/records/runtime.h"
#include "app/features/schedules/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/storage/security.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/customers/customers_fixture.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::bridge::Bridge;
using ovra::testing::PageEvent;
using ovra::testing::PageRecorder;
using namespace ovra::features::customer_register;
using namespace ovra::features::customers;
using namespace ovra::features::customers::test;
namespace schedules = ovra::features::schedules;

namespace {

QString operator""_q(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

PageEvent toast(const std::string& text, const std::string& level) {
    return {"toastMessage", {text, level}};
}
PageEvent data(const std::string& action, const std::string& payload) {
    return {"dataReady", {action, payload}};
}

// The bridge with the customers handler alone: other features' fetches (asked for by the
// workspace refresh) answer nothing, so the events seen are the customers handler's own.
ovra::bridge::HandlerTable customers_only() {
    return {{"_customers_handler", [](ovra::bridge::Bridge& bridge, const ovra::bridge::HandlerExtras&) {
                 return std::make_unique<CustomersBridgeHandler>(bridge);
             }}};
}

// A bridge that has the three workspace slots, recording the order they are asked in.
class WorkspaceBridge : public ovra::page_host::PageBridge {
    Q_OBJECT
public:
    WorkspaceBridge() : ovra::page_host::PageBridge(customers_only()) {}
    std::vector<std::string> asked;
public slots:
    void getRecords() { asked.push_back("records"); }
    void getInsuranceWorkspace() { asked.push_back("insurance"); }
    void getIntegratedAnalysisWorkspace() { asked.push_back("integratedAnalysis"); }
};

Json schedule(const std::string& id, const std::string& code, const std::string& type, const std::string& title,
              const Json& extra = Json::object()) {
    Json row = {{"id", id}, {"customer_code", code}, {"schedule_type", type}, {"title", title}};
    for (const auto& [key, value] : extra.items())
        row[key] = value;
    Json full = Json::object();
    for (const std::string& field : schedules::SCHEDULES_FIELDS)
        full[field] = row.contains(field) ? row[field] : Json("");
    return full;
}

class CustomersPage : public CustomersTest {
protected:
    // The events after `start`, once `count` of them have arrived.
    std::vector<PageEvent> wait_events(size_t count, size_t start = 0) {
        EXPECT_TRUE(ovra::testing::wait_until([&] { return m_page.size() >= start + count; }, 20000))
            << "only " << m_page.size() << " events";
        const auto all = m_page.events();
        return {all.begin() + static_cast<long>(std::min(start, all.size())), all.end()};
    }
    // The payload of the first data-ready event of `action`.
    Json payload_of(const std::string& action) {
        for (const PageEvent& event : m_page.events())
            if (event.signal == "dataReady" && event.args[0] == action)
                return ovra::common::json_parse(event.args[1]);
        return nullptr;
    }
    void add(const std::string& name) { ovra::features::customers::add_customer(Json{{"name", name}}); }
    // Once every write and job has answered: the events without the customer rows, which come
    // on workers of their own.
    std::vector<PageEvent> settled_events() {
        ovra::testing::settle_workers(m_bridge);
        auto events = m_page.events();
        std::erase_if(events, [](const PageEvent& event) { return event.args[0] == "customerChanged"; });
        return events;
    }
    // The dialog's pick as the page answers it when it asks nothing: every file.
    Json pick_and_import(const QString& code, const QString& name) {
        m_bridge.importCustomerFiles(code, name);
        Json picked;
        for (const PageEvent& event : m_page.events())
            if (event.signal == "dataReady" && event.args[0] == "customerFilesPicked")
                picked = ovra::common::json_parse(event.args[1]);
        Json names = Json::array();
        for (const Json& file : picked.value("files", Json::array()))
            names.push_back(file["name"]);
        m_bridge.importPickedCustomerFiles(code, q(names.dump()));
        return picked;
    }
    // The pieces of a ready list, taken until none is left.
    std::vector<QString> take_all(const QString& ticket) {
        std::vector<QString> pieces;
        for (QString piece = m_bridge.takeCustomers(ticket); !piece.isEmpty(); piece = m_bridge.takeCustomers(ticket))
            pieces.push_back(piece);
        return pieces;
    }

    ovra::page_host::PageBridge m_bridge{customers_only()};
    PageRecorder m_page{m_bridge};
};

TEST_F(CustomersPage, TheListCarriesEachCustomersAnniversariesByExactCode) {
    write_list(
        "Unnamed: 0,code,이름,성별,생년월일,나이,휴대폰 번호,이메일,주소,세부주소,직업,주민번호,통신사,계좌번호,"
        "특이사항,운전 여부,결혼기념일,자녀1 생년월일,자녀2 생년월일,증권 갱신예정일\r\n"
        "0,007,김철수,,,,,,,,,,,,,,,,,\r\n1,8,이영희,,,,,,,,,,,,,,,,,\r\n");
    schedules::write_schedules(Json::array({
        schedule("1", "7", "기념일", "결혼기념일"),
        schedule("2", " 8 ", " 기념일 ", "이영희 결혼기념일",
                 {{"customer_name", "이영희"},
                  {"schedule_date", "2020-05-01"},
                  {"description", " 꽃 "},
                  {"recurring", " YES "},
                  {"calendar_sync", ""},
                  {"calendar_sync_status", "SYNCED"}}),
        schedule("3", "8", "미팅", "상담"),
        schedule("4", "", "기념일", "주인 없음"),
    }));
    put("8/[8] 기본진료내역.csv");
    m_bridge.getCustomers();
    m_bridge.getCustomers();  // in flight: dropped
    wait_events(1);
    ovra::testing::settle_workers(m_bridge);
    ASSERT_EQ(m_page.size(), 1u);
    const Json list = payload_of("customers");
    ASSERT_EQ(list.size(), 2u);
    // The runtime's order is kept; the customers are told apart by code here.
    const Json& kim = list[0]["code"] == "007" ? list[0] : list[1];
    const Json& lee = list[0]["code"] == "007" ? list[1] : list[0];
    EXPECT_EQ(kim["code"], "007");
    EXPECT_EQ(lee["code"], "8");
    EXPECT_EQ(kim["anniversaries"], Json::array());
    EXPECT_EQ(lee["anniversaries"], Json::parse(R"([{"id": "2", "kind": "결혼기념일", "date": "2020-05-01",
        "memo": "꽃", "recurring": true, "calendar_sync": true, "calendar_event_id": "",
        "calendar_sync_status": "synced"}])"));
    // The customer's stored files come along, each with its kind.
    EXPECT_EQ(kim["file_items"], Json::array());
    ASSERT_EQ(lee["file_items"].size(), 1u);
    EXPECT_EQ(lee["file_items"][0]["file_name"], "[8] 기본진료내역.csv");
    EXPECT_EQ(lee["file_items"][0]["file_type"], "basic_records_csv");
}

// A page asks for the list with a ticket of its own: it hears that its list is ready and takes
// the text; no page is sent the list, and one that names the fields it shows gets only those.
TEST_F(CustomersPage, ARequestedListIsTakenByThePageThatAskedWithTheFieldsItNamed) {
    add("김철수");
    add("이영희");
    schedules::write_schedules(Json::array({schedule("5", "1", "기념일", "결혼기념일")}));
    const QString whole_claim = m_bridge.requestCustomers("customers:1"_q);
    const QString names_claim = m_bridge.requestCustomers("records:1"_q, R"(["code", "name", "no_such_field"])"_q);
    EXPECT_EQ(m_bridge.requestCustomers("  "_q), QString());
    EXPECT_TRUE(names_claim.startsWith("records:1."_q)) << names_claim.toStdString();
    EXPECT_NE(names_claim, m_bridge.requestCustomers("records:2"_q)) << "a claim no page can guess";
    wait_events(3);
    ovra::testing::settle_workers(m_bridge);
    std::map<std::string, Json> ready;
    for (const PageEvent& event : m_page.events()) {
        ASSERT_EQ(event.signal, "dataReady");
        ASSERT_EQ(event.args[0], "customers_ready");
        const Json payload = ovra::common::json_parse(event.args[1]);
        ready[payload["ticket"].get<std::string>()] = payload;
    }
    ASSERT_EQ(ready.size(), 3u);
    for (const auto& [ticket, answer] : ready)
        EXPECT_EQ(answer["ok"], true) << ticket;

    EXPECT_EQ(ready["records:1"]["pieces"], 1);
    // Every page hears the ticket; only the page that asked holds the claim the list is taken with.
    EXPECT_EQ(m_bridge.takeCustomers("records:1"_q), QString());
    const QString names_text = m_bridge.takeCustomers(" "_q + names_claim + " "_q);
    // The named fields once, then a row of values a customer (null where the record has none).
    const Json names = ovra::common::json_parse(names_text.toStdString());
    EXPECT_EQ(names["fields"], Json::parse(R"(["code", "name", "no_such_field"])"));
    std::set<Json> shown(names["rows"].begin(), names["rows"].end());
    EXPECT_EQ(shown,
              (std::set<Json>{Json::parse(R"(["1", "김철수", null])"), Json::parse(R"(["2", "이영희", null])")}));
    const Json whole = ovra::common::json_parse(m_bridge.takeCustomers(whole_claim).toStdString());
    ASSERT_EQ(whole.size(), 2u);
    const Json& kim = whole[0]["code"] == "1" ? whole[0] : whole[1];
    EXPECT_EQ(kim["name"], "김철수");
    EXPECT_EQ(kim["file_status"], "파일없음");
    ASSERT_EQ(kim["anniversaries"].size(), 1u);
    EXPECT_EQ(kim["anniversaries"][0]["kind"], "결혼기념일");
    // Each list is taken once.
    EXPECT_EQ(m_bridge.takeCustomers(whole_claim), QString());
    EXPECT_EQ(m_bridge.takeCustomers("nobody"_q), QString());
}

// A page that names customers by code gets those alone (the customers page asks so for the
// files of the customer on screen); a code no customer has gives nothing.
TEST_F(CustomersPage, APageThatNamesCodesGetsThoseCustomersAlone) {
    add("김철수");
    add("이영희");
    add("박민수");
    put("2/[2] 기본진료내역.csv");
    const QString first = m_bridge.requestCustomers(
        "files:1"_q, R"({"fields": ["code", "name", "file_items"], "codes": [" 2 ", "9"]})"_q);
    const QString second = m_bridge.requestCustomers("files:2"_q, R"({"fields": ["code"], "codes": ["9"]})"_q);
    wait_events(2);
    const Json one = ovra::common::json_parse(m_bridge.takeCustomers(first).toStdString());
    EXPECT_EQ(one["fields"], Json::parse(R"(["code", "name", "file_items"])"));
    ASSERT_EQ(one["rows"].size(), 1u);
    EXPECT_EQ(one["rows"][0][0], "2");
    EXPECT_EQ(one["rows"][0][1], "이영희");
    ASSERT_EQ(one["rows"][0][2].size(), 1u);
    EXPECT_EQ(one["rows"][0][2][0]["file_name"], "[2] 기본진료내역.csv");
    EXPECT_EQ(ovra::common::json_parse(m_bridge.takeCustomers(second).toStdString()),
              Json::parse(R"({"fields": ["code"], "rows": []})"));
}

// A long list is handed over in pieces, none longer than a piece, each a whole list of its
// own: together they hold every customer once, in the list's order, whole records or the
// named fields alike.
TEST_F(CustomersPage, ALongListIsTakenInPiecesThatAreEachAWholeList) {
    std::string list =
        "Unnamed: 0,code,이름,성별,생년월일,나이,휴대폰 번호,이메일,주소,세부주소,직업,주민번호,통신사,계좌번호,"
        "특이사항,운전 여부,결혼기념일,자녀1 생년월일,자녀2 생년월일,증권 갱신예정일\r\n";
    // Memos long enough for the named fields to need pieces too, with text that looks like a
    // boundary between two customers.
    const std::string memo_text = "메모 \"],[\" }" + std::string(400, 'x');
    for (int i = 1; i <= 700; ++i)
        list += std::to_string(i - 1) + "," + std::to_string(i) + ",고객" + std::to_string(i) +
                ",남,1985-01-02,,010-1234-5678,c@example.com,서울특별시 중구 세종대로 " + std::to_string(i) +
                ",,,,,,\"메모 \"\"],[\"\" }" + std::string(400, 'x') + "\",,,,,\r\n";
    write_list(list);
    std::map<std::string, QString> claims;
    claims["whole:1"] = m_bridge.requestCustomers("whole:1"_q);
    claims["named:1"] = m_bridge.requestCustomers("named:1"_q, R"(["code", "name", "memo", "anniversaries"])"_q);
    wait_events(2);
    std::map<std::string, Json> ready;
    for (const PageEvent& event : m_page.events()) {
        const Json payload = ovra::common::json_parse(event.args[1]);
        ready[payload["ticket"].get<std::string>()] = payload;
    }
    std::vector<std::string> orders;
    for (const auto& [ticket, named] : {std::pair{"whole:1", false}, std::pair{"named:1", true}}) {
        SCOPED_TRACE(ticket);
        ASSERT_EQ(ready[ticket]["ok"], true);
        const std::vector<QString> pieces = take_all(claims[ticket]);
        ASSERT_GE(pieces.size(), 2u);
        EXPECT_EQ(ready[ticket]["pieces"], pieces.size());
        std::string order;
        for (const QString& piece : pieces) {
            EXPECT_LE(piece.size(), CUSTOMER_PIECE);
            const Json part = ovra::common::json_parse(piece.toStdString());
            if (named) {
                EXPECT_EQ(part["fields"], Json::parse(R"(["code", "name", "memo", "anniversaries"])"));
            }
            const Json& customers = named ? part["rows"] : part;
            ASSERT_TRUE(customers.is_array());
            for (const Json& customer : customers) {
                const Json& code = named ? customer[0] : customer["code"];
                const Json& memo = named ? customer[2] : customer["memo"];
                EXPECT_EQ(memo, memo_text) << code;
                order += code.get<std::string>() + " ";
            }
        }
        orders.push_back(order);
        EXPECT_EQ(m_bridge.takeCustomers(claims[ticket]), QString());
    }
    // The same customers in the same order, each once.
    EXPECT_EQ(orders[0], orders[1]);
    std::set<std::string> codes;
    std::istringstream words(orders[0]);
    for (std::string code; words >> code;)
        EXPECT_TRUE(codes.insert(code).second) << code;
    EXPECT_EQ(codes.size(), 700u);
}

// A customer longer than a piece comes whole in a piece of its own, between its neighbours.
TEST_F(CustomersPage, ACustomerLongerThanAPieceComesWholeAlone) {
    std::string list = "code,이름,특이사항\r\n1,김철수,짧은 메모\r\n2,이영희," +
                       std::string(static_cast<size_t>(CUSTOMER_PIECE) + 10, 'a') + "\r\n3,박민수,짧은 메모\r\n";
    write_list(list);
    const QString claim = m_bridge.requestCustomers("customers:1"_q, R"(["code", "memo"])"_q);
    wait_events(1);
    ASSERT_EQ(payload_of("customers_ready")["pieces"], 3);
    std::vector<Json> rows;
    for (const QString& piece : take_all(claim)) {
        const Json part = ovra::common::json_parse(piece.toStdString());
        ASSERT_EQ(part["rows"].size(), 1u);
        rows.push_back(part["rows"][0]);
    }
    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> codes;
    for (const Json& row : rows)
        codes.insert(row[0].get<std::string>());
    EXPECT_EQ(codes, (std::set<std::string>{"1", "2", "3"}));
    const auto longest = std::find_if(rows.begin(), rows.end(), [](const Json& row) { return row[0] == "2"; });
    EXPECT_EQ(longest->at(1).get<std::string>().size(), static_cast<size_t>(CUSTOMER_PIECE) + 10);
}

TEST_F(CustomersPage, AListThatCannotBeReadIsAToastAndAFailedAnswerForThePage) {
    fs::create_directories(list_file());
    const QString claim = m_bridge.requestCustomers("customers:1"_q);
    const auto events = wait_events(2);
    EXPECT_EQ(events[0].signal, "toastMessage");
    EXPECT_TRUE(ovra::common::starts_with(events[0].args[0], "고객 목록 로딩 실패: ")) << events[0].args[0];
    EXPECT_EQ(events[0].args[1], "error");
    const Json answer = ovra::common::json_parse(events[1].args[1]);
    EXPECT_EQ(events[1].args[0], "customers_ready");
    EXPECT_EQ(answer["ticket"], "customers:1");
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(events[0].args[0], "고객 목록 로딩 실패: " + answer["error"].get<std::string>());
    EXPECT_EQ(m_bridge.takeCustomers(claim), QString());
}

TEST_F(CustomersPage, AListInNoKnownEncodingIsSaidInKorean) {
    ovra::testing::write_bytes(list_file(), "\xff\xfe\xff,\xff\r\n");
    m_bridge.requestCustomers("customers:1"_q);
    const auto events = wait_events(2);
    EXPECT_EQ(events[0].args[0], "고객 목록 로딩 실패: " + list_file().filename().string() +
                                     " 파일의 글자를 읽을 수 없습니다. 파일이 손상되었거나 읽을 수 없는 인코딩입니다"
                                     "(UTF-8, CP949를 읽습니다). 백업에서 되살리거나 CSV(UTF-8)로 다시 저장한 뒤 "
                                     "시도해 주세요.");
}

// After a change the pages are sent that customer's record alone, as the list shows it; of two
// quick edits the newest record is the last sent.
TEST_F(CustomersPage, AChangedCustomerIsSentAloneAsTheListShowsIt) {
    m_bridge.addCustomer(R"({"name":"김철수", "phone": "010-1111-2222"})"_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerChanged").is_null(); }));
    const Json added = payload_of("customerChanged");
    EXPECT_EQ(added["code"], "1");
    EXPECT_EQ(added["customer"]["name"], "김철수");
    EXPECT_EQ(added["customer"]["phone"], "010-1111-2222");
    EXPECT_EQ(added["customer"]["file_count"], "0");
    EXPECT_EQ(added["customer"]["anniversaries"], Json::array());

    const size_t before = m_page.size();
    m_bridge.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-3333-4444"})"_q);
    m_bridge.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-5555-6666"})"_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] {
        const auto events = m_page.events();
        return std::any_of(events.begin() + static_cast<long>(before), events.end(),
                           [](const PageEvent& e) { return e.args[0] == "customerChanged"; });
    }));
    ovra::testing::settle_workers(m_bridge);
    std::vector<Json> changed;
    const auto events = m_page.events();
    for (auto it = events.begin() + static_cast<long>(before); it != events.end(); ++it)
        if (it->signal == "dataReady" && it->args[0] == "customerChanged")
            changed.push_back(ovra::common::json_parse(it->args[1]));
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back()["customer"]["phone"], "010-5555-6666");
    EXPECT_EQ(payload_of("customers"), nullptr);
}

TEST_F(CustomersPage, UnreadableSchedulesLeaveEveryCustomerWithoutAnniversaries) {
    add("김철수");
    fs::create_directories(schedules::schedules_file());
    m_bridge.getCustomers();
    const auto events = wait_events(1);
    EXPECT_EQ(events[0].args[0], "customers");
    EXPECT_EQ(payload_of("customers")[0]["anniversaries"], Json::array());
}

TEST(AnniversaryRows, FlagsKindsAndStatusesFollowTheirTexts) {
    const Json rows = Json::array({
        Json{{"id", "1"},
             {"title", "김철수 생일"},
             {"customer_name", "김철수"},
             {"recurring", "on"},
             {"calendar_sync", "no"},
             {"calendar_sync_status", "synced"}},
        Json{{"id", "2"},
             {"title", "박영수 생일"},
             {"customer_name", "김철수"},
             {"recurring", "1"},
             {"calendar_sync", "maybe"},
             {"calendar_sync_status", ""}},
        Json{{"id", "3"},
             {"title", "김철수"},
             {"customer_name", "김철수"},
             {"calendar_sync", "1"},
             {"calendar_sync_status", "error"}},
        Json(5),
    });
    const Json out = _schedule_rows_to_anniv_format(rows);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["kind"], "생일");
    EXPECT_EQ(out[0]["recurring"], false);
    EXPECT_EQ(out[0]["calendar_sync"], false);
    EXPECT_EQ(out[1]["kind"], "박영수 생일");
    EXPECT_EQ(out[1]["recurring"], true);
    EXPECT_EQ(out[1]["calendar_sync"], false);
    EXPECT_EQ(out[1]["calendar_sync_status"], "none");
    EXPECT_EQ(out[2]["kind"], "김철수");
    EXPECT_EQ(out[2]["calendar_sync"], true);
    EXPECT_EQ(_schedule_rows_to_anniv_format(nullptr), Json::array());
}

TEST_F(CustomersPage, HistoryOfAnUnknownKeyIsAToastAndNoEvent) {
    add("김철수");
    m_bridge.getCustomerHistory("nobody"_q);
    const auto events = wait_events(1);
    EXPECT_EQ(events[0], toast("고객 히스토리 로딩 실패: 고객을 찾을 수 없습니다.", "error"));
    ovra::testing::settle_workers(m_bridge);
    EXPECT_EQ(m_page.size(), 1u);
}

TEST_F(CustomersPage, StatusStatisticsComeFromTheStoredCustomers) {
    add("김철수");
    add("이영희");
    m_bridge.getCustomerStatusStats();
    wait_events(1);
    const Json stats = payload_of("customerStatusStats");
    ASSERT_TRUE(stats.is_object()) << m_page.size() << " events";
    EXPECT_EQ(stats["summary"]["total_customers"], 2);
    EXPECT_EQ(stats["summary"]["this_month_registered"], 2);
    ASSERT_EQ(stats["monthly_registration_trend"].size(), 12u);
    EXPECT_EQ(stats["monthly_registration_trend"][11]["count"], 2);
}

TEST_F(CustomersPage, HistoryFoundByNameCarriesTheAnniversariesBesideTheCustomer) {
    add("김철수");
    schedules::write_schedules(Json::array({schedule("5", "1", "기념일", "결혼기념일")}));
    m_bridge.getCustomerHistory(" 김철수 "_q);
    wait_events(1);
    const Json history = payload_of("customerHistory");
    EXPECT_EQ(history["customer"]["code"], "1");
    EXPECT_FALSE(history["customer"].contains("anniversaries"));
    ASSERT_EQ(history["anniversaries"].size(), 1u);
    EXPECT_EQ(history["anniversaries"][0]["kind"], "결혼기념일");
    EXPECT_EQ(history["summary"]["schedule_count"], 1);
}

TEST_F(CustomersPage, AnniversariesOfOneCustomerAnswerUnderTheirOwnAction) {
    schedules::write_schedules(Json::array({schedule("5", "12", "기념일", "생일"), schedule("6", "", "기념일", "x")}));
    m_bridge.getCustomerAnniversaries(" 12 "_q);
    m_bridge.getCustomerAnniversaries(""_q);
    wait_events(2);
    const Json one = payload_of("customerAnniversaries:12");
    EXPECT_EQ(one["customer_code"], "12");
    ASSERT_EQ(one["rows"].size(), 1u);
    EXPECT_EQ(one["rows"][0]["id"], "5");
    EXPECT_EQ(payload_of("customerAnniversaries")["rows"][0]["id"], "6");
}

TEST_F(CustomersPage, AddingAnnouncesTheCustomerThenAsksForTheWorkspaces) {
    ovra::testing::LogCapture log;
    m_bridge.addCustomer(R"({"name":"김철수"})"_q);
    const auto events = settled_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], toast("김철수 고객을 등록했습니다.", "success"));
    EXPECT_EQ(events[1].args[0], "customerAdded");
    EXPECT_NE(events[1].args[1].find("\"name\": \"김철수\""), std::string::npos) << events[1].args[1];
    EXPECT_EQ(ovra::common::json_parse(events[1].args[1])["code"], "1");
    // The records page hears whose records changed, never the whole book.
    EXPECT_EQ(events[2], data("records_changed", R"({"keys": ["code:1"]})"));
    // Slots this build's bridge lacks are skipped, each with a line of its own.
    for (const char* slot : {"getInsuranceWorkspace", "getIntegratedAnalysisWorkspace"}) {
        const bool present = m_bridge.metaObject()->indexOfMethod((std::string(slot) + "()").c_str()) >= 0;
        EXPECT_EQ(
            log.find(spdlog::level::info, std::string("workspace refresh skipped: the bridge has no ") + slot + " yet")
                .size(),
            present ? 0u : 1u);
    }

    WorkspaceBridge with_workspaces;
    with_workspaces.addCustomer(R"({"name":"이영희"})"_q);
    ovra::testing::settle_workers(with_workspaces);
    EXPECT_EQ(with_workspaces.asked, (std::vector<std::string>{"insurance", "integratedAnalysis"}));

    // Text that is no customer is refused at once, and the page's form hears why.
    m_bridge.addCustomer("not json"_q);
    const auto refused = m_page.events();
    ASSERT_GE(refused.size(), 2u);
    EXPECT_EQ(refused[refused.size() - 2], toast("고객 등록 실패: 고객 정보를 읽을 수 없습니다.", "error"));
    EXPECT_EQ(refused.back(), data("customerAddFailed", R"({"error": "고객 정보를 읽을 수 없습니다."})"));
}

// Writes are made in the order they were sent, each after the one before has answered: an edit
// sent before the add of its customer has answered finds that customer, and of two quick edits
// the second is what stays. A failed write answers the page as well, and the next goes on.
TEST_F(CustomersPage, QuickWritesAreMadeAndAnsweredInTheOrderSent) {
    m_bridge.addCustomer(R"({"name":"김철수"})"_q);
    m_bridge.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-3333-4444"})"_q);
    m_bridge.addCustomer(R"({"name":""})"_q);
    m_bridge.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-5555-6666"})"_q);
    m_bridge.updateCustomer("7"_q, R"({"name": "없음"})"_q);
    std::vector<std::string> answers;
    for (const PageEvent& event : settled_events()) {
        const bool added = event.args[0] == "customerAdded";
        answers.push_back(event.args[0] + (event.signal != "dataReady" ? ""
                                           : added ? " " + ovra::common::json_parse(event.args[1])["code"].dump()
                                                   : " " + event.args[1]));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "김철수 고객을 등록했습니다.",
                           R"(customerAdded "1")",
                           R"(records_changed {"keys": ["code:1"]})",
                           "고객 정보를 수정했습니다.",
                           "customerUpdated 1",
                           "고객 등록 실패: 고객 이름을 입력해 주세요.",
                           R"(customerAddFailed {"error": "고객 이름을 입력해 주세요."})",
                           "고객 정보를 수정했습니다.",
                           "customerUpdated 1",
                           "고객을 찾을 수 없습니다.",
                           R"(customerUpdateFailed {"customer_id": "7", "error": "고객을 찾을 수 없습니다."})",
                       }));
    const Json stored = ovra::features::customers::get_customers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["phone"], "010-5555-6666");
}

// A delete sent while an edit of the same customer still waits is made after the edit: the edit
// answers as made and the delete as done, with no "not found" after it.
TEST_F(CustomersPage, ADeleteAfterAQueuedEditComesAfterIt) {
    m_bridge.addCustomer(R"({"name":"김철수"})"_q);
    m_bridge.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-3333-4444"})"_q);
    m_bridge.deleteCustomer("1"_q);
    std::vector<std::string> answers;
    for (const PageEvent& event : settled_events())
        if (event.signal != "dataReady")
            answers.push_back(event.args[0]);
        else if (event.args[0] != "records_changed" && event.args[0] != "customerAdded")
            answers.push_back(event.args[0] + " " + event.args[1]);
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "김철수 고객을 등록했습니다.",
                           "고객 정보를 수정했습니다.",
                           "customerUpdated 1",
                           "고객을 삭제했습니다.",
                           "customerDeleted 1",
                       }));
    EXPECT_TRUE(ovra::features::customers::get_customers().empty());
}

// The window closes while writes still wait their turn: each is made all the same, in the
// order sent, so nothing the planner saved is lost.
TEST_F(CustomersPage, WritesStillWaitingWhenTheWindowClosesAreMade) {
    {
        WorkspaceBridge closing;
        closing.addCustomer(R"({"name":"김철수"})"_q);
        closing.addCustomer(R"({"name":"이영희"})"_q);
        closing.updateCustomer("1"_q, R"({"name": "김철수", "phone": "010-3333-4444"})"_q);
        closing.addCustomer(R"({"name":"박민수"})"_q);
    }
    // By code, the order they were added in: the list puts the newest update first, and the
    // update falls into a later second than the second add on some runs.
    std::vector<std::string> made;
    for (const Json& customer : ovra::features::customers::get_customers())
        made.push_back(customer["code"].get<std::string>() + " " + customer["name"].get<std::string>() + " " +
                       customer["phone"].get<std::string>());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"1 김철수 010-3333-4444", "2 이영희 ", "3 박민수 "}));
}

TEST_F(CustomersPage, UpdatesAndDeletesEchoTheIdentifierAsSent) {
    add("가");
    add("나");
    add("다");
    m_bridge.updateCustomer("999"_q, "{}"_q);
    m_bridge.updateCustomer(" 2 "_q, R"({"name": "나나", "__secret": "x"})"_q);
    settled_events();
    m_bridge.deleteCustomer(" 3 "_q);
    m_bridge.deleteCustomer("3"_q);
    EXPECT_EQ(settled_events(),
              (std::vector<PageEvent>{
                  toast("고객을 찾을 수 없습니다.", "error"),
                  data("customerUpdateFailed", R"({"customer_id": "999", "error": "고객을 찾을 수 없습니다."})"),
                  toast("고객 정보를 수정했습니다.", "success"),
                  data("customerUpdated", " 2 "),
                  toast("고객을 삭제했습니다.", "success"),
                  data("customerDeleted", " 3 "),
                  toast("고객을 찾을 수 없습니다.", "error"),
              }));
    const std::string list = list_text();
    EXPECT_NE(list.find("나나"), std::string::npos);
    EXPECT_EQ(list.find("__secret"), std::string::npos);
    EXPECT_EQ(list.find(",x"), std::string::npos);
}

TEST_F(CustomersPage, ADeletedCustomerAndChangedRecordsAreSaidOnceOnTheChangeList) {
    auto heard = std::make_shared<std::vector<std::string>>();
    for (const auto& [change, name] : {std::pair{ovra::bridge::DataChange::CustomerDeleted, "deleted"},
                                       std::pair{ovra::bridge::DataChange::RecordsChanged, "records"}})
        ovra::bridge::listen_for_change(change, [heard, name = std::string(name)](const Json& detail) {
            heard->push_back(name + " " + detail.value("code", "?"));
        });
    m_bridge.addCustomer(R"({"name":"가"})"_q);
    m_bridge.addCustomer(R"({"name":"나"})"_q);
    ovra::testing::settle_workers(m_bridge);
    m_bridge.deleteCustomer(" 2 "_q);
    m_bridge.deleteCustomer("2"_q);
    EXPECT_EQ(*heard, (std::vector<std::string>{"records 1", "records 2", "deleted 2"}));
}

TEST_F(CustomersPage, AnniversaryRepliesOfTheSaveAreCheckedBeforeAnythingElse) {
    add("가");
    m_bridge.replaceCustomerAnniversaries("  "_q, "[]"_q);
    m_bridge.replaceCustomerAnniversaries("  "_q, "{bad"_q);
    m_bridge.replaceCustomerAnniversaries("1"_q, R"({"a": 1})"_q);
    // An update still goes through when its anniversaries cannot be saved.
    m_bridge.updateCustomer("1"_q, R"({"__anniv_payload": "[]", "__anniv_code": "1"})"_q);
    const auto events = settled_events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], toast("유효하지 않은 고객 코드입니다.", "error"));
    EXPECT_TRUE(ovra::common::starts_with(events[1].args[0], "기념일 저장 실패: "));
    EXPECT_EQ(events[2], toast("기념일 저장 실패: 기념일 목록을 읽을 수 없습니다.", "error"));
    EXPECT_EQ(events[3], data("customerAnniversariesSaved", R"({"customer_code": "1", "rows": []})"));
    EXPECT_EQ(events[4], toast("고객 정보를 수정했습니다.", "success"));
    EXPECT_EQ(events[5], data("customerUpdated", "1"));
}

TEST_F(CustomersPage, AnniversariesReplaceOnlyThisCustomersRowsAndAnswerWithThemAsStored) {
    add("가");
    add("나");
    schedules::write_schedules(Json::array({
        schedule("1", "1", "기념일", "결혼기념일", {{"schedule_date", "2015-05-20"}, {"calendar_sync_status", "none"}}),
        schedule("2", "1", "기념일", "첫째 생일", {{"calendar_event_id", "ev-gone"}}),
        schedule("3", "1", "미팅", "상담"),
        schedule("4", "2", "기념일", "결혼기념일"),
    }));
    m_bridge.replaceCustomerAnniversaries("1"_q, R"([
        {"id": "1", "kind": " 결혼기념일 ", "date": "2015-05-21", "memo": "꽃", "recurring": true, "calendar_sync": false},
        {"id": "4", "kind": "둘째 생일", "date": "2020-01-02", "recurring": "YES", "calendar_sync": 0},
        {"kind": "", "date": ""}])"_q);
    // The removed anniversary's event is deleted off the GUI thread; the answer comes after.
    const auto events = wait_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], "customerAnniversariesSaved");
    EXPECT_EQ(ovra::common::json_parse(events[0].args[1]), Json::parse(R"({"customer_code": "1", "rows": [
        {"id": "1", "kind": "결혼기념일", "date": "2015-05-21", "memo": "꽃", "recurring": true,
         "calendar_sync": false, "calendar_event_id": "", "calendar_sync_status": "none"},
        {"id": "5", "kind": "둘째 생일", "date": "2020-01-02", "memo": "", "recurring": true,
         "calendar_sync": false, "calendar_event_id": "", "calendar_sync_status": "pending"}]})"));
    const Json rows = schedules::get_schedules();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]["title"], "결혼기념일");
    EXPECT_EQ(rows[0]["customer_name"], "가");
    EXPECT_EQ(rows[0]["status"], "예정");
    EXPECT_EQ(rows[0]["recurring"], "true");
    // Another type, and another customer's anniversary, are left as they were.
    EXPECT_EQ(rows[1]["id"], "3");
    EXPECT_EQ(rows[2]["id"], "4");
    EXPECT_EQ(rows[2]["customer_code"], "2");
    EXPECT_EQ(rows[3]["id"], "5");
    EXPECT_EQ(rows[3]["schedule_type"], "기념일");
    EXPECT_EQ(rows[3]["calendar_sync"], "false");
}

TEST_F(CustomersPage, AnAnniversaryKeptInTheCalendarIsPushedAndMarkedWhenThePushFails) {
    add("가");
    ovra::testing::write_bytes(schedules::settings_file(), R"({"customer_calendar_sync": true})");
    m_bridge.updateCustomer(
        "1"_q,
        R"({"__anniv_code": "1", "__anniv_payload": "[{\"kind\": \"결혼기념일\", \"date\": \"2015-05-20\", \"calendar_sync\": true}, {\"kind\": \"생일\", \"calendar_sync\": true}]"})"_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerAnniversariesSaved").is_null(); }, 20000));
    // The customer's own record comes on its own worker, in any order with the calendar's.
    auto events = m_page.events();
    std::erase_if(events, [](const PageEvent& event) { return event.args[0] == "customerChanged"; });
    ASSERT_EQ(events.size(), 4u);
    // The customer is saved at once; the anniversaries answer once the calendar has been tried.
    EXPECT_EQ(events[0], toast("고객 정보를 수정했습니다.", "success"));
    EXPECT_EQ(events[1], data("customerUpdated", "1"));
    EXPECT_EQ(events[2],
              toast("캘린더 동기화 실패: Google Calendar가 연결되어 있지 않습니다. 먼저 연결하세요.", "error"));
    ASSERT_EQ(events[3].args[0], "customerAnniversariesSaved");
    const Json reply = ovra::common::json_parse(events[3].args[1]);
    ASSERT_EQ(reply["rows"].size(), 2u);
    EXPECT_EQ(reply["rows"][0]["calendar_sync_status"], "error");
    // Without a date nothing is sent: the row waits.
    EXPECT_EQ(reply["rows"][1]["calendar_sync_status"], "pending");
}

// "전체 삭제" says it deleted as many files as the customer's list showed, in its toast and its
// event alike: the records' merge file goes with them without being counted.
TEST_F(CustomersPage, DeletingAllFilesCountsTheListedOnes) {
    add("가");
    put("1/[1] 기본진료내역.csv");
    put("1/[1] 세부진료정보.csv");
    put("1/_merged_detail_records.csv");
    m_bridge.getCustomers();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customers").is_null(); }, 20000));
    EXPECT_EQ(payload_of("customers")[0]["file_items"].size(), 2u);
    m_bridge.deleteAllCustomerFiles("1"_q);
    const auto events = m_page.events();
    EXPECT_NE(std::find(events.begin(), events.end(), toast("고객 파일 2건을 모두 삭제했습니다.", "success")),
              events.end());
    EXPECT_EQ(payload_of("customerFilesDeleted"), (Json{{"customer_code", "1"}, {"count", 2}}));
    EXPECT_FALSE(fs::exists(db() / "1" / "_merged_detail_records.csv"));
}

TEST_F(CustomersPage, FileDeletesAnswerWithTheirOwnToasts) {
    add("가");
    const fs::path own = put("1/[1] 기본진료내역.csv");
    const fs::path outside = m_root.path() / "desktop.csv";
    ovra::testing::write_bytes(outside, "x");
    m_bridge.deleteCustomerFile("1"_q, q(own.string() + " "));
    m_bridge.deleteCustomerFile("1"_q, q(outside.string()));
    m_bridge.deleteCustomerFile("1"_q, q(own.string()));
    m_bridge.deleteSelectedCustomerFiles("12"_q, "not json"_q);
    m_bridge.deleteSelectedCustomerFiles("1"_q, R"(["  ", ""])"_q);
    m_bridge.deleteAllCustomerFiles("1"_q);
    const auto events = m_page.events();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], toast("파일을 삭제했습니다.", "success"));
    EXPECT_EQ(events[1], data("customerFileDeleted",
                              ovra::common::json_compact({{"customer_code", "1"}, {"file_path", own.string() + " "}})));
    // The records page drops what it showed of the customer's files.
    EXPECT_EQ(events[2], data("records_changed", R"({"keys": ["code:1"]})"));
    EXPECT_EQ(events[3], toast("파일 삭제 실패: 허용되지 않은 파일 경로입니다.", "error"));
    EXPECT_EQ(events[4], toast("삭제할 파일을 찾을 수 없습니다.", "error"));
    EXPECT_TRUE(ovra::common::starts_with(events[5].args[0], "선택 삭제 실패: ")) << events[5].args[0];
    EXPECT_EQ(events[6], toast("삭제할 파일을 찾을 수 없습니다.", "error"));
    EXPECT_EQ(events[7], toast("삭제할 파일이 없습니다.", "error"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(db() / "1"));
}

TEST_F(CustomersPage, DeletingAllFilesCountsThemOnce) {
    add("가");
    put("1/[1] 기본진료내역.csv");
    put("1/[1] 세부진료내역.csv");
    m_bridge.deleteAllCustomerFiles(" 1"_q);
    EXPECT_EQ(m_page.events(), (std::vector<PageEvent>{
                                   toast("고객 파일 2건을 모두 삭제했습니다.", "success"),
                                   data("customerFilesDeleted", R"({"customer_code": " 1", "count": 2})"),
                                   data("records_changed", R"({"keys": ["code:1"]})"),
                               }));
}

TEST_F(CustomersPage, DeletingSelectedFilesTellsTheRecordsPage) {
    add("가");
    const fs::path basic = put("1/[1] 기본진료내역.csv");
    put("1/[1] 세부진료내역.csv");
    m_bridge.deleteSelectedCustomerFiles("1"_q, q(Json::array({basic.string()}).dump()));
    EXPECT_EQ(m_page.events(), (std::vector<PageEvent>{
                                   toast("선택한 파일 1건을 삭제했습니다.", "success"),
                                   data("customerFilesDeleted", R"({"customer_code": "1", "count": 1})"),
                                   data("records_changed", R"({"keys": ["code:1"]})"),
                               }));
    EXPECT_TRUE(fs::exists(db() / "1" / "[1] 세부진료내역.csv"));
}

TEST_F(CustomersPage, RejectedUploadsCloseTheLoadingStateAfterTheirToast) {
    add("가");
    m_bridge.processCustomerRecordFiles("  "_q, "x"_q, "[]"_q, ""_q);
    m_bridge.processCustomerRecordFiles("1"_q, " "_q, "[]"_q, ""_q);
    m_bridge.processCustomerRecordFiles("1"_q, "가"_q, R"({"name": "a.csv"})"_q, ""_q);
    EXPECT_EQ(m_page.events(), (std::vector<PageEvent>{
                                   toast("고객을 먼저 저장한 뒤 파일을 가져오세요.", "error"),
                                   data("customerFilesImported", R"({"customer_code": "  "})"),
                                   toast("파일을 가져오려면 고객 이름을 먼저 입력해 주세요.", "error"),
                                   data("customerFilesImported", R"({"customer_code": "1"})"),
                                   toast("추출 결과 저장 실패: 올바르지 않은 파일 데이터입니다.", "error"),
                                   data("customerFilesImported", R"({"customer_code": "1"})"),
                               }));
}

TEST_F(CustomersPage, BadInputIsRefusedWithAKoreanAnswer) {
    const struct {
        const char* json;
        std::string toast;  // the whole text, or its start when it ends in "("
    } cases[] = {
        {R"({"name": ""})", "고객 등록 실패: 고객 이름을 입력해 주세요."},
        {R"({"name": "   ", "phone": "010"})", "고객 등록 실패: 고객 이름을 입력해 주세요."},
        {R"({"phone": "010"})", "고객 등록 실패: 고객 이름을 입력해 주세요."},
        {R"({"name": "가\u0000나"})", "고객 등록 실패: 고객 이름에 쓸 수 없는 문자가 들어 있습니다."},
        {R"({"name": "가\n나"})", "고객 등록 실패: 고객 이름에 쓸 수 없는 문자가 들어 있습니다."},
        {"[1]", "고객 등록 실패: 고객 정보를 읽을 수 없습니다."},
        {"{bad", "고객 등록 실패: 고객 정보를 읽을 수 없습니다."},
        {R"({"name": 5})", "고객 등록 실패: 고객 이름이 올바르지 않습니다."},
        {R"({"name": "가", "code": []})", "고객 등록 실패: 고객 코드가 올바르지 않습니다."},
    };
    for (const auto& c : cases) {
        m_bridge.addCustomer(QString::fromUtf8(c.json));
        auto events = settled_events();
        std::erase_if(events, [](const PageEvent& event) { return event.signal != "toastMessage"; });
        ASSERT_FALSE(events.empty());
        const PageEvent last = events.back();
        EXPECT_EQ(last.args[1], "error") << c.json;
        EXPECT_EQ(last.args[0].rfind(c.toast, 0), 0u) << c.json << " " << last.args[0];
    }
    EXPECT_EQ(ovra::features::customers::get_customers_basic(), Json::array());

    // Files for a code that names no customer make no folder.
    const Json files = Json::array({{{"name", "a.csv"}, {"content_base64", "eA=="}}});
    m_bridge.processCustomerRecordFiles("CON"_q, "가"_q, q(ovra::common::json_compact(files)), ""_q);
    const auto events = m_page.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], toast("추출 결과 저장 실패: 등록되지 않은 고객입니다: CON", "error"));
    EXPECT_EQ(events.back(), data("customerFilesImported", R"({"customer_code": "CON"})"));
    EXPECT_FALSE(fs::exists(ovra::features::customer_register::_test_db_dir() / "CON"));
}

TEST_F(CustomersPage, AnUploadOverFiftyMegabytesIsRefusedAtOnce) {
    add("가");
    const std::string content = ovra::common::base64_encode(std::string(50 * 1024 * 1024 + 1, '%'));
    const Json files = Json::array({{{"name", "큰파일.pdf"}, {"content_base64", content}}});
    m_bridge.processCustomerRecordFiles("1"_q, "가"_q, q(ovra::common::json_compact(files)), ""_q);
    EXPECT_EQ(
        m_page.events(),
        (std::vector<PageEvent>{
            toast("추출 결과 저장 실패: 큰파일.pdf 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.", "error"),
            data("customerFilesImported", R"({"customer_code": "1"})"),
        }));
}

TEST_F(CustomersPage, AnUploadWithoutUsableFilesFailsOnItsWorker) {
    add("가");
    m_bridge.processCustomerRecordFiles("1"_q, "가"_q, R"([{"name": "a.pdf"}, {"content_base64": "eA=="}])"_q, ""_q);
    const auto events = wait_events(4);
    EXPECT_EQ(events, (std::vector<PageEvent>{
                          data("customerFilesImportStarted", R"({"customer_code": "1", "customer_name": "가", )"
                                                             R"("total_files": 0, "pdf_files": 0, "csv_files": 0})"),
                          toast("추출 결과 저장 실패: 처리할 파일이 없습니다.", "error"),
                          data("customerFilesImported", R"({"customer_code": "1"})"),
                          data("records_changed", R"({"keys": ["code:1"]})"),
                      }));
}

// The upload's temporary folder cannot be made: the planner reads why in Korean, not the
// system's English words.
TEST_F(CustomersPage, AnUploadFolderThatCannotBeMadeIsToldInKorean) {
    add("가");
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", (m_root.path() / "없는 폴더").string().c_str());
    m_bridge.processCustomerRecordFiles("1"_q, "가"_q, R"([{"name": "a.csv", "content_base64": "eA=="}])"_q, ""_q);
    const auto events = wait_events(4);
    qputenv("TMPDIR", before);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1],
              toast("추출 결과 저장 실패: 임시 폴더를 만들 수 없습니다: 파일이나 폴더를 찾을 수 없습니다.", "error"));
}

TEST_F(CustomersPage, UploadedRecordCsvsAreStoredUnderTheCustomer) {
    add("김철수");
    const std::string csv = ovra::testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv");
    const Json files = Json::array({
        {{"name", "scan/2024/기본.csv"}, {"content_base64", ovra::common::base64_encode(csv)}},
        {{"name", "b.xlsx"}, {"content_base64", ""}},
    });
    m_bridge.processCustomerRecordFiles("1"_q, "김철수"_q, q(ovra::common::json_compact(files)), " "_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerChanged").is_null(); }));
    auto events = m_page.events();
    std::erase_if(events, [](const PageEvent& event) {
        return event.signal == "progressUpdate" || event.args[0] == "progressUpdate";
    });
    EXPECT_EQ(events.front(),
              data("customerFilesImportStarted", R"({"customer_code": "1", "customer_name": "김철수", )"
                                                 R"("total_files": 1, "pdf_files": 0, "csv_files": 1})"));
    const auto imported = std::find(events.begin(), events.end(),
                                    data("customerFilesImported", R"({"customer_code": "1", "skipped_files": []})"));
    ASSERT_GE(events.end() - imported, 3);
    EXPECT_EQ(imported[1], data("records_changed", R"({"keys": ["code:1"]})"));
    EXPECT_EQ(imported[2], toast("파일 1개를 가져왔습니다.", "success"));
    EXPECT_TRUE(fs::exists(db() / "1" / "[1] 기본진료내역.csv"));
    // The customer's record follows with the stored file.
    const Json changed = payload_of("customerChanged");
    EXPECT_EQ(changed["customer"]["file_count"], "1");
    EXPECT_EQ(changed["customer"]["file_status"], "기본만");
}

// The refused files go to the page with the closing event; the toast tells the saved count alone.
TEST_F(CustomersPage, TheClosingToastTellsTheSavedCountAlone) {
    add("김철수");
    const std::string csv = ovra::testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv");
    Json files = Json::array({{{"name", "기본.csv"}, {"content_base64", ovra::common::base64_encode(csv)}}});
    for (const char* name : {"가.xlsx", "나.xlsx", "다.xlsx", "라.xlsx"})
        files.push_back({{"name", name}, {"content_base64", ovra::common::base64_encode("열\r\n1\r\n")}});
    m_bridge.processCustomerRecordFiles("1"_q, "김철수"_q, q(ovra::common::json_compact(files)), ""_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.events().back().signal == "toastMessage"; }, 30000));
    EXPECT_EQ(m_page.events().back(), toast("파일 1개를 가져왔습니다.", "success"));
    const Json skipped = payload_of("customerFilesImported")["skipped_files"];
    ASSERT_EQ(skipped.size(), 4u) << skipped;
    std::vector<std::string> names;
    for (const Json& file : skipped)
        names.push_back(file["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"가.xlsx", "나.xlsx", "다.xlsx", "라.xlsx"}));
}

// The dialog import copies the CSVs and reads the PDFs without a password: a protected PDF gives
// no table and is named as failed, files of other types as left out, and nothing of the PDF
// itself is kept.
TEST_F(CustomersPage, DialogImportReadsPdfsWithoutAPasswordAndCopiesCsvs) {
    ovra::features::customers::add_customer(Json{{"name", "김철수"}, {"birth_date", "1985-01-02"}});
    const fs::path data_dir = fs::path(OVRA_TEST_DATA);
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    fs::copy_file(data_dir / "record_pdf" / "basic_protected_birth_date.pdf", in / "x.pdf");
    fs::copy_file(data_dir / "record_csv" / "detail_utf8.csv", in / "세부진료내역.csv");
    ovra::testing::write_bytes(in / "메모.txt", "x");
    ovra::testing::write_bytes(in / "투약.xlsx", "x");
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    QStringList asked;
    handler.set_open_files_dialog([&](const QString& title, const QString&, const QString& filter) {
        asked << title << filter;
        return QStringList{q((in / "x.pdf").string()), q((in / "세부진료내역.csv").string()),
                           q((in / "메모.txt").string()), q((in / "투약.xlsx").string())};
    });
    const Json picked = pick_and_import("1"_q, "김철수"_q);
    EXPECT_EQ(picked,
              Json::parse(R"({"customer_code": "1", "files": [{"name": "x.pdf"}, {"name": "세부진료내역.csv"}]})"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerFilesImported").is_null(); }, 60000));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("고객 파일 선택"),
                                  QStringLiteral("지원 파일 (*.pdf *.csv);;모든 파일 (*.*)")}));
    EXPECT_EQ(payload_of("customerFilesImportStarted"),
              Json::parse(R"({"customer_code": "1", "customer_name": "김철수", "total_files": 4, "pdf_files": 1,
                              "csv_files": 1})"));
    auto events = m_page.events();
    std::erase_if(events, [](const PageEvent& event) {
        return event.args[0] == "customerChanged" || event.args[0] == "customerFilesPicked" ||
               (event.args[0] == "customerFilesImportProgress" &&
                event.args[1].find("\"progress\"") != std::string::npos);
    });
    ASSERT_GE(events.size(), 5u);
    const auto tail = std::vector<PageEvent>(events.end() - 5, events.end());
    EXPECT_EQ(
        tail,
        (std::vector<PageEvent>{
            data("customerFilesImportProgress", R"({"customer_code": "1", "message": "x.pdf 추출 실패"})"),
            toast("x.pdf PDF에서 표 데이터를 추출하지 못했습니다. 비밀번호 또는 PDF 형식을 확인해 주세요.", "error"),
            toast("1개 파일을 가져왔습니다. 제외: 메모.txt, 투약.xlsx PDF 추출 실패: x.pdf", "warning"),
            data("customerFilesImported", R"({"customer_code": "1"})"),
            data("records_changed", R"({"keys": ["code:1"]})"),
        }));
    std::vector<std::string> stored;
    for (const auto& child : fs::directory_iterator(db() / "1"))
        stored.push_back(child.path().filename().string());
    EXPECT_EQ(stored, (std::vector<std::string>{"[1] 세부진료정보.csv"}));
    EXPECT_EQ(ovra::testing::read_bytes(db() / "1" / "[1] 세부진료정보.csv"),
              ovra::testing::read_bytes(in / "세부진료내역.csv"));
}

// Under protection, what the settings page's hint says: a record CSV picked in the dialog and the
// record PDF's original are kept as the planner picked them, byte for byte; the table read from
// the PDF is a record file the program wrote, and is protected.
TEST_F(CustomersPage, UnderProtectionPickedFilesStayAsPickedAndThePdfsTableIsProtected) {
    ovra::testing::write_bytes(m_root.local_data() / "app_settings.json",
                               R"({"local_encryption_enabled": true, "store_original_uploads": true})");
    ovra::storage::invalidate_encryption_setting_cache();
    ASSERT_TRUE(ovra::storage::is_local_encryption_enabled());
    add("김철수");
    const fs::path data_dir = fs::path(OVRA_TEST_DATA);
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    fs::copy_file(data_dir / "record_csv" / "detail_utf8.csv", in / "세부진료내역.csv");
    fs::copy_file(data_dir / "record_pdf" / "basic_1page.pdf", in / "기본진료내역.pdf");
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) {
        return QStringList{q((in / "세부진료내역.csv").string()), q((in / "기본진료내역.pdf").string())};
    });
    pick_and_import("1"_q, "김철수"_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerFilesImported").is_null(); }, 60000));

    std::map<std::string, std::string> stored;
    for (const auto& child : fs::directory_iterator(db() / "1"))
        if (child.is_regular_file())
            stored[child.path().filename().string()] = ovra::testing::read_bytes(child.path());
    ASSERT_EQ(stored.count("[1] 세부진료정보.csv"), 1u);
    EXPECT_EQ(stored["[1] 세부진료정보.csv"], ovra::testing::read_bytes(in / "세부진료내역.csv"));
    ASSERT_EQ(stored.count("[1] 기본진료내역.pdf"), 1u);
    EXPECT_EQ(stored["[1] 기본진료내역.pdf"], ovra::testing::read_bytes(in / "기본진료내역.pdf"));
    ASSERT_EQ(stored.count("[1] 기본진료내역.csv"), 1u);
    EXPECT_TRUE(ovra::storage::is_file_encrypted_bytes(stored["[1] 기본진료내역.csv"]));
    const std::string table =
        ovra::storage::read_decrypted_text(db() / "1" / "[1] 기본진료내역.csv", {"utf-8-sig", "cp949"});
    // The columns the PDF prints.
    const Json printed = ovra::common::json_parse(
        ovra::testing::read_bytes(data_dir / "record_pdf" / "basic_1page.expected.json"))["columns"];
    EXPECT_EQ(table.substr(0, table.find('\r')), ovra::common::join(printed.get<std::vector<std::string>>(), ","));
}

// The dialog's picks wait for the page's question about files named for someone else: the page
// gets their names only, the answer imports the files it names, an answer for another customer or
// a second one does nothing, and an answer that names none lets the pick go.
TEST_F(CustomersPage, DialogPicksImportTheFilesThePageAnswersFor) {
    add("김철수");
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    fs::copy_file(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv", in / "이영희_기본진료내역.csv");
    fs::copy_file(fs::path(OVRA_TEST_DATA) / "record_csv" / "detail_utf8.csv", in / "세부진료내역.csv");
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) {
        return QStringList{q((in / "이영희_기본진료내역.csv").string()), q((in / "세부진료내역.csv").string())};
    });
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    EXPECT_TRUE(payload_of("customerFilesImportStarted").is_null());
    m_bridge.importPickedCustomerFiles("2"_q, R"(["세부진료내역.csv"])"_q);
    EXPECT_TRUE(payload_of("customerFilesImportStarted").is_null());
    m_bridge.importPickedCustomerFiles("1"_q, R"(["세부진료내역.csv"])"_q);
    EXPECT_EQ(payload_of("customerFilesImportStarted"),
              Json::parse(R"({"customer_code": "1", "customer_name": "김철수", "total_files": 2, "pdf_files": 0,
                              "csv_files": 1})"));
    EXPECT_EQ(m_page.events().back(), toast("1개 파일을 가져왔습니다.", "success"));
    EXPECT_TRUE(fs::exists(db() / "1" / "[1] 세부진료정보.csv"));
    EXPECT_FALSE(fs::exists(db() / "1" / "[1] 기본진료내역.csv"));
    const size_t seen = m_page.events().size();
    m_bridge.importPickedCustomerFiles("1"_q, R"(["이영희_기본진료내역.csv", "세부진료내역.csv"])"_q);
    EXPECT_EQ(m_page.events().size(), seen);

    // Every file taken out: nothing is imported, and a later answer finds no pick.
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    m_bridge.importPickedCustomerFiles("1"_q, "[]"_q);
    m_bridge.importPickedCustomerFiles("1"_q, R"(["세부진료내역.csv"])"_q);
    EXPECT_EQ(m_page.events().size(), seen + 1);
    EXPECT_EQ(m_page.events().back().args[0], "customerFilesPicked");
}

// Record PDFs that ReportLab made, picked without telling names: each is stored as its own
// kind, its table as printed, and the customer's file list shows the three.
TEST_F(CustomersPage, DialogImportStoresReportLabPdfsByTheirKinds) {
    add("김철수");
    const fs::path produced = fs::path(OVRA_TEST_DATA) / "record_pdf" / "producers";
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    QStringList picked;
    for (const char* kind : {"basic", "detail", "prescription"}) {
        const fs::path target = in / (std::string("scan_") + kind + ".pdf");
        fs::copy_file(produced / (std::string("reportlab_ttf_") + kind + ".pdf"), target);
        picked << QString::fromStdString(target.string());
    }
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) { return picked; });
    pick_and_import("1"_q, "김철수"_q);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customerFilesImported").is_null(); }, 20000));
    const std::vector<std::tuple<std::string, std::string, std::string>> stored = {
        {"[1] 기본진료내역.csv", "basic",
         "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비"},
        {"[1] 세부진료정보.csv", "detail",
         "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수,금액"},
        // With the fill columns a drop adds to a table that is no detail table.
        {"[1] 처방조제정보.csv", "prescription",
         "진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수,주상병명,주상병코드"},
    };
    for (const auto& [name, kind, header] : stored) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(db() / "1" / name));
        const std::string text = ovra::storage::read_decrypted_text(db() / "1" / name, {"utf-8-sig", "cp949"});
        EXPECT_EQ(text.substr(0, text.find('\r')), header);
        // Every row as the page prints it (a wrapped cell's lines joined), in the stored order.
        auto printed = ovra::common::json_parse(
                           ovra::testing::read_bytes(produced / ("reportlab_ttf_" + kind + ".expected.json")))["rows"]
                           .get<std::vector<std::vector<std::string>>>();
        std::vector<std::vector<std::string>> rows;
        for (const auto& record : ovra::common::parse_csv(text.substr(text.find('\n') + 1)))
            rows.emplace_back(record.begin(), record.begin() + static_cast<long>(std::min(record.size(), size_t{8})));
        std::sort(printed.begin(), printed.end());
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, printed);
    }
    // The page's list of the customer's files: the three, by their kinds.
    m_bridge.getCustomers();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !payload_of("customers").is_null(); }, 20000));
    const Json customers = payload_of("customers");
    ASSERT_EQ(customers.size(), 1u);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const Json& item : customers[0]["file_items"])
        listed.emplace_back(item["file_name"], item["file_type"]);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"[1] 기본진료내역.csv", "basic_records_csv"},
                          {"[1] 세부진료정보.csv", "detail_records_csv"},
                          {"[1] 처방조제정보.csv", "other"},
                      }));
}

// The three national-insurance record PDFs, dropped for a customer and then picked in the dialog
// for her again: each pick is stored as the table the drop stored, the printed names ("입원/내원",
// "진료일수", "청구진료비총금액") renamed and the fill columns added, the very same bytes; so a
// result made from the dropped files stays current.
TEST_F(CustomersPage, PickedRecordPdfsAreStoredAsTheDroppedOnes) {
    add("김철수");
    const fs::path pdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"기본진료내역.pdf", "basic_nhis_header.pdf"},
        {"세부진료정보.pdf", "detail_with_surgery.pdf"},
        {"처방조제정보.pdf", "producers/calc_prescription.pdf"}};
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    QStringList picked;
    Json items = Json::array();
    for (const auto& [name, fixture] : files) {
        fs::copy_file(pdfs / fixture, in / name);
        picked << q((in / name).string());
        items.push_back({{"name", name},
                         {"content_base64", ovra::common::base64_encode(ovra::testing::read_bytes(pdfs / fixture))}});
    }
    m_bridge.processCustomerRecordFiles("1"_q, "김철수"_q, q(ovra::common::json_compact(items)), ""_q);
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] {
            const auto events = m_page.events();
            return std::any_of(events.begin(), events.end(),
                               [](const PageEvent& event) { return event.signal == "toastMessage"; });
        },
        120000));
    EXPECT_EQ(m_page.events().back(), toast("파일 3개를 가져왔습니다.", "success"));
    const Json dropped = ovra::features::disclosure::record_sources("1");

    const size_t before = m_page.size();
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) { return picked; });
    pick_and_import("1"_q, "김철수"_q);
    const PageEvent imported = toast("파일 3개를 가져왔습니다.", "success");
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] {
            const auto events = m_page.events();
            return std::find(events.begin() + static_cast<long>(before), events.end(), imported) != events.end();
        },
        60000));

    const auto text_of = [&](const std::string& name) {
        return ovra::storage::read_decrypted_text(db() / "1" / ("[1] " + name), {"utf-8-sig", "cp949"});
    };
    const auto header_of = [](const std::string& text) { return text.substr(0, text.find('\r')); };
    EXPECT_EQ(header_of(text_of("기본진료내역_2.csv")),
              "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,내원일수,총진료비(건강보험적용분)");
    EXPECT_EQ(header_of(text_of("세부진료정보_2.csv")),
              "진료시작일,병·의원&약국,진료내역,코드명,1회투약량,1회투여횟수,총투약일수,금액");
    EXPECT_EQ(header_of(text_of("처방조제정보_2.csv")),
              "진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수,주상병명,주상병코드");
    for (const char* kind : {"기본진료내역", "세부진료정보", "처방조제정보"})
        EXPECT_EQ(ovra::storage::read_decrypted_bytes(db() / "1" / ("[1] " + std::string(kind) + ".csv")),
                  ovra::storage::read_decrypted_bytes(db() / "1" / ("[1] " + std::string(kind) + "_2.csv")))
            << kind;
    EXPECT_EQ(ovra::features::records::compare_record_sources(dropped, ovra::features::disclosure::record_sources("1")),
              ovra::features::records::RecordSourcesChange::none);
}

// Record files dropped on the customers page are stored by their kinds with their tables: PDFs of
// several producers whose names tell nothing, and a CSV.
TEST_F(CustomersPage, DroppedRecordFilesOfSeveralProducersAreStoredByKind) {
    const fs::path data_dir = fs::path(OVRA_TEST_DATA);
    const fs::path produced = data_dir / "record_pdf" / "producers";
    const std::vector<std::pair<std::string, fs::path>> files = {
        {"scan_1.pdf", produced / "reportlab_ttf_basic.pdf"},
        {"scan_2.pdf", produced / "reportlab_cid_detail.pdf"},
        {"scan_3.pdf", produced / "chromium_prescription.pdf"},
        {"scan_4.pdf", produced / "writer_basic.pdf"},
        {"scan_5.pdf", produced / "calc_detail.pdf"},
        {"export.csv", data_dir / "record_csv" / "detail_utf8.csv"},
    };
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    std::vector<std::string> paths;
    Json items = Json::array();
    for (const auto& [name, source] : files) {
        fs::copy_file(source, in / name);
        paths.push_back((in / name).string());
        items.push_back(
            {{"name", name}, {"content_base64", ovra::common::base64_encode(ovra::testing::read_bytes(source))}});
    }
    add("가");
    auto finished = [&](size_t before) {
        return ovra::testing::wait_until(
            [&] {
                for (size_t i = before; i < m_page.size(); ++i)
                    if (m_page.events()[i].signal == "toastMessage")
                        return true;
                return false;
            },
            120000);
    };

    // Writer's and Calc's exports print the tables ReportLab's do, and are stored beside them.
    const PageEvent told = toast("파일 6개를 가져왔습니다.", "success");
    m_bridge.processCustomerRecordFiles("1"_q, "가"_q, q(ovra::common::json_compact(items)), ""_q);
    ASSERT_TRUE(finished(0));
    EXPECT_EQ(m_page.events().back(), told) << m_page.events().back().args[0];

    // name without the code -> file type of the index, the header and the first row as stored
    auto stored = [&](const std::string& code) {
        std::map<std::string, std::string> out;
        for (const auto& child : fs::directory_iterator(db() / code)) {
            const std::string name = child.path().filename().string();
            if (name == "_record_metadata.json") {
                Json issued = Json::parse(ovra::testing::read_bytes(child.path()));
                for (Json& file : issued["files"])
                    file["csv_file"] = file["csv_file"].get<std::string>().substr(code.size() + 3);
                out[name] = issued["data_issued_at"].dump() + " " + issued["files"].dump();
                continue;
            }
            std::string type;
            for (const Json& row : get_customer_files(false))
                if (row["file_name"] == name)
                    type = row["file_type"];
            const std::string text = ovra::storage::read_decrypted_text(child.path(), {"utf-8-sig", "cp949"});
            const size_t second = text.find("\r\n", text.find("\r\n") + 2);
            out[name.substr(name.find(']') + 2)] = type + " | " + text.substr(0, second);
        }
        return out;
    };
    const auto dropped = stored("1");
    std::vector<std::string> names;
    for (const auto& [name, shown] : dropped)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"_record_metadata.json", "기본진료내역.csv", "기본진료내역_2.csv",
                                               "세부진료정보.csv", "세부진료정보_2.csv", "세부진료정보_3.csv",
                                               "처방조제정보.csv"}));
    EXPECT_EQ(dropped.at("기본진료내역_2.csv"), dropped.at("기본진료내역.csv"));
    EXPECT_EQ(dropped.at("세부진료정보_2.csv"), dropped.at("세부진료정보.csv"));
    EXPECT_EQ(dropped.at("기본진료내역.csv").rfind("basic_records_csv | 진료시작일,병·의원&약국,진단과", 0), 0u)
        << dropped.at("기본진료내역.csv");
    EXPECT_NE(dropped.at("세부진료정보.csv").find("detail_records_csv | 진료시작일,병·의원&약국,진료내역,코드명"),
              std::string::npos)
        << dropped.at("세부진료정보.csv");
    EXPECT_NE(dropped.at("처방조제정보.csv").find("진료시작일,처방/조제,처방기관,조제기관,약품명,성분명"),
              std::string::npos)
        << dropped.at("처방조제정보.csv");
    EXPECT_NE(dropped.at("세부진료정보_3.csv").find("20241123,흉부 CT 조영,서울내과의원,영상진단료,"),
              std::string::npos)
        << dropped.at("세부진료정보_3.csv");
}

TEST_F(CustomersPage, ACancelledDialogOrOtherFileTypesImportNoRecords) {
    add("김철수");
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([](const QString&, const QString&, const QString&) { return QStringList{}; });
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    EXPECT_EQ(m_page.size(), 0u);
    handler.set_open_files_dialog([](const QString&, const QString&, const QString&) {
        return QStringList{"/a/c.pdf.bak"_q, "/a/noext"_q, "/a/.pdf"_q, "/a/d.txt"_q, "/a/e.doc"_q};
    });
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    EXPECT_EQ(m_page.events(),
              (std::vector<PageEvent>{
                  data("customerFilesImportStarted", R"({"customer_code": "1", "customer_name": "김철수", )"
                                                     R"("total_files": 5, "pdf_files": 0, "csv_files": 0})"),
                  data("customerFilesImported", R"({"customer_code": "1"})"),
                  data("records_changed", R"({"keys": ["code:1"]})"),
                  toast("0개 파일을 가져왔습니다. 제외: c.pdf.bak, noext, .pdf", "success"),
              }));
}

// A PDF or CSV over 50 MB picked in the dialog is refused at once by its size, with a drop's
// words, and never imported; the others of the pick go on. Files of other kinds are left out
// whatever their size, and 50 MB itself is allowed.
TEST_F(CustomersPage, DialogPicksOverFiftyMegabytesAreRefusedAtOnce) {
    add("김철수");
    const fs::path in = m_root.path() / "picked";
    fs::create_directories(in);
    const auto sized = [&](const std::string& name, std::uintmax_t bytes) {
        const fs::path path = in / name;
        ovra::testing::write_bytes(path, "");
        fs::resize_file(path, bytes);  // sparse: nothing is written
        return q(path.string());
    };
    constexpr std::uintmax_t limit = 50ull * 1024 * 1024;
    fs::copy_file(fs::path(OVRA_TEST_DATA) / "record_csv" / "detail_utf8.csv", in / "세부진료내역.csv");
    const QStringList picked = {sized("큰 기록.pdf", limit + 1), q((in / "세부진료내역.csv").string()),
                                sized("딱 50MB.pdf", limit), sized("큰 표.CSV", 200 * 1024 * 1024),
                                sized("메모.txt", limit + 1)};
    auto& handler = m_bridge.handler("_customers_handler")->target<CustomersBridgeHandler>();
    handler.set_open_files_dialog([&](const QString&, const QString&, const QString&) { return picked; });
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    EXPECT_EQ(m_page.events(),
              (std::vector<PageEvent>{
                  toast("큰 기록.pdf, 큰 표.CSV 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.", "error"),
                  data("customerFilesPicked",
                       R"({"customer_code": "1", "files": [{"name": "세부진료내역.csv"}, {"name": "딱 50MB.pdf"}]})"),
              }));
    m_bridge.importPickedCustomerFiles("1"_q, R"(["세부진료내역.csv"])"_q);
    EXPECT_EQ(payload_of("customerFilesImportStarted"),
              Json::parse(R"({"customer_code": "1", "customer_name": "김철수", "total_files": 3, "pdf_files": 0,
                              "csv_files": 1})"));
    EXPECT_EQ(m_page.events().back(), toast("1개 파일을 가져왔습니다. 제외: 메모.txt", "success"));
    std::vector<std::string> stored;
    for (const auto& child : fs::directory_iterator(db() / "1"))
        stored.push_back(child.path().filename().string());
    EXPECT_EQ(stored, (std::vector<std::string>{"[1] 세부진료정보.csv"}));

    // Nothing left to import: the refusal alone.
    handler.set_open_files_dialog(
        [&](const QString&, const QString&, const QString&) { return QStringList{sized("큰 기록.pdf", limit + 1)}; });
    const size_t seen = m_page.size();
    m_bridge.importCustomerFiles("1"_q, "김철수"_q);
    const auto events = m_page.events();
    EXPECT_EQ(std::vector<PageEvent>(events.begin() + static_cast<long>(seen), events.end()),
              (std::vector<PageEvent>{
                  toast("큰 기록.pdf 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.", "error")}));
}

}  // namespace

#include "page_handler_test.moc"
