// The settings page's handler against a real bridge and a fresh per-user root: what each
// operation sends to the pages (events in order, toasts with their texts) and what it leaves on
// disk, with the native dialogs replaced by answers of the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_records.h"
#include "app/disclosure/result_store.h"
#include "app/features/activities/runtime.h"
#include "app/features/ai_analysis/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/disclosure/runtime.h"
#include "app/features/records/record_files.h"
#include "app/features/records/runtime.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/handler.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/features/settings/service.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/platform/file_manager.h"
#include "app/storage/security.h"
#include "app/support/browser_logins.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/old_record_book.h"
#include "tests/support/standin_server.h"
#include "tests/support/wait.h"

namespace ovra::features::settings {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

const std::string kPassword = "twelve-chars";  // exactly 12

class SettingsPage : public test::SettingsTest {
protected:
    void SetUp() override {
        test::SettingsTest::SetUp();
        folder_opener() = [this](const fs::path& folder) {
            m_opened.push_back(folder);
            return true;
        };
        SettingsDialogs& dialogs = settings_dialogs();
        dialogs.choose_folder = [this](const QString&, const QString& start) {
            m_starts.push_back(start.toStdString());
            return next_answer();
        };
        dialogs.save_file = [this](const QString& title, const QString& proposed, const QString& filter) {
            m_asked.push_back(title.toStdString() + "|" + fs::path(proposed.toStdString()).filename().string() + "|" +
                              filter.toStdString());
            return next_answer();
        };
        dialogs.open_file = [this](const QString& title, const QString& filter) {
            m_asked.push_back(title.toStdString() + "|" + filter.toStdString());
            return next_answer();
        };
        dialogs.password = [this](const QString& title, const QString&) -> std::optional<QString> {
            m_asked.push_back(title.toStdString());
            if (m_passwords.empty())
                return std::nullopt;
            const std::optional<std::string> next = m_passwords.front();
            m_passwords.pop_front();
            if (!next)
                return std::nullopt;
            return QString::fromStdString(*next);
        };
        m_bridge = std::make_unique<bridge::Bridge>(bridge::HandlerTable{});
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
        m_handler = std::make_unique<SettingsBridgeHandler>(*m_bridge);
    }
    void TearDown() override {
        release_root_conversion();
        ovra::features::storage_migrations::stop_record_storage_worker(30.0);
        m_handler.reset();
        m_bridge->shutdown();
        settings_dialogs() = native_settings_dialogs();
        folder_opener() = [](const fs::path& folder) { return platform::open_folder(folder); };
        test::SettingsTest::TearDown();
    }

    QString next_answer() {
        if (m_answers.empty())
            return {};
        const std::string next = m_answers.front();
        m_answers.pop_front();
        return QString::fromStdString(next);
    }
    // Everything sent so far: "event <action>" or "<level>: <text>".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const testing::PageEvent& event : m_page->events()) {
            // The conversions' progress comes as often as they go on; payload() reads it.
            if (event.signal == "dataReady" &&
                (event.args[0] == "protectionSwitchProgress" || event.args[0] == "customerDataRootProgress"))
                continue;
            if (event.signal == "dataReady")
                out.push_back("event " + event.args[0]);
            else if (event.signal == "toastMessage")
                out.push_back(event.args[1] + ": " + event.args[0]);
        }
        return out;
    }
    // The payload of the last event of `action` (null when there was none).
    Json payload(const std::string& action) const {
        Json out;
        for (const testing::PageEvent& event : m_page->events())
            if (event.signal == "dataReady" && event.args[0] == action)
                out = Json::parse(event.args[1]);
        return out;
    }
    std::string last_payload_text(const std::string& action) const {
        std::string out;
        for (const testing::PageEvent& event : m_page->events())
            if (event.signal == "dataReady" && event.args[0] == action)
                out = event.args[1];
        return out;
    }
    bool wait_for_count(size_t count, int ms = 20000) {
        return testing::wait_until([&] { return sent().size() >= count; }, ms);
    }
    std::string add(const std::string& name, const std::string& phone) {
        return customers::add_customer({{"name", name}, {"phone", phone}})["code"].get<std::string>();
    }
    Json customer_names_and_phones() {
        Json out = Json::array();
        for (const Json& customer : customers::get_customers())
            out.push_back({customer["name"], customer["phone"]});
        std::sort(out.begin(), out.end());
        return out;
    }

    // Starts a conversion of the folder in use whose last step waits until `released`.
    static bool start_held_conversion(std::shared_future<void> released) {
        return ovra::features::storage_migrations::start_record_storage_worker(
            storage::local_protection_service(), customer_register::_test_db_dir(),
            storage::storage_paths().local_data_dir, [](const std::string&) { return std::string(); },
            [](const std::string&) { return false; },
            {.pii_migrate =
                 [released] {
                     released.wait();
                     return 0;
                 },
             .on_progress = {},
             .on_done = {},
             .on_error = {},
             .outside_files = {}});
    }

    // Holds a chosen folder's conversion on its worker at its first report of files to look at.
    void hold_root_conversion() {
        QObject::connect(
            m_bridge->native(), &bridge::NativeEvents::dataReady, m_bridge.get(),
            [released = m_root_release.get_future().share()](const QString& action, const QString& payload) {
                if (action != QStringLiteral("customerDataRootProgress"))
                    return;
                const Json report = Json::parse(payload.toStdString());
                if (report["done"] == 0 && report["total"] != 0)
                    released.wait();
            },
            Qt::DirectConnection);
    }
    void release_root_conversion() {
        if (!std::exchange(m_root_released, true))
            m_root_release.set_value();
    }
    std::vector<Json> root_progress() const {
        std::vector<Json> out;
        for (const testing::PageEvent& event : m_page->events())
            if (event.signal == "dataReady" && event.args[0] == "customerDataRootProgress")
                out.push_back(Json::parse(event.args[1]));
        return out;
    }

    std::promise<void> m_root_release;
    bool m_root_released = false;
    std::deque<std::string> m_answers;
    std::deque<std::optional<std::string>> m_passwords;
    std::vector<std::string> m_asked;
    std::vector<std::string> m_starts;
    std::vector<fs::path> m_opened;
    std::unique_ptr<bridge::Bridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
    std::unique_ptr<SettingsBridgeHandler> m_handler;
};

