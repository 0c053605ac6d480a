// The page kit in a real web view against the fake bridge: events by action with their
// payloads (big ones through parcels), direct slot answers, toasts, progress, font scale,
// themes, file drops, the table, Korean dates and form messages.

#include <signal.h>

#include <chrono>
#include <set>

#include <QByteArray>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "app/bridge/bridge_parcels.h"
#include "app/bridge/page_desk.h"
#include "app/page_host/page_reveal_tracker.h"
#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_page.load("kit_page.html")) << "kit page did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.kitReady === true"), 15000)) << "kit did not connect";
    }

    // Runs `promise` (a script expression) in the page and waits for its outcome.
    Json settle(const QString& name, const QString& promise) {
        m_page.eval(QStringLiteral("kit.keep('%1', %2); 0").arg(name, promise));
        EXPECT_TRUE(m_page.wait_until(QStringLiteral("'%1' in window.answers").arg(name)));
        return m_page.json(QStringLiteral("window.answers['%1']").arg(name));
    }

    PageHarness m_page;
};

TEST_F(Kit, EventsReachTheirActionParsedWhenJsonAndAsTextOtherwise) {
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("{\"이름\": \"홍길동\", \"count\": 2}"));
    emit m_page.bridge.dataReady(QStringLiteral("other"), QStringLiteral("{\"skip\": true}"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("not json"));
    emit m_page.bridge.dataReady(QStringLiteral("row:12"), QStringLiteral(" 3 "));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 3")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.received")), Json::parse(R"([
        {"action": "x", "payload": {"이름": "홍길동", "count": 2}, "text": "{\"이름\": \"홍길동\", \"count\": 2}"},
        {"action": "x", "payload": "not json", "text": "not json"},
        {"action": "row:12", "payload": 3, "text": " 3 "}
    ])"));
}

// An event with no listener yet is kept, the last of each action, for the first listener to come.
TEST_F(Kit, AnEventBeforeItsListenerReachesTheFirstListenerOnce) {
    emit m_page.bridge.dataReady(QStringLiteral("late"), QStringLiteral("{\"n\": 1}"));
    emit m_page.bridge.dataReady(QStringLiteral("late"), QStringLiteral("{\"n\": 2}"));
    emit m_page.bridge.dataReady(QStringLiteral("later:a"), QStringLiteral("3"));
    // Events arrive in order: once this one is in, the ones before it are too.
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("\"mark\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length === 1")));
    m_page.eval(QStringLiteral(
        "window.late = [];"
        "kit.bridge.on('late', (p, m) => window.late.push(['first', m.action, p]));"
        "kit.bridge.on('later:*', (p, m) => window.late.push(['prefix', m.action, p]));"
        "setTimeout(() => { kit.bridge.on('late', (p, m) => window.late.push(['second', m.action, p]));"
        "  window.lateDone = true; }, 0); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.lateDone === true && window.late.length >= 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.late")),
              Json::parse(R"([["first", "late", {"n": 2}], ["prefix", "later:a", 3]])"));
    // Later events reach every listener as usual.
    emit m_page.bridge.dataReady(QStringLiteral("late"), QStringLiteral("4"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.late.length === 4")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.late.slice(2)")),
              Json::parse(R"([["first", "late", 4], ["second", "late", 4]])"));
}

namespace {

// A payload too big to go to every page as it is, as JSON with its number `n`.
QString big_payload(int n) {
    return QStringLiteral("{\"n\": %1, \"fill\": \"%2\"}")
        .arg(n)
        .arg(QString(ovra::bridge::PAGE_PARCEL_THRESHOLD, u'가'));
}

// What reached the page's handlers: [action, payload] for small events, [action, [n, whole, text
// length]] for big ones, `whole` saying the parsed text is all there.
const QString kReceivedInShort =
    QStringLiteral(
        "window.received.map(r => [r.action, r.text.length > 1000 ? [r.payload.n, r.payload.fill === '가'.repeat(%1), "
        "r.text.length] : r.payload])")
        .arg(ovra::bridge::PAGE_PARCEL_THRESHOLD);

}  // namespace

TEST_F(Kit, BigEventsReachTheirHandlersWholeAndInOrderWithTheEventsAfterThem) {
    const qsizetype big_length = big_payload(1).size();
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(1));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("2"));
    emit m_page.bridge.dataReady(QStringLiteral("row:1"), QStringLiteral("3"));
    emit m_page.bridge.dataReady(QStringLiteral("row:2"), big_payload(4));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("5"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 5")));
    EXPECT_EQ(m_page.json(kReceivedInShort), Json::parse(QStringLiteral(R"([
        ["x", [1, true, %1]], ["x", 2], ["row:1", 3], ["row:2", [4, true, %1]], ["x", 5]
    ])")
                                                             .arg(big_length)
                                                             .toStdString()));
    // The whole text only crossed to the page when taken: the page does not listen to it.
    EXPECT_FALSE(m_page.bridge.page_hears_whole_payloads());

    // Big events of one action close together all arrive (two customers' answers, say).
    m_page.eval(QStringLiteral("window.received = []; 0"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(6));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(7));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("8"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 3")));
    EXPECT_EQ(m_page.json(kReceivedInShort),
              Json::parse(QStringLiteral(R"([["x", [6, true, %1]], ["x", [7, true, %1]], ["x", 8]])")
                              .arg(big_length)
                              .toStdString()));

    // One gone before the page takes it (superseded, the grace over) is dropped: the newer follows.
    m_page.bridge.set_parcel_limits({.grace = std::chrono::milliseconds(0)});
    m_page.eval(QStringLiteral("window.received = []; 0"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(9));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(10));
    emit m_page.bridge.dataReady(QStringLiteral("row:1"), QStringLiteral("11"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 2")));
    EXPECT_EQ(m_page.json(kReceivedInShort),
              Json::parse(QStringLiteral(R"([["x", [10, true, %1]], ["row:1", 11]])")
                                          .arg(big_payload(10).size())
                                          .toStdString()));
}

// Toasts, progress reports and slot answers wait behind a parcel being taken like any event:
// a page never sees them before the events that came first.
TEST_F(Kit, ToastsProgressAndSlotAnswersKeepTheirPlaceBehindABigEvent) {
    m_page.eval(QStringLiteral(
        "window.order = [];"
        "kit.bridge.on('currentAccount', (p) => window.order.push(['account', p.n]));"
        "kit.bridge.on('x', (p) => window.order.push(['x', p.n ?? p]));"
        "kit.bridge.onToast((text) => window.order.push(['toast', text]));"
        "kit.bridge.onProgress((p) => window.order.push(['progress', p.current]));"
        "0"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(1));
    emit m_page.bridge.toastMessage(QStringLiteral("끝"), QStringLiteral("info"));
    emit m_page.bridge.progressUpdate(QStringLiteral("진행"), QString(), 2, 3);
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("2"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.order.length >= 4")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.order")),
              Json::parse(R"([["x", 1], ["toast", "끝"], ["progress", 2], ["x", 2]])"));

    // A slot that sends a big event before it returns answers after that event has arrived.
    m_page.bridge.answer_at_once = true;
    m_page.bridge.answers[QStringLiteral("currentAccount")] = big_payload(3);
    m_page.eval(QStringLiteral(
        "window.order = [];"
        "kit.bridge.call('getCurrentAccount').then(() => window.order.push(['answered'])); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.order.length >= 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.order")), Json::parse(R"([["account", 3], ["answered"]])"));
}

