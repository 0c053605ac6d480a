// The settings page in the real program against the stand-in server: the light theme chosen
// there is still on every page after a logout and a new login; local protection switched on
// with a customer and records present, which the program then still reads; a recovery backup
// taken and restored through the program's own dialogs brings a deleted customer back;
// protection that cannot go off for a customer's name stays on, and says so; a folder of data in
// clear chosen while protection is on is protected at once and stays so after a restart.

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/storage/security.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

const std::string SETTINGS_PAGE = "settings.html";

bool has_settings_page() {
    return fs::exists(testing::program_bin_dir() / "app" / "assets" / "settings.html");
}

// Opens a page through the sidebar.
std::string open_page(const testing::E2eProgram& app, const std::string& key) {
    return app.evaluate("sidebar", "(() => { const b = document.querySelector('[data-page=" + key +
                                       "]'); if (!b) return false; b.click(); return true; })()");
}

// Clicks the element once it is there; "true" when it was.
std::string click(const testing::E2eProgram& app, const std::string& page, const std::string& selector) {
    return app.evaluate(page, "(() => { const e = document.querySelector(" + Json(selector).dump() +
                                  "); if (!e || e.disabled || document.visibilityState !== 'visible') return false;"
                                  " e.click(); return true; })()");
}

TEST(EndToEnd, TheLightThemeChosenInSettingsOutlivesALogout) {
    if (!has_settings_page())
        FAIL() << "the build left no settings page";
    testing::E2eProgram app;
    app.start({.signed_in = false, .without_gpu = true, .environment = {}});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    ASSERT_NE(app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN, 60000)
                  .find("dashboard.html"),
              std::string::npos)
        << app.log_text();

    ASSERT_EQ(open_page(app, "settings"), "true");
    ASSERT_EQ(click(app, SETTINGS_PAGE, "input[name=theme][value=light]"), "true") << app.log_text();
    // Applied at once to the pages that are open, and kept in the settings file.
    EXPECT_EQ(app.evaluate(SETTINGS_PAGE, "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_EQ(app.evaluate("sidebar", "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_EQ(app.evaluate("dashboard.html", "document.documentElement.dataset.theme === 'light'"), "true");
    EXPECT_NE(read_text(app.root.local_data() / "app_settings.json").find("\"theme\": \"light\""), std::string::npos);

    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('.sb-logout'); "
                           "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()"),
              "true");
    ASSERT_TRUE(testing::wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true");
    ASSERT_NE(app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN, 60000)
                  .find("dashboard.html"),
              std::string::npos);
    EXPECT_EQ(app.evaluate("dashboard.html", "document.documentElement.dataset.theme === 'light'"), "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate("sidebar", "document.documentElement.dataset.theme === 'light'"), "true");
    ASSERT_EQ(open_page(app, "customers"), "true");
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.visibilityState === 'visible' && document.documentElement.dataset.theme"),
              "\"light\"");
}

const char* const BASIC =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20240105,연세외과의원,외과,입원,K35,급성 충수염,1200000,240000\r\n"
    "20240201,서울내과의원,내과,외래,I10,본태성 고혈압,15000,4500\r\n";
const char* const DETAIL =
    "진료시작일,병·의원&약국,코드명,진료내역\r\n"
    "20240105,연세외과의원,충수절제술,처치 및 수술료\r\n";
const std::string PASSWORD = "backup-pass-2026";

// The text of the first element matching `selector` once it holds `wanted`; what it held otherwise.
std::string text_once(const testing::E2eProgram& app, const std::string& page, const std::string& selector,
                      const std::string& wanted, int ms = 60000) {
    const std::string get = "document.querySelector(" + Json(selector).dump() + ")?.textContent";
    if (app.evaluate(page, "(" + get + " ?? '').includes(" + Json(wanted).dump() + ")", ms) == "true")
        return wanted;
    return app.evaluate(page, "String(" + get + ")", 2000);
}

// Answers the program's own dialog titled `title` by typing `answer` and pressing Return;
// "" when it came, else what was on screen.
std::string answer_dialog(const testing::E2eProgram& app, const std::string& title, const std::string& answer) {
    const std::string dialog = app.wait_for_window(title);
    if (dialog.empty())
        return "no window \"" + title + "\"; windows: " + app.xdotool("search --onlyvisible --name . getwindowname %@");
    app.xdotool("windowfocus --sync " + dialog + " key --clearmodifiers ctrl+a type --delay 5 " +
                testing::shell_quote(answer));
    app.xdotool("key --clearmodifiers Return");
    if (!app.wait_for_window_gone(title))
        return "the window \"" + title + "\" stayed";
    return "";
}