TEST(SettingsPayload, AdminComesFromTheFlagOrTheRoleAndGoesLast) {
    const Json settings = {{"theme", "dark"}, {"font_scale", "110"}};
    const std::vector<std::pair<Json, bool>> cases = {
        {Json::object(), false},
        {{{"is_admin", false}, {"role", "  SUPER_ADMIN "}}, true},
        {{{"is_admin", false}, {"role", "administrator"}}, false},
        {{{"is_admin", true}}, true},
        {{{"role", "superadmin"}}, true},
        {{{"role", 0}, {"is_admin", ""}}, false},
    };
    for (const auto& [profile, admin] : cases) {
        const Json payload = build_app_settings_payload(settings, profile);
        EXPECT_EQ(payload.dump(), Json({{"theme", "dark"}, {"font_scale", "110"}, {"is_admin", admin}}).dump())
            << profile.dump();
    }
    const Json held = build_app_settings_payload({{"is_admin", "yes"}, {"theme", "light"}}, {{"role", "admin"}});
    EXPECT_EQ(held.dump(), Json({{"is_admin", true}, {"theme", "light"}}).dump());
    EXPECT_EQ(settings.size(), 2u);
}

TEST_F(SettingsPage, TheSettingsPayloadComesFromAWorkerOncePerFlight) {
    m_handler->get_app_settings();
    m_handler->get_app_settings();
    ASSERT_TRUE(wait_for_count(1));
    testing::wait_until([] { return false; }, 300);
    EXPECT_EQ(sent(), std::vector<std::string>{"event appSettings"});
    const Json settings = payload("appSettings");
    EXPECT_EQ(settings["theme"], "original");
    EXPECT_EQ(settings.items().begin().key(), "app_version");
    EXPECT_EQ((--settings.end()).key(), "is_admin");
    EXPECT_EQ(settings["is_admin"], false);
    // Korean texts go as they are.
    EXPECT_NE(last_payload_text("appSettings").find("진료정보"), std::string::npos);
}

TEST_F(SettingsPage, AChangeIsSavedAndTheWholeSettingsGoBackWithoutAToast) {
    m_handler->update_app_settings(R"({"theme": " LIGHT ", "font_scale": "125"})");
    EXPECT_EQ(sent(), std::vector<std::string>{"event appSettingsUpdated"});
    const Json updated = payload("appSettingsUpdated");
    EXPECT_EQ(updated["theme"], "light");
    EXPECT_EQ(updated["font_scale"], "125");
    EXPECT_TRUE(updated.contains("tertiary_hospital_list"));
    EXPECT_EQ(get_app_setting("theme"), "light");

    // What cannot be saved is told, and nothing changes.
    for (const std::string& bad : {std::string(), std::string("{theme")}) {
        m_handler->update_app_settings(bad);
        EXPECT_EQ(sent().back().rfind("error: 설정 저장 실패: ", 0), 0u) << sent().back();
    }
    m_handler->update_app_settings(R"({"car_accident_rules": ["자동차사고 = 자동차", "교통사고"]})");
    EXPECT_EQ(sent().back(), "error: 설정 저장 실패: 2번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다.");
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(get_app_setting("theme"), "light");
}

TEST_F(SettingsPage, ASaveOfTheRecordRulesMakesTheRecordsPageReadTheSurgeryMasterAgain) {
    ovra::testing::StandinServer server;
    const auto syncs = [&server] {
        records::ensure_surgery_master_synced();
        return server.requests("/api/app/rules/surgery-master").size();
    };
    records::clear_record_classification_cache();
    ASSERT_EQ(syncs(), 1u);
    EXPECT_EQ(syncs(), 1u);  // once until the rules change
    m_handler->update_app_settings(R"({"theme": "dark", "font_scale": "110"})");
    EXPECT_EQ(syncs(), 1u);
    m_handler->update_app_settings(R"({"surgery_exclude_keywords": "봉합"})");
    EXPECT_EQ(syncs(), 2u);
    m_handler->update_app_settings(R"({"tertiary_hospital_list": "서울대학교병원"})");
    EXPECT_EQ(syncs(), 3u);
}

