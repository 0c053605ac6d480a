// The performance page's PAMS slots through the bridge against the PAMS stand-in: the stored
// figures, a run with its prompts, a rejected login, an abort mid-collection and the reset.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/common/files.h"
#include "app/features/pams/collect/pams_sites.h"
#include "app/features/pams/handler.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"
#include "app/page_host/page_bridge.h"
#include "app/platform/data_protection.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/pams/pams_site.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::pams {
namespace {

namespace fs = std::filesystem;
using ovra::testing::PageEvent;
using ovra::testing::StandinServer;
using ovra::testing::TempRoot;
using ovra::testing::wait_until;

const Json kEmpty = {{"records", Json::array()}, {"ts", nullptr}};

Json record(const std::string& policy) {
    return Json{{"번호", "1"},        {"소속", "강남1팀"},      {"담당자", "김설계"},   {"보험사", "한빛생명"},
                {"증권번호", policy}, {"계약일", "2026-05-03"}, {"상태", "정상"},       {"최종납월", "2026-05"},
                {"회차", "1"},        {"보험료", "204,864"},    {"계약자", "홍길동"},   {"생년월일", "1980-01-01"},
                {"상품명", "종신"},   {"납방", "월납"},         {"환산보험료", "1,024"}};
}

class PamsPage : public ::testing::Test {
protected:
    bridge::HandlerTable table() {
        return {{"_pams_handler", [this](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                     return std::make_unique<PamsQtCollectHandler>(bridge, [this] { return steady() + skipped; });
                 }}};
    }
    PamsQtCollectHandler& handler() { return m_bridge.handler("_pams_handler")->target<PamsQtCollectHandler>(); }

    // The data-ready events of `action`, payloads parsed.
    std::vector<Json> payloads(const std::string& action) const {
        std::vector<Json> out;
        for (const PageEvent& e : m_page.events())
            if (e.signal == "dataReady" && e.args[0] == action)
                out.push_back(common::json_parse(e.args[1]));
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const PageEvent& e : m_page.events())
            if (e.signal == "toastMessage")
                out.push_back(e.args[0] + " [" + e.args[1] + "]");
        return out;
    }
    // A collection with the stored login and no code, its contract pages slow, once it fetches.
    void start_slow_collection() {
        save_pams_login("A1234", "pw-1234");
        server.set_state({{"pams", {{"otp_required", false}}}});
        server.answer("GET", "/pams/fc/contractList_data/aleftData.jsp", {{"delay_ms", 300}});
        m_bridge.runPamsCollect();
        ASSERT_TRUE(wait_until([&] {
            const auto stages = progress_stages();
            return std::find(stages.begin(), stages.end(), "fetch_start") != stages.end();
        }));
    }
    bool wait_for(const std::string& action, size_t count = 1, int ms = 60000) {
        return wait_until([&] { return payloads(action).size() >= count; }, ms);
    }
    // The raw JSON text of the last event of `action`.
    std::string last_text(const std::string& action) const {
        std::string out;
        for (const PageEvent& e : m_page.events())
            if (e.signal == "dataReady" && e.args[0] == action)
                out = e.args[1];
        return out;
    }
    std::vector<Json> progress_stages() const {
        std::vector<Json> out;
        for (const Json& p : payloads("pamsProgress"))
            out.push_back(p["stage"]);
        return out;
    }

    static double steady() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    double skipped = 0;  // seconds the login's clock is ahead of the steady clock
    TempRoot root;
    StandinServer server;
    PamsSiteAt site{server};
    page_host::PageBridge m_bridge{table()};
    testing::PageRecorder m_page{m_bridge};
};

TEST_F(PamsPage, StoredFiguresAreReadOnceAndADamagedSnapshotToasts) {
    m_bridge.getPamsData();
    m_bridge.getPamsData();  // dropped while the first read is in flight
    ASSERT_TRUE(wait_for("pamsData"));
    ASSERT_TRUE(wait_until([&] { return m_bridge._data_fetch_actions_inflight.empty(); }));
    EXPECT_EQ(payloads("pamsData"), std::vector<Json>{kEmpty});

    {
        PamsStore store(pams_db_path());
        store.save_snapshot(Json::array({record("P1")}), {"2025-06-01", "2026-05-31", "2026-05-31 10:00:00"});
    }
    m_bridge.getPamsData();
    ASSERT_TRUE(wait_for("pamsData", 2));
    EXPECT_EQ(last_text("pamsData"),
              R"({"records": [{"agent": "김설계", "date": "2026-05-03", "conv": 1024, "prem": 204864, )"
              R"("status": "정상", "company": "한빛생명", "product": "종신"}], "ts": "2026-05-31 10:00:00"})");

    platform::set_protection_key_file(root.path() / "other.key");
    m_bridge.getPamsData();
    ASSERT_TRUE(wait_until([&] { return !toasts().empty(); }));
    EXPECT_EQ(toasts()[0].rfind("실적 데이터 로딩 실패: ", 0), 0u) << toasts()[0];
    EXPECT_EQ(toasts()[0].substr(toasts()[0].size() - 8), " [error]");
    EXPECT_EQ(payloads("pamsData").size(), 2u);
}

