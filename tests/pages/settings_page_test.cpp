// The settings page in a real web view against the fake bridge: the sections drawn from what
// the bridge sends, each change sent as a settings patch and confirmed, a failed save named,
// the protection switch with its warning and its run, the backup buttons, the site logins
// without any password text, shortcuts and the legacy import.

#include <utility>

#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

const char* const SETTINGS = R"({"app_version": "1.3.7", "theme": "original", "font_scale": "100",
  "startup_page": "dashboard", "toast_duration": "3200", "default_schedule_view": "week",
  "show_dashboard_on_start": true, "expand_all_menus_on_start": false, "quick_actions_enabled": false,
  "simple_customer_form": false, "support_notifications_enabled": false, "store_original_uploads": false,
  "local_encryption_enabled": false,
  "shortcuts": [{"key": "hira", "name": "진료정보", "url": "https://www.hira.example", "pinned": true},
                {"key": "analysis", "name": "보장분석", "url": "", "pinned": true}],
  "is_admin": false})";

const char* const STORAGE = R"({"root_data": [
  {"label": "고객 데이터 폴더", "kind": "folder", "description": "고객 원본 DB와 고객별 자료를 사용자가 관리하는 폴더",
   "source": "문서/Ovra/고객데이터", "path": "/home/p/Documents/Ovra/고객데이터", "exists": true, "status": "연결됨",
   "modified_at": "2026-03-01 10:00:00", "file_count": 1, "folder_count": 1234},
  {"label": "고객별 진료 DB 폴더", "kind": "folder", "description": "고객별 기본/세부 진료 CSV 저장 폴더",
   "source": "고객데이터/db", "path": "/home/p/Documents/Ovra/고객데이터/db", "exists": false, "status": "미생성"}],
  "temp_data": [], "folders": [], "files": []})";

const char* const LOGINS = R"({"storage_path": "/home/p/.local/Ovra/data/browser_login_store.json", "scheme": "dpapi",
  "profiles": {
    "support": {"site_key": "support", "site_name": "설계지원 시스템", "username": "planner01", "password_saved": true,
                "birth_date": "19850302", "saved": true, "updated_at": "2026-03-01 09:00:00"},
    "analysis": {"site_key": "analysis", "site_name": "보장분석 시스템", "username": "", "password_saved": false,
                 "birth_date": "", "saved": false, "updated_at": ""}}})";

class SettingsPageView : public ::testing::Test {
protected:
    void SetUp() override {
        m_page.bridge.answers[QStringLiteral("appSettings")] = QString::fromUtf8(SETTINGS);
        m_page.bridge.answers[QStringLiteral("dataStorageInfo")] = QString::fromUtf8(STORAGE);
        m_page.bridge.answers[QStringLiteral("browserLoginProfiles")] = QString::fromUtf8(LOGINS);
        ASSERT_TRUE(m_page.load("settings.html")) << "page did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral(
            "document.querySelector('.st-folder') && document.querySelector('.st-login') && "
            "document.querySelector('input[name=theme]')")));
    }

    void click(const QString& selector) {
        m_page.eval(QStringLiteral("document.querySelector(%1).click(); 0").arg(quoted(selector)));
    }
    static QString quoted(const QString& text) {
        return QString::fromStdString(Json(text.toStdString()).dump());
    }
    QString text_of(const QString& selector) {
        return m_page.eval(QStringLiteral("document.querySelector(%1)?.textContent ?? null").arg(quoted(selector)))
            .toString();
    }
    std::vector<SlotCall> wait_calls(const QString& slot, size_t count = 1) {
        ovra::testing::wait_until([&] { return m_page.bridge.calls_of(slot).size() >= count; }, 5000);
        return m_page.bridge.calls_of(slot);
    }
    Json sent(const QString& slot, size_t index = 0, int arg = 0) {
        const std::vector<SlotCall> calls = wait_calls(slot, index + 1);
        if (calls.size() <= index)
            return nullptr;
        return Json::parse(calls[index].args[arg].toStdString());
    }
    // The page toasts shown so far, as "level-class|text".
    Json toasts() {
        return m_page.json(QStringLiteral(
            "[...document.querySelectorAll('.ovra-toast')].map(t => t.className.replace('ovra-toast ovra-toast--', '') + "
            "'|' + t.querySelector('.ovra-toast__text').textContent)"));
    }
    // The folder dialog answers with a folder whose conversion starts, as the real handler says
    // before the slot's answer.
    void start_folder_changes() {
        m_page.bridge.on_inline_call = [this](const SlotCall& call) {
            if (call.slot == QStringLiteral("chooseCustomerDataRoot"))
                emit m_page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                             QStringLiteral(R"({"done": 0, "total": 0})"));
        };
    }
    // The change's outcome once its conversion has ended, in the real handler's order.
    void finish_folder_change(const Json& settings) {
        emit m_page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                     QStringLiteral(R"({"done": 3, "total": 3})"));
        emit m_page.bridge.dataReady(QStringLiteral("dataStorageInfo"), QString::fromUtf8(STORAGE));
        emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(settings.dump()));
        emit m_page.bridge.toastMessage(QStringLiteral("설정을 저장했습니다."), QStringLiteral("success"));
    }
    void confirm_modal() {
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal [data-confirm]')")));
        click(QStringLiteral(".ovra-modal [data-confirm]"));
    }

    PageHarness m_page;
};