TEST_F(SettingsPage, ShortcutsAreReadAndSavedAsStored) {
    m_handler->get_shortcuts();
    EXPECT_EQ(payload("shortcuts")[0]["key"], "hira");
    m_handler->save_shortcuts(R"([{"key": " my ", "url": " https://a.example "}])");
    EXPECT_EQ(payload("shortcutsSaved"),
              Json::parse(R"([{"key": "my", "name": "my", "url": "https://a.example", "pinned": false}])"));
    EXPECT_EQ(sent().back(), "success: 설정을 저장했습니다.");
    m_handler->save_shortcuts("[{");
    EXPECT_EQ(sent().back().rfind("error: 설정 저장 실패: ", 0), 0u);
    EXPECT_EQ(get_app_setting("shortcuts").size(), 1u);
    // Nothing the page sent (a value that is no text reaches the slot as none) clears nothing.
    m_handler->save_shortcuts("");
    EXPECT_EQ(sent().back(), "error: 설정 저장 실패: 바로가기 목록을 읽을 수 없습니다.");
    EXPECT_EQ(get_app_setting("shortcuts").size(), 1u);
    m_handler->save_shortcuts("[]");
    EXPECT_EQ(payload("shortcutsSaved"), Json::array());
    EXPECT_EQ(sent().back(), "success: 설정을 저장했습니다.");
}

TEST_F(SettingsPage, TurningProtectionOnConvertsTheStoredDataAndTellsWhenDone) {
    const std::string code = add("홍길동", "010-1234-5678");
    const fs::path record = customer_register::_test_db_dir() / code / ("[" + code + "] 기본진료내역.csv");
    const std::string plain = "진료일자,병원\r\n2024-01-02,가나병원\r\n";
    write_bytes(record, plain);

    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    ASSERT_TRUE(wait_for_count(2, 60000));
    // The worker's toast is recorded on the worker's thread, so it may come before the event
    // sent on this thread (the page gets both through the GUI thread, the event first).
    EXPECT_EQ(sorted(sent()), sorted({"event appSettingsUpdated",
                                      "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."}));
    EXPECT_TRUE(storage::is_file_encrypted(record));
    EXPECT_EQ(storage::read_decrypted_bytes(record), plain);
    const std::string list = read_bytes(customer_register::_customers_file());
    EXPECT_EQ(list.find("010-1234-5678"), std::string::npos) << "the phone number stayed plain";
    EXPECT_EQ(customer_names_and_phones(), Json::parse(R"([["홍길동", "010-1234-5678"]])"));
    EXPECT_FALSE(protection_switch_pending());
    // Its one record file, of one, was told to the page.
    EXPECT_EQ(payload("protectionSwitchProgress"), (Json{{"done", 1}, {"total", 1}}));

    // Off again, with the same value twice: the second still runs and finds nothing to do.
    auto idle = [] {
        return testing::wait_until([] { return !ovra::features::storage_migrations::is_worker_running(); }, 10000);
    };
    ASSERT_TRUE(idle());
    m_handler->update_app_settings(R"({"local_encryption_enabled": false})");
    ASSERT_TRUE(wait_for_count(4, 60000));
    ASSERT_TRUE(idle());
    m_handler->update_app_settings(R"({"local_encryption_enabled": false})");
    ASSERT_TRUE(wait_for_count(6, 60000));
    const std::vector<std::string> after_on = sent();
    // Each switch ran to its end before the next began: one event and one toast a switch.
    const std::vector<std::string> off_once = {
        "event appSettingsUpdated", "success: 로컬 데이터 암호화를 해제했습니다. 기존 데이터를 평문으로 전환했습니다."};
    EXPECT_EQ(sorted({after_on.begin() + 2, after_on.begin() + 4}), sorted(off_once));
    EXPECT_EQ(sorted({after_on.begin() + 4, after_on.end()}), sorted(off_once));
    EXPECT_EQ(read_bytes(record), plain);
    EXPECT_NE(read_bytes(customer_register::_customers_file()).find("010-1234-5678"), std::string::npos);
}

// What the switch's question says, file by file: the list and the record files now, analysis
// results from the switch on, schedules and activities never; off turns back what it protected.
TEST_F(SettingsPage, TheSwitchProtectsResultsSavedAfterItAndLeavesTheRestAsTheQuestionSays) {
    const std::string code = add("홍길동", "010-1234-5678");
    const fs::path root = disclosure::get_disclosure_root_for(code);
    const auto result_files = [&](const char* criteria) {
        const fs::path folder = ovra::disclosure::get_criteria_disclosure_dir(root, code, Json(criteria));
        std::vector<fs::path> files;
        for (const char* name : {"result.json", "meta.json", "report.html", "sources.json"})
            files.push_back(folder / name);
        return files;
    };
    const auto save_result = [&](const char* criteria) {
        ovra::disclosure::save_disclosure_result(root, code,
                                                 Json{{"customer_name", "홍길동"}, {"items", Json::array({"고혈압"})}},
                                                 {.criteria = criteria,
                                                  .html_report = "<p>홍길동 고혈압</p>",
                                                  .record_sources = Json{{"basic", Json::array({"ab"})}}});
    };
    save_result("33155");
    schedules::add_schedule({{"title", "홍길동 상담"}, {"customer_code", code}});
    activities::add_activity({{"activity_type", "미팅"}, {"customer_code", code}});
    std::map<fs::path, std::string> stored_before;
    for (const fs::path& file : result_files("33155"))
        stored_before[file] = read_bytes(file);

    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    ASSERT_TRUE(wait_for_count(2, 60000));
    ASSERT_TRUE(testing::wait_until([] { return !ovra::features::storage_migrations::is_worker_running(); }, 10000));
    EXPECT_EQ(read_bytes(customer_register::_customers_file()).find("010-1234-5678"), std::string::npos);
    // The result stored before stays as it was; schedules and activities stay plain, also when
    // written under protection.
    schedules::add_schedule({{"title", "홍길동 재상담"}, {"customer_code", code}});
    activities::add_activity({{"activity_type", "전화"}, {"customer_code", code}});
    for (const auto& [file, bytes] : stored_before)
        EXPECT_EQ(read_bytes(file), bytes) << file;
    EXPECT_NE(read_bytes(schedules::schedules_file()).find("홍길동 재상담"), std::string::npos);
    EXPECT_NE(read_bytes(activities::activities_file()).find("전화"), std::string::npos);
    // A disclosure result saved under protection is protected, every file of it; an AI result
    // stays plain, as the hint says of the other analyses.
    save_result("4145");
    for (const fs::path& file : result_files("4145"))
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
    ai_analysis::save_ai_analysis_session(Json(code), Json{{"summary", "홍길동 고혈압 진료 3회"}});
    EXPECT_NE(read_bytes(ai_analysis::ai_analysis_file(Json(code))).find("홍길동 고혈압 진료 3회"), std::string::npos);

    // Off turns back what was stored protected in the customer folders.
    m_handler->update_app_settings(R"({"local_encryption_enabled": false})");
    ASSERT_TRUE(wait_for_count(4, 60000));
    for (const fs::path& file : result_files("4145"))
        EXPECT_FALSE(storage::is_file_encrypted(file)) << file;
    EXPECT_NE(read_bytes(result_files("4145")[2]).find("홍길동 고혈압"), std::string::npos);
}

// An analysis of a customer with several record files of a kind leaves merged copies beside
// them; the switch protects those with the record files, and the analysis reads the same rows.
TEST_F(SettingsPage, TurningProtectionOnProtectsTheAnalysesMergedRecordCopies) {
    const std::string code = add("홍길동", "010-1234-5678");
    const fs::path folder = customer_register::_test_db_dir() / code;
    const std::string head = "순번,진료시작일,병·의원&약국,진단과,주상병코드,주상병명\r\n";
    write_bytes(folder / ("[" + code + "] 홍길동_기본진료내역.csv"),
                head + "1,2024-01-02,가나의원,내과,I10,본태성 고혈압\r\n");
    write_bytes(folder / ("[" + code + "] 홍길동_자동차_기본진료내역.csv"),
                head + "1,2024-03-04,다라정형외과,정형외과,S13,목의 염좌\r\n");
    const std::string rx_head = "순번,조제일자,약국명,약품명\r\n";
    write_bytes(folder / ("[" + code + "] 홍길동_처방조제정보.csv"), rx_head + "1,2024-01-02,가나약국,암로디핀\r\n");
    write_bytes(folder / ("[" + code + "] 홍길동_처방조제정보 2.csv"),
                rx_head + "1,2024-03-04,다라약국,이부프로펜\r\n");
    const Json records = disclosure::load_customer_records(code);
    const fs::path basic = records["basic_csv_path"].get<std::string>();
    const fs::path rx = records["rx_csv_path"].get<std::string>();
    ASSERT_EQ(basic.filename(), "_merged_basic_records.csv");
    ASSERT_EQ(rx.filename(), "_merged_prescription_records.csv");
    ASSERT_FALSE(storage::is_file_encrypted(basic));
    const Json basic_rows = ovra::disclosure::load_basic(basic).rows_json();
    const Json rx_rows = ovra::disclosure::load_prescription(rx).rows_json();
    ASSERT_EQ(basic_rows.size(), 2u);
    ASSERT_EQ(rx_rows.size(), 2u);

    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    ASSERT_TRUE(wait_for_count(2, 60000));
    EXPECT_EQ(sorted(sent()), sorted({"event appSettingsUpdated",
                                      "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."}));
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        EXPECT_TRUE(entry.path().extension() != ".csv" || storage::is_file_encrypted(entry.path())) << entry.path();
    // Read as converted, then as the next analysis writes them again under protection.
    EXPECT_EQ(ovra::disclosure::load_basic(basic).rows_json(), basic_rows);
    EXPECT_EQ(ovra::disclosure::load_prescription(rx).rows_json(), rx_rows);
    const Json again = disclosure::load_customer_records(code);
    EXPECT_EQ(again["basic_csv_path"], records["basic_csv_path"]);
    EXPECT_TRUE(storage::is_file_encrypted(basic));
    EXPECT_EQ(ovra::disclosure::load_basic(basic).rows_json(), basic_rows);
    EXPECT_EQ(ovra::disclosure::load_prescription(rx).rows_json(), rx_rows);
}

// A customer registered under protection whose name the list in clear cannot hold.
const std::string kEmojiName = "박보람 😀";
const std::string kNotHeldInClear =
    "\"박보람 😀\" 고객의 정보에 암호화 없이는 고객리스트.csv(CP949)에 저장할 수 없는 글자(이모지 등)가 있어 "
    "암호화를 그대로 켜 두었습니다. 그 글자를 지우거나 바꾼 뒤 다시 꺼 주세요.";

TEST_F(SettingsPage, ProtectionStaysOnWhileACustomerCannotBeHeldInClear) {
    m_root.set_local_encryption(true);
    const std::string code = add(kEmojiName, "010-1234-5678");
    // Listed under protection, as the running program does before any switch.
    customers::get_customers();
    const std::string sealed = read_bytes(customer_register::_customers_file());
    m_handler->update_app_settings(R"({"local_encryption_enabled": false})");
    EXPECT_EQ(sent(), std::vector<std::string>{"error: 설정 저장 실패: " + kNotHeldInClear});
    EXPECT_EQ(get_app_setting("local_encryption_enabled"), true);
    EXPECT_FALSE(protection_switch_pending());
    EXPECT_FALSE(ovra::features::storage_migrations::is_worker_running());
    EXPECT_EQ(read_bytes(customer_register::_customers_file()), sealed);
    const std::string other = add("최예린", "010-1111-2222");
    EXPECT_TRUE(customers::update_customer(other, {{"phone", "010-3333-4444"}}));

    // Renamed, it goes off.
    EXPECT_TRUE(customers::update_customer(code, {{"name", "박보람"}}));
    m_handler->update_app_settings(R"({"local_encryption_enabled": false})");
    ASSERT_TRUE(wait_for_count(3, 60000));
    const std::vector<std::string> after = sent();
    EXPECT_EQ(sorted({after.begin() + 1, after.end()}),
              sorted({"event appSettingsUpdated",
                      "success: 로컬 데이터 암호화를 해제했습니다. 기존 데이터를 평문으로 전환했습니다."}));
    EXPECT_EQ(customer_names_and_phones(),
              Json::parse(R"([["박보람", "010-1234-5678"], ["최예린", "010-3333-4444"]])"));
    EXPECT_NE(read_bytes(customer_register::_customers_file()).find("010-1234-5678"), std::string::npos);
}

// Protection already off (a switch cut off and resumed) with such a customer in the list: the
// list that stays protected is told as not converted, never as done.
TEST_F(SettingsPage, AListLeftProtectedCountsAsNotConverted) {
    m_root.set_local_encryption(true);
    add(kEmojiName, "010-1234-5678");
    // Listed under protection, as the running program does before any switch.
    customers::get_customers();
    m_root.set_local_encryption(false);
    mark_protection_switch_pending();
    ASSERT_TRUE(m_handler->resume_local_encryption_mode());
    ASSERT_TRUE(wait_for_count(1, 60000));
    EXPECT_EQ(sent(), std::vector<std::string>{"error: 저장형식 전환 중 1건을 변환하지 못했습니다. 다른 Windows "
                                               "계정·PC에서 암호화된 파일일 수 있습니다(원본은 보존됨)."});
    EXPECT_EQ(read_bytes(customer_register::_customers_file()).find("010-1234-5678"), std::string::npos);
    EXPECT_FALSE(fs::exists(customer_register::_customers_file().string() + ".encbak"));
    const std::string other = add("최예린", "010-1111-2222");
    EXPECT_TRUE(customers::update_customer(other, {{"phone", "010-3333-4444"}}));
    EXPECT_EQ(customer_names_and_phones(),
              Json::parse(R"([["박보람 😀", "010-1234-5678"], ["최예린", "010-3333-4444"]])"));
}

// The outcome told is this run's: a file an earlier run could not convert is told once for each
// run it fails in, and no more once it is gone, whichever way the switch goes and also for a
// folder chosen under protection. The batch's state still adds up every run.
TEST_F(SettingsPage, TheOutcomeCountsOnlyWhatThisRunCouldNotConvert) {
    const std::string code = add("홍길동", "010-1234-5678");
    const fs::path foreign = customer_register::_test_db_dir() / code / ("[" + code + "] 기본진료내역.csv");
    write_bytes(foreign, "OVRAENC1\n" + common::base64_encode("sealed on another machine"));
    const std::string one_failed =
        "error: 저장형식 전환 중 1건을 변환하지 못했습니다. 다른 Windows 계정·PC에서 "
        "암호화된 파일일 수 있습니다(원본은 보존됨).";
    const std::string off_done = "success: 로컬 데이터 암호화를 해제했습니다. 기존 데이터를 평문으로 전환했습니다.";
    const std::string on_done = "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다.";
    // The conversion's toast of what `start` began (which sends `events` more).
    const auto outcome = [&](const std::function<void()>& start, size_t events) {
        const size_t before = sent().size();
        start();
        EXPECT_TRUE(wait_for_count(before + events + 1, 60000));
        EXPECT_TRUE(
            testing::wait_until([] { return !ovra::features::storage_migrations::is_worker_running(); }, 10000));
        const std::vector<std::string> after = sent();
        for (auto it = after.begin() + static_cast<std::ptrdiff_t>(before); it != after.end(); ++it)
            if (!it->starts_with("event ") && *it != "success: 설정을 저장했습니다.")
                return *it;
        return std::string("(no outcome)");
    };
    const auto switch_to = [&](bool on) {
        return outcome(
            [&] {
                m_handler->update_app_settings(on ? R"({"local_encryption_enabled": true})"
                                                  : R"({"local_encryption_enabled": false})");
            },
            1);
    };

    EXPECT_EQ(switch_to(false), one_failed);
    EXPECT_EQ(switch_to(false), one_failed);
    fs::remove(foreign);
    EXPECT_EQ(switch_to(false), off_done);
    const fs::path local = storage::storage_paths().local_data_dir;
    EXPECT_EQ(common::json_parse(read_bytes(local / "_records_dec_mig_state.json"))["failed"], 2);

    // On after a run that could not protect three files.
    write_bytes(local / "_records_enc_mig_state.json", R"({"overall_status": "partial", "migrated": 4, "failed": 3})");
    EXPECT_EQ(switch_to(true), on_done);
    EXPECT_EQ(common::json_parse(read_bytes(local / "_records_enc_mig_state.json"))["failed"], 3);
    m_answers = {(m_root.path() / "고객 B").string()};
    EXPECT_EQ(outcome([&] { m_handler->choose_customer_data_root(); }, 3), on_done);
}

TEST_F(SettingsPage, ASecondSwitchWhileOneRunsIsRefused) {
    // A conversion still running: its last step waits for the test.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(start_held_conversion(released));
    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"info: 이전 저장형식 전환이 아직 진행 중입니다. 완료 후 다시 시도해 주세요.",
                                        "event appSettingsUpdated"}));
    EXPECT_EQ(get_app_setting("local_encryption_enabled"), true);
    release.set_value();
    ASSERT_TRUE(testing::wait_until([] { return !ovra::features::storage_migrations::is_worker_running(); }, 10000));
    // Once it has ended, a switch runs again.
    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    ASSERT_TRUE(wait_for_count(4, 60000));
    EXPECT_EQ(sent().back(), "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다.");
}