TEST_F(Kit, ABigEventWaitsForItsListenerWhateverCameAfterIt) {
    m_page.eval(
        QStringLiteral("window.consoleErrors = [];"
                       "{ const error = console.error; console.error = (...a) => { window.consoleErrors.push(a.join(' "
                       "')); error(...a); }; }"
                       "0"));
    emit m_page.bridge.dataReady(QStringLiteral("waiting"), big_payload(1));
    // Other actions' big events do not push it out.
    for (const int n : {2, 3, 4, 5, 6})
        emit m_page.bridge.dataReady(QStringLiteral("kept:%1").arg(n), big_payload(n));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("\"mark\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length === 1")));
    m_page.eval(
        QStringLiteral("window.late = [];"
                       "kit.bridge.on('waiting', (p, m) => window.late.push(['waiting', m.action, p.n, m.text.length]));"
                       "kit.bridge.on('kept:*', (p, m) => window.late.push(['kept', m.action, p.n]));"
                       "kit.bridge.on('x', (p, m) => window.late.push(['x', m.action, p]));"
                       "0"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("\"after\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.late.length >= 7")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.late")), Json::parse(QStringLiteral(R"([
        ["waiting", "waiting", 1, %1], ["kept", "kept:2", 2], ["kept", "kept:3", 3], ["kept", "kept:4", 4],
        ["kept", "kept:5", 5], ["kept", "kept:6", 6], ["x", "x", "after"]
    ])")
                                                                          .arg(big_payload(1).size())
                                                                          .toStdString()));
    EXPECT_EQ(m_page.json(QStringLiteral("window.consoleErrors")), Json::array());
}

namespace {

// Holds the page's parcel takes until `window.releaseTakes()`: events pile up behind them.
const QString kHoldTakes = QStringLiteral(
    "window.heldTakes = [];"
    "window.releaseTakes = () => window.heldTakes.splice(0).forEach((take) => take());"
    "kit.bridge.desk().then(d => { for (const name of ['takeParcel', 'handOutParcel']) { const take = d[name].bind(d);"
    "  d[name] = (ticket, done) => window.heldTakes.push(() => take(ticket, done)); }"
    "  window.takesHeld = true; }); 0");

}  // namespace

// What comes while a big event is being taken goes to the handlers there when its turn comes:
// a kept event first to a listener that came meanwhile, as it is the older one.
TEST_F(Kit, EventsBehindABigOneReachTheHandlersOfTheirTurnAndAKeptOneComesFirst) {
    m_page.eval(kHoldTakes);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.takesHeld === true")));
    emit m_page.bridge.dataReady(QStringLiteral("late:1"), QStringLiteral("\"old\""));
    m_page.eval(
        QStringLiteral("window.seen = [];"
                       "window.dropH1 = kit.bridge.on('swap', (p) => window.seen.push(['h1', p]));"
                       "kit.bridge.on('late:2', (p) => window.seen.push(['G', p.n])); 0"));
    emit m_page.bridge.dataReady(QStringLiteral("late:2"), big_payload(2));
    emit m_page.bridge.dataReady(QStringLiteral("swap"), QStringLiteral("\"s1\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.heldTakes.length === 1")));
    // A listener put in another's place (a part of the page drawn again), and one for all.
    m_page.eval(
        QStringLiteral("window.dropH1(); kit.bridge.on('swap', (p) => window.seen.push(['h2', p]));"
                       "kit.bridge.on('late:*', (p, m) => window.seen.push(['H', m.action])); 0"));
    emit m_page.bridge.dataReady(QStringLiteral("late:3"), QStringLiteral("\"new\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("(window.releaseTakes(), window.seen.length >= 5)")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.seen")), Json::parse(R"([
        ["H", "late:1"], ["G", 2], ["H", "late:2"], ["h2", "s1"], ["H", "late:3"]
    ])"));
}

namespace {

// Counts what the page's desk is asked (window.deskAsked[name]) and keeps the tickets it hands
// out (window.handedOut).
const QString kWatchDesk = QStringLiteral(
    "window.deskAsked = {}; window.handedOut = [];"
    "kit.bridge.desk().then(d => { for (const name of ['takeParcel', 'handOutParcel', 'callToHandOut']) {"
    "  const ask = d[name].bind(d);"
    "  d[name] = (...args) => { window.deskAsked[name] = (window.deskAsked[name] ?? 0) + 1;"
    "    const done = args.pop(); ask(...args, (answer) => { if (name !== 'takeParcel') window.handedOut.push(answer);"
    "      done(answer); }); }; }"
    "  window.deskWatched = true; }); 0");

// A page script that fetches the page-text `ticket` and puts its status (0 for a refusal) and
// length into window.fetched.
QString fetch_script(const QString& ticket) {
    return QStringLiteral(
               "window.fetched = window.fetched ?? []; { const r = new XMLHttpRequest(); r.open('GET', 'ovra-text:%1');"
               " r.onload = () => window.fetched.push([r.status, r.responseText.length]);"
               " r.onerror = () => window.fetched.push([0, 0]); r.send(); } 0")
        .arg(ticket);
}

}  // namespace

// A big event and a slot's big JSON answer come through the page-text scheme, outside the
// channel, whole; each ticket is fetched once, and a slot that answers nothing gives null.
TEST_F(Kit, BigTextsComeOnceThroughThePageTextScheme) {
    m_page.eval(kWatchDesk);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.deskWatched === true")));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(1));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 1")));
    EXPECT_EQ(m_page.json(kReceivedInShort),
              Json::parse(QStringLiteral(R"([["x", [1, true, %1]]])").arg(big_payload(1).size()).toStdString()));

    m_page.bridge.disclosure_results[QStringLiteral("12|3n5_simple")] = big_payload(2);
    EXPECT_EQ(settle(QStringLiteral("result"),
                     QStringLiteral("kit.bridge.callJson('getDisclosureResultForCriteria', '12', '3n5_simple')"
                                    ".then((v) => [v.n, v.fill === '가'.repeat(%1)])")
                         .arg(ovra::bridge::PAGE_PARCEL_THRESHOLD)),
              Json::parse(R"({"value": [2, true]})"));
    EXPECT_EQ(settle(QStringLiteral("none"), QStringLiteral("kit.bridge.callJson('getDisclosureResultForCriteria', "
                                                            "'99', '3n5_simple')")),
              Json::parse(R"({"value": null})"));
    EXPECT_EQ(m_page.json(QStringLiteral("window.deskAsked")),
              Json::parse(R"({"handOutParcel": 1, "callToHandOut": 2})"));
    // Fetched, not asked over the channel again.
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureResultForCriteria")).size(), 2u);

    // Taken: a second fetch of any of them is refused.
    const Json tickets = m_page.json(QStringLiteral("window.handedOut"));
    ASSERT_EQ(tickets.size(), 3u);
    for (const Json& ticket : tickets) {
        EXPECT_EQ(ticket.get<std::string>().size(), 32u);
        m_page.eval(fetch_script(QString::fromStdString(ticket.get<std::string>())));
    }
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.fetched.length === 3")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.fetched")), Json::parse("[[0, 0], [0, 0], [0, 0]]"));

    // Where the scheme is not served, both come over the channel as before.
    m_page.eval(
        QStringLiteral("window.received = [];"
                       "XMLHttpRequest.prototype.send = function () { this.dispatchEvent(new Event('error')); };"
                       "0"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(3));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 1")));
    EXPECT_EQ(m_page.json(kReceivedInShort),
              Json::parse(QStringLiteral(R"([["x", [3, true, %1]]])").arg(big_payload(3).size()).toStdString()));
    EXPECT_EQ(settle(QStringLiteral("unserved"),
                     QStringLiteral("kit.bridge.callJson('getDisclosureResultForCriteria', '12', '3n5_simple')"
                                    ".then((v) => v.n)")),
              Json::parse(R"({"value": 2})"));
    EXPECT_EQ(m_page.json(QStringLiteral("window.deskAsked.takeParcel")), 1);
}