TEST_F(SettingsPageView, DrawsEverySectionFromWhatTheBridgeSent) {
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.st-section h2')].map(h => h.textContent)")),
              Json::parse(R"(["화면", "데이터", "보안", "백업", "사이트 로그인", "단축키", "진단"])"));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-page-header__scope")), QStringLiteral("버전 1.3.7"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('input[type=radio]:checked')].map(i => i.name + '=' + i.value)")),
              Json::parse(R"(["theme=original", "font_scale=100", "startup_page=dashboard", "toast_duration=3200",
                              "default_schedule_view=week"])"));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.st-folder')].map(f => [f.querySelector('strong').textContent, "
                  "f.querySelector('.ovra-badge').textContent, f.querySelector('.st-folder__path').textContent, "
                  "f.querySelector('.st-folder__meta').textContent, f.querySelector('button').disabled])")),
              Json::parse(R"([
                ["고객 데이터 폴더", "연결됨", "/home/p/Documents/Ovra/고객데이터", "파일 1개 · 폴더 1,234개 · 수정 2026-03-01 10:00:00", false],
                ["고객별 진료 DB 폴더", "미생성", "/home/p/Documents/Ovra/고객데이터/db", "고객별 기본/세부 진료 CSV 저장 폴더", true]])"));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.st-login')].map(l => [l.dataset.site, "
                  "[...l.querySelectorAll('dd')].map(d => d.textContent)])")),
              Json::parse(R"([["support", ["planner01", "저장됨", "19850302", "2026-03-01 09:00:00"]],
                              ["analysis", ["-", "없음", "-", "-"]]])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.st-shortcuts tbody tr')].map(r => r.dataset.key)")),
              Json::parse(R"(["hira", "analysis"])"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-button--primary').length")).toInt(), 1);

    click(QStringLiteral(".st-folder button"));
    EXPECT_EQ(wait_calls(QStringLiteral("openFolderPath")),
              (std::vector<SlotCall>{{QStringLiteral("openFolderPath"), {QStringLiteral("/home/p/Documents/Ovra/고객데이터")}}}));
}

TEST_F(SettingsPageView, AThemeChangeIsSavedAppliedAndConfirmed) {
    click(QStringLiteral("input[name=theme][value=light]"));
    EXPECT_EQ(sent(QStringLiteral("updateAppSettings")), Json::parse(R"({"theme": "light"})"));
    Json stored = Json::parse(SETTINGS);
    stored["theme"] = "light";
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(stored.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.documentElement.dataset.theme === 'light'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("localStorage.getItem('ovra_theme')")).toString(), QStringLiteral("light"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast')")));
    EXPECT_EQ(toasts(), Json::parse(R"(["success|테마 설정을 저장했습니다."])"));

    // An answer that no save of this page asked for is drawn without a toast of its own.
    stored["font_scale"] = "125";
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(stored.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.documentElement.dataset.fontScale === '125'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=font_scale]:checked').value")).toString(),
              QStringLiteral("125"));
    EXPECT_EQ(toasts().size(), 1u);
}

