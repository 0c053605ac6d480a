// The hidden login page against the PAMS stand-in, and the hand-over of its cookies to a
// collection.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/features/pams/collect/pams_qt_session.h"
#include "app/features/pams/collect/pams_sites.h"
#include "app/features/pams/collect_worker.h"
#include "tests/pams/pams_site.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::pams::collect {
namespace {

using ovra::testing::StandinServer;
using ovra::testing::TempRoot;
using ovra::testing::wait_until;

// Events as they arrive; waits end when the awaited kind shows up (or the bound passes).
class Events {
public:
    PamsQtSession::EventCallback callback() {
        return [this](const Json& e) {
            m_events.push_back(e);
            if (m_loop != nullptr && e["type"] == m_awaited)
                m_loop->quit();
        };
    }
    bool wait_for(const std::string& type, int bound_ms = 30000) {
        if (has(type))
            return true;
        QEventLoop loop;
        m_loop = &loop;
        m_awaited = type;
        QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
        return has(type);
    }
    bool has(const std::string& type) const {
        return std::any_of(m_events.begin(), m_events.end(), [&](const Json& e) { return e["type"] == type; });
    }
    // The last event (an empty map before any), or the first of `type` (null when none came).
    Json last() const { return m_events.empty() ? Json::object() : m_events.back(); }
    Json first(const std::string& type) const {
        for (const Json& e : m_events)
            if (e["type"] == type)
                return e;
        return nullptr;
    }
    // "type" or "type/stage/message" of every event, in order.
    std::vector<std::string> trail() const {
        std::vector<std::string> out;
        for (const Json& e : m_events)
            out.push_back(e["type"] == "progress"
                              ? "progress/" + e["stage"].get<std::string>() + "/" + e["message"].get<std::string>()
                              : e["type"].get<std::string>());
        return out;
    }

private:
    std::vector<Json> m_events;
    QEventLoop* m_loop = nullptr;
    std::string m_awaited;
};

// A monotonic clock the test moves; every read is a tick of the session.
class FakeClock {
public:
    PamsQtSession::Clock clock() {
        return [this] {
            if (++m_reads >= m_target && m_loop != nullptr)
                m_loop->quit();
            return m_now;
        };
    }
    void advance(double seconds) { m_now += seconds; }
    // Returns once the session has read the clock `n` more times.
    void wait_reads(int n) {
        m_target = m_reads + n;
        QEventLoop loop;
        m_loop = &loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        m_loop = nullptr;
    }

private:
    double m_now = 1000;
    int m_reads = 0;
    int m_target = 0;
    QEventLoop* m_loop = nullptr;
};

class PamsLoginSession : public ::testing::Test {
protected:
    const Json& site() const { return SITES()["kestrel"]; }

    // A session on the site's login page, shown in a real-size view off every screen.
    void open(PamsQtSession::Options options, Json selectors = nullptr) {
        options.on_event = events.callback();
        const Json& s = site();
        view.reset();
        session = std::make_unique<PamsQtSession>(
            &profile, QString::fromStdString(s["login_url"].get<std::string>()),
            QString::fromStdString(s["api"]["base_url"].get<std::string>() + "/fc/ContractListaFc.jsp"),
            selectors.is_null() ? s["login_selectors"] : selectors, std::move(options));
        view = std::make_unique<QWebEngineView>();
        view->setPage(session->page());
        view->resize(1280, 900);
        view->move(-5000, -5000);
        view->show();
        session->start();
    }

