// Page slots called with values no page of ours sends (what a hostile or broken page script
// can send): each is refused with a planner's Korean sentence, nothing is stored or removed,
// and no file dialog opens for a call that is refused anyway.

#include <gtest/gtest.h>

#include <functional>

#include <QStringList>

#include "app/bridge/bridge_utils.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/activities/handler.h"
#include "app/features/activities/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/handler.h"
#include "app/features/customers/runtime.h"
#include "app/features/integrated_analysis/handler.h"
#include "app/features/records/handler.h"
#include "app/features/schedules/handler.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/handler.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/storage/storage_paths.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string deep_array(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

class HostileValues : public ::testing::Test {
protected:
    void SetUp() override {
        features::settings::load_settings_runtime();
        m_customer = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
        m_saved_records_dialog = features::records::open_files_dialog();
        features::records::open_files_dialog() = [this](const QString&, const QString&, const QString&) {
            ++m_dialogs;
            return QStringList();
        };
        m_bridge = std::make_unique<page_host::PageBridge>(table());
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    void TearDown() override {
        m_bridge->shutdown();
        features::records::open_files_dialog() = m_saved_records_dialog;
    }

    bridge::HandlerTable table() {
        bridge::HandlerTable rows = page_host::feature_handler_table();
        std::erase_if(rows, [](const bridge::HandlerRow& row) {
            return row.member != "_customers_handler" && row.member != "_schedules_handler" &&
                   row.member != "_activities_handler" && row.member != "_settings_handler" &&
                   row.member != "_integrated_analysis_handler" && row.member != "_ai_analysis_handler" &&
                   row.member != "_account_handler" && row.member != "_records_handler" &&
                   row.member != "_insurance_handler";
        });
        for (bridge::HandlerRow& row : rows) {
            if (row.member != "_customers_handler")
                continue;
            row.factory = [this](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                auto handler = std::make_unique<features::customers::CustomersBridgeHandler>(bridge);
                handler->set_open_files_dialog([this](const QString&, const QString&, const QString&) {
                    ++m_dialogs;
                    return QStringList();
                });
                return std::unique_ptr<bridge::FeatureHandler>(std::move(handler));
            };
        }
        return rows;
    }
    std::vector<std::string> toasts_since(size_t from) const {
        std::vector<std::string> out;
        const auto events = m_page->events();
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].signal == "toastMessage")
                out.push_back(events[i].args[1] + ": " + events[i].args[0]);
        return out;
    }

    testing::TempRoot m_root;
    std::string m_customer;
    int m_dialogs = 0;
    features::records::OpenFilesDialog m_saved_records_dialog;
    std::unique_ptr<page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
};