TEST_F(SettingsPageView, AFailedSaveNamesTheSettingAndShowsTheStoredValueAgain) {
    click(QStringLiteral("input[name=startup_page][value=customers]"));
    EXPECT_EQ(sent(QStringLiteral("updateAppSettings")), Json::parse(R"({"startup_page": "customers"})"));
    emit m_page.bridge.toastMessage(QStringLiteral("설정 저장 실패: [Errno 28] No space left on device"),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-screen .st-status--error')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-screen .st-status--error")),
              QStringLiteral("시작 화면 설정을 저장하지 못했습니다. [Errno 28] No space left on device"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('input[name=startup_page]:checked').value")).toString(),
              QStringLiteral("dashboard"));
}

TEST_F(SettingsPageView, TheProtectionSwitchWarnsFirstThenRunsUntilItsOutcome) {
    click(QStringLiteral("input[name=local_encryption_enabled]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    // What it converts now, what it protects from now on, and what it leaves as it is, exactly.
    EXPECT_EQ(text_of(QStringLiteral(".ovra-modal__body")),
              QStringLiteral("고객 목록의 개인정보 여덟 항목(이름, 생년월일, 휴대폰 번호, 이메일, 주소, 세부주소, "
                             "주민번호, 계좌번호)과 저장된 진료기록 파일을 지금 암호화합니다. 고지 분석 결과와 "
                             "보장분석 파일은 암호화를 켠 뒤에 저장하는 것부터 암호화하고, 이미 저장된 것은 그대로 "
                             "둡니다. 일정, 활동 기록, 목록에 보이는 보장 분석 요약은 암호화하지 않고 그대로 둡니다. "
                             "암호화된 파일은 이 컴퓨터의 이 사용자 계정에 있는 오브라 전용 보호 키로만 열 수 있어, "
                             "다른 컴퓨터나 계정으로 옮기려면 복구 백업이 필요합니다. 전환은 뒤에서 진행되며 중간에 "
                             "프로그램이 꺼져도 다음 실행 때 이어서 마칩니다."));
    click(QStringLiteral(".ovra-modal .ovra-button:not([data-confirm]):not(.ovra-modal__close)"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateAppSettings")).empty());

    click(QStringLiteral("input[name=local_encryption_enabled]"));
    confirm_modal();
    EXPECT_EQ(sent(QStringLiteral("updateAppSettings")), Json::parse(R"({"local_encryption_enabled": true})"));
    Json stored = Json::parse(SETTINGS);
    stored["local_encryption_enabled"] = true;
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(stored.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-security .st-busy')")));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('input[name=local_encryption_enabled]').disabled")).toBool());
    // How far it has come, file by file, with the real counts.
    for (const auto& [done, shown] :
         {std::pair{"450", "파일 450 / 1,200개"}, std::pair{"1199", "파일 1,199 / 1,200개"}}) {
        emit m_page.bridge.dataReady(QStringLiteral("protectionSwitchProgress"),
                                     QStringLiteral(R"({"done": %1, "total": 1200})").arg(QString::fromUtf8(done)));
        EXPECT_TRUE(m_page.wait_until(
            QStringLiteral("document.querySelector('#st-security .st-busy .ovra-progress__sub')?.textContent === '%1'")
                .arg(QString::fromUtf8(shown))))
            << text_of(QStringLiteral("#st-security .st-busy")).toStdString();
    }

    emit m_page.bridge.toastMessage(QStringLiteral("로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."),
                                    QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('#st-security .st-busy')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-security .st-status--success")),
              QStringLiteral("로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('input[name=local_encryption_enabled]').checked")).toBool());
    EXPECT_EQ(text_of(QStringLiteral("#st-security .st-switch__hint")),
              QStringLiteral("켜짐: 고객 목록의 개인정보와 진료기록 파일, 켠 뒤에 저장한 고지 분석 결과와 보장분석 "
                             "파일을 암호화합니다. 켠 뒤에 파일 선택으로 가져온 CSV 파일과 보관한 원본 PDF, 그 밖의 "
                             "분석 결과와 켜기 전부터 있던 것, 일정, 활동 기록, 보장 분석 요약은 그대로 둡니다."));

    // Off turns back what was stored protected in the customer folders.
    click(QStringLiteral("input[name=local_encryption_enabled]"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-modal__body")),
              QStringLiteral("고객 목록의 개인정보, 그리고 고객 폴더에 암호화해 저장된 진료기록 파일과 분석 결과를 "
                             "모두 평문으로 되돌립니다. 이 PC에 접근할 수 있는 사람은 누구나 파일을 읽을 수 있게 "
                             "됩니다."));
}

// A conversion resumed at the start, which no save of the page began, shows how far it is too.
TEST_F(SettingsPageView, AResumedConversionShowsItsProgressUntilItsOutcome) {
    emit m_page.bridge.dataReady(QStringLiteral("protectionSwitchProgress"),
                                 QStringLiteral(R"({"done": 3, "total": 1000})"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('#st-security .st-busy .ovra-progress__sub')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-security .st-busy .ovra-progress__sub")), QStringLiteral("파일 3 / 1,000개"));
    emit m_page.bridge.toastMessage(QStringLiteral("로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."),
                                    QStringLiteral("success"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('#st-security .st-busy')")));
}

TEST_F(SettingsPageView, ASwitchRefusedWhileAnotherRunsShowsNoProgress) {
    click(QStringLiteral("input[name=local_encryption_enabled]"));
    confirm_modal();
    ASSERT_EQ(wait_calls(QStringLiteral("updateAppSettings")).size(), 1u);
    // The bridge says so before its settings answer.
    emit m_page.bridge.toastMessage(QStringLiteral("이전 저장형식 전환이 아직 진행 중입니다. 완료 후 다시 시도해 주세요."),
                                    QStringLiteral("info"));
    Json stored = Json::parse(SETTINGS);
    stored["local_encryption_enabled"] = true;
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(stored.dump()));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-security .st-status--info')")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-security .st-busy')")).toBool());
}

TEST_F(SettingsPageView, TheBackupButtonsCallTheBridgeAndARestoreAsksFirst) {
    click(QStringLiteral("#st-backup .ovra-button--primary"));
    EXPECT_EQ(wait_calls(QStringLiteral("exportRecoveryBackup")).size(), 1u);
    emit m_page.bridge.toastMessage(QStringLiteral("복구백업 실패: 복구 비밀번호는 12자 이상이어야 합니다."),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-backup .st-status--error')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-backup .st-status--error")),
              QStringLiteral("복구백업 실패: 복구 비밀번호는 12자 이상이어야 합니다."));

    click(QStringLiteral("#st-backup .st-actions .ovra-button:not(.ovra-button--primary)"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_NE(text_of(QStringLiteral(".ovra-modal__body")).indexOf(QStringLiteral("고객리스트.csv.prerestore")), -1);
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("importRecoveryBackup")).empty());
    confirm_modal();
    EXPECT_EQ(wait_calls(QStringLiteral("importRecoveryBackup")).size(), 1u);
    emit m_page.bridge.toastMessage(QStringLiteral("복원 완료 (3명). 고객 목록에서 확인하세요."), QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-backup .st-status--success')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-backup .st-status--success")), QStringLiteral("복원 완료 (3명). 고객 목록에서 확인하세요."));
}

TEST_F(SettingsPageView, ASiteLoginIsSavedWithoutShowingThePassword) {
    click(QStringLiteral(".st-login[data-site=support] .st-actions .ovra-button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.st-login-form')")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.st-login-form input')].map(i => [i.name, i.type, i.value])")),
              Json::parse(R"([["username", "text", "planner01"], ["password", "password", ""],
                              ["birth_date", "text", "19850302"]])"));
    // Without a new password the stored one stays.
    m_page.eval(QStringLiteral("const u = document.querySelector('.st-login-form [name=username]'); u.value = ' kim ';"
                               "u.dispatchEvent(new Event('input', {bubbles: true}));"
                               "document.querySelector('.st-login-form button[type=submit]').click(); 0"));
    const std::vector<SlotCall> saves = wait_calls(QStringLiteral("saveBrowserLoginProfile"));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].args[0], QStringLiteral("support"));
    EXPECT_EQ(Json::parse(saves[0].args[1].toStdString()), Json::parse(R"({"username": "kim", "birth_date": "19850302"})"));
    // Refused, the form stays with what was typed and says why beside the fields; saved, it closes.
    emit m_page.bridge.toastMessage(QStringLiteral("로그인 정보 저장 실패: 저장할 로그인 정보가 없습니다."),
                                    QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.st-login-form .ovra-field__error')")));
    EXPECT_EQ(text_of(QStringLiteral(".st-login-form .ovra-field__error")), QStringLiteral("저장할 로그인 정보가 없습니다."));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.st-login-form input')].map(i => i.value)")),
              Json::parse(R"([" kim ", "", "19850302"])"));
    m_page.eval(QStringLiteral("document.querySelector('.st-login-form button[type=submit]').click(); 0"));
    ASSERT_EQ(wait_calls(QStringLiteral("saveBrowserLoginProfile"), 2).size(), 2u);
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.st-login-form .ovra-field__error') === null")).toBool());
    emit m_page.bridge.dataReady(QStringLiteral("browserLoginProfileSaved"), QStringLiteral(R"({"site_key": "analysis"})"));
    emit m_page.bridge.dataReady(QStringLiteral("browserLoginProfileSaved"), QStringLiteral(R"({"site_key": "support"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.st-login-form') === null")));

    click(QStringLiteral(".st-login[data-site=support] .st-actions .ovra-button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.st-login-form')")));
    m_page.eval(QStringLiteral("const p = document.querySelector('.st-login-form [name=password]'); p.value = 'new pass';"
                               "p.dispatchEvent(new Event('input', {bubbles: true}));"
                               "document.querySelector('.st-login-form button[type=submit]').click(); 0"));
    EXPECT_EQ(sent(QStringLiteral("saveBrowserLoginProfile"), 2, 1),
              Json::parse(R"({"username": "planner01", "birth_date": "19850302", "password": "new pass"})"));

    // The saved answer brings the listing again.
    const size_t asked = m_page.bridge.calls_of(QStringLiteral("getBrowserLoginProfiles")).size();
    emit m_page.bridge.dataReady(QStringLiteral("browserLoginProfileSaved"), QStringLiteral(R"({"site_key": "support"})"));
    EXPECT_EQ(wait_calls(QStringLiteral("getBrowserLoginProfiles"), asked + 1).size(), asked + 1);

    click(QStringLiteral(".st-login[data-site=support] .ovra-button--danger"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(text_of(QStringLiteral(".ovra-modal__body")),
              QStringLiteral("설계지원 시스템에 저장된 아이디, 비밀번호, 생년월일을 삭제합니다."));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(),
              QStringLiteral("취소"));
    confirm_modal();
    EXPECT_EQ(wait_calls(QStringLiteral("deleteBrowserLoginProfile")),
              (std::vector<SlotCall>{{QStringLiteral("deleteBrowserLoginProfile"), {QStringLiteral("support")}}}));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector('.st-login[data-site=analysis] .ovra-button--danger').disabled")).toBool());
}

TEST_F(SettingsPageView, ShortcutsAndTheCleanUpAreSentAsTheyWereChosen) {
    m_page.eval(QStringLiteral("const i = document.querySelector('.st-shortcuts tr[data-key=analysis] input');"
                               "i.value = '보장'; i.dispatchEvent(new Event('input', {bubbles: true})); 0"));
    // An address that is none is kept from the save and pointed at.
    for (const char* wrong : {"not a url", "javascript:alert(1)", "www.example.com"}) {
        m_page.eval(
            QStringLiteral("{ const u = document.querySelectorAll('.st-shortcuts tr[data-key=analysis] input')[1];"
                           "u.value = %1; u.dispatchEvent(new Event('input', {bubbles: true})); } 0")
                .arg(QString::fromStdString(Json(wrong).dump())));
        click(QStringLiteral("#st-shortcuts .st-actions .ovra-button:last-child"));
        ASSERT_TRUE(
            m_page.wait_until(QStringLiteral("document.querySelectorAll('.st-shortcuts tr[data-key=analysis] "
                                             "input')[1].getAttribute('aria-invalid') === 'true'")));
    }
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveShortcuts")).empty());
    EXPECT_EQ(toasts().back(), "warning|보장 주소는 https://로 시작하는 웹 주소로 입력해 주세요.");
    m_page.eval(
        QStringLiteral("{ const u = document.querySelectorAll('.st-shortcuts tr[data-key=analysis] input')[1];"
                       "u.value = ''; u.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    click(QStringLiteral("#st-shortcuts .st-actions .ovra-button:last-child"));
    EXPECT_EQ(sent(QStringLiteral("saveShortcuts")), Json::parse(R"([
        {"key": "hira", "name": "진료정보", "url": "https://www.hira.example", "pinned": true},
        {"key": "analysis", "name": "보장", "url": "", "pinned": true}])"));

    click(QStringLiteral("#st-security .st-row .ovra-button"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal input[name=include_saved_login]')")));
    click(QStringLiteral(".ovra-modal input[name=include_saved_login]"));
    click(QStringLiteral(".ovra-modal .ovra-button--danger-solid"));
    EXPECT_EQ(sent(QStringLiteral("clearPrivacyResidue")),
              Json::parse(R"({"include_temp_cache": true, "include_saved_login": true, "include_google_auth": false})"));
}

// A shortcut the planner adds goes by a Korean name until they give it one, never by its key.
TEST_F(SettingsPageView, AnAddedShortcutIsNamedInKorean) {
    for (int row = 3; row <= 4; ++row) {
        click(QStringLiteral("#st-shortcuts .st-actions .ovra-button:first-child"));
        ASSERT_TRUE(m_page.wait_until(
            QStringLiteral("document.querySelector('.st-shortcuts tr[data-key=custom_%1]')").arg(row)));
    }
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.st-shortcuts tr[data-key^=custom_] input')]"
                                         ".map(i => i.type === 'checkbox' ? i.getAttribute('aria-label') : i.value)")),
              Json::parse(R"(["단축키 3", "", "단축키 3 고정", "단축키 4", "", "단축키 4 고정"])"));
    // A name cleared again falls back to the same words.
    m_page.eval(
        QStringLiteral("{ const i = document.querySelector('.st-shortcuts tr[data-key=custom_4] input');"
                       "i.value = ''; i.dispatchEvent(new Event('input', {bubbles: true})); } 0"));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('.st-shortcuts tr[data-key=custom_4] "
                                         "input').getAttribute('aria-label') === '단축키 4 이름'")));
    click(QStringLiteral("#st-shortcuts .st-actions .ovra-button:last-child"));
    EXPECT_EQ(sent(QStringLiteral("saveShortcuts")), Json::parse(R"([
        {"key": "hira", "name": "진료정보", "url": "https://www.hira.example", "pinned": true},
        {"key": "analysis", "name": "보장분석", "url": "", "pinned": true},
        {"key": "custom_3", "name": "단축키 3", "url": "", "pinned": true},
        {"key": "custom_4", "name": "단축키 4", "url": "", "pinned": true}])"));
}

TEST(SettingsPageShortcuts, AnEditMadeAsTheListAppearsOutlivesItsFirstDrawing) {
    PageHarness page;
    ASSERT_TRUE(page.load("settings.html"));
    // The settings answer the page's request. Sent before it, they could reach only the toasts'
    // listener, and what a listener took is not kept for the page's own.
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !page.bridge.calls_of(QStringLiteral("getAppSettings")).empty(); }, 5000));
    // The edit lands the moment the row is on the page.
    page.act_as_it_appears(
        QStringLiteral("document.querySelector('.st-shortcuts tr[data-key=analysis] input')"),
        QStringLiteral("const i = document.querySelector('.st-shortcuts tr[data-key=analysis] input');"
                       " i.value = '보장'; i.dispatchEvent(new Event('input', {bubbles: true}))"));
    emit page.bridge.dataReady(QStringLiteral("appSettings"), QString::fromUtf8(SETTINGS));
    ASSERT_TRUE(page.wait_until_acted_and_drawn());
    page.eval(QStringLiteral("document.querySelector('#st-shortcuts .st-actions .ovra-button:last-child').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !page.bridge.calls_of(QStringLiteral("saveShortcuts")).empty(); }, 5000));
    EXPECT_EQ(Json::parse(page.bridge.calls_of(QStringLiteral("saveShortcuts"))[0].args[0].toStdString()), Json::parse(R"([
        {"key": "hira", "name": "진료정보", "url": "https://www.hira.example", "pinned": true},
        {"key": "analysis", "name": "보장", "url": "", "pinned": true}])"));
}

TEST_F(SettingsPageView, TheCalendarSyncSwitchIsSavedAndItsFailureShownInItsSection) {
    EXPECT_EQ(text_of(QStringLiteral("#st-data input[name=customer_calendar_sync] + .st-switch__track + .st-switch__text > span")),
              QStringLiteral("고객 일정 캘린더 동기화"));
    click(QStringLiteral("input[name=customer_calendar_sync]"));
    EXPECT_EQ(sent(QStringLiteral("updateAppSettings")), Json::parse(R"({"customer_calendar_sync": true})"));
    emit m_page.bridge.toastMessage(QStringLiteral("설정 저장 실패: disk full"), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-data .st-status--error')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-data .st-status--error")),
              QStringLiteral("고객 일정 캘린더 동기화 설정을 저장하지 못했습니다. disk full"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("document.querySelector('input[name=customer_calendar_sync]').checked")).toBool());
}

TEST_F(SettingsPageView, TheDiagnosticsReportIsToldInItsSection) {
    click(QStringLiteral("#st-diagnostics .st-actions .ovra-button"));
    EXPECT_EQ(wait_calls(QStringLiteral("generateErrorReport")).size(), 1u);
    emit m_page.bridge.toastMessage(QStringLiteral("진단 자료를 수집하고 있습니다. 잠시만 기다려 주세요..."), QStringLiteral("info"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-diagnostics .st-busy')")));
    emit m_page.bridge.toastMessage(
        QStringLiteral("진단 자료를 바탕화면에 저장했습니다: Ovra_ErrorReport_20260301_100000.zip (20KB)"),
        QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-diagnostics .st-status--success')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-diagnostics .st-status--success")),
              QStringLiteral("진단 자료를 바탕화면에 저장했습니다: Ovra_ErrorReport_20260301_100000.zip (20KB)"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-diagnostics .st-busy')")).toBool());
}

// A folder chosen while protection is on is converted as the switch converts: its progress and
// its outcome show as the switch's do. With protection off nothing is converted.
TEST_F(SettingsPageView, AFolderChosenUnderProtectionShowsItsConversionUntilItsOutcome) {
    const QString choose = QStringLiteral("#st-data .st-actions .ovra-button:first-child");
    start_folder_changes();
    Json settings = Json::parse(SETTINGS);
    settings["customer_data_dir"] = "/home/p/고객 B";
    click(choose);
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot")).size(), 1u);
    finish_folder_change(settings);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "[...document.querySelectorAll('.ovra-toast')].length > 0 && !document.querySelector('#st-data .st-busy')")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-security .st-busy')")).toBool());

    // Protection on, as stored.
    settings["local_encryption_enabled"] = true;
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(settings.dump()));
    ASSERT_TRUE(
        m_page.wait_until(QStringLiteral("document.querySelector('input[name=local_encryption_enabled]').checked")));
    settings["customer_data_dir"] = "/home/p/고객 C";
    click(choose);
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot"), 2).size(), 2u);
    finish_folder_change(settings);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-security .st-busy')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-security .st-busy .ovra-progress__text")),
              QStringLiteral("저장형식을 전환하는 중입니다. 끝나면 알려 드립니다."));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector(%1).disabled").arg(quoted(choose))).toBool());
    emit m_page.bridge.dataReady(QStringLiteral("protectionSwitchProgress"),
                                 QStringLiteral(R"({"done": 1, "total": 3})"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('#st-security .st-busy .ovra-progress__sub')?.textContent === '파일 1 / 3개'")));
    emit m_page.bridge.toastMessage(QStringLiteral("로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."),
                                    QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('#st-security .st-busy')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-security .st-status--success")),
              QStringLiteral("로컬 데이터 암호화를 사용합니다. 기존 데이터를 암호화했습니다."));
    EXPECT_FALSE(m_page.eval(QStringLiteral("document.querySelector(%1).disabled").arg(quoted(choose))).toBool());
    m_page.bridge.on_inline_call = {};
}

// The chosen folder's record files are converted before it is taken: the change shows as under
// way, with how far it has come, until its outcome; the button waits for it.
TEST_F(SettingsPageView, AFolderChangeShowsItsConversionUntilItsOutcome) {
    const QString choose = QStringLiteral("#st-data .st-actions .ovra-button:first-child");
    const QString busy = QStringLiteral("#st-data .st-busy");
    start_folder_changes();
    click(choose);
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot")).size(), 1u);
    for (const auto& [done, shown] : {std::pair{"0", "파일 0 / 1,200개"}, std::pair{"450", "파일 450 / 1,200개"},
                                      std::pair{"1200", "파일 1,200 / 1,200개"}}) {
        emit m_page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                     QStringLiteral(R"({"done": %1, "total": 1200})").arg(QString::fromUtf8(done)));
        EXPECT_TRUE(m_page.wait_until(
            QStringLiteral("document.querySelector('#st-data .st-busy .ovra-progress__sub')?.textContent === '%1'")
                .arg(QString::fromUtf8(shown))))
            << text_of(busy).toStdString();
    }
    EXPECT_EQ(text_of(busy + QStringLiteral(" .ovra-progress__text")),
              QStringLiteral("고객 데이터 폴더를 바꾸는 중입니다."));
    EXPECT_TRUE(m_page.eval(QStringLiteral("document.querySelector(%1).disabled").arg(quoted(choose))).toBool());
    click(choose);

    // The new folder and the settings that name it come before the outcome's toast, which ends it.
    Json settings = Json::parse(SETTINGS);
    settings["customer_data_dir"] = "/home/p/고객 B";
    Json storage = Json::parse(STORAGE);
    storage["root_data"][0]["path"] = "/home/p/고객 B";
    emit m_page.bridge.dataReady(QStringLiteral("dataStorageInfo"), QString::fromStdString(storage.dump()));
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"), QString::fromStdString(settings.dump()));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.st-folder__path').textContent === '/home/p/고객 B'")));
    EXPECT_EQ(text_of(busy + QStringLiteral(" .ovra-progress__text")),
              QStringLiteral("고객 데이터 폴더를 바꾸는 중입니다."));
    emit m_page.bridge.toastMessage(QStringLiteral("설정을 저장했습니다."), QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('#st-data .st-busy')")));
    EXPECT_FALSE(m_page.eval(QStringLiteral("document.querySelector(%1).disabled").arg(quoted(choose))).toBool());
    // The click while it ran reached nothing.
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("chooseCustomerDataRoot")).size(), 1u);
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-security .st-busy')")).toBool());
    m_page.bridge.on_inline_call = {};
}

// A view of the page that did not begin the change (opened again meanwhile) asks anyway: the
// refusal names the folder change, and the change shows as under way there too until its outcome.
TEST_F(SettingsPageView, AFolderChoiceRefusedWhileAChangeRunsShowsThatChangeUntilItsOutcome) {
    const QString busy = QStringLiteral("#st-data .st-busy");
    m_page.bridge.on_inline_call = [this](const SlotCall& call) {
        if (call.slot == QStringLiteral("chooseCustomerDataRoot"))
            emit m_page.bridge.toastMessage(
                QStringLiteral("고객 데이터 폴더를 바꾸는 중입니다. 완료 후 다시 시도해 주세요."),
                QStringLiteral("info"));
    };
    click(QStringLiteral("#st-data .st-actions .ovra-button:first-child"));
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot")).size(), 1u);
    emit m_page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                 QStringLiteral(R"({"done": 7, "total": 9})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('#st-data .st-busy .ovra-progress__sub')?.textContent === '파일 7 / 9개'")));
    EXPECT_EQ(toasts(), Json::parse(R"(["info|고객 데이터 폴더를 바꾸는 중입니다. 완료 후 다시 시도해 주세요."])"));
    EXPECT_EQ(text_of(busy + QStringLiteral(" .ovra-progress__text")),
              QStringLiteral("고객 데이터 폴더를 바꾸는 중입니다."));
    emit m_page.bridge.toastMessage(QStringLiteral("설정을 저장했습니다."), QStringLiteral("success"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('#st-data .st-busy')")));
    m_page.bridge.on_inline_call = {};
}

// A change whose conversion failed ends with its reason in the data section; one that never
// started (nothing said before the call's answer) does not keep the page waiting.
TEST_F(SettingsPageView, AFolderChangeThatFailsOrNeverStartsLeavesNothingUnderWay) {
    const QString choose = QStringLiteral("#st-data .st-actions .ovra-button:first-child");
    start_folder_changes();
    click(choose);
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot")).size(), 1u);
    emit m_page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                 QStringLiteral(R"({"done": 2, "total": 5})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral(
        "document.querySelector('#st-data .st-busy .ovra-progress__sub')?.textContent === '파일 2 / 5개'")));
    const QString failed = QStringLiteral(
        "고객 데이터 폴더를 바꾸지 못했습니다. 새 폴더의 진료기록 파일을 변환하지 못했습니다: 작업을 마치지 "
        "못했습니다. "
        "잠시 후 다시 시도해 주세요.");
    emit m_page.bridge.toastMessage(failed, QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-data .st-status--error')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-data .st-status--error")), failed);
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-data .st-busy')")).toBool());
    EXPECT_FALSE(m_page.eval(QStringLiteral("document.querySelector(%1).disabled").arg(quoted(choose))).toBool());

    // Nothing said: the slot's answer ends it, and the next try clears the old reason.
    m_page.bridge.on_inline_call = {};
    click(choose);
    ASSERT_EQ(wait_calls(QStringLiteral("chooseCustomerDataRoot"), 2).size(), 2u);
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral(
            "!document.querySelector('#st-data .st-busy') && !document.querySelector('#st-data .st-status--error') && "
            "!document.querySelector(%1).disabled")
            .arg(quoted(choose))));
}