// The customers page with the customer named `name` selected; "true" once it is.
std::string select_customer(const testing::E2eProgram& app, const std::string& name) {
    return app.evaluate("customers.html",
                        "(() => { const row = [...document.querySelectorAll('.ovra-table tbody tr')]"
                        ".find(r => r.textContent.includes(" +
                            Json(name).dump() +
                            ")); if (!row || document.visibilityState !== 'visible') return false;"
                            " row.click(); return !!document.querySelector('#cu-detail-title')?.textContent.includes(" +
                            Json(name).dump() + "); })()");
}

TEST(EndToEnd, ProtectionTurnedOnKeepsEverythingReadableAndABackupBringsADeletedCustomerBack) {
    if (!has_settings_page())
        FAIL() << "the build left no settings page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;

    // A customer with two record exports, stored plain.
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer(
        {{"name", "홍길동"}, {"phone", "010-1234-5678"}, {"birth_date", "1985-01-02"}})["code"];
    const fs::path in = root.path() / "in";
    testing::write_bytes(in / "기본진료내역.csv", BASIC);
    testing::write_bytes(in / "세부진료내역.csv", DETAIL);
    ASSERT_EQ(features::customers::save_customer_record_uploads(
                  code, "홍길동", {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string()})["saved_count"],
              2);
    std::vector<std::pair<fs::path, std::string>> records;
    for (const auto& entry : fs::recursive_directory_iterator(features::customer_register::_test_db_dir()))
        if (entry.is_regular_file() && entry.path().extension() == ".csv")
            records.emplace_back(entry.path(), testing::read_bytes(entry.path()));
    ASSERT_EQ(records.size(), 2u);
    const fs::path list = features::customer_register::_customers_file();
    ASSERT_NE(read_text(list).find("010-1234-5678"), std::string::npos);

    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());

    // Protection on, after the page's warning, until its outcome.
    ASSERT_EQ(open_page(app, "settings"), "true") << app.log_text();
    ASSERT_EQ(click(app, SETTINGS_PAGE, "input[name=local_encryption_enabled]"), "true") << app.log_text();
    ASSERT_EQ(click(app, SETTINGS_PAGE, ".ovra-modal [data-confirm]"), "true");
    EXPECT_EQ(text_once(app, SETTINGS_PAGE, "#st-security .st-status--success", "로컬 데이터 암호화를 사용합니다."),
              "로컬 데이터 암호화를 사용합니다.")
        << app.log_text();
    for (const auto& [file, bytes] : records) {
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
        EXPECT_EQ(storage::read_decrypted_bytes(file), bytes) << file;
    }
    EXPECT_EQ(read_text(list).find("010-1234-5678"), std::string::npos);
    EXPECT_FALSE(fs::exists(root.local_data() / features::settings::kProtectionSwitchMarkName));

    // Read back by the program: the customer's details and files, and the records' figures.
    ASSERT_EQ(open_page(app, "customers"), "true");
    ASSERT_EQ(select_customer(app, "홍길동"), "true") << app.log_text();
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.querySelectorAll('.cu-file__name').length === 2 && "
                           "[...document.querySelectorAll('.cu-info__row')].find(r => r.textContent.startsWith('휴대폰'))"
                           "?.querySelector('dd').textContent"),
              "\"010-1234-5678\"")
        << app.log_text();
    ASSERT_EQ(open_page(app, "records"), "true");
    ASSERT_EQ(app.evaluate("records.html",
                           "(() => { const tab = [...document.querySelectorAll('.rec-tab')].find(t => "
                           "t.textContent.includes('홍길동')); if (!tab) return false; tab.click(); return true; })()"),
              "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate("records.html",
                           "[...document.querySelectorAll('.rec-figure')].find(f => f.querySelector("
                           "'.rec-figure__label').textContent === '방문')?.querySelector('.rec-figure__value').textContent"),
              "\"2회\"")
        << app.log_text();

    // The backup: its file, then the password, twice, in the program's own dialogs. The dialogs
    // are modal inside the slot, so the click is let go first.
    const fs::path backup = root.path() / "backups" / "customers.ovrabak";
    fs::create_directories(backup.parent_path());
    const auto click_later = [&](const std::string& selector) {
        return app.evaluate(SETTINGS_PAGE, "(() => { const b = document.querySelector(" + Json(selector).dump() +
                                               "); if (!b || b.disabled || document.visibilityState !== 'visible')"
                                               " return false; setTimeout(() => b.click(), 50); return true; })()");
    };
    ASSERT_EQ(open_page(app, "settings"), "true");
    ASSERT_EQ(click_later("#st-backup .ovra-button--primary"), "true");
    ASSERT_EQ(answer_dialog(app, "고객 데이터 복구백업 내보내기", backup.string()), "") << app.log_text();
    ASSERT_EQ(answer_dialog(app, "복구 비밀번호 설정", PASSWORD), "") << app.log_text();
    ASSERT_EQ(answer_dialog(app, "복구 비밀번호 확인", PASSWORD), "") << app.log_text();
    EXPECT_EQ(text_once(app, SETTINGS_PAGE, "#st-backup .st-status--success", "복구백업 저장 완료 (1명)."),
              "복구백업 저장 완료 (1명).")
        << app.log_text();
    ASSERT_TRUE(fs::exists(backup));

    // The customer deleted on the customers page.
    ASSERT_EQ(open_page(app, "customers"), "true");
    ASSERT_EQ(select_customer(app, "홍길동"), "true");
    ASSERT_EQ(click(app, "customers.html", ".cu-detail__actions .ovra-button--danger"), "true");
    ASSERT_EQ(click(app, "customers.html", ".ovra-modal [data-confirm]"), "true");
    ASSERT_EQ(app.evaluate("customers.html",
                           "!document.querySelector('#cu-detail-title') && ![...document.querySelectorAll('.ovra-table tbody tr')]"
                           ".some(r => r.textContent.includes('홍길동'))"),
              "true")
        << app.log_text();

    // Restored from the backup after the page's question: the customer is back.
    ASSERT_EQ(open_page(app, "settings"), "true");
    ASSERT_EQ(click(app, SETTINGS_PAGE, "#st-backup .st-actions .ovra-button:not(.ovra-button--primary)"), "true");
    ASSERT_EQ(click_later(".ovra-modal [data-confirm]"), "true");
    ASSERT_EQ(answer_dialog(app, "고객 데이터 복구백업 복원", backup.string()), "") << app.log_text();
    ASSERT_EQ(answer_dialog(app, "복구 비밀번호 입력", PASSWORD), "") << app.log_text();
    EXPECT_EQ(text_once(app, SETTINGS_PAGE, "#st-backup .st-status--success", "복원 완료 (1명)."), "복원 완료 (1명).")
        << app.log_text();
    ASSERT_EQ(open_page(app, "customers"), "true");
    ASSERT_EQ(select_customer(app, "홍길동"), "true") << app.log_text();
    EXPECT_EQ(app.evaluate("customers.html",
                           "document.querySelectorAll('.cu-file__name').length === 2 && "
                           "document.querySelector('#cu-detail-title .cu-detail__code')?.textContent"),
              Json(code).dump());
    // Written back in the form the settings ask for.
    EXPECT_EQ(read_text(list).find("010-1234-5678"), std::string::npos);
}