// A big event and a slot's big answer reach the page without the members it said it never
// reads, through every item of a list for "*"; the rest comes as it was.
TEST_F(Kit, BigTextsComeWithoutTheMembersThePageLeavesOut) {
    const QString fill(ovra::bridge::PAGE_PARCEL_THRESHOLD, u'가');
    m_page.eval(
        QStringLiteral("kit.bridge.leaveOut('x', ['rows', '*', 'spans'], ['fill']);"
                       "kit.bridge.leaveOutOfAnswer('getDisclosureResultForCriteria', ['result', 'fill'],"
                       " ['result', 'stage1', '*', 'summary']); 0"));
    emit m_page.bridge.dataReady(
        QStringLiteral("x"),
        QStringLiteral(
            R"({"n": 1, "rows": [{"spans": [1], "code": "I10"}, {"code": "K35", "spans": "]"}, 3], "fill": "%1"})")
            .arg(fill));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 1")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.received.map(r => [r.action, r.payload])")),
              Json::parse(R"([["x", {"n": 1, "rows": [{"code": "I10"}, {"code": "K35"}, 3]}]])"));

    m_page.bridge.disclosure_results[QStringLiteral("12|3n5_simple")] =
        QStringLiteral(R"({"result": {"fill": "%1", "stage1": [{"summary": {}, "diseases": []}], "n": 2}, "meta": {}})")
            .arg(fill);
    EXPECT_EQ(settle(QStringLiteral("result"),
                     QStringLiteral("kit.bridge.callJson('getDisclosureResultForCriteria', '12', '3n5_simple')")),
              Json::parse(R"({"value": {"result": {"stage1": [{"diseases": []}], "n": 2}, "meta": {}}})"));
}

// A ticket is the page's own: another of our pages, or a page of another origin, that names it
// is refused and does not use it up; the page that asked still gets its text.
TEST_F(Kit, APageTextTicketIsRefusedToAnyOtherPage) {
    m_page.write_asset("other_page.html",
                       "<!doctype html><meta charset=\"utf-8\"><script type=\"module\">"
                       "import * as bridge from \"./js/bridge.js\"; window.kit = { bridge };"
                       "bridge.on(\"x\", () => {}); bridge.connect().then(() => (window.kitReady = true));"
                       "</script>");
    PageHarness other(m_page);
    ASSERT_TRUE(other.load("other_page.html"));
    ASSERT_TRUE(other.wait_until(QStringLiteral("window.kitReady === true"), 15000));
    PageHarness remote(m_page);
    bool remote_loaded = false;
    QObject::connect(remote.page(), &QWebEnginePage::loadFinished, remote.page(), [&](bool) { remote_loaded = true; });
    remote.page()->setHtml(QStringLiteral("<!doctype html><p>remote</p>"),
                           QUrl(QStringLiteral("https://example.com/")));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return remote_loaded; }, 15000));

    // The page's fetch waits until the others have tried.
    m_page.eval(QStringLiteral(
        "window.handedOut = []; window.heldAnswers = [];"
        "kit.bridge.desk().then(d => { const ask = d.callToHandOut.bind(d);"
        "  d.callToHandOut = (slot, args, done) => ask(slot, args, (ticket) => { window.handedOut.push(ticket);"
        "    window.heldAnswers.push(() => done(ticket)); });"
        "  window.deskWatched = true; }); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.deskWatched === true")));
    m_page.bridge.disclosure_results[QStringLiteral("12|33155_general")] = QStringLiteral("{\"이름\": \"홍길동\"}");
    m_page.eval(
        QStringLiteral("window.answers = {}; kit.keep('mine', "
                       "kit.bridge.callJson('getDisclosureResultForCriteria', '12', '33155_general')); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.handedOut.length === 1")));
    const QString ticket =
        QString::fromStdString(m_page.json(QStringLiteral("window.handedOut[0]")).get<std::string>());

    other.eval(fetch_script(ticket));
    remote.eval(fetch_script(ticket));
    ASSERT_TRUE(other.wait_until(QStringLiteral("window.fetched?.length === 1")));
    ASSERT_TRUE(remote.wait_until(QStringLiteral("window.fetched?.length === 1")));
    EXPECT_EQ(other.json(QStringLiteral("window.fetched")), Json::parse("[[0, 0]]"));
    EXPECT_EQ(remote.json(QStringLiteral("window.fetched")), Json::parse("[[0, 0]]"));
    m_page.eval(QStringLiteral("window.heldAnswers.forEach((answer) => answer()); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("'mine' in window.answers")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getDisclosureResultForCriteria")).size(), 1u);
    EXPECT_EQ(m_page.json(QStringLiteral("window.answers.mine")), Json::parse(R"({"value": {"이름": "홍길동"}})"));
}

// Kept events reach a new listener in the order they came; a listener gone before its turn
// (or before its replay) leaves the event to the next one, and is not called itself.
TEST_F(Kit, KeptEventsKeepTheirOrderAndAListenerGoneBeforeItsTurnIsNotCalled) {
    emit m_page.bridge.dataReady(QStringLiteral("c:1"), QStringLiteral("\"s1\""));
    emit m_page.bridge.dataReady(QStringLiteral("c:2"), QStringLiteral("\"s2\""));
    emit m_page.bridge.dataReady(QStringLiteral("c:1"), QStringLiteral("\"s3\""));
    emit m_page.bridge.dataReady(QStringLiteral("z"), QStringLiteral("\"z1\""));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("\"mark\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length === 1")));
    m_page.eval(
        QStringLiteral("window.seen = [];"
                       "kit.bridge.on('c:*', (p, m) => window.seen.push([m.action, p]));"
                       // Put up and taken down at once (a part of the page drawn and dropped).
                       "kit.bridge.on('z', () => window.seen.push(['gone', 'z']))();"
                       "setTimeout(() => { kit.bridge.on('z', (p) => window.seen.push(['z', p]));"
                       // One listener of an event takes the next one down: that one is not called.
                       "  let offB = null;"
                       "  kit.bridge.on('y', () => { window.seen.push(['A', 'y']); offB(); });"
                       "  offB = kit.bridge.on('y', () => window.seen.push(['B', 'y']));"
                       "  window.ready = true; }, 0); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.ready === true")));
    emit m_page.bridge.dataReady(QStringLiteral("y"), QStringLiteral("1"));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("\"mark\""));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length === 2")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.seen")),
              Json::parse(R"([["c:2", "s2"], ["c:1", "s3"], ["z", "z1"], ["A", "y"]])"));
}