TEST_F(SettingsPageView, TheLegacyImportAsksFirstAndTellsWhatItDid) {
    click(QStringLiteral("#st-data .st-actions .ovra-button:last-child"));
    confirm_modal();
    EXPECT_EQ(wait_calls(QStringLiteral("migrateLegacyCustomerData")).size(), 1u);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-data .st-busy')")));
    emit m_page.bridge.dataReady(
        QStringLiteral("legacyCustomerDataMigration"),
        QString::fromUtf8(R"({"migration": {"status": "migrated", "message": "구버전 고객 데이터 가져오기가 완료되었습니다.",
          "imported_customers": 12, "skipped_customers": 1, "copied_files": 1500},
          "settings": {"theme": "original"}, "storage_info": {"root_data": []}})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-data .st-status--success')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-data .st-status--success")),
              QStringLiteral("구버전 고객 데이터 가져오기가 완료되었습니다. 가져온 고객 12명, 건너뛴 고객 1명, 복사한 파일 1,500개"));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-data .st-busy')")).toBool());

    // Nothing found is no success: it shows as a notice.
    click(QStringLiteral("#st-data .st-actions .ovra-button:last-child"));
    confirm_modal();
    ASSERT_EQ(wait_calls(QStringLiteral("migrateLegacyCustomerData"), 2).size(), 2u);
    emit m_page.bridge.dataReady(QStringLiteral("legacyCustomerDataMigration"),
                                 QString::fromUtf8(R"({"migration": {"status": "no_source",
          "message": "구버전 고객리스트.csv를 찾지 못했습니다."},
          "settings": {"theme": "original"}, "storage_info": {"root_data": []}})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#st-data .st-status--info')")));
    EXPECT_EQ(text_of(QStringLiteral("#st-data .st-status--info")),
              QStringLiteral("구버전 고객리스트.csv를 찾지 못했습니다."));
    EXPECT_FALSE(m_page.eval(QStringLiteral("!!document.querySelector('#st-data .st-status--success')")).toBool());
}

}  // namespace