TEST_F(PamsPage, RunWithTheCodeStoresOnceAndASecondRunAddsNoDuplicate) {
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsLoginRequired"));
    EXPECT_EQ(last_text("pamsLoginRequired"), "{}");
    m_bridge.runPamsCollectSilent();  // busy: ignored
    m_bridge.submitPamsLogin(QStringLiteral(R"({"id": " A1234 ", "pw": "pw-1234", "save": true})"));
    ASSERT_TRUE(wait_for("pamsOtpRequired"));
    EXPECT_EQ(payloads("pamsOtpRequired")[0], (Json{{"trust_supported", true}}));
    m_bridge.submitPamsOtp(QStringLiteral(R"({"code": "123456", "trust_device_30d": 1})"));
    ASSERT_TRUE(wait_for("pamsData"));
    EXPECT_EQ(server.requests("/pams/otp.jsp")[0]["query"]["trust"], "1");
    const Json first = payloads("pamsData")[0];
    EXPECT_EQ(first["records"].size(), 12u * 5u);
    EXPECT_EQ(last_text("pamsProgress").find("\\u"), std::string::npos);
    const auto stages = progress_stages();
    EXPECT_NE(std::find(stages.begin(), stages.end(), "fetch_start"), stages.end());
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(handler().busy());

    // The stored login and no code asked: a silent run collects the same contracts again.
    server.set_state({{"pams", {{"otp_required", false}}}});
    m_bridge.runPamsCollectSilent();
    ASSERT_TRUE(wait_for("pamsData", 2));
    EXPECT_EQ(payloads("pamsData")[1]["records"], first["records"]);
    EXPECT_EQ(payloads("pamsLoginRequired").size(), 1u);
    PamsStore store(pams_db_path());
    EXPECT_EQ(store.list_snapshots().size(), 1u);
}

TEST_F(PamsPage, RejectedStoredLoginIsForgottenAndHeldUntilAbort) {
    save_pams_login("A1234", "wrong");
    m_bridge.runPamsCollect();
    // The site's refusal ends the wait at once, with no time skipped.
    ASSERT_TRUE(wait_for("pamsError", 1, 10000));
    EXPECT_EQ(payloads("pamsError")[0], (Json{{"message", "아이디 또는 비밀번호가 맞지 않습니다"}}));
    EXPECT_EQ(toasts(), std::vector<std::string>{"실적 수집 실패: 아이디 또는 비밀번호가 맞지 않습니다 [error]"});
    EXPECT_FALSE(has_pams_login());
    EXPECT_TRUE(handler().busy());
    m_bridge.runPamsCollect();  // held: ignored
    EXPECT_EQ(server.requests("/pams/").size(), 1u);

    m_bridge.abortPamsCollect();
    EXPECT_EQ(last_text("pamsAborted"), "{}");
    EXPECT_FALSE(handler().busy());
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsLoginRequired"));
    m_bridge.abortPamsCollect();
}

TEST_F(PamsPage, ATypedLoginIsStoredAsSentAndForgottenWhenItsStoredUseFails) {
    // A wrong password with "save" ticked: stored as sent, and PAMS's refusal of the typed
    // login does not take it away.
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsLoginRequired"));
    m_bridge.submitPamsLogin(QStringLiteral(R"({"id": "A1234", "pw": "wrong", "save": true})"));
    EXPECT_EQ(load_pams_login(), (Json{{"sabun", "A1234"}, {"passwd", "wrong"}}));
    ASSERT_TRUE(wait_for("pamsError", 1, 10000));
    EXPECT_EQ(payloads("pamsError")[0], (Json{{"message", "아이디 또는 비밀번호가 맞지 않습니다"}}));
    EXPECT_TRUE(has_pams_login());
    m_bridge.abortPamsCollect();

    // The next run tries the stored login; refused, it is forgotten.
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsError", 2, 10000));
    EXPECT_EQ(payloads("pamsError")[1], (Json{{"message", "아이디 또는 비밀번호가 맞지 않습니다"}}));
    EXPECT_FALSE(has_pams_login());
    m_bridge.abortPamsCollect();

    // A stored login that PAMS takes stays stored when only the code is wrong.
    save_pams_login("A1234", "pw-1234");
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsOtpRequired", 1));
    m_bridge.submitPamsOtp(QStringLiteral(R"({"code": "000000"})"));
    ASSERT_TRUE(wait_for("pamsError", 3, 10000));
    EXPECT_EQ(payloads("pamsError")[2], (Json{{"message", "인증번호가 맞지 않습니다"}}));
    EXPECT_TRUE(has_pams_login());
    m_bridge.abortPamsCollect();
}