TEST_F(SettingsPage, TheDataFoldersAreShownChangedAndOpened) {
    m_handler->get_data_storage_info();
    ASSERT_TRUE(wait_for_count(1));
    const Json info = payload("dataStorageInfo");
    ASSERT_EQ(info["root_data"].size(), 4u);
    EXPECT_EQ(info["root_data"][0]["label"], "고객 데이터 폴더");
    EXPECT_EQ(info["root_data"][0]["path"], current_customer_data_paths().original_data_dir.string());

    // Cancelled: nothing at all.
    m_handler->choose_customer_data_root();
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(m_starts, std::vector<std::string>{current_customer_data_paths().original_data_dir.string()});

    // Printed names and no fill columns, as the customers page's file import stored them once: the
    // chosen folder's record files are in the stored form before any page reads them there.
    const fs::path chosen = m_root.path() / "새 폴더" / "고객";
    const fs::path picked = chosen / "db" / "7" / "[7] 기본진료내역.csv";
    write_bytes(picked, common::encode("진료시작일,입원/내원,진료일수,청구진료비총금액\r\n2024-01-02,외래,1,1000\r\n",
                                       "cp949"));
    // Of the rest only the program's old forms change.
    const testing::OldRecordBook book = testing::write_old_record_book(chosen);
    m_answers = {chosen.string()};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(4));
    EXPECT_EQ(read_bytes(picked),
              common::encode("진료시작일,입원/외래,내원일수,총진료비(건강보험적용분),주상병명,주상병코드\r\n"
                             "2024-01-02,외래,1,1000,,\r\n",
                             "cp949"));
    EXPECT_TRUE(fs::exists(chosen / records::kRecordTablesMarkName));
    testing::expect_book(book);
    const std::vector<std::string> after_choice = sent();
    EXPECT_EQ(std::vector<std::string>(after_choice.begin() + 1, after_choice.end()),
              (std::vector<std::string>{"event dataStorageInfo", "event appSettingsUpdated",
                                        "success: 설정을 저장했습니다."}));
    EXPECT_TRUE(fs::is_directory(chosen / "db"));
    EXPECT_EQ(payload("appSettingsUpdated")["customer_data_dir"], chosen.string());
    EXPECT_EQ(payload("dataStorageInfo")["root_data"][0]["status"], "연결됨");

    write_bytes(chosen / "memo.txt", "x");
    m_handler->open_folder_path("  " + (chosen / "memo.txt").string() + " ");
    m_handler->open_folder_path(chosen.string());
    EXPECT_EQ(m_opened, (std::vector<fs::path>{chosen, chosen}));
    m_handler->open_folder_path((chosen / "none").string());
    m_handler->open_folder_path("");
    EXPECT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(sent().back(), "error: 폴더를 찾을 수 없습니다.");

    // A folder that the desktop cannot open: the save-failed toast with the failure's text.
    folder_opener() = [](const fs::path& folder) -> bool {
        throw RuntimeError("폴더를 열 수 없습니다: " + folder.string());
    };
    m_handler->open_folder_path(chosen.string());
    EXPECT_EQ(sent().back(), "error: 설정 저장 실패: 폴더를 열 수 없습니다: " + chosen.string());
}