// Fills the open customer form with `values` and submits it; "true" once it was.
std::string submit_customer_form(const testing::E2eProgram& app, const Json& values) {
    return app.evaluate(
        "customers.html",
        "(() => { const form = document.querySelector('.cu-form'); if (!form) return false;"
        "for (const [name, value] of Object.entries(" +
            values.dump() +
            ")) { const input = form.querySelector(`[name=${name}]`); input.value = value;"
            "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
            "setTimeout(() => form.querySelector('button[type=submit]').click(), 50); return true; })()");
}

// The shown customer's phone once the form has closed; what the page showed otherwise.
std::string shown_phone(const testing::E2eProgram& app) {
    return app.evaluate("customers.html",
                        "!document.querySelector('.cu-form') && [...document.querySelectorAll('.cu-info__row')]"
                        ".find(r => r.textContent.startsWith('휴대폰'))?.querySelector('dd').textContent || "
                        "document.querySelector('.cu-form__failure')?.textContent || false");
}

TEST(EndToEnd, ProtectionStaysOnForANameTheListInClearCannotHoldAndOtherCustomersAreStillWritten) {
    if (!has_settings_page())
        FAIL() << "the build left no settings page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    root.set_local_encryption(true);
    features::settings::load_settings_runtime();
    features::customers::add_customer({{"name", "박보람 😀"}, {"phone", "010-1234-5678"}});
    const fs::path list = features::customer_register::_customers_file();
    const std::string sealed = testing::read_bytes(list);
    ASSERT_EQ(read_text(list).find("010-1234-5678"), std::string::npos);

    app.start({.signed_in = true,
               .without_gpu = true,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()}}});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(open_page(app, "settings"), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(SETTINGS_PAGE, "document.querySelector('input[name=local_encryption_enabled]')?.checked"),
              "true");
    ASSERT_EQ(click(app, SETTINGS_PAGE, "input[name=local_encryption_enabled]"), "true") << app.log_text();
    ASSERT_EQ(click(app, SETTINGS_PAGE, ".ovra-modal [data-confirm]"), "true");
    const std::string refusal =
        "로컬 데이터 암호화 설정을 저장하지 못했습니다. \"박보람 😀\" 고객의 정보에 암호화 없이는 "
        "고객리스트.csv(CP949)에 저장할 수 없는 글자(이모지 등)가 있어 암호화를 그대로 켜 두었습니다. 그 글자를 "
        "지우거나 바꾼 뒤 다시 꺼 주세요.";
    EXPECT_EQ(text_once(app, SETTINGS_PAGE, "#st-security .st-status--error", refusal, 30000), refusal)
        << app.log_text();
    EXPECT_EQ(app.evaluate(SETTINGS_PAGE,
                           "!document.querySelector('#st-security .st-status--success') && "
                           "document.querySelector('input[name=local_encryption_enabled]').checked && "
                           "document.querySelector('#st-security .st-switch__hint')?.textContent.startsWith('켜짐: ')"),
              "true");
    EXPECT_EQ(testing::read_bytes(list), sealed);
    EXPECT_FALSE(fs::exists(list.string() + ".encbak"));
    EXPECT_NE(read_text(root.local_data() / "app_settings.json").find("\"local_encryption_enabled\": true"),
              std::string::npos);

    // Another customer added and edited on the customers page.
    ASSERT_EQ(open_page(app, "customers"), "true");
    ASSERT_EQ(click(app, "customers.html", ".ovra-page-header__actions button"), "true") << app.log_text();
    ASSERT_EQ(submit_customer_form(app, {{"name", "최예린"}, {"phone", "010-1111-2222"}}), "true");
    EXPECT_EQ(shown_phone(app), "\"010-1111-2222\"") << app.log_text();
    ASSERT_EQ(select_customer(app, "최예린"), "true") << app.log_text();
    ASSERT_EQ(click(app, "customers.html", ".cu-detail__actions .ovra-button:not(.ovra-button--danger)"), "true");
    ASSERT_EQ(submit_customer_form(app, {{"phone", "010-3333-4444"}}), "true");
    EXPECT_EQ(shown_phone(app), "\"010-3333-4444\"") << app.log_text();
    Json stored = Json::array();
    for (const Json& row : features::customer_register::_read_original_customers_csv(list))
        stored.push_back({row["이름"], row["휴대폰 번호"]});
    EXPECT_EQ(stored, Json::parse(R"([["박보람 😀", "010-1234-5678"], ["최예린", "010-3333-4444"]])"));
}