TEST_F(PamsPage, AbortMidCollectionLeavesTheStoreAsItWas) {
    {
        PamsStore store(pams_db_path());
        store.save_snapshot(Json::array({record("P1")}), {nullptr, nullptr, "2026-05-01 09:00:00"});
    }
    ASSERT_NO_FATAL_FAILURE(start_slow_collection());
    m_bridge.abortPamsCollect();
    ASSERT_EQ(payloads("pamsAborted").size(), 1u);
    EXPECT_FALSE(handler().busy());
    m_bridge.getPamsData();
    ASSERT_TRUE(wait_for("pamsData"));
    EXPECT_EQ(payloads("pamsData")[0]["ts"], "2026-05-01 09:00:00");
    EXPECT_TRUE(payloads("pamsError").empty());
    EXPECT_TRUE(toasts().empty());
    PamsStore store(pams_db_path());
    EXPECT_EQ(store.list_snapshots().size(), 1u);
}

TEST_F(PamsPage, AResetWhileTheContractsAreFetchedIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_slow_collection());
    m_bridge.resetPamsData();
    EXPECT_EQ(toasts(), std::vector<std::string>{"실적을 수집하는 동안에는 초기화할 수 없습니다. 수집이 끝나거나 "
                                                 "취소한 뒤 다시 시도하세요. [warning]"});
    EXPECT_TRUE(payloads("pamsData").empty());
    EXPECT_TRUE(has_pams_login());
    EXPECT_TRUE(handler().busy());
    // The collection goes on to its end and stores what it fetched.
    ASSERT_TRUE(wait_for("pamsData"));
    EXPECT_EQ(payloads("pamsData")[0]["records"].size(), 60u);
    EXPECT_TRUE(fs::exists(pams_db_path()));
}

TEST_F(PamsPage, ResetRemovesEverythingAndNamesWhatRemained) {
    const fs::path pams = pams_folder();
    save_pams_login("A1234", "pw-1234");
    testing::write_bytes(pams / "userdata" / "kestrel_qt" / "Cookies", "x");
    testing::write_bytes(pams / "userdata" / "kestrel" / "Cache" / "data_0", "x");
    testing::write_bytes(pams / "tmp" / "left.html", "x");
    testing::write_bytes(pams / "collect_qt_error.log", "last failure");
    {
        PamsStore store(pams_db_path());
        store.save_snapshot(Json::array({record("P1")}));
    }
    m_bridge.resetPamsData();
    EXPECT_EQ(payloads("pamsData"), std::vector<Json>{kEmpty});
    EXPECT_TRUE(payloads("pamsError").empty());
    EXPECT_TRUE(payloads("pamsAborted").empty());
    EXPECT_FALSE(has_pams_login());
    EXPECT_FALSE(fs::exists(pams_db_path()));
    EXPECT_FALSE(fs::exists(pams / "userdata" / "kestrel_qt"));
    EXPECT_FALSE(fs::exists(pams / "userdata" / "kestrel"));
    EXPECT_FALSE(fs::exists(pams / "tmp"));
    EXPECT_TRUE(fs::is_directory(pams / "userdata"));
    EXPECT_EQ(testing::read_bytes(pams / "collect_qt_error.log"), "last failure");
    EXPECT_TRUE(toasts().empty());

    // What is no folder stays a profile leftover; a database that cannot go keeps no pamsData.
    testing::write_bytes(pams / "userdata" / "kestrel_qt", "not a folder");
    testing::write_bytes(pams / "userdata" / "kestrel", "not a folder");
    testing::write_bytes(pams_db_path() / "held", "x");
    m_bridge.resetPamsData();
    EXPECT_EQ(payloads("pamsData").size(), 1u);
    ASSERT_EQ(payloads("pamsError").size(), 1u);
    EXPECT_EQ(payloads("pamsError")[0]["message"],
              "초기화 일부 실패(로그인 세션, 로그인 세션, 실적 스냅샷) — 수집 중일 수 있으니 잠시 후 다시 시도하세요.");
}

TEST_F(PamsPage, ResetDuringTheLoginEndsTheRunQuietlyAndTheNextStartsAfresh) {
    const fs::path profile = pams_folder() / "userdata" / "kestrel_qt";
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsLoginRequired"));
    ASSERT_TRUE(fs::is_directory(profile));
    m_bridge.resetPamsData();
    EXPECT_FALSE(handler().busy());
    EXPECT_TRUE(payloads("pamsAborted").empty());
    EXPECT_EQ(payloads("pamsData"), std::vector<Json>{kEmpty});
    // A login typed after the reset reaches no session.
    m_bridge.submitPamsLogin(QStringLiteral(R"({"id": "A1234", "pw": "pw-1234"})"));
    EXPECT_TRUE(server.requests("/pams/login.jsp").empty());

    // The released profile goes with the event loop; the next run makes a new one and asks again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_bridge.runPamsCollect();
    ASSERT_TRUE(wait_for("pamsLoginRequired", 2));
    EXPECT_TRUE(fs::is_directory(profile));
    m_bridge.abortPamsCollect();
}

}  // namespace
}  // namespace ovra::features::pams