// The chosen folder's record files take the stored form on a worker before it becomes the root:
// the page hears that the change is under way before the slot's answer, then how far it has come;
// a second choice meanwhile is refused with the change's own words, before any dialog.
TEST_F(SettingsPage, AFolderChangeTellsHowFarItIsAndRefusesASecondChoiceMeanwhile) {
    const std::string home = current_customer_data_paths().original_data_dir.string();
    const fs::path chosen = m_root.path() / "새 폴더";
    const std::string printed =
        common::encode("진료시작일,입원/내원,진료일수,청구진료비총금액\r\n2024-01-02,외래,1,1000\r\n", "cp949");
    for (const std::string code : {"7", "8", "9"})
        write_bytes(chosen / "db" / code / ("[" + code + "] 기본진료내역.csv"), printed);
    hold_root_conversion();
    m_answers = {chosen.string()};
    m_handler->choose_customer_data_root();
    ASSERT_FALSE(root_progress().empty()) << "the page was not told that the change is under way";
    EXPECT_EQ(root_progress().front(), (Json{{"done", 0}, {"total", 0}}));
    ASSERT_TRUE(testing::wait_until([&] { return root_progress().size() >= 2; }, 20000));
    EXPECT_EQ(root_progress(), (std::vector<Json>{Json{{"done", 0}, {"total", 0}}, Json{{"done", 0}, {"total", 3}}}));
    EXPECT_EQ(current_customer_data_paths().original_data_dir.string(), home);
    EXPECT_TRUE(sent().empty());

    m_answers = {(m_root.path() / "다른 폴더").string()};
    m_handler->choose_customer_data_root();
    EXPECT_EQ(sent(),
              std::vector<std::string>{"info: 고객 데이터 폴더를 바꾸는 중입니다. 완료 후 다시 시도해 주세요."});
    EXPECT_EQ(m_starts.size(), 1u) << "the folder was asked for again";
    m_answers.clear();

    release_root_conversion();
    ASSERT_TRUE(wait_for_count(4));
    EXPECT_EQ(sent(), (std::vector<std::string>{"info: 고객 데이터 폴더를 바꾸는 중입니다. 완료 후 다시 시도해 주세요.",
                                                "event dataStorageInfo", "event appSettingsUpdated",
                                                "success: 설정을 저장했습니다."}));
    EXPECT_EQ(root_progress().back(), (Json{{"done", 3}, {"total", 3}}));
    EXPECT_EQ(payload("appSettingsUpdated")["customer_data_dir"], chosen.string());
    EXPECT_EQ(read_bytes(chosen / "db" / "8" / "[8] 기본진료내역.csv"),
              common::encode("진료시작일,입원/외래,내원일수,총진료비(건강보험적용분),주상병명,주상병코드\r\n"
                             "2024-01-02,외래,1,1000,,\r\n",
                             "cp949"));

    // Once it has ended, a choice runs again.
    m_answers = {home};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(7));
    EXPECT_EQ(sent().back(), "success: 설정을 저장했습니다.");
    EXPECT_EQ(current_customer_data_paths().original_data_dir.string(), home);
}