TEST_F(HostileValues, EverySlotRefusesInKoreanAndKeepsWhatIsStored) {
    const Json shortcuts = features::settings::get_app_settings()["shortcuts"];
    const Json customers = features::customers::get_customers();
    const fs::path cache_file = storage::storage_paths().temp_data_dir / "화면캐시.bin";
    testing::write_bytes(cache_file, "cache");
    const std::vector<std::string> nonsense = {"", "123", "[]", "null", "\"text\"", "{bad", deep_array(1000)};

    struct Slot {
        const char* name;
        std::function<void(page_host::PageBridge&, const QString&)> call;
        std::string refusal;
        bool lists_are_fine = false;
    };
    const std::string code = m_customer;
    const std::vector<Slot> cases = {
        {"addSchedule", [](auto& b, const QString& v) { b.addSchedule(v); },
         "error: 일정 등록 실패: 일정 정보를 읽을 수 없습니다."},
        {"updateSchedule", [](auto& b, const QString& v) { b.updateSchedule(q("1"), v); },
         "error: 일정 수정 실패: 일정 정보를 읽을 수 없습니다."},
        {"addActivity", [](auto& b, const QString& v) { b.addActivity(v); },
         "error: 영업활동 등록 실패: 영업활동 정보를 읽을 수 없습니다."},
        {"updateActivity", [](auto& b, const QString& v) { b.updateActivity(q("1"), v); },
         "error: 영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다."},
        {"addCustomer", [](auto& b, const QString& v) { b.addCustomer(v); },
         "error: 고객 등록 실패: 고객 정보를 읽을 수 없습니다."},
        {"updateCustomer", [code](auto& b, const QString& v) { b.updateCustomer(q(code), v); },
         "error: 고객 수정 실패: 고객 정보를 읽을 수 없습니다."},
        {"updateAppSettings", [](auto& b, const QString& v) { b.updateAppSettings(v); },
         "error: 설정 저장 실패: 설정 내용을 읽을 수 없습니다."},
        {"clearPrivacyResidue", [](auto& b, const QString& v) { b.clearPrivacyResidue(v); },
         "error: 개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다."},
        {"saveShortcuts", [](auto& b, const QString& v) { b.saveShortcuts(v); },
         "error: 설정 저장 실패: 바로가기 목록을 읽을 수 없습니다.", true},
        {"replaceCustomerAnniversaries",
         [code](auto& b, const QString& v) { b.replaceCustomerAnniversaries(q(code), v); },
         "error: 기념일 저장 실패: 기념일 목록을 읽을 수 없습니다.", true},
    };
    for (const Slot& slot : cases) {
        for (const std::string& value : nonsense) {
            if (slot.lists_are_fine && value[0] == '[')
                continue;
            const size_t before = m_page->events().size();
            slot.call(*m_bridge, q(value));
            EXPECT_EQ(toasts_since(before), std::vector<std::string>{slot.refusal})
                << slot.name << "(" << value.substr(0, 20) << ")";
        }
    }
    // A change of a column the table does not have.
    features::schedules::add_schedule({{"title", "상담"}});
    m_bridge->updateSchedule(q("1"), q(R"({"name": "x"})"));
    EXPECT_EQ(toasts_since(m_page->events().size() - 1),
              std::vector<std::string>{"error: 일정 수정 실패: 일정에 없는 항목입니다: name"});
    EXPECT_EQ(features::schedules::get_schedules().size(), 1u);
    features::schedules::delete_schedule("1");

    EXPECT_EQ(features::schedules::get_schedules(), Json::array());
    EXPECT_EQ(features::activities::get_activities(), Json::array());
    EXPECT_EQ(features::customers::get_customers(), customers);
    EXPECT_EQ(features::settings::get_app_settings()["shortcuts"], shortcuts);
    EXPECT_TRUE(fs::exists(cache_file));
}

// A name or a code that is no text is refused before anything is registered.
TEST_F(HostileValues, ACustomerNeedsATextNameAndAPlainCode) {
    const Json customers = features::customers::get_customers();
    for (const char* data : {R"({"name": 5})", R"({"name": ["가"]})", R"({"name": "가", "code": []})",
                             R"({"name": "가", "code": {"a": 1}})", R"({"name": "가", "code": "../x"})"}) {
        const size_t before = m_page->events().size();
        m_bridge->addCustomer(q(data));
        testing::settle_workers(*m_bridge);
        const std::vector<std::string> toasts = toasts_since(before);
        ASSERT_EQ(toasts.size(), 1u) << data;
        EXPECT_TRUE(toasts[0].rfind("error: 고객 등록 실패: 고객 ", 0) == 0) << toasts[0];
    }
    EXPECT_EQ(features::customers::get_customers(), customers);
    EXPECT_FALSE(fs::exists(features::settings::current_customer_data_paths().test_db_dir / "[]"));
}

// A call refused anyway never opens its file dialog first. An unknown kind of the integrated
// page is no such call: it gets the plain dialog, and what is picked there is refused as it is
// staged, so nothing picked is nothing said.
TEST_F(HostileValues, NoFileDialogOpensForACallThatIsRefused) {
    m_bridge->importCustomerFiles(q("[]"), q("홍길동"));
    m_bridge->importCustomerFiles(q("999"), q("홍길동"));
    EXPECT_EQ(m_dialogs, 0);
    EXPECT_EQ(toasts_since(0),
              (std::vector<std::string>{"error: 고객을 찾을 수 없습니다.", "error: 고객을 찾을 수 없습니다."}));
    std::vector<QString> titles;
    features::records::open_files_dialog() = [&](const QString& title, const QString&, const QString&) {
        ++m_dialogs;
        titles.push_back(title);
        return QStringList();
    };
    m_bridge->selectIntegratedAnalysisFiles(q(""), q("../../x"));
    m_bridge->selectIntegratedAnalysisFiles(q(""), q("123"));
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("파일 선택"), QStringLiteral("파일 선택")}));
    EXPECT_EQ(toasts_since(0).size(), 2u);
    // A known customer and kind still get their dialog.
    m_bridge->importCustomerFiles(q(m_customer), q("홍길동"));
    m_bridge->selectIntegratedAnalysisFiles(q(""), q("basic_records"));
    EXPECT_EQ(m_dialogs, 4);
    EXPECT_EQ(titles.back(), QStringLiteral("기본 진료 기록 파일 선택"));
}