    TempRoot root;
    StandinServer server;
    PamsSiteAt site_at{server};  // before the web engine starts
    QWebEngineProfile profile;  // off the record: every test starts without cookies
    Events events;
    FakeClock clock;
    std::unique_ptr<PamsQtSession> session;
    std::unique_ptr<QWebEngineView> view;
};

TEST_F(PamsLoginSession, StoredLoginAndCodeLeadToCookiesAndACollection) {
    EXPECT_EQ(site()["login_url"], server.url("/pams/"));
    EXPECT_EQ(pams_cookie_domain(), "127.0.0.1");
    int provider_calls = 0;
    PamsQtSession::Options options;
    options.login_provider = [&]() -> std::optional<Json> {
        ++provider_calls;
        return Json{{"id", "A1234"}, {"pw", "pw-1234"}};
    };
    open(std::move(options));
    ASSERT_TRUE(events.wait_for("otp_required"));
    EXPECT_EQ(events.last()["trust_supported"], true);
    EXPECT_EQ(session->phase(), "wait_otp_input");
    session->set_otp({{"code", "123456"}, {"trust_device_30d", true}});
    ASSERT_TRUE(events.wait_for("done")) << events.last().dump();

    EXPECT_EQ(events.trail(),
              (std::vector<std::string>{"progress/server_connect/서버 연결 중", "progress/page_open/로그인 페이지 접속",
                                        "progress/login_submit/로그인 시도 중", "otp_required",
                                        "progress/login_done/로그인 완료", "progress/session_ready/수집 준비 중",
                                        "progress/session_ready/수집 준비 완료", "done"}));
    EXPECT_EQ(provider_calls, 1);
    // Checked reads: a missing member fails the test instead of reading past the map.
    const Json done = events.first("done");
    EXPECT_EQ(done.at("count"), 2);
    const std::string jsession = done.at("cookies").value("JSESSIONID", "");
    EXPECT_FALSE(jsession.empty()) << done.dump();
    EXPECT_EQ(done.at("cookie_header"), "JSESSIONID=" + jsession + "; PAMS_AUTH=ok");
    EXPECT_EQ(session->cookie_header(), done.at("cookie_header"));
    Json login = server.requests("/pams/login.jsp");
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0]["query"]["sabun"], "A1234");
    EXPECT_EQ(server.requests("/pams/otp.jsp")[0]["query"]["trust"], "1");
    EXPECT_EQ(server.requests("/pams/fc/ContractListaFc.jsp")[0]["method"], "GET");

    // The captured cookie header carries the collection. Its result is taken on this thread,
    // through the event queue, never while the worker's thread is still writing.
    CollectJob job(done.at("cookie_header"), site(), 11, nullptr,
                   [] { return common::DateTime{2026, 5, 16, 9, 0, 0}; });
    std::optional<CollectResult> result;
    QEventLoop collected;
    QObject::connect(
        job.worker(), &CollectWorker::finished, &collected,
        [&](qint64, const CollectResult& r) {
            result = r;
            collected.quit();
        },
        Qt::QueuedConnection);
    QObject::connect(job.worker(), &CollectWorker::failed, &collected, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(60000, &collected, &QEventLoop::quit);
    job.start();
    collected.exec();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->records.size(), 12u * 5u);
    Json posts = server.requests("/pams/fc/ContractListaFc.jsp");
    ASSERT_EQ(posts.size(), 13u);
    EXPECT_EQ(posts[1]["headers"]["cookie"], done["cookie_header"]);
}

TEST_F(PamsLoginSession, MissingLoginIsAskedForAndTimesOutOnlyPastTheLimit) {
    PamsQtSession::Options options;
    options.clock = clock.clock();
    open(std::move(options));
    ASSERT_TRUE(events.wait_for("login_required"));
    EXPECT_EQ(session->phase(), "wait_login_input");
    clock.advance(PamsQtSession::T_WAIT_LOGIN_INPUT);  // exactly the limit: still waiting
    clock.wait_reads(2);
    EXPECT_FALSE(events.has("error"));
    EXPECT_TRUE(session->running());
    clock.advance(0.5);
    ASSERT_TRUE(events.wait_for("error"));
    EXPECT_EQ(events.last(),
              (Json{{"type", "error"}, {"code", "login_cancelled"}, {"message", "로그인 입력 시간초과"}}));
}

TEST_F(PamsLoginSession, RefusedPasswordIsToldAtOnceAndASilentPageAfterTheLimit) {
    for (const bool alert : {true, false}) {
        SCOPED_TRACE(alert ? "the site alerts" : "the site only writes a line");
        server.set_state({{"pams", {{"refuse_alert", alert}}}});
        events = Events();
        PamsQtSession::Options options;
        options.clock = clock.clock();  // stands still: only the site's answer can end the wait
        open(std::move(options));
        ASSERT_TRUE(events.wait_for("login_required"));
        const size_t before = server.requests("/pams/login.jsp").size();
        session->set_login({{"id", "A1234"}, {"pw", "wrong \"pw\"\\ 비번"}});
        if (alert) {
            ASSERT_TRUE(events.wait_for("error", 10000));
            EXPECT_EQ(events.last(), (Json{{"type", "error"},
                                           {"code", "login_refused"},
                                           {"message", "아이디 또는 비밀번호가 맞지 않습니다"}}));
        } else {
            ASSERT_TRUE(wait_until([&] { return server.requests("/pams/login.jsp").size() > before; }));
            clock.wait_reads(8);
            EXPECT_FALSE(events.has("error"));
            EXPECT_EQ(session->phase(), "after_submit");
            clock.advance(PamsQtSession::T_WAIT_AFTER_SUBMIT + 1);
            ASSERT_TRUE(events.wait_for("error"));
            EXPECT_EQ(events.last()["code"], "login_failed");
            EXPECT_EQ(events.last()["message"], "로그인 실패/시간초과(자격증명·OTP 확인)");
        }
        Json login = server.requests("/pams/login.jsp");
        ASSERT_EQ(login.size(), before + 1);
        EXPECT_EQ(login.back()["query"]["passwd"], "wrong \"pw\"\\ 비번");
        EXPECT_FALSE(session->running());
    }
}