// A slot's caller resumes after the events the slot sent and before those that came after.
TEST_F(Kit, ASlotsCallerResumesBetweenTheEventsBeforeAndAfterItsAnswer) {
    m_page.eval(kHoldTakes);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.takesHeld === true")));
    m_page.bridge.answer_at_once = true;
    m_page.bridge.answers[QStringLiteral("currentAccount")] = big_payload(3);
    m_page.eval(
        QStringLiteral("window.order = [];"
                       "kit.bridge.on('currentAccount', (p) => window.order.push(['account', p.n]));"
                       "kit.bridge.on('after', (p) => window.order.push(['after', p]));"
                       "kit.bridge.call('getCurrentAccount').then(() => window.order.push(['answered'])); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("getCurrentAccount")).empty(); }, 5000));
    emit m_page.bridge.dataReady(QStringLiteral("after"), QStringLiteral("1"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("(window.releaseTakes(), window.order.length >= 3)")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.order")),
              Json::parse(R"([["account", 3], ["answered"], ["after", 1]])"));
}

// Each page takes parcels through its own desk: another page that names this page's ticket
// gets "", as it does once it asks its desk for every action, and the page that listens still
// gets the text.
TEST_F(Kit, AnotherPageThatNamesAParcelsTicketGetsNothingAndTheListeningPageStillGetsIt) {
    m_page.write_asset("other_page.html",
                       "<!doctype html><meta charset=\"utf-8\"><script type=\"module\">"
                       "import * as bridge from \"./js/bridge.js\"; window.kit = { bridge };"
                       "bridge.on(\"y\", () => {}); bridge.connect().then(() => (window.kitReady = true));"
                       "</script>");
    PageHarness other(m_page);
    ASSERT_TRUE(other.load("other_page.html"));
    ASSERT_TRUE(other.wait_until(QStringLiteral("window.kitReady === true"), 15000));
    m_page.eval(kHoldTakes);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.takesHeld === true")));
    QSignalSpy notices(&m_page.bridge, &ovra::testing::FakePageBridge::pageDataReady);
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(1));
    ASSERT_EQ(notices.size(), 1);
    const QString ticket = notices.at(0).at(2).toString();
    ASSERT_FALSE(ticket.isEmpty());
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.heldTakes.length === 1")));

    other.eval(QStringLiteral("window.taken = [];"
                              "kit.bridge.desk().then((d) => d.takeParcel('%1', (t) => { window.taken.push(t);"
                              "  d.listen('*', (ok) => { window.taken.push(ok);"
                              "    d.takeParcel('%1', (u) => window.taken.push(u)); }); })); 0")
                   .arg(ticket));
    ASSERT_TRUE(other.wait_until(QStringLiteral("window.taken.length === 3")));
    EXPECT_EQ(other.json(QStringLiteral("window.taken")), Json::parse(R"(["", false, ""])"));

    ASSERT_TRUE(m_page.wait_until(QStringLiteral("(window.releaseTakes(), window.received.length >= 1)")));
    EXPECT_EQ(m_page.json(kReceivedInShort),
              Json::parse(QStringLiteral(R"([["x", [1, true, %1]]])").arg(big_payload(1).size()).toStdString()));
}

TEST_F(Kit, ABigEventThatCannotBeTakenIsDroppedAndTheEventsAfterItGoOn) {
    m_page.eval(QStringLiteral(
        "window.consoleErrors = [];"
        "{ const error = console.error; console.error = (...a) => { "
        "window.consoleErrors.push(String(a[0])); error(...a); }; }"
        "kit.bridge.desk().then(d => { d.takeParcel = d.handOutParcel = undefined; window.takeBroken = true; });"
        " 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.takeBroken === true")));
    emit m_page.bridge.dataReady(QStringLiteral("x"), big_payload(1));
    emit m_page.bridge.dataReady(QStringLiteral("x"), QStringLiteral("2"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length >= 1")));
    EXPECT_EQ(m_page.json(kReceivedInShort), Json::parse(R"([["x", 2]])"));
    EXPECT_EQ(m_page.json(QStringLiteral("window.consoleErrors")), Json::parse(R"(["[ovra] x not taken:"])"));
}

// A text over 4 Mi characters goes to the page's desk in pieces of 1 Mi, none cut inside a
// character of two halves, and reaches the slot whole with its answer; a shorter one goes as
// it is.
TEST_F(Kit, ALongTextGoesInPiecesAndReachesTheSlotWhole) {
    m_page.eval(QStringLiteral("window.pieces = []; kit.bridge.desk().then((d) => { const put = d.putPiece.bind(d);"
                               "  d.putPiece = (id, piece) => { window.pieces.push(piece.length); put(id, piece); };"
                               "  window.piecesWatched = true; }); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.piecesWatched === true")));
    const qsizetype piece = qsizetype{1} << 20;
    const QString text = QString(piece - 1, u'a') + QString::fromUcs4(U"\U0001F600") + QString(3 * piece + 10, u'b');
    EXPECT_EQ(settle(QStringLiteral("long"),
                     QStringLiteral("kit.bridge.call('copyTextToClipboard', 'a'.repeat(%1) + '\\u{1F600}' + "
                                    "'b'.repeat(%2))")
                         .arg(piece - 1)
                         .arg(3 * piece + 10)),
              Json::parse(R"({"value": true})"));
    EXPECT_EQ(m_page.json(QStringLiteral("window.pieces")),
              Json::array({piece - 1, piece, piece, piece, text.size() - (4 * piece - 1)}));
    ASSERT_EQ(m_page.bridge.calls_of(QStringLiteral("copyTextToClipboard")).size(), 1u);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("copyTextToClipboard"))[0].args ==
                QStringList{text});

    const QString at_most = QString(4 * piece, u'c');
    EXPECT_EQ(settle(QStringLiteral("short"),
                     QStringLiteral("kit.bridge.call('copyTextToClipboard', 'c'.repeat(%1))").arg(4 * piece)),
              Json::parse(R"({"value": true})"));
    EXPECT_EQ(m_page.json(QStringLiteral("window.pieces.length")), 5);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("copyTextToClipboard")).back().args == QStringList{at_most});
}