// Objects and lists a form never sends: each is refused in Korean before anything is stored,
// so no row is added or emptied, no shortcut or anniversary goes and no clean-up starts.
TEST_F(HostileValues, WrongShapesAreRefusedAndChangeNothing) {
    const std::string schedule_id =
        features::schedules::add_schedule({{"title", "상담"}, {"schedule_date", "2026-01-05"}})["id"]
            .get<std::string>();
    const std::string activity_id =
        features::activities::add_activity({{"activity_type", "전화"}, {"activity_date", "2026-01-05"}})["id"]
            .get<std::string>();
    features::schedules::add_schedule({{"title", "생일"},
                                       {"schedule_date", "1990-03-01"},
                                       {"schedule_type", "기념일"},
                                       {"customer_code", m_customer}});
    features::settings::update_app_settings(
        {{"shortcuts",
          Json::array({Json{{"key", "my"}, {"name", "내 사이트"}, {"url", "https://a.example"}, {"pinned", true}}})}});
    const Json schedules = features::schedules::get_schedules();
    const Json activities = features::activities::get_activities();
    const Json shortcuts = features::settings::get_app_settings()["shortcuts"];
    const fs::path cache_file = storage::storage_paths().temp_data_dir / "화면캐시.bin";
    testing::write_bytes(cache_file, "cache");

    const std::string code = m_customer;
    const std::string sid = schedule_id;
    const std::string aid = activity_id;
    using Call = std::function<void(page_host::PageBridge&, const QString&)>;
    const Call add_schedule = [](auto& b, const QString& v) { b.addSchedule(v); };
    const Call update_schedule = [sid](auto& b, const QString& v) { b.updateSchedule(q(sid), v); };
    const Call add_activity = [](auto& b, const QString& v) { b.addActivity(v); };
    const Call update_activity = [aid](auto& b, const QString& v) { b.updateActivity(q(aid), v); };
    const Call save_shortcuts = [](auto& b, const QString& v) { b.saveShortcuts(v); };
    const Call anniversaries = [code](auto& b, const QString& v) { b.replaceCustomerAnniversaries(q(code), v); };
    const Call clean_up = [](auto& b, const QString& v) { b.clearPrivacyResidue(v); };
    const Call update_customer = [code](auto& b, const QString& v) { b.updateCustomer(q(code), v); };
    struct Case {
        const Call& call;
        const char* value;
        const char* toast;
    };
    const std::vector<Case> cases = {
        {add_schedule, "{}", "일정 등록 실패: 일정 제목과 날짜를 입력해 주세요."},
        {add_schedule, R"({"x": 1})", "일정 등록 실패: 일정 제목과 날짜를 입력해 주세요."},
        {add_schedule, R"({"title": "상담"})", "일정 등록 실패: 일정 제목과 날짜를 입력해 주세요."},
        {add_schedule, R"({"title": {"a": 1}, "schedule_date": "2026-01-05"})",
         "일정 등록 실패: 일정 정보를 읽을 수 없습니다."},
        {add_schedule, R"({"title": "상담", "schedule_date": "2026-01-05", "description": [[]]})",
         "일정 등록 실패: 일정 정보를 읽을 수 없습니다."},
        {update_schedule, "{}", "일정 수정 실패: 일정 정보를 읽을 수 없습니다."},
        {update_schedule, R"({"title": ["상담"]})", "일정 수정 실패: 일정 정보를 읽을 수 없습니다."},
        {update_schedule, R"({"title": null})", "일정 수정 실패: 일정 정보를 읽을 수 없습니다."},
        {add_activity, "{}", "영업활동 등록 실패: 영업활동 유형을 입력해 주세요."},
        {add_activity, R"({"activity_type": ["전화"]})", "영업활동 등록 실패: 영업활동 정보를 읽을 수 없습니다."},
        {add_activity, R"({"activity_type": "전화", "result": {"a": 1}})",
         "영업활동 등록 실패: 영업활동 정보를 읽을 수 없습니다."},
        {update_activity, "{}", "영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다."},
        {update_activity, R"({"x": 1})", "영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다."},
        {update_activity, R"({"planned_detail": {"a": 1}})", "영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다."},
        {save_shortcuts, "[1]", "설정 저장 실패: 바로가기 목록을 읽을 수 없습니다."},
        {save_shortcuts, "[{}]", "설정 저장 실패: 바로가기 목록을 읽을 수 없습니다."},
        {save_shortcuts, R"([{"key": 5}])", "설정 저장 실패: 바로가기 목록을 읽을 수 없습니다."},
        {save_shortcuts, R"([{"key": "a", "url": {"b": 1}}])", "설정 저장 실패: 바로가기 목록을 읽을 수 없습니다."},
        {anniversaries, "[1]", "기념일 저장 실패: 기념일 목록을 읽을 수 없습니다."},
        {anniversaries, "[{}]", "기념일 저장 실패: 기념일 목록을 읽을 수 없습니다."},
        {anniversaries, R"([{"kind": ["생일"], "date": "1990-03-01"}])",
         "기념일 저장 실패: 기념일 목록을 읽을 수 없습니다."},
        {anniversaries, R"([{"kind": "생일", "date": "1990-03-01", "memo": {"a": 1}}])",
         "기념일 저장 실패: 기념일 목록을 읽을 수 없습니다."},
        {clean_up, "{}", "개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다."},
        {clean_up, R"({"x": 1})", "개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다."},
        {clean_up, R"({"include_temp_cache": [true]})", "개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다."},
    };
    for (const Case& one : cases) {
        const size_t before = m_page->events().size();
        one.call(*m_bridge, q(one.value));
        EXPECT_EQ(toasts_since(before), std::vector<std::string>{std::string("error: ") + one.toast}) << one.value;
    }
    // The customer form's own road to the anniversaries refuses the same rows and keeps them.
    update_customer(*m_bridge, q(R"({"__anniv_payload": [1], "__anniv_code": ")" + code + R"("})"));
    testing::settle_workers(*m_bridge);

    EXPECT_EQ(features::schedules::get_schedules(), schedules);
    EXPECT_EQ(features::activities::get_activities(), activities);
    EXPECT_EQ(features::settings::get_app_settings()["shortcuts"], shortcuts);
    EXPECT_TRUE(fs::exists(cache_file));
    // The page's own shapes still go through.
    const size_t before = m_page->events().size();
    m_bridge->saveShortcuts(q(R"([{"key": "my", "name": "새 이름", "url": "https://a.example", "pinned": false}])"));
    m_bridge->replaceCustomerAnniversaries(
        q(code),
        q(R"([{"id": "", "kind": "결혼기념일", "date": "2020-05-05", "memo": "", "recurring": true, "calendar_sync": false}])"));
    m_bridge->clearPrivacyResidue(
        q(R"({"include_temp_cache": false, "include_saved_login": false, "include_google_auth": false})"));
    EXPECT_EQ(toasts_since(before), (std::vector<std::string>{"success: 설정을 저장했습니다.",
                                                              "success: 개인정보/캐시 정리 완료: 파일 0개, 폴더 0개"}));
    EXPECT_EQ(features::settings::get_app_settings()["shortcuts"][0]["name"], "새 이름");
    int anniversaries_kept = 0;
    for (const Json& row : features::schedules::get_schedules())
        if (row["schedule_type"] == "기념일")
            anniversaries_kept += row["title"] == "결혼기념일" ? 1 : 100;
    EXPECT_EQ(anniversaries_kept, 1);
}

// A record longer than any form makes is refused before it is read: in Korean, with nothing
// stored, and the customer register stays as it was, byte for byte. One of the most bytes
// allowed still goes through.
TEST_F(HostileValues, ARecordOverItsSizeIsRefusedAndChangesNothing) {
    const std::string schedule_id =
        features::schedules::add_schedule({{"title", "상담"}, {"schedule_date", "2026-01-05"}})["id"]
            .get<std::string>();
    const std::string activity_id =
        features::activities::add_activity({{"activity_type", "전화"}, {"activity_date", "2026-01-05"}})["id"]
            .get<std::string>();
    const Json schedules = features::schedules::get_schedules();
    const Json activities = features::activities::get_activities();
    const fs::path register_file = features::customer_register::_customers_file();
    const std::string register_bytes = testing::read_bytes(register_file);
    ASSERT_FALSE(register_bytes.empty());

    // JSON text of exactly `bytes` bytes: `head` and a memo that fills it up.
    const auto record = [](const std::string& head, size_t bytes) {
        const std::string shell = "{" + head + R"(, "memo": ""})";
        return "{" + head + R"(, "memo": ")" + std::string(bytes - shell.size(), 'a') + R"("})";
    };
    const size_t over = bridge::MAX_PAGE_RECORD_BYTES + 1;
    const std::string code = m_customer;
    const std::string sid = schedule_id;
    const std::string aid = activity_id;
    struct Case {
        std::function<void(page_host::PageBridge&, const QString&)> call;
        std::string head;
        const char* toast;
    };
    const std::vector<Case> cases = {
        {[](auto& b, const QString& v) { b.addSchedule(v); }, R"("title": "상담", "schedule_date": "2026-01-06")",
         "error: 일정 등록 실패: 일정 정보를 읽을 수 없습니다."},
        {[sid](auto& b, const QString& v) { b.updateSchedule(q(sid), v); }, R"("title": "방문")",
         "error: 일정 수정 실패: 일정 정보를 읽을 수 없습니다."},
        {[](auto& b, const QString& v) { b.addActivity(v); }, R"("activity_type": "방문")",
         "error: 영업활동 등록 실패: 영업활동 정보를 읽을 수 없습니다."},
        {[aid](auto& b, const QString& v) { b.updateActivity(q(aid), v); }, R"("activity_type": "방문")",
         "error: 영업활동 수정 실패: 영업활동 정보를 읽을 수 없습니다."},
        {[](auto& b, const QString& v) { b.addCustomer(v); }, R"("name": "김철수")",
         "error: 고객 등록 실패: 고객 정보를 읽을 수 없습니다."},
        {[code](auto& b, const QString& v) { b.updateCustomer(q(code), v); }, R"("name": "김철수")",
         "error: 고객 수정 실패: 고객 정보를 읽을 수 없습니다."},
    };
    for (const Case& one : cases) {
        const std::string text = record(one.head, over);
        ASSERT_EQ(text.size(), over);
        const size_t before = m_page->events().size();
        one.call(*m_bridge, q(text));
        EXPECT_EQ(toasts_since(before), std::vector<std::string>{one.toast}) << one.head;
    }
    EXPECT_EQ(features::schedules::get_schedules(), schedules);
    EXPECT_EQ(features::activities::get_activities(), activities);
    EXPECT_EQ(testing::read_bytes(register_file), register_bytes);

    const size_t before = m_page->events().size();
    m_bridge->addSchedule(q(record(cases[0].head, bridge::MAX_PAGE_RECORD_BYTES)));
    EXPECT_EQ(toasts_since(before), std::vector<std::string>{}) << "stored; its answer follows the calendar's";
    EXPECT_EQ(features::schedules::get_schedules().size(), schedules.size() + 1);
}

// Only settings the program has, each of its kind, reach the file: a page's own key of any size
// is dropped, and a patch of nothing else is refused.
TEST_F(HostileValues, SettingsKeepOnlyTheirOwnKeysOfTheirKinds) {
    const Json before = features::settings::get_app_settings();
    std::string deep = "1";
    for (int i = 0; i < 999; ++i)
        deep = R"({"a": )" + deep + "}";
    m_bridge->updateAppSettings(q(R"({"theme": "dark", "zzz": )" + deep +
                                  R"(, "store_original_uploads": "yes", "app_version": "9.9.9", "font_scale": 125,
                                      "customer_calendar_sync": {"a": 1}, "shortcuts": [1], "favorite_menus": "records"})"));
    const Json after = features::settings::get_app_settings();
    EXPECT_EQ(after["theme"], "dark");
    for (const char* key : {"store_original_uploads", "app_version", "font_scale", "customer_calendar_sync",
                            "shortcuts", "favorite_menus"})
        EXPECT_EQ(after[key], before[key]) << key;
    const std::string stored = common::read_text_file(features::settings::settings_file());
    EXPECT_EQ(stored.find("zzz"), std::string::npos);
    EXPECT_LT(stored.size(), 64u * 1024);

    const size_t from = m_page->events().size();
    m_bridge->updateAppSettings(q(R"({"zzz": 1, "customer_data_dir": "/tmp/elsewhere"})"));
    EXPECT_EQ(toasts_since(from), std::vector<std::string>{"error: 설정 저장 실패: 설정 내용을 읽을 수 없습니다."});
    EXPECT_EQ(features::settings::get_app_settings(), after);
}

// A page's text that is no JSON is said in Korean, never in the parser's words.
TEST_F(HostileValues, UnreadableTextIsSaidInKorean) {
    m_bridge->saveAiAnalysisSession(q(m_customer), q(""));
    m_bridge->updateCurrentAccount(q("{bad"));
    m_bridge->excludeSurgeryEvidence(q("{bad"));
    EXPECT_EQ(toasts_since(0),
              (std::vector<std::string>{"error: AI 분석 결과 저장 실패: AI 분석 결과 형식이 올바르지 않습니다.",
                                        "error: 설정 저장 실패: 계정 정보를 읽을 수 없습니다."}));
    const auto events = m_page->events();
    const auto answer = std::find_if(events.begin(), events.end(), [](const testing::PageEvent& event) {
        return event.signal == "dataReady" && event.args[0] == "records_surgery_exclusion_saved";
    });
    ASSERT_NE(answer, events.end());
    EXPECT_EQ(common::json_parse(answer->args[1]), (Json{{"ok", false}, {"error", "요청 내용을 읽을 수 없습니다."}}));
}

// A file too big for any upload is refused by the size of its text as it came, before the list
// is parsed or decoded: the text here is not even whole JSON, and still each slot says the size.
TEST_F(HostileValues, ABigUploadIsRefusedByItsSizeBeforeItIsRead) {
    const QString files = q(R"([{"name": "big.pdf", "content_base64": ")" + std::string(70u << 20, 'A'));
    const std::string refusal = "파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.";
    m_bridge->uploadStandaloneInsuranceFiles(files);
    m_bridge->uploadIntegratedAnalysisFiles(q(""), q("basic_records"), files, q("19900101"));
    m_bridge->processRecordPdfFiles(files, q("19900101"));
    m_bridge->processCustomerRecordFiles(q(m_customer), q("홍길동"), files, q("19900101"));
    m_bridge->verifyPdfPasswords(q("records"), files, q("19900101"));
    const std::vector<std::string> toasts = toasts_since(0);
    ASSERT_EQ(toasts.size(), 4u);
    for (const std::string& toast : toasts)
        EXPECT_TRUE(common::ends_with(toast, refusal)) << toast;
    const auto events = m_page->events();
    const auto answer = std::find_if(events.begin(), events.end(), [](const testing::PageEvent& event) {
        return event.signal == "dataReady" && event.args[0] == "pdfPasswordVerify:records";
    });
    ASSERT_NE(answer, events.end());
    EXPECT_EQ(common::json_parse(answer->args[1]), (Json{{"ok", false}, {"error", refusal}}));
}

// A ticket or key of megabytes (no page makes one) is refused at once: it would come back to
// every page in the request's notice.
TEST_F(HostileValues, AHugeTicketOrKeyIsRefusedWithoutANotice) {
    const std::string huge(10u << 20, 'a');
    EXPECT_EQ(m_bridge->requestCustomers(q(huge)), QString());
    EXPECT_EQ(m_bridge->requestRecordWorkspace(q(huge)), QString());
    EXPECT_EQ(m_bridge->requestRecordWorkspace(q(R"({"key": ")" + huge + R"("})")), QString());
    testing::settle_workers(*m_bridge);
    EXPECT_EQ(m_page->events(), std::vector<testing::PageEvent>{});
    // A page's own ticket still gets its list.
    EXPECT_FALSE(m_bridge->requestCustomers(q("customers.html:ab12cd34:1")).isEmpty());
}

}  // namespace
}  // namespace ovra