TEST_F(PamsLoginSession, RefusedCodeIsToldAtOnceAndNoCollectionStarts) {
    PamsQtSession::Options options;
    options.clock = clock.clock();
    options.login_provider = [] { return std::optional<Json>(Json{{"id", "A1234"}, {"pw", "pw-1234"}}); };
    open(std::move(options));
    ASSERT_TRUE(events.wait_for("otp_required"));
    session->set_otp({{"code", "000000"}});
    ASSERT_TRUE(events.wait_for("error", 10000));
    EXPECT_EQ(events.last(),
              (Json{{"type", "error"}, {"code", "otp_refused"}, {"message", "인증번호가 맞지 않습니다"}}));
    EXPECT_EQ(server.requests("/pams/otp.jsp").size(), 1u);
    EXPECT_FALSE(events.has("done"));
    EXPECT_TRUE(server.requests("/pams/fc/ContractListaFc.jsp").empty());
}

TEST_F(PamsLoginSession, PageWithoutTheFormCountsAsAValidSessionAndNeedsCookies) {
    // A form marker that names nothing: the page looks like one of a session still logged in.
    Json selectors = site()["login_selectors"];
    selectors["form_marker"] = "#noSuchForm";
    PamsQtSession::Options options;
    options.clock = clock.clock();
    open(std::move(options), selectors);
    clock.wait_reads(3);
    clock.advance(PamsQtSession::T_WAIT_FORM);  // exactly the limit: still waiting
    clock.wait_reads(2);
    EXPECT_EQ(session->phase(), "wait_form");
    clock.advance(0.5);
    for (int ticks = 0; session->phase() != "cookie_settle" && ticks < 100; ++ticks)
        clock.wait_reads(1);
    ASSERT_EQ(session->phase(), "cookie_settle");
    clock.advance(PamsQtSession::T_RENDER + 1);
    ASSERT_TRUE(events.wait_for("error"));
    EXPECT_EQ(events.trail(),
              (std::vector<std::string>{
                  "progress/server_connect/서버 연결 중", "progress/session_valid/세션 유효 - 로그인 생략",
                  "progress/login_done/로그인 완료", "progress/session_ready/수집 준비 중", "error"}));
    EXPECT_EQ(events.last(), (Json{{"type", "error"}, {"code", "no_cookies"}, {"message", "세션 쿠키 미확보"}}));
    EXPECT_TRUE(server.requests("/pams/login.jsp").empty());
}

TEST_F(PamsLoginSession, MissingSelectorFailsThePhaseAndCancelStopsQuietly) {
    Json selectors = site()["login_selectors"];
    selectors.erase("submit");
    PamsQtSession::Options options;
    options.login_provider = [] { return std::optional<Json>(Json{{"id", "A1234"}, {"pw", "pw-1234"}}); };
    open(std::move(options), selectors);
    ASSERT_TRUE(events.wait_for("error"));
    EXPECT_EQ(events.last()["code"], "exception");
    EXPECT_EQ(events.last()["message"].get<std::string>().rfind("submit_click: ", 0), 0u);

    events = Events();
    PamsQtSession::Options quiet;
    open(std::move(quiet));
    ASSERT_TRUE(events.wait_for("login_required"));
    EXPECT_TRUE(session->running());
    session->cancel();
    EXPECT_FALSE(session->running());
    EXPECT_EQ(session->phase(), "wait_login_input");
    EXPECT_EQ(events.trail().back(), "login_required");
}

// The fixture above once added OVRA_PAMS_BASE_URL after its profile had started the web engine:
// glibc moved the variable array under the GPU thread's reads, and the test crashed on a loaded
// machine. The tests' setter now refuses that on every run.
TEST(PamsTestEnvironment, ANewVariableWhileTheWebEngineRunsIsRefusedAReplacedOneIsNot) {
    TempRoot root;  // sets OVRA_LOG_DIR
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    ASSERT_TRUE(wait_until([] { return ovra::testing::web_engine_threads_running(); }));
    EXPECT_THROW(ovra::testing::set_env("OVRA_TEST_AFTER_ENGINE", "1"), std::logic_error);
    EXPECT_EQ(std::getenv("OVRA_TEST_AFTER_ENGINE"), nullptr);
    const std::string logs = (root.path() / "other-logs").string();
    ovra::testing::set_env("OVRA_LOG_DIR", logs);
    EXPECT_EQ(std::getenv("OVRA_LOG_DIR"), logs);
}

TEST(PamsScripts, QuotingKeepsScriptsValid) {
    EXPECT_EQ(_q("a\"b\\c\n한"), "\"a\\\"b\\\\c\\n\\ud55c\"");
    EXPECT_EQ(_q("#perSabun"), "\"#perSabun\"");
}

}  // namespace
}  // namespace ovra::features::pams::collect