// A renderer that dies while a long call's pieces go out leaves them on the desk: the reloaded
// page's next long call reaches its slot with its own text only, none of the dead call's.
TEST_F(Kit, ALongCallOfAReloadedPageTakesNoPiecesOfTheCallItsCrashCutShort) {
    // The first call's third piece never goes: the renderer is killed once two have arrived.
    m_page.eval(QStringLiteral(
        "kit.bridge.desk().then((d) => { const put = d.putPiece.bind(d); let sent = 0;"
        "  d.putPiece = (id, piece) => { sent += 1; if (sent > 2) throw new Error('cut');"
        "    put(id, piece); if (sent === 2) d.listen('after-the-pieces', () => { window.twoArrived = true; }); };"
        "  kit.bridge.call('saveDisclosureReportHtmlForCriteria', '12', 'A'.repeat(7000000), '3n5').catch(() => {});"
        "}); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.twoArrived === true")));
    const qint64 renderer = m_page.page()->renderProcessPid();
    ASSERT_GT(renderer, 0);
    ASSERT_NE(renderer, QCoreApplication::applicationPid());
    QSignalSpy ended(m_page.page(), &QWebEnginePage::renderProcessTerminated);
    ::kill(static_cast<pid_t>(renderer), SIGKILL);
    ASSERT_TRUE(ended.wait(10000));
    ASSERT_TRUE(m_page.load("kit_page.html"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.kitReady === true"), 15000));

    EXPECT_EQ(
        settle(QStringLiteral("second"), QStringLiteral("kit.bridge.call('saveDisclosureReportHtmlForCriteria', '12', "
                                                        "'<p>' + 'B'.repeat(5000000) + '</p>', '3n5')")),
        Json::parse(R"({"value": null})"));
    const std::vector<SlotCall> saves = m_page.bridge.calls_of(QStringLiteral("saveDisclosureReportHtmlForCriteria"));
    ASSERT_EQ(saves.size(), 1u) << "the cut call never reached its slot";
    ASSERT_EQ(saves[0].args.size(), 3);
    EXPECT_EQ(saves[0].args[0], QStringLiteral("12"));
    EXPECT_TRUE(saves[0].args[1] == QStringLiteral("<p>") + QString(5000000, u'B') + QStringLiteral("</p>"))
        << "the text reached the slot with " << saves[0].args[1].size() << " characters, beginning "
        << saves[0].args[1].left(8).toStdString();
    EXPECT_EQ(saves[0].args[2], QStringLiteral("3n5"));
}

// A long call whose text did not reach the desk is not run: the page shows why as an error
// toast and the call fails with the same sentence; the next long call goes through whole.
TEST_F(Kit, ALongCallWhoseTextDidNotArriveFailsWithWhyAndRunsNoSlot) {
    // The pieces go astray: the desk never holds a text under the id the call names.
    m_page.eval(
        QStringLiteral("kit.bridge.desk().then((d) => { const put = d.putPiece.bind(d);"
                       "  d.putPiece = (id, piece) => put(window.astray ? `astray-${id}` : id, piece);"
                       "  window.astray = true; }); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.astray === true")));
    const QString gone = QString::fromUtf8(ovra::bridge::PIECES_GONE_TEXT);
    EXPECT_EQ(settle(QStringLiteral("lost"), QStringLiteral("kit.bridge.call('saveDisclosureReportHtmlForCriteria', "
                                                            "'12', 'A'.repeat(5000000), '3n5')")),
              Json({{"error", gone.toStdString()}}));
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("saveDisclosureReportHtmlForCriteria")).empty());
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')")));
    EXPECT_EQ(
        m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-toast__text')].map(t => t.textContent)")),
        Json::array({gone.toStdString()}));

    m_page.eval(QStringLiteral("window.astray = false; 0"));
    EXPECT_EQ(settle(QStringLiteral("whole"), QStringLiteral("kit.bridge.call('saveDisclosureReportHtmlForCriteria', "
                                                             "'12', 'B'.repeat(5000000), '3n5')")),
              Json::parse(R"({"value": null})"));
    const std::vector<SlotCall> saves = m_page.bridge.calls_of(QStringLiteral("saveDisclosureReportHtmlForCriteria"));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_TRUE(saves[0].args[1] == QString(5000000, u'B'));
}

TEST_F(Kit, CallResolvesWithTheSlotsDirectAnswerAndRejectsAMissingSlot) {
    EXPECT_EQ(settle(QStringLiteral("copy"), QStringLiteral("kit.bridge.call('copyTextToClipboard', '표 복사')")),
              Json::parse(R"({"value": true})"));
    m_page.bridge.clipboard_answer = false;
    EXPECT_EQ(settle(QStringLiteral("copy2"), QStringLiteral("kit.bridge.call('copyTextToClipboard', 'x')")),
              Json::parse(R"({"value": false})"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("copyTextToClipboard")),
              (std::vector<SlotCall>{{QStringLiteral("copyTextToClipboard"), {QStringLiteral("표 복사")}},
                                     {QStringLiteral("copyTextToClipboard"), {QStringLiteral("x")}}}));
    EXPECT_EQ(settle(QStringLiteral("missing"), QStringLiteral("kit.bridge.call('noSuchSlot')")),
              Json::parse(R"({"error": "브리지에 noSuchSlot 기능이 없습니다."})"));
    EXPECT_EQ(settle(QStringLiteral("absent"), QStringLiteral("kit.bridge.callIfPresent('noSuchSlot')")),
              Json::parse(R"({})"));
    // A slot that answers later through events still resolves once it has run.
    EXPECT_EQ(settle(QStringLiteral("nav"), QStringLiteral("kit.bridge.navigate('customers')")),
              Json::parse(R"({"value": null})"));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("customers")}}}));
}

TEST_F(Kit, ChartsLoadFromTheVendoredCopyInTheThemesColours) {
    emit m_page.bridge.dataReady(QStringLiteral("appSettings"), QStringLiteral("{\"theme\": \"light\"}"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.documentElement.dataset.theme === 'light'")));
    EXPECT_EQ(settle(QStringLiteral("chart"),
                     QStringLiteral("kit.loadChart().then(Chart => [typeof Chart, Chart.defaults.color, Chart.defaults.borderColor])")),
              Json::parse(R"({"value": ["function", "#4f6076", "#dfe4ec"]})"));
}

TEST_F(Kit, ThePageShowHookRunsEveryHandlerEachTimeTheWindowShowsThePage) {
    const QString hook = QStringLiteral(
        "if (typeof window.__OVRA_ON_PAGE_SHOW__ === 'function') window.__OVRA_ON_PAGE_SHOW__();");
    m_page.eval(hook);
    m_page.eval(hook);
    EXPECT_EQ(m_page.eval(QStringLiteral("window.shown")).toInt(), 2);
    // Each showing is one page view for the usage count, named by the page's file.
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("trackUsage")).size() == 2; }, 5000));
    const SlotCall view{QStringLiteral("trackUsage"),
                        {QStringLiteral("page_view"), QStringLiteral(R"({"page":"kit_page"})")}};
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("trackUsage")), (std::vector<SlotCall>{view, view}));
}