namespace {

// "업데이트 확인" starts the updater; its answer comes back as a Korean toast, and a start that
// failed says why.
TEST(SettingsPageUpdateCheck, StartsTheUpdaterAndSaysWhetherItCould) {
    const struct {
        const char* action;
        const char* payload;
        const char* toast;
    } cases[] = {
        {"vantrelStarted", R"({"current_version": "1.3.7", "setup_name": "Ovra_Setup_1.3.7.exe", "main_exe": "Ovra"})",
         "success|업데이트 확인을 시작했습니다. 새 버전이 있으면 업데이트 창에서 안내합니다."},
        {"vantrelFailed", R"({"error": "업데이터 실행 파일을 찾을 수 없습니다: /opt/ovra/vantrel"})",
         "error|업데이트 확인을 시작하지 못했습니다. 업데이터 실행 파일을 찾을 수 없습니다: /opt/ovra/vantrel 잠시 뒤 "
         "다시 시도하세요."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        PageHarness page;
        page.bridge.answers[QStringLiteral("appSettings")] = QString::fromUtf8(SETTINGS);
        page.bridge.answers[QString::fromUtf8(c.action)] = QString::fromUtf8(c.payload);
        ASSERT_TRUE(page.load("settings.html")) << "page did not load";
        const QString button = QStringLiteral(
            "[...document.querySelectorAll('.ovra-page-header button')].find(b => b.textContent.trim() === '업데이트 "
            "확인')");
        ASSERT_TRUE(page.wait_until(button + QStringLiteral(" && document.querySelector('input[name=theme]')")));
        page.eval(button + QStringLiteral(".click(); 0"));
        ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-toast')")));
        EXPECT_EQ(page.bridge.calls_of(QStringLiteral("runVantrel")).size(), 1u);
        EXPECT_EQ(page.json(QStringLiteral(
                      "[...document.querySelectorAll('.ovra-toast')].map(t => t.className.replace('ovra-toast "
                      "ovra-toast--', '') + '|' + t.querySelector('.ovra-toast__text').textContent)")),
                  Json::array({c.toast}));
        // The button is ready for the next check.
        EXPECT_TRUE(page.wait_until(button + QStringLiteral(".disabled === false")));
    }
}

// Beside the widest sidebar of a 1366x768 screen, in each theme: the switch's hint when on, the
// question of either direction, and a long folder change's progress show whole.
TEST(SettingsPageLayout, TheProtectionSwitchsWordsShowWhole) {
    const QString whole = QStringLiteral(
        "(selector => { const e = document.querySelector(selector); const r = e.getBoundingClientRect();"
        " return e.scrollHeight <= e.clientHeight + 1 && e.scrollWidth <= e.clientWidth + 1 && r.left >= 0 &&"
        " r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; })");
    for (const char* theme : {"original", "dark", "light"}) {
        for (const bool on : {false, true}) {
            SCOPED_TRACE(std::string(theme) + (on ? " on" : " off"));
            PageHarness page(QSize(1046, 768));
            Json settings = Json::parse(SETTINGS);
            settings["theme"] = theme;
            settings["local_encryption_enabled"] = on;
            page.bridge.answers[QStringLiteral("appSettings")] = QString::fromStdString(settings.dump());
            page.bridge.answers[QStringLiteral("dataStorageInfo")] = QString::fromUtf8(STORAGE);
            page.bridge.answers[QStringLiteral("browserLoginProfiles")] = QString::fromUtf8(LOGINS);
            ASSERT_TRUE(page.load("settings.html")) << "page did not load";
            ASSERT_TRUE(
                page.wait_until(QStringLiteral("document.querySelector('input[name=local_encryption_enabled]')")));
            page.eval(QStringLiteral("window.OvraTheme.applySettings({theme: '%1'}); 0").arg(QLatin1String(theme)));
            EXPECT_EQ(page.eval(QStringLiteral("document.documentElement.dataset.theme")).toString(),
                      QLatin1String(theme));
            page.eval(QStringLiteral("document.querySelector('#st-security').scrollIntoView(); 0"));
            EXPECT_TRUE(page.eval(whole + QStringLiteral("('#st-security .st-switch__hint')")).toBool());
            page.eval(QStringLiteral("document.querySelector('input[name=local_encryption_enabled]').click(); 0"));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
            EXPECT_TRUE(page.eval(whole + QStringLiteral("('.ovra-modal__body')")).toBool());
            EXPECT_TRUE(page.eval(whole + QStringLiteral("('.ovra-modal')")).toBool());
            page.eval(
                QStringLiteral("document.querySelector('.ovra-modal .ovra-button:not([data-confirm])').click(); 0"));
            ASSERT_TRUE(page.wait_until(QStringLiteral("!document.querySelector('.ovra-modal')")));
            emit page.bridge.dataReady(QStringLiteral("customerDataRootProgress"),
                                       QStringLiteral(R"({"done": 123456, "total": 234567})"));
            ASSERT_TRUE(page.wait_until(QStringLiteral("document.querySelector('#st-data .st-busy')")));
            page.eval(QStringLiteral("document.querySelector('#st-data').scrollIntoView(); 0"));
            EXPECT_EQ(
                page.eval(QStringLiteral("document.querySelector('#st-data .st-busy .ovra-progress__sub').textContent"))
                    .toString(),
                QStringLiteral("파일 123,456 / 234,567개"));
            EXPECT_TRUE(page.eval(whole + QStringLiteral("('#st-data .st-busy')")).toBool());
        }
    }
}

}  // namespace