TEST_F(SettingsPage, TheLegacyImportTellsWhatItFoundWithTheSettingsAndTheFolders) {
    // Nothing at the legacy place: the answer says so, with the settings and the folders.
    m_handler->migrate_legacy_customer_data();
    ASSERT_TRUE(wait_for_count(1));
    const Json reply = payload("legacyCustomerDataMigration");
    EXPECT_EQ(reply["migration"]["status"], "no_source");
    EXPECT_EQ(reply["migration"]["message"], "구버전 고객리스트.csv를 찾지 못했습니다.");
    EXPECT_EQ(reply["settings"]["customer_data_dir"], current_customer_data_paths().original_data_dir.string());
    EXPECT_EQ(reply["storage_info"]["root_data"][0]["label"], "고객 데이터 폴더");

    // The previous version's files come into a folder already converted, where files in the
    // program's old forms lie too: the import looks at the folder again past its mark.
    const fs::path root = current_customer_data_paths().original_data_dir;
    write_bytes(root / "db" / "1" / "[1] 기본진료내역.csv",
                common::encode("진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n", "cp949"));
    records::convert_printed_record_files(root);
    ASSERT_TRUE(fs::exists(root / records::kRecordTablesMarkName));
    const testing::OldRecordBook book = testing::write_old_record_book(root);
    write_bytes(
        m_root.local_data() / "고객리스트.csv",
        common::encode("Unnamed: 0,code,이름,생년월일,나이,휴대폰 번호,주민번호\r\n0,,김철수,,,010-1111-2222,\r\n",
                       "cp949"));
    write_bytes(m_root.local_data() / "김철수" / "김철수_처방조제정보.csv",
                common::encode("진료시작일,약품명\r\n2024-01-02,타이레놀\r\n", "cp949"));
    m_handler->migrate_legacy_customer_data();
    ASSERT_TRUE(wait_for_count(2));
    EXPECT_EQ(payload("legacyCustomerDataMigration")["migration"]["copied_files"], 1);
    // Of what came in and what was there only the program's old forms change.
    EXPECT_EQ(read_bytes(root / "김철수" / "김철수_처방조제정보.csv"),
              common::encode("진료시작일,약품명\r\n2024-01-02,타이레놀\r\n", "cp949"));
    testing::expect_book(book);
}

TEST_F(SettingsPage, AFolderThatCannotBeMadeIsNotTakenOver) {
    const fs::path blocker = m_root.path() / "a-file";
    write_bytes(blocker, "x");
    const std::string before = current_customer_data_paths().original_data_dir.string();
    m_answers = {(blocker / "고객").string()};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(1));
    ASSERT_EQ(sent().size(), 1u);
    // In Korean with the name of what is in the way, never the system's English words.
    EXPECT_EQ(sent()[0], "error: 설정 저장 실패: 폴더 자리에 파일이 있습니다. (고객)");
    EXPECT_EQ(current_customer_data_paths().original_data_dir.string(), before);
}

// A folder holding a customer and record files stored in clear, chosen while protection is on:
// converted as the switch converts, with its progress and its outcome; while a conversion runs
// the folder stays as it is.
TEST_F(SettingsPage, AFolderChosenUnderProtectionIsConvertedAsTheSwitchConverts) {
    const std::string home = current_customer_data_paths().original_data_dir.string();
    const fs::path chosen = m_root.path() / "고객 B";
    const auto idle = [] {
        return testing::wait_until([] { return !ovra::features::storage_migrations::is_worker_running(); }, 60000);
    };
    // Filled in clear in the folder, then left for the first one, where protection goes on.
    m_answers = {chosen.string()};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(3));
    const std::string code = add("홍길동", "010-1234-5678");
    std::vector<std::pair<fs::path, std::string>> records;
    // Stored as every road stores them: the change of folder leaves their columns as they are.
    for (const char* kind : {"기본진료내역", "세부진료정보", "처방조제정보"}) {
        const fs::path file = customer_register::_test_db_dir() / code / ("[" + code + "] " + kind + ".csv");
        const std::string text = std::string("진료일자,병원,") + kind + ",진료내역\r\n2024-01-02,가나병원,1,\r\n";
        write_bytes(file, text);
        records.emplace_back(file, text);
    }
    const fs::path list = customer_register::_customers_file();
    ASSERT_NE(read_bytes(list).find("010-1234-5678"), std::string::npos);
    m_answers = {home};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(6));
    m_handler->update_app_settings(R"({"local_encryption_enabled": true})");
    ASSERT_TRUE(wait_for_count(8, 60000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent().back(), "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다.");
    for (const auto& [file, text] : records)
        ASSERT_EQ(read_bytes(file), text) << "a folder not in use was converted";

    // Refused while a conversion runs: the root stays, nothing is marked.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(start_held_conversion(released));
    m_answers = {chosen.string()};
    m_handler->choose_customer_data_root();
    EXPECT_EQ(sent().back(),
              "error: 설정 저장 실패: 이전 저장형식 전환이 아직 진행 중입니다. 완료 후 다시 시도해 주세요.");
    EXPECT_EQ(current_customer_data_paths().original_data_dir.string(), home);
    EXPECT_FALSE(protection_switch_pending());
    release.set_value();
    ASSERT_TRUE(idle());

    const size_t before = sent().size();
    m_answers = {chosen.string()};
    m_handler->choose_customer_data_root();
    ASSERT_TRUE(wait_for_count(before + 4, 60000));
    ASSERT_TRUE(idle());
    const std::vector<std::string> after = sent();
    EXPECT_EQ(sorted({after.begin() + static_cast<std::ptrdiff_t>(before), after.end()}),
              sorted({"event dataStorageInfo", "event appSettingsUpdated", "success: 설정을 저장했습니다.",
                      "success: 로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."}));
    EXPECT_EQ(payload("appSettingsUpdated")["customer_data_dir"], chosen.string());
    EXPECT_EQ(payload("protectionSwitchProgress"), (Json{{"done", 3}, {"total", 3}}));
    for (const auto& [file, text] : records) {
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
        EXPECT_EQ(storage::read_decrypted_bytes(file), text) << file;
    }
    EXPECT_EQ(read_bytes(list).find("010-1234-5678"), std::string::npos) << "the phone number stayed plain";
    EXPECT_FALSE(protection_switch_pending());
    EXPECT_EQ(customer_names_and_phones(), Json::parse(R"([["홍길동", "010-1234-5678"]])"));
}