// A page is off screen from the window's move to another page until the window shows it again,
// whether it heard of the move through its channel or, still connecting then, from the mark the
// window leaves in it.
TEST_F(Kit, APageLeftIsOffScreenUntilTheWindowShowsItAgain) {
    const QString on_screen = QStringLiteral("window.kit.bridge.pageOnScreen()");
    const QString show = QString::fromStdString(ovra::page_host::build_page_show_script());
    ASSERT_TRUE(m_page.eval(on_screen).toBool());
    emit m_page.bridge.showPage(QStringLiteral("support_center"));
    emit m_page.bridge.showPage(QStringLiteral("records"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!") + on_screen));
    m_page.eval(show);
    EXPECT_TRUE(m_page.eval(on_screen).toBool());

    m_page.eval(QString::fromStdString(ovra::page_host::build_page_left_script()));
    EXPECT_FALSE(m_page.eval(on_screen).toBool());
    m_page.eval(show);
    EXPECT_TRUE(m_page.eval(on_screen).toBool());
}

TEST_F(Kit, TheFirstDrawIsReportedOnceWithItsTime) {
    m_page.eval(QStringLiteral("kit.bridge.pageRenderReady('kit_page'); kit.bridge.pageRenderReady('kit_page'); 0"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("reportClientTiming")).empty(); }, 5000));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 5000));
    m_page.eval(QStringLiteral("kit.bridge.pageRenderReady('kit_page'); 0"));
    const std::vector<SlotCall> timings = m_page.bridge.calls_of(QStringLiteral("reportClientTiming"));
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].args[0], QStringLiteral("page_render"));
    const Json timing = Json::parse(timings[0].args[1].toStdString());
    EXPECT_EQ(timing["page"], "kit_page");
    ASSERT_TRUE(timing["first_render_ms"].is_number_integer()) << timing.dump();
    EXPECT_GT(timing["first_render_ms"].get<int>(), 0);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);
    // A draw is no view: only the window's showing counts.
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("trackUsage")).empty());
}

TEST_F(Kit, AnErrorToastIsShownWithItsLevelAndGoesAway) {
    emit m_page.bridge.dataReady(QStringLiteral("appSettings"), QStringLiteral("{\"toast_duration\": \"400\"}"));
    emit m_page.bridge.toastMessage(QStringLiteral("저장하지 못했습니다. 다시 시도하세요."), QStringLiteral("error"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--error')")));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-toast')].map(t => [t.className, "
                                         "t.getAttribute('role'), t.querySelector('.ovra-toast__level').textContent, "
                                         "t.querySelector('.ovra-toast__text').textContent])")),
              Json::parse(R"([["ovra-toast ovra-toast--error", "alert", "오류", "저장하지 못했습니다. 다시 시도하세요."]])"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.ovra-toast').length === 0"), 5000))
        << "the toast stayed";
}

TEST_F(Kit, ProgressShowsTheShareDoneWithBothTexts) {
    emit m_page.bridge.progressUpdate(QStringLiteral("PDF 분석 중..."), QStringLiteral("b.pdf (페이지 2/5)"), 1, 2);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress')")));
    EXPECT_EQ(m_page.json(QStringLiteral("(p => [p.getAttribute('aria-valuenow'), "
                                         "p.querySelector('.ovra-progress__percent').textContent, "
                                         "p.querySelector('.ovra-progress__text').textContent, "
                                         "p.querySelector('.ovra-progress__sub').textContent, "
                                         "p.querySelector('.ovra-progress__fill').style.width])"
                                         "(document.querySelector('.ovra-progress'))")),
              Json::parse(R"~(["50", "50%", "PDF 분석 중...", "b.pdf (페이지 2/5)", "50%"])~"));
    // A job that cannot count its steps shows a moving bar without a share.
    emit m_page.bridge.progressUpdate(QStringLiteral("목록 정리 중"), QString(), 0, 0);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-progress.is-indeterminate')")));
    EXPECT_EQ(m_page.json(QStringLiteral("document.querySelector('.ovra-progress__percent')")), nullptr);
}

TEST_F(Kit, FontScaleIsReadAgainWhenTheWindowAsks) {
    const QString font_size = QStringLiteral("getComputedStyle(document.documentElement).fontSize");
    EXPECT_EQ(m_page.eval(font_size).toString(), QStringLiteral("14px"));
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("125"), QStringLiteral("17.5px")},
        {QStringLiteral("110"), QStringLiteral("15.4px")},
        {QStringLiteral("90"), QStringLiteral("14px")},
    };
    QString previous = QStringLiteral("14px");
    for (const auto& [stored, expected] : cases) {
        m_page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '%1'); 0").arg(stored));
        EXPECT_EQ(m_page.eval(font_size).toString(), previous) << "applied before the window asked";
        m_page.eval(QStringLiteral("if(typeof applyFontScale==='function'){applyFontScale();}"));
        EXPECT_EQ(m_page.eval(font_size).toString(), expected) << stored.toStdString();
        previous = expected;
    }
}

TEST_F(Kit, ThemesSetTheirBackgroundsAndTheNextLoadStartsInTheTheme) {
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("light"), QStringLiteral("rgb(255, 255, 255)")},
        {QStringLiteral("dark"), QStringLiteral("rgb(5, 7, 13)")},
        {QStringLiteral("original"), QStringLiteral("rgb(11, 19, 32)")},
        {QStringLiteral(" Light "), QStringLiteral("rgb(255, 255, 255)")},
    };
    for (const auto& [theme, background] : cases) {
        emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                     QStringLiteral("{\"theme\": \"%1\", \"font_scale\": \"100\"}").arg(theme));
        EXPECT_TRUE(m_page.wait_until(
            QStringLiteral("getComputedStyle(document.body).backgroundColor === '%1'").arg(background)))
            << theme.toStdString() << " gives " << m_page.eval(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString().toStdString();
    }
    // The theme is remembered, so the next page paints in it from its first frame.
    ASSERT_TRUE(m_page.load("kit_page.html"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.documentElement.dataset.theme")).toString(), QStringLiteral("light"));
    // The settings of a data-root change come wrapped in "settings".
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral("{\"settings\": {\"theme\": \"dark\", \"font_scale\": \"125\"}}"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("getComputedStyle(document.body).backgroundColor === 'rgb(5, 7, 13)'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("localStorage.getItem('ovra_font_scale')")).toString(), QStringLiteral("125"));
    EXPECT_EQ(m_page.eval(QStringLiteral("getComputedStyle(document.documentElement).fontSize")).toString(),
              QStringLiteral("17.5px"));
}

TEST_F(Kit, DroppedFilesReachTheHandlerAsNameAndBase64) {
    m_page.eval(QStringLiteral(R"(
        (() => {
          const zone = document.querySelector('.ovra-dropzone');
          const data = new DataTransfer();
          data.items.add(new File(['안녕하세요'], '메모.txt', { type: 'text/plain' }));
          data.items.add(new File(['%PDF-1.4'], 'a.PDF'));
          data.items.add(new File(['x'], 'photo.png'));
          for (const type of ['dragenter', 'dragover', 'drop'])
            zone.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
          return 0;
        })())"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.dropped.length === 1")));
    const Json expected = {
        {"items",
         Json::array({Json{{"name", "메모.txt"},
                           {"content_base64", QByteArray("안녕하세요").toBase64().toStdString()}},
                      Json{{"name", "a.PDF"}, {"content_base64", QByteArray("%PDF-1.4").toBase64().toStdString()}}})},
        {"rejected", Json::array({"photo.png"})}};
    EXPECT_EQ(m_page.json(QStringLiteral("window.dropped[0]")), expected);
}

class KitTable : public Kit {
protected:
    void show(const QString& rows) {
        m_page.eval(QStringLiteral("kit.showTable(%1); 0").arg(rows));
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-table tbody tr')")));
    }
    Json column(int index) {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('.ovra-table tbody tr:not(.ovra-table__spacer)')]"
                                          ".map(r => r.children[%1].textContent)")
                               .arg(index));
    }
    void click_header(int index) {
        m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-table__sort')[%1].click(); 0").arg(index));
    }
    void filter(const QString& text) {
        m_page.eval(QStringLiteral("(i => { i.value = '%1'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0; })"
                                   "(document.querySelector('.ovra-table__filter'))")
                        .arg(text));
    }
};