// A folder holding a customer and record files in clear, chosen while protection is on: its
// list and record files are protected without a restart (one in an earlier version's form in
// the stored form), and the next start leaves them so.
TEST(EndToEnd, AFolderChosenUnderProtectionIsProtectedAndAStartJudgesThatFolder) {
    if (!has_settings_page())
        FAIL() << "the build left no settings page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    const fs::path home = root.path() / "customers", chosen = root.path() / "고객 B";
    const auto use_folder = [&](const fs::path& folder) {
        testing::write_bytes(root.local_data() / "app_settings.json",
                             Json{{"local_encryption_enabled", false}, {"customer_data_dir", folder.string()}}.dump());
        storage::invalidate_encryption_setting_cache();
        features::settings::load_settings_runtime();
    };
    // Filled in clear in the folder chosen later; the program starts on the first one.
    use_folder(chosen);
    const std::string code =
        features::customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}})["code"];
    std::vector<std::pair<fs::path, std::string>> records;
    for (const char* kind : {"기본진료내역", "세부진료정보", "처방조제정보"}) {
        const fs::path file = features::customer_register::_test_db_dir() / code / ("[" + code + "] " + kind + ".csv");
        records.emplace_back(file, std::string(BASIC));
        testing::write_bytes(file, BASIC);
    }
    // As the file import of an earlier version stored it: the stored table once the folder is chosen.
    const fs::path picked = features::customer_register::_test_db_dir() / code / ("[" + code + "] 기본진료내역 2.csv");
    testing::write_bytes(picked, common::encode("진료시작일,입원/내원,진료일수\r\n20240105,입원,3\r\n", "cp949"));
    records.emplace_back(
        picked, common::encode("진료시작일,입원/외래,내원일수,주상병명,주상병코드\r\n20240105,입원,3,,\r\n", "cp949"));
    const fs::path list = features::customer_register::_customers_file();
    ASSERT_NE(read_text(list).find("010-1234-5678"), std::string::npos);
    use_folder(home);
    const auto all_protected = [&] {
        return std::all_of(records.begin(), records.end(),
                           [](const auto& record) { return storage::is_file_encrypted(record.first); }) &&
               read_text(list).find("010-1234-5678") == std::string::npos;
    };

    const fs::path answers = root.path() / "open-files.txt", dialogs = root.path() / "dialogs.log";
    testing::write_bytes(answers, chosen.string() + "\n");
    std::vector<std::pair<std::string, std::string>> environment = testing::dialog_driver(dialogs, answers);
    environment.emplace_back("OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string());
    const testing::ProgramStart start = {.signed_in = true,
                                         .without_gpu = false,
                                         .environment = environment,
                                         .own_display = true,
                                         .own_installation = true};
    app.start(start);
    ASSERT_TRUE(app.started()) << app.describe();
    ASSERT_EQ(open_page(app, "settings"), "true") << app.log_text();
    ASSERT_EQ(click(app, SETTINGS_PAGE, "input[name=local_encryption_enabled]"), "true") << app.log_text();
    ASSERT_EQ(click(app, SETTINGS_PAGE, ".ovra-modal [data-confirm]"), "true");
    ASSERT_EQ(text_once(app, SETTINGS_PAGE, "#st-security .st-status--success", "기존 데이터를 암호화했습니다."),
              "기존 데이터를 암호화했습니다.")
        << app.log_text();
    ASSERT_FALSE(all_protected()) << "a folder not in use was converted";

    // What the data section's busy bar says while the change runs, as the page shows it.
    ASSERT_EQ(app.evaluate(SETTINGS_PAGE, R"((() => {
        window.folderBusy = new Set();
        new MutationObserver(() => {
            const sub = document.querySelector('#st-data .st-busy .ovra-progress__sub');
            if (sub) window.folderBusy.add(sub.textContent);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
        return true;
    })())"),
              "true");
    // The dialog is modal inside the slot: the click is let go first.
    ASSERT_EQ(app.evaluate(SETTINGS_PAGE, testing::click_button_later("폴더 변경")), "true");
    ASSERT_TRUE(testing::wait_for_text(dialogs, "open|고객 데이터 폴더 선택|" + chosen.string(), 30000))
        << read_text(dialogs);
    EXPECT_TRUE(testing::wait_until(all_protected, 60000)) << "converted without a restart";
    EXPECT_NE(read_text(root.local_data() / "app_settings.json").find(chosen.string()), std::string::npos);
    EXPECT_TRUE(testing::wait_until(
        [&] { return !fs::exists(root.local_data() / features::settings::kProtectionSwitchMarkName); }, 60000));
    EXPECT_NE(read_text(app.installation() / "settings.ini").find(chosen.string()), std::string::npos);
    // The change showed how far its files had come until its outcome, then let the button go.
    EXPECT_EQ(app.evaluate(SETTINGS_PAGE, "[...window.folderBusy].some(t => /^파일 [\\d,]+ \\/ [\\d,]+개$/.test(t))"),
              "true")
        << app.evaluate(SETTINGS_PAGE, "JSON.stringify([...window.folderBusy])", 1000);
    EXPECT_EQ(app.evaluate(SETTINGS_PAGE,
                           "!document.querySelector('#st-data .st-busy') && [...document.querySelectorAll("
                           "'button')].some(b => b.textContent.trim() === '폴더 변경' && !b.disabled)"),
              "true");

    // The next start, and a listing, which converts a list left in clear.
    app.stop();
    const std::string before = app.log_text();
    app.start(start);
    ASSERT_TRUE(app.started()) << app.describe();
    ASSERT_EQ(open_page(app, "customers"), "true") << app.log_text();
    ASSERT_EQ(select_customer(app, "홍길동"), "true") << app.log_text();
    EXPECT_TRUE(all_protected()) << app.log_text().substr(before.size());
    for (const auto& [file, text] : records)
        EXPECT_EQ(storage::read_decrypted_bytes(file), text) << file;
}

}  // namespace
}  // namespace ovra