TEST_F(SettingsPage, SiteLoginsNeverSendAPassword) {
    m_handler->get_browser_login_profiles();
    ASSERT_TRUE(wait_for_count(1));
    EXPECT_EQ(payload("browserLoginProfiles"),
              Json::parse(R"({"storage_path": ")" + browser_login_store_file().string() + R"(", "scheme": "dpapi",
        "profiles": {
          "support": {"site_key": "support", "site_name": "설계지원 시스템", "username": "", "password_saved": false,
                      "birth_date": "", "saved": false, "updated_at": ""},
          "analysis": {"site_key": "analysis", "site_name": "보장분석 시스템", "username": "", "password_saved": false,
                       "birth_date": "", "saved": false, "updated_at": ""}}})"));

    m_handler->save_browser_login_profile("support", R"({"username": " planner ", "password": " s3cret ",
                                                         "birth_date": "1985-03-02"})");
    m_handler->save_browser_login_profile("support", R"({"password": "  ", "birth_date": "850302-1234567"})");
    const Json saved = payload("browserLoginProfileSaved");
    EXPECT_EQ(saved["site_key"], "support");
    EXPECT_EQ(saved["profile"]["username"], "planner");
    EXPECT_EQ(saved["profile"]["password_saved"], true);
    EXPECT_EQ(saved["profile"]["birth_date"], "85030212");
    EXPECT_FALSE(saved["profile"].contains("password"));
    EXPECT_EQ(support::read_browser_login_store(browser_login_store_file())["profiles"]["support"]["password"],
              "s3cret");
    for (const testing::PageEvent& event : m_page->events())
        EXPECT_EQ(event.args.back().find("s3cret"), std::string::npos) << event.args.back();
    EXPECT_EQ(read_bytes(browser_login_store_file()).find("s3cret"), std::string::npos);

    // The birth date keeps its first eight digits, whatever else was typed around them.
    m_handler->save_browser_login_profile("support", R"({"birth_date": "1985-13-45"})");
    EXPECT_EQ(support::read_browser_login_store(browser_login_store_file())["profiles"]["support"]["birth_date"],
              "19851345");
    m_handler->save_browser_login_profile("Support", R"({"username": "x"})");
    m_handler->save_browser_login_profile("analysis", R"({"username": ""})");
    m_handler->save_browser_login_profile("analysis", "[1]");
    m_handler->delete_browser_login_profile("analysis");
    m_handler->delete_browser_login_profile(" support ");
    const std::vector<std::string> all = sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.end()),
              (std::vector<std::string>{
                  "event browserLoginProfileSaved", "success: 설계지원 시스템 로그인 정보를 저장했습니다.",
                  "event browserLoginProfileSaved", "success: 설계지원 시스템 로그인 정보를 저장했습니다.",
                  "event browserLoginProfileSaved", "success: 설계지원 시스템 로그인 정보를 저장했습니다.",
                  "error: 로그인 정보 저장 실패: 지원하지 않는 사이트 키입니다.",
                  "error: 로그인 정보 저장 실패: 저장할 로그인 정보가 없습니다.",
                  "error: 로그인 정보 저장 실패: 로그인 정보는 JSON 객체여야 합니다.",
                  "event browserLoginProfileDeleted", "info: 삭제할 로그인 정보가 없습니다.",
                  "event browserLoginProfileDeleted", "success: 사이트 로그인 정보를 삭제했습니다."}));
    EXPECT_EQ(
        payload("browserLoginProfileDeleted").dump(),
        Json({{"site_key", " support "}, {"deleted", true}, {"storage_path", browser_login_store_file().string()}})
            .dump());
}

TEST(BrowserLoginStore, TheFileHoldsOnlyTheProtectedBlobAndAnUnreadableOneReadsEmpty) {
    testing::TempRoot root;
    const fs::path store = root.path() / "browser_login_store.json";
    const Json& defs = support::browser_login_site_defs();
    support::write_browser_login_store(store, {{"version", 3}, {"profiles", {{"gone", {{"username", "old"}}}}}});
    support::save_browser_login_profile(defs, store, "analysis", {{"username", "kim"}});
    const Json envelope = Json::parse(read_bytes(store));
    EXPECT_EQ(envelope["version"], 1);
    EXPECT_EQ(envelope["scheme"], "dpapi");
    EXPECT_EQ(envelope["updated_at"].get<std::string>().size(), 19u);
    const Json inner =
        Json::parse(storage::_unprotect_secure_bytes(common::base64_decode(envelope["blob"].get<std::string>())));
    EXPECT_EQ(inner["version"], 3);
    EXPECT_EQ(inner["profiles"]["gone"]["username"], "old");
    EXPECT_EQ(inner["profiles"]["analysis"]["username"], "kim");
    EXPECT_EQ(support::get_browser_login_profiles(defs, store)["profiles"].size(), 2u);

    write_bytes(store, R"({"version": 1, "scheme": "dpapi", "blob": "bm90IHByb3RlY3RlZA=="})");
    EXPECT_EQ(support::read_browser_login_store(store), Json::parse(R"({"version": 1, "profiles": {}})"));
    EXPECT_EQ(read_bytes(store), R"({"version": 1, "scheme": "dpapi", "blob": "bm90IHByb3RlY3RlZA=="})");
}

TEST_F(SettingsPage, ThePrivacyCleanUpRunsTheChosenSections) {
    support::save_browser_login_profile(support::browser_login_site_defs(), browser_login_store_file(), "support",
                                        {{"username", "kim"}});
    m_handler->clear_privacy_residue(R"({"include_temp_cache": true})");
    EXPECT_EQ(payload("privacyCleanupCompleted")["sections"], Json::array({"temp_cache"}));
    m_handler->clear_privacy_residue(R"({"include_temp_cache": null, "include_saved_login": 1})");
    EXPECT_EQ(payload("privacyCleanupCompleted").dump(),
              Json({{"ok", true}, {"removed_files", 1}, {"removed_dirs", 0}, {"sections", {"saved_login"}}}).dump());
    EXPECT_EQ(sent().back(), "success: 개인정보/캐시 정리 완료: 파일 1개, 폴더 0개");
    EXPECT_FALSE(fs::exists(browser_login_store_file()));
    m_handler->clear_privacy_residue("{oops");
    EXPECT_EQ(sent().back(), "error: 개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다.");
    // Nothing the page sent clears nothing.
    m_handler->clear_privacy_residue("");
    EXPECT_EQ(sent().back(), "error: 개인정보/캐시 정리 실패: 정리할 항목을 읽을 수 없습니다.");
    EXPECT_EQ(sent().size(), 6u);
}