TEST_F(KitTable, SortsKoreanNamesInCodePointOrderNumbersByValueAndFilters) {
    show(QStringLiteral(R"([
        {"id": 1, "name": "하늘", "amount": 1000, "visited": "2026-03-01"},
        {"id": 2, "name": "가람", "amount": 200, "visited": "2025-12-31"},
        {"id": 3, "name": "Zed", "amount": 30, "visited": ""},
        {"id": 4, "name": "apple", "amount": 1234000, "visited": "2026-01-05"},
        {"id": 5, "name": "나래", "amount": null, "visited": "2024-07-10"},
        {"id": 6, "name": "가", "amount": 200, "visited": "2026-03-01"}
    ])"));
    click_header(0);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('th[aria-sort=ascending]')")));
    EXPECT_EQ(column(0), Json::parse(R"(["Zed", "apple", "가", "가람", "나래", "하늘"])"));
    click_header(0);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('th[aria-sort=descending]')")));
    EXPECT_EQ(column(0), Json::parse(R"(["하늘", "나래", "가람", "가", "apple", "Zed"])"));
    // Numbers by value, with separators and the unit; equal values keep their order; empty last.
    click_header(1);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('th[aria-sort=ascending]').length === 1 && "
                                                 "document.querySelectorAll('th')[1].getAttribute('aria-sort') === 'ascending'")));
    EXPECT_EQ(column(1), Json::parse(R"(["30원", "200원", "200원", "1,000원", "1,234,000원", ""])"));
    EXPECT_EQ(column(0), Json::parse(R"(["Zed", "가람", "가", "하늘", "apple", "나래"])"));
    EXPECT_EQ(column(2), Json::parse(R"(["", "2025-12-31", "2026-03-01", "2026-03-01", "2026-01-05", "2024-07-10"])"));

    filter(QStringLiteral("가"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-table__count').textContent === '검색 결과 2건 (전체 6건)'")));
    EXPECT_EQ(column(0), Json::parse(R"(["가람", "가"])"));
    filter(QStringLiteral("APPLE"));
    ASSERT_TRUE(m_page.wait_until(
        QStringLiteral("document.querySelector('.ovra-table__count').textContent === '검색 결과 1건 (전체 6건)'")));
    EXPECT_EQ(column(0), Json::parse(R"(["apple"])"));
    filter(QStringLiteral("없는 이름"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-table .ovra-state')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-table .ovra-state h3').textContent")).toString(),
              QStringLiteral("검색 결과가 없습니다."));
    // The count above says the same.
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-table__count').textContent")).toString(),
              QStringLiteral("검색 결과 0건 (전체 6건)"));
}

// A character beyond the basic plane sorts after every one inside it, as in code-point order
// (UTF-16 units would put it before U+E000..U+FFFF).
TEST_F(KitTable, ACharacterBeyondTheBasicPlaneSortsByItsCodePoint) {
    show(QString::fromUtf8(R"([
        {"id": 1, "name": "𠀀자", "amount": 1, "visited": ""},
        {"id": 2, "name": "ﬀ", "amount": 2, "visited": ""},
        {"id": 3, "name": "가", "amount": 3, "visited": ""}
    ])"));
    click_header(0);
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('th[aria-sort=ascending]')")));
    EXPECT_EQ(column(0), Json::parse(R"(["가", "ﬀ", "𠀀자"])"));
}

TEST_F(KitTable, FiveThousandRowsKeepOnlyTheRowsInViewInTheDocument) {
    show(QStringLiteral("Array.from({length: 5000}, (_, i) => ({id: i, name: `고객${String(i).padStart(4, '0')}`, "
                        "amount: i * 1000, visited: '2026-03-01'}))"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.ovra-table__count').textContent")).toString(),
              QStringLiteral("전체 5,000건"));
    const int drawn = m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-table tbody tr:not(.ovra-table__spacer)').length")).toInt();
    EXPECT_GT(drawn, 5);
    EXPECT_LT(drawn, 80);
    // Scrolled to the end, the last row is drawn.
    m_page.eval(QStringLiteral("(s => { s.scrollTop = s.scrollHeight; s.dispatchEvent(new Event('scroll')); return 0; })"
                               "(document.querySelector('.ovra-table__scroll'))"));
    EXPECT_TRUE(m_page.wait_until(QStringLiteral("[...document.querySelectorAll('.ovra-table tbody td')]"
                                                 ".some(td => td.textContent === '고객4999')")));
}

TEST_F(Kit, DatesReadInKorean) {
    const Json forms = m_page.json(QStringLiteral(
        "['2026-03-01', '2026-03-02 09:30:00', '2024-02-29', '1999-12-31', new Date(2026, 0, 3)]"
        ".map(d => [kit.format.formatDateLong(d), kit.format.formatDate(d)])"));
    EXPECT_EQ(forms, Json::parse(R"~([
        ["2026년 3월 1일 (일)", "2026-03-01"],
        ["2026년 3월 2일 (월)", "2026-03-02"],
        ["2024년 2월 29일 (목)", "2024-02-29"],
        ["1999년 12월 31일 (금)", "1999-12-31"],
        ["2026년 1월 3일 (토)", "2026-01-03"]
    ])~"));
    EXPECT_EQ(m_page.json(QStringLiteral("['2026-02-30', '1985-13-01', '2026-3-1', '2024-02-29'].map(kit.format.isValidDate)")),
              Json::parse("[false, false, false, true]"));
    EXPECT_EQ(m_page.json(QStringLiteral("kit.format.formatDateLong('어제')")), "어제");
}

// Birth dates as planners type them become the eight digits protected record files take.
TEST_F(Kit, BirthDatesInTheFormsPlannersTypeBecomeEightDigits) {
    const Json cases = Json::parse(R"~([
        ["1983-07-21", ""], ["1983.07.21", ""], ["1983. 7. 21.", ""], ["1983/7/21", ""], ["19830721", ""],
        ["1983년 7월 21일", ""], [" 1983-07-21 ", ""], ["830721", "1983-07-21"], ["830721", ""], ["050301", ""],
        ["050301", "1905-01-01"], ["1983-02-30", ""], ["19831321", ""], ["8307", ""], ["생년월일", ""], ["", ""],
        ["83-07-21", ""]
    ])~");
    const Json digits = m_page.json(
        QStringLiteral("%1.map(([typed, known]) => kit.format.birthDigits(typed, known))")
            .arg(QString::fromStdString(cases.dump())));
    EXPECT_EQ(digits, Json::parse(R"~([
        "19830721", "19830721", "19830721", "19830721", "19830721",
        "19830721", "19830721", "19830721", "19830721", "20050301",
        "19050301", "", "", "", "", "",
        ""
    ])~"));
    // A refused workbook's code in words; a sentence as it stands.
    EXPECT_EQ(m_page.json(QStringLiteral("kit.format.skippedFilesText([{name: 'a.xlsx', reason: 'password'}, "
                                         "{name: 'b.xls', reason: 'dependency'}, {name: 'c.xls', reason: ' format '}, "
                                         "{name: 'd.xls', reason: ''}, {name: 'e.pdf', reason: 'PDF가 아니거나 손상된 "
                                         "파일'}, {name: 'f.xls', reason: 'toString'}])")),
              "a.xlsx (생년월일(비밀번호)이 맞지 않음), b.xls (읽을 수 있는 프로그램이 없음), "
              "c.xls (투약이력 파일 형식이 아님), d.xls, e.pdf (PDF가 아니거나 손상된 파일), f.xls (toString)");
    // The person a file name is for; words of documents and of the default names are nobody.
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "['[12] 김민준 기본진료내역.pdf', '김민준_세부진료정보.pdf', '업로드 분석.pdf', '진단서.pdf', "
                  "'소견서_김민준.pdf', '기본진료내역.csv', '기본.pdf', 'scan.pdf'].map(kit.format.personInFileName)")),
              Json::parse(R"(["김민준", "김민준", "", "", "", "", "", ""])"));
}