namespace ovra::features::pams::collect {
namespace {

// Runs `script` in `page` and waits (bounded) for its answer.
QVariant answer_of(QWebEnginePage& page, const std::string& script) {
    QVariant result;
    QEventLoop loop;
    page.runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld, [&](const QVariant& v) {
        result = v;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

std::string filled(const char* script, const std::string& a, const std::string& b = {}) {
    std::string out = script;
    out.replace(out.find("%s"), 2, _q(a));
    if (const auto at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, _q(b));
    return out;
}

TEST(PamsScripts, ProbesFillAndCheckOnARealPage) {
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    QWebEngineView view;
    view.setPage(&page);
    view.resize(800, 600);
    view.move(-5000, -5000);
    view.show();
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.setHtml(QStringLiteral(
        "<html><body><input id='shown'><input id='none' style='display:none'>"
        "<input id='hidden' style='visibility:hidden'><input id='clear' style='opacity:0'>"
        "<div id='flat' style='height:0'></div><input id='box' type='checkbox'><p id='log'></p>"
        "<script>var f=document.getElementById('shown');"
        "Object.defineProperty(f,'value',{get(){return 'own';},set(v){}});"
        "['input','change','keyup'].forEach(function(t){document.body.addEventListener(t,function(e){"
        "document.getElementById('log').textContent+=t+':'+e.target.id+';';});});</script></body></html>"));
    ASSERT_TRUE(loaded.wait(20000));

    for (const auto& [id, visible] : std::vector<std::pair<std::string, bool>>{{"#shown", true},
                                                                               {"#none", false},
                                                                               {"#hidden", false},
                                                                               {"#clear", false},
                                                                               {"#flat", false},
                                                                               {"#missing", false}}) {
        EXPECT_EQ(answer_of(page, filled(_JS_VISIBLE, id)), QVariant(visible)) << id;
        EXPECT_EQ(answer_of(page, filled(_JS_EXISTS, id)).toInt(), id == "#missing" ? 0 : 1) << id;
    }
    // The element's own value property is bypassed: the prototype's setter stores the text.
    const std::string value = "a\"b\\c 한글";
    EXPECT_EQ(answer_of(page, filled(_JS_FILL, "#shown", value)), QVariant(true));
    EXPECT_EQ(answer_of(page,
                        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value').get.call("
                        "document.getElementById('shown'))")
                  .toString()
                  .toStdString(),
              value);
    EXPECT_EQ(answer_of(page, "document.getElementById('log').textContent").toString(),
              QStringLiteral("input:shown;change:shown;keyup:shown;"));
    EXPECT_EQ(answer_of(page, filled(_JS_FILL, "#missing", "x")), QVariant(false));
    EXPECT_EQ(answer_of(page, filled(_JS_CHECK, "#box")), QVariant(true));
    EXPECT_EQ(answer_of(page, "document.getElementById('box').checked"), QVariant(true));
    EXPECT_EQ(answer_of(page, filled(_JS_CLICK, "#missing")), QVariant(false));
}

TEST(PamsCookies, OnlyTheSiteDomainIsCapturedAndNamesAppearOnce) {
    QWebEngineProfile profile;
    PamsQtSession::Options options;
    options.cookie_domain = "pams.test";
    PamsQtSession session(&profile, QStringLiteral("http://pams.test/"), QStringLiteral("http://pams.test/fc"),
                          Json::object(), std::move(options));
    EXPECT_EQ(session.cookie_header(), "");
    // The store reports changes once the profile's browser context is up.
    QSignalSpy loaded(session.page(), &QWebEnginePage::loadFinished);
    session.page()->setHtml(QStringLiteral("<p>PAMS</p>"));
    ASSERT_TRUE(loaded.wait(20000));
    QWebEngineCookieStore* store = profile.cookieStore();
    QSignalSpy added(store, &QWebEngineCookieStore::cookieAdded);
    auto set = [&](const char* name, const char* value, const char* host, const char* path) {
        QNetworkCookie cookie(name, value);
        cookie.setPath(QString::fromLatin1(path));
        store->setCookie(cookie,
                         QUrl(QStringLiteral("http://%1%2").arg(QString::fromLatin1(host), QString::fromLatin1(path))));
    };
    set("A", "1", "pams.test", "/");
    set("B", "x", "other.test", "/");
    set("A", "2", "pams.test", "/fc");
    set("C", "3", "www.pams.test", "/");
    while (added.size() < 4 && added.wait(10000)) {
    }
    ASSERT_EQ(added.size(), 4);
    EXPECT_EQ(session.cookie_header(), "A=2; C=3");
}

}  // namespace
}  // namespace ovra::features::pams::collect