TEST_F(SettingsPage, ABackupIsWrittenOnlyWithALongEnoughPassword) {
    add("홍길동", "010-1234-5678");
    const fs::path out = m_root.path() / "out";
    fs::create_directories(out);

    // The file comes first, then the password; cancelled at either: nothing.
    const std::string file = "고객 데이터 복구백업 내보내기|OVRA_고객백업.ovrabak|복구백업 (*.ovrabak)";
    m_passwords = {kPassword, kPassword};
    m_handler->export_recovery_backup();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(m_asked, std::vector<std::string>{file});
    m_answers = {(out / "a").string()};
    m_passwords = {std::nullopt};
    m_handler->export_recovery_backup();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(m_asked, (std::vector<std::string>{file, file, "복구 비밀번호 설정"}));

    // A short password is refused at once: no confirmation.
    m_asked.clear();
    m_answers = {(out / "a").string()};
    m_passwords = {std::string("abc"), std::string("abc")};
    m_handler->export_recovery_backup();
    EXPECT_EQ(sent().back(), "error: 복구백업 실패: 복구 비밀번호는 12자 이상이어야 합니다.");
    EXPECT_EQ(m_asked, (std::vector<std::string>{file, "복구 비밀번호 설정"}));

    // Cancelled at the confirmation, then confirmed with another password: nothing written.
    m_asked.clear();
    m_answers = {(out / "a").string(), (out / "a").string()};
    m_passwords = {kPassword, std::nullopt, kPassword, std::string("twelve-charz")};
    m_handler->export_recovery_backup();
    m_handler->export_recovery_backup();
    EXPECT_EQ(sent().back(), "error: 복구백업 실패: 두 번 입력한 비밀번호가 서로 다릅니다.");
    EXPECT_EQ(m_asked, (std::vector<std::string>{file, "복구 비밀번호 설정", "복구 비밀번호 확인", file,
                                                 "복구 비밀번호 설정", "복구 비밀번호 확인"}));
    EXPECT_TRUE(fs::is_empty(out));

    m_answers = {(out / "b.OVRABAK").string(), (out / "c").string()};
    m_passwords = {kPassword, kPassword, kPassword, kPassword};
    m_handler->export_recovery_backup();
    m_handler->export_recovery_backup();
    EXPECT_TRUE(fs::exists(out / "b.OVRABAK"));
    EXPECT_TRUE(fs::exists(out / "c.ovrabak"));
    EXPECT_EQ(sent().back(), "success: 복구백업 저장 완료 (1명). 비밀번호를 안전하게 보관하세요(분실 시 복원 불가).");
}

TEST_F(SettingsPage, ARestoreWithTheWrongPasswordChangesNothing) {
    add("홍길동", "010-1234-5678");
    const fs::path backup = m_root.path() / "b.ovrabak";
    customer_register::export_customer_recovery_backup(backup.string(), kPassword);
    add("김영희", "010-1111-2222");
    const std::string before = read_bytes(customer_register::_customers_file());

    m_answers = {backup.string()};
    m_passwords = {std::string("twelve-charz")};
    m_handler->import_recovery_backup();
    EXPECT_EQ(sent(), std::vector<std::string>{"error: 복원 실패: 복구 비밀번호가 올바르지 않습니다."});
    EXPECT_EQ(read_bytes(customer_register::_customers_file()), before);
    EXPECT_EQ(m_asked,
              (std::vector<std::string>{"고객 데이터 복구백업 복원|복구백업 (*.ovrabak)", "복구 비밀번호 입력"}));
}

TEST_F(SettingsPage, ARestoreRefusedNamesTheCustomerTheListCannotHold) {
    m_root.set_local_encryption(true);
    add(kEmojiName, "010-1234-5678");
    const fs::path backup = m_root.path() / "b.ovrabak";
    customer_register::export_customer_recovery_backup(backup.string(), kPassword);
    m_root.set_local_encryption(false);
    const std::string before = read_bytes(customer_register::_customers_file());
    m_answers = {backup.string()};
    m_passwords = {kPassword};
    m_handler->import_recovery_backup();
    EXPECT_EQ(sent(), std::vector<std::string>{"error: 복원 실패: \"박보람 😀\" 고객의 정보에 CP949로 저장할 수 없는 "
                                               "글자(이모지 등)가 있어 복원하지 않았습니다. 로컬 데이터 암호화를 켠 "
                                               "뒤 복원하면 그대로 저장됩니다."});
    EXPECT_EQ(read_bytes(customer_register::_customers_file()), before);
    EXPECT_FALSE(fs::exists(customer_register::_customers_file().string() + ".prerestore"));

    m_root.set_local_encryption(true);
    m_answers = {backup.string()};
    m_passwords = {kPassword};
    m_handler->import_recovery_backup();
    EXPECT_EQ(sent().back(), "success: 복원 완료 (1명). 고객 목록에서 확인하세요.");
}

TEST(RecoveryBackupRoundTrip, ExportThenImportOnAFreshRootGivesTheSameCustomers) {
    const fs::path keep = fs::temp_directory_path() / ("ovra-backup-" + std::to_string(::getpid()) + ".ovrabak");
    Json before;
    auto run = [](testing::TempRoot& root, const std::function<void(SettingsBridgeHandler&)>& body) {
        load_settings_runtime(storage::storage_paths());
        root.set_local_encryption(true);
        bridge::Bridge bridge{bridge::HandlerTable{}};
        SettingsBridgeHandler handler(bridge);
        body(handler);
        bridge.shutdown();
    };
    auto names = [] {
        Json out = Json::array();
        for (const Json& customer : customers::get_customers())
            out.push_back({customer["name"], customer["phone"], customer["birth_date"]});
        std::sort(out.begin(), out.end());
        return out;
    };
    settings_dialogs().password = [](const QString&, const QString&) {
        return std::optional<QString>(QString::fromStdString(kPassword));
    };
    {
        testing::TempRoot first;
        run(first, [&](SettingsBridgeHandler& handler) {
            customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}, {"birth_date", "1985-03-02"}});
            customers::add_customer({{"name", "김영희"}, {"phone", "010-1111-2222"}});
            before = names();
            settings_dialogs().save_file = [&](const QString&, const QString&, const QString&) {
                return QString::fromStdString(keep.string());
            };
            handler.export_recovery_backup();
        });
    }
    ASSERT_TRUE(fs::exists(keep));
    {
        testing::TempRoot second;
        run(second, [&](SettingsBridgeHandler& handler) {
            EXPECT_EQ(names(), Json::array());
            settings_dialogs().open_file = [&](const QString&, const QString&) {
                return QString::fromStdString(keep.string());
            };
            handler.import_recovery_backup();
            EXPECT_EQ(names(), before);
        });
    }
    fs::remove(keep);
    settings_dialogs() = native_settings_dialogs();
}

}  // namespace
}  // namespace ovra::features::settings