// Six department series and "기타" in a chart: no two share a colour, and "기타" is grey.
TEST_F(Kit, ChartSeriesColoursDoNotRepeatAndTheRestIsGrey) {
    const Json colors = m_page.json(QStringLiteral(
        "kit.seriesColors(['내과', '정형외과', '이비인후과', '피부과', '외과', '안과', '기타'])"));
    ASSERT_EQ(colors.size(), 7u);
    EXPECT_EQ(std::set<Json>(colors.begin(), colors.end()).size(), 7u);
    EXPECT_EQ(colors[6], m_page.json(QStringLiteral(
                             "getComputedStyle(document.documentElement).getPropertyValue('--grey').trim()")));
    EXPECT_EQ(colors[0], m_page.json(QStringLiteral(
                             "getComputedStyle(document.documentElement).getPropertyValue('--blue').trim()")));
}

TEST_F(Kit, FormRulesGiveKoreanMessages) {
    const Json errors = m_page.json(QStringLiteral(
        "kit.validateForm({name: ' ', birth: '1985-13-01', memo: '가나다라마', phone: '010'}, {"
        "name: {label: '이름', required: true}, address: {label: '주소', required: true},"
        "birth: {label: '생년월일', date: true}, memo: {label: '메모', maxLength: 4},"
        "phone: {label: '전화번호', pattern: /^\\d{2,3}-\\d{3,4}-\\d{4}$/, message: '전화번호는 010-1234-5678처럼 입력해 주세요.'}})"));
    EXPECT_EQ(errors, Json::parse(R"({
        "name": "이름을 입력해 주세요.",
        "address": "주소를 입력해 주세요.",
        "birth": "생년월일은 2026-03-01 형식의 올바른 날짜로 입력해 주세요.",
        "memo": "메모는 4자까지 입력할 수 있습니다.",
        "phone": "전화번호는 010-1234-5678처럼 입력해 주세요."
    })"));
    EXPECT_EQ(m_page.json(QStringLiteral("kit.validateForm({birth: '1985-03-12'}, {birth: {label: '생년월일', date: true}})")),
              Json::object());
}

TEST_F(Kit, AFieldShowsItsMessageAndTellsWhatWasTyped) {
    m_page.eval(QStringLiteral("kit.showField({label: '생년월일', name: 'birth', value: '1985-13-01', required: true, "
                               "error: '생년월일은 2026-03-01 형식의 올바른 날짜로 입력해 주세요.'}); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-field input')")));
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "(f => { const input = f.querySelector('input'); return [f.querySelector('label').textContent, "
                  "f.querySelector('label').htmlFor === input.id, input.value, input.getAttribute('aria-invalid'), "
                  "document.getElementById(input.getAttribute('aria-describedby')).textContent]; })"
                  "(document.querySelector('.ovra-field'))")),
              Json::parse(R"~(["생년월일*", true, "1985-13-01", "true", "생년월일은 2026-03-01 형식의 올바른 날짜로 입력해 주세요."])~"));
    m_page.eval(QStringLiteral("(i => { i.value = '1985-03-12'; i.dispatchEvent(new Event('input', {bubbles: true})); return 0; })"
                               "(document.querySelector('.ovra-field input'))"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.received.length === 1")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.received[0].payload")), Json::parse(R"(["birth", "1985-03-12"])"));
}

TEST_F(Kit, ConfirmDialogAnswersWithTheButtonPressedAndEscapeCancels) {
    m_page.eval(QStringLiteral("kit.keep('yes', kit.confirmDialog({title: '고객 삭제', message: '홍길동 고객과 진료기록 3개를 삭제합니다.', "
                               "confirmLabel: '삭제', danger: true})); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(m_page.json(QStringLiteral("(m => [m.getAttribute('role'), m.querySelector('h2').textContent, "
                                         "m.querySelector('.ovra-modal__body').textContent, document.activeElement.textContent.trim()])"
                                         "(document.querySelector('.ovra-modal'))")),
              Json::parse(R"(["dialog", "고객 삭제", "홍길동 고객과 진료기록 3개를 삭제합니다.", "취소"])"))
        << "a destructive question starts on cancel";
    m_page.eval(QStringLiteral("document.querySelector('[data-confirm]').click(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("'yes' in window.answers")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.answers.yes")), Json::parse(R"({"value": true})"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelectorAll('.ovra-modal').length")).toInt(), 0);

    m_page.eval(QStringLiteral("kit.keep('no', kit.confirmDialog({title: '확인', message: '계속할까요?'})); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-modal')")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.textContent.trim()")).toString(), QStringLiteral("확인"));
    // Tab from the last button comes back to the first control of the dialog.
    m_page.eval(QStringLiteral("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Tab', bubbles: true, cancelable: true})); 0"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.activeElement.getAttribute('aria-label')")).toString(), QStringLiteral("닫기"));
    m_page.eval(QStringLiteral("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("'no' in window.answers")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.answers.no")), Json::parse(R"({"value": false})"));
}

}  // namespace
