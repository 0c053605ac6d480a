// What the pages receive of the bridge's data-ready events: small payloads as they are, big ones
// as parcels the asking page takes, while native listeners keep the whole payload.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_parcels.h"
#include "app/bridge/page_desk.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/wait.h"

using ovra::bridge::Bridge;
using ovra::bridge::HandlerTable;
using ovra::bridge::PAGE_PARCEL_THRESHOLD;

namespace {

QString text_of(qsizetype size, QChar fill = u'가') {
    return QString(size, fill);
}

class PageParcels : public ::testing::Test {
protected:
    void TearDown() override { m_bridge.shutdown(); }

    // The (payload, parcel) the pages got for one event.
    std::pair<QString, QString> relayed(const QString& action, const QString& payload) {
        m_pages.clear();
        m_bridge.emit_data_ready(action, payload);
        EXPECT_EQ(m_pages.size(), 1);
        EXPECT_EQ(m_pages.at(0).at(0).toString(), action);
        return {m_pages.at(0).at(1).toString(), m_pages.at(0).at(2).toString()};
    }

    Bridge m_bridge{HandlerTable{}};
    QSignalSpy m_pages{&m_bridge, &Bridge::pageDataReady};
    QSignalSpy m_native{m_bridge.native(), &ovra::bridge::NativeEvents::dataReady};
};

}  // namespace

TEST_F(PageParcels, APayloadUpToTheThresholdGoesAsItIsAndABiggerOneAsAParcel) {
    const QString at_threshold = text_of(PAGE_PARCEL_THRESHOLD);
    EXPECT_EQ(relayed(QStringLiteral("small"), QStringLiteral("{\"n\": 1}")),
              std::make_pair(QStringLiteral("{\"n\": 1}"), QString()));
    EXPECT_EQ(relayed(QStringLiteral("edge"), at_threshold), std::make_pair(at_threshold, QString()));

    const QString big = QStringLiteral("{\"fill\": \"") + text_of(PAGE_PARCEL_THRESHOLD) + QStringLiteral("\"}");
    const auto [payload, ticket] = relayed(QStringLiteral("integratedAnalysisWorkspace"), big);
    EXPECT_TRUE(payload.isEmpty());
    ASSERT_FALSE(ticket.isEmpty());
    // Several pages may listen to one action: a take leaves the parcel for the next.
    EXPECT_EQ(m_bridge.parcels().take(ticket), big);
    EXPECT_EQ(m_bridge.parcels().take(ticket), big);
    EXPECT_EQ(m_bridge.parcels().take(QStringLiteral("parcel-999")), QString());
    // Native listeners still get every payload whole.
    ASSERT_EQ(m_native.size(), 3);
    EXPECT_EQ(m_native.at(2).at(1).toString(), big);
}

// A superseded parcel stays for pages still on their way to it, then goes; other actions'
// parcels never push the newest one of an action out while the budget holds.
TEST(PageParcelStore, ASupersededParcelStaysForTheGraceThenGoesAndOtherActionsKeepTheirs) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageParcels parcels({.grace = 30s, .budget = qsizetype{64} << 20}, [&] { return now; });
    QObject owner;
    ovra::bridge::PageDesk page(parcels, &owner);
    page.listen(QStringLiteral("disclosure_ai_updated"));
    const QString first = text_of(PAGE_PARCEL_THRESHOLD + 1, u'a');
    const QString second = text_of(PAGE_PARCEL_THRESHOLD + 1, u'b');
    const QString older = parcels.relay(QStringLiteral("disclosure_ai_updated"), first).ticket;
    now += 1s;
    const QString newer = parcels.relay(QStringLiteral("disclosure_ai_updated"), second).ticket;
    ASSERT_FALSE(older.isEmpty());
    EXPECT_NE(older, newer);
    // Two answers of one action close together (two customers' AI runs) both reach the page.
    EXPECT_EQ(parcels.take(older), first);
    EXPECT_EQ(parcels.take(newer), second);

    std::vector<QString> others;
    for (const char* action : {"a1", "a2", "a3", "a4", "a5", "a6"})
        others.push_back(parcels.relay(QString::fromLatin1(action), first).ticket);
    EXPECT_EQ(parcels.take(older), first) << "within the grace";
    now += 30s;
    parcels.relay(QStringLiteral("small"), QStringLiteral("{}"));
    EXPECT_EQ(parcels.take(older), QString()) << "superseded, past the grace";
    EXPECT_EQ(parcels.take(newer), second);
    for (const QString& ticket : others)
        EXPECT_EQ(parcels.take(ticket), first) << ticket.toStdString();

    // A small event of the action supersedes its big one too: the state it held is gone.
    parcels.relay(QStringLiteral("disclosure_ai_updated"), QStringLiteral("{}"));
    now += 30s;
    parcels.relay(QStringLiteral("small"), QStringLiteral("{}"));
    EXPECT_EQ(parcels.take(newer), QString());
}

// Only a page whose desk listens to an action can take its parcels: once a newer event of an
// action nobody listens to comes, the older parcels go at once (the newest stays for a page that
// listens later), while those of an action a page listens to wait out their grace.
TEST(PageParcelStore, ASupersededParcelNoPageListensToGoesAtOnce) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageParcels parcels({.grace = 30s}, [&] { return now; });
    QObject owner;
    ovra::bridge::PageDesk customers(parcels, &owner);
    customers.listen(QStringLiteral("customers"));
    auto records = std::make_unique<ovra::bridge::PageDesk>(parcels, &owner);
    records->listen(QStringLiteral("recordPart:*"));
    const QString first = text_of(PAGE_PARCEL_THRESHOLD + 1, u'a');
    const QString second = text_of(PAGE_PARCEL_THRESHOLD + 1, u'b');

    const QString workspace = parcels.relay(QStringLiteral("integratedAnalysis"), first).ticket;
    EXPECT_EQ(parcels.take(workspace), first) << "the newest stays";
    const QString newer_workspace = parcels.relay(QStringLiteral("integratedAnalysis"), second).ticket;
    EXPECT_EQ(parcels.take(workspace), QString());
    EXPECT_EQ(parcels.take(newer_workspace), second);
    // A small event supersedes it as well.
    parcels.relay(QStringLiteral("integratedAnalysis"), QStringLiteral("{}"));
    EXPECT_EQ(parcels.take(newer_workspace), QString());

    const QString list = parcels.relay(QStringLiteral("customers"), first).ticket;
    const QString part = parcels.relay(QStringLiteral("recordPart:3"), first).ticket;
    parcels.relay(QStringLiteral("customers"), second);
    parcels.relay(QStringLiteral("recordPart:3"), second);
    EXPECT_EQ(parcels.take(list), first) << "a page listens: within the grace";
    EXPECT_EQ(parcels.take(part), first) << "by its prefix";

    // A page that is gone listens no more.
    records.reset();
    const QString later_part = parcels.relay(QStringLiteral("recordPart:3"), first).ticket;
    EXPECT_EQ(parcels.take(part), QString());
    EXPECT_EQ(parcels.take(later_part), first);
    EXPECT_EQ(parcels.take(list), first);
}

// A purge a moment before the grace is over (a timer firing early) leaves the parcel and is
// armed again for what is left; once the grace is over the parcel goes without another event.
TEST(PageParcelStore, ThePurgeIsArmedAgainForWhatIsLeftOfTheGrace) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageParcels parcels({.grace = 30s}, [&] { return now; });
    QObject owner;
    ovra::bridge::PageDesk page(parcels, &owner);
    page.listen(QStringLiteral("a"));
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 1);
    EXPECT_EQ(parcels.next_purge(), std::nullopt);
    const QString older = parcels.relay(QStringLiteral("a"), big).ticket;
    EXPECT_EQ(parcels.next_purge(), std::nullopt) << "nothing superseded yet";
    now += 1s;
    parcels.relay(QStringLiteral("a"), big);
    EXPECT_EQ(parcels.next_purge(), std::optional(std::chrono::milliseconds(30s)));
    now += 28500ms;
    parcels.purge();
    EXPECT_EQ(parcels.take(older), big);
    EXPECT_EQ(parcels.next_purge(), std::optional(1500ms));
    now += 1500ms;
    parcels.purge();
    EXPECT_EQ(parcels.take(older), QString());
    EXPECT_EQ(parcels.next_purge(), std::nullopt);

    // On the real clock the timer lets a superseded parcel go by itself.
    ovra::bridge::PageParcels timed({.grace = 50ms});
    ovra::bridge::PageDesk timed_page(timed, &owner);
    timed_page.listen(QStringLiteral("a"));
    const QString first = timed.relay(QStringLiteral("a"), big).ticket;
    timed.relay(QStringLiteral("a"), big);
    timed.schedule_purge();
    EXPECT_TRUE(ovra::testing::wait_until([&] { return timed.take(first).isEmpty(); }, 5000));
}

TEST(PageParcelStore, SupersededParcelsGoOverTheBudgetAndTheNewestOnlyOverTheCeiling) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 1);
    ovra::bridge::PageParcels parcels({.grace = 30s, .budget = 3 * big.size(), .ceiling = 4 * big.size()},
                                      [&] { return now; });
    QObject owner;
    ovra::bridge::PageDesk page(parcels, &owner);
    page.listen(QStringLiteral("a"));
    const QString a_old = parcels.relay(QStringLiteral("a"), big).ticket;
    const QString a_new = parcels.relay(QStringLiteral("a"), big).ticket;
    const QString b = parcels.relay(QStringLiteral("b"), big).ticket;
    EXPECT_EQ(parcels.take(a_old), big);
    const QString c = parcels.relay(QStringLiteral("c"), big).ticket;
    EXPECT_EQ(parcels.take(a_old), QString()) << "the superseded one goes first";
    EXPECT_EQ(parcels.take(a_new), big);
    // The newest of each action stays over the budget: a late listener asks for it.
    const QString d = parcels.relay(QStringLiteral("d"), big).ticket;
    EXPECT_EQ(parcels.take(a_new), big);
    // Over the ceiling, within the grace, still nothing goes.
    const QString e = parcels.relay(QStringLiteral("e"), big).ticket;
    EXPECT_EQ(parcels.take(a_new), big);
    now += 30s;
    const QString f = parcels.relay(QStringLiteral("f"), big).ticket;
    EXPECT_EQ(parcels.take(a_new), QString()) << "past the ceiling and the grace the oldest goes";
    EXPECT_EQ(parcels.take(b), QString());
    for (const QString& ticket : {c, d, e, f})
        EXPECT_EQ(parcels.take(ticket), big) << ticket.toStdString();

    // One parcel over the whole ceiling is still kept: the page that wants it can take it.
    ovra::bridge::PageParcels tight({.grace = 30s, .budget = 10, .ceiling = 10}, [&] { return now; });
    const QString alone = tight.relay(QStringLiteral("a"), big).ticket;
    EXPECT_EQ(tight.take(alone), big);
}

TEST_F(PageParcels, AnEventFromAWorkerThreadIsRelayedOnTheBridgesThread) {
    QThread* relayed_on = nullptr;
    QObject::connect(
        &m_bridge, &Bridge::pageDataReady, &m_bridge,
        [&](const QString&, const QString&, const QString&) { relayed_on = QThread::currentThread(); },
        Qt::DirectConnection);
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 10);
    std::thread worker([&] { m_bridge.emit_data_ready(QStringLiteral("records"), big); });
    worker.join();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_pages.size() == 1; }, 5000));
    EXPECT_EQ(relayed_on, m_bridge.thread());
    EXPECT_EQ(m_bridge.parcels().take(m_pages.at(0).at(2).toString()), big);
}

// Each page takes parcels through its own desk, and only of the actions it listens to: a page
// that names another page's ticket gets "", and the page that listens still gets the text.
TEST_F(PageParcels, APageTakesOnlyTheParcelsOfTheActionsItListensTo) {
    ovra::bridge::PageDesk records(m_bridge.parcels(), &m_bridge);
    ovra::bridge::PageDesk customers(m_bridge.parcels(), &m_bridge);
    ovra::bridge::PageDesk parts(m_bridge.parcels(), &m_bridge);
    EXPECT_TRUE(records.listen(QStringLiteral("records")));
    EXPECT_TRUE(customers.listen(QStringLiteral("customers")));
    EXPECT_TRUE(parts.listen(QStringLiteral("recordPart:*")));
    // Every action at once, no action, or a name no page uses is refused.
    for (const QString& refused : {QStringLiteral("*"), QString(), QString(257, u'a')})
        EXPECT_FALSE(customers.listen(refused)) << refused.size();

    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 1);
    const QString ticket = relayed(QStringLiteral("records"), big).second;
    const QString part = relayed(QStringLiteral("recordPart:17"), big).second;
    ASSERT_FALSE(ticket.isEmpty());
    EXPECT_EQ(customers.takeParcel(ticket), QString()) << "another page's parcel";
    EXPECT_EQ(parts.takeParcel(ticket), QString());
    EXPECT_EQ(records.takeParcel(ticket), big) << "the page that listens still gets it";
    EXPECT_EQ(records.takeParcel(ticket), big);
    EXPECT_EQ(parts.takeParcel(part), big) << "by its prefix";
    EXPECT_EQ(records.takeParcel(part), QString());
    EXPECT_EQ(records.takeParcel(QStringLiteral("parcel-999")), QString());
}

// A superseded parcel goes once its 30 s grace is over, on the clock the test sets: the purge
// timer is armed for what is left of it on that clock.
TEST(PageDesks, ASupersededParcelGoesWhenItsGraceIsOver) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageParcels parcels({.grace = 30s}, [&] { return now; });
    QObject owner;
    ovra::bridge::PageDesk desk(parcels, &owner);
    desk.listen(QStringLiteral("disclosure_ai_updated"));
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 1);
    const QString older = parcels.relay(QStringLiteral("disclosure_ai_updated"), big).ticket;
    const QString newer = parcels.relay(QStringLiteral("disclosure_ai_updated"), big).ticket;
    parcels.schedule_purge();
    now += 29999ms;
    parcels.purge();
    EXPECT_EQ(desk.takeParcel(older), big) << "inside the grace";
    now += 1ms;
    // Armed again for what is left, nothing: the timer lets it go without another event.
    parcels.schedule_purge();
    EXPECT_TRUE(ovra::testing::wait_until([&] { return desk.takeParcel(older).isEmpty(); }, 5000));
    EXPECT_EQ(parcels.next_purge(), std::nullopt);
    EXPECT_EQ(desk.takeParcel(newer), big);
}

QVariant refused(const char* sentence) {
    return QVariantMap{{QStringLiteral("refused"), QString::fromUtf8(sentence)}};
}

// A long text put on a desk in pieces reaches the bridge's slot whole, once; the desk calls no
// slot of QObject's own, and keeps no more than its bound. A call whose text is not kept whole
// never reaches its slot.
TEST(PageDesks, PiecesPutTogetherReachTheSlotAndTheDeskKeepsItsBounds) {
    using ovra::bridge::PIECES_GONE_TEXT;
    using ovra::bridge::PIECES_TOO_LARGE_TEXT;
    ovra::page_host::PageBridge bridge;
    ovra::testing::PageRecorder page(bridge);
    ovra::bridge::PageDesk desk(bridge.parcels(), &bridge);
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-1"), QStringLiteral("고객 ")));
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-1"), QStringLiteral("안내")));
    const QVariantList args{QStringLiteral("text-1"), QStringLiteral("success")};
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("notify"), args, {0}), QVariant());
    // Taken with the call: the same id again names nothing, and the slot is not run with "".
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("notify"), args, {0}), refused(PIECES_GONE_TEXT));
    EXPECT_EQ(page.events(), (std::vector<ovra::testing::PageEvent>{{"toastMessage", {"고객 안내", "success"}}}));
    // A slot answers through the desk as it does on the channel.
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("takeFormDraft"), {QStringLiteral("none")}, {}), QVariant(QString()));

    QPointer<ovra::page_host::PageBridge> alive(&bridge);
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("deleteLater"), {}, {}), QVariant());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive);
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("noSuchSlot"), {}, {}), QVariant());

    // A text over the bound never reaches its slot, neither in part nor as ""; the next fits.
    const QString half(ovra::bridge::MAX_PIECED_CHARS / 2, u'a');
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-2"), QStringLiteral("첫 조각")));
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-2"), half));
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-2"), half)) << "over the bound";
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-2"), QStringLiteral("끝")));
    EXPECT_EQ(desk.callWithPieces(QStringLiteral("notify"), {QStringLiteral("text-2"), QStringLiteral("info")}, {0}),
              refused(PIECES_TOO_LARGE_TEXT));
    // Of two texts, one gone is enough: the slot is not run with the other.
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-3"), half));
    EXPECT_EQ(
        desk.callWithPieces(QStringLiteral("notify"), {QStringLiteral("text-3"), QStringLiteral("text-9")}, {0, 1}),
        refused(PIECES_GONE_TEXT));
    EXPECT_EQ(page.events().size(), 1u);
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-4"), half)) << "text-3 went with its call";
    EXPECT_FALSE(desk.putPiece(QString(257, u'i'), QStringLiteral("a")));
}

// Pieces belong to the call that sent them: a page that goes takes its texts with it, and a
// text whose call has not come within the bound of its last piece goes (on the clock the test
// sets); its call is refused, and its id refuses pieces, so that a late piece never makes a
// text of the rest.
TEST(PageDesks, PiecesGoWithTheirPageOrWhenTheirCallIsOverdue) {
    using namespace std::chrono_literals;
    using ovra::bridge::PIECED_CALL_BOUND;
    ovra::page_host::PageBridge bridge;
    ovra::testing::PageRecorder page(bridge);
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageDesk desk(bridge.parcels(), &bridge, nullptr, [&] { return now; });
    // The text the slot got, or the sentence the call was refused with.
    const auto notify = [&](const char* id) {
        const std::size_t before = page.events().size();
        const QVariant answer =
            desk.callWithPieces(QStringLiteral("notify"), {QString::fromUtf8(id), QStringLiteral("info")}, {0});
        if (page.events().size() == before)
            return "refused: " + answer.toMap().value(QStringLiteral("refused")).toString().toStdString();
        return page.events().back().args.at(0);
    };
    const std::string gone = std::string("refused: ") + ovra::bridge::PIECES_GONE_TEXT;

    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-a-1"), QStringLiteral("앞 조각")));
    desk.drop_pieces();
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-b-1"), QStringLiteral("새 글")));
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-a-1"), QStringLiteral("뒤 조각"))) << "a piece behind the drop";
    EXPECT_EQ(notify("text-b-1"), "새 글");
    EXPECT_EQ(notify("text-a-1"), gone) << "dropped with its page";

    // Within the bound of its last piece a text waits for its call.
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-c-1"), QStringLiteral("하나 ")));
    now += PIECED_CALL_BOUND - 1ms;
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-c-1"), QStringLiteral("둘")));
    now += PIECED_CALL_BOUND - 1ms;
    EXPECT_EQ(notify("text-c-1"), "하나 둘");

    // Past it the text goes, another call's pieces or not; a late piece of it is refused.
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-d-1"), QStringLiteral("버려질 글")));
    now += PIECED_CALL_BOUND;
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-e-1"), QStringLiteral("다른 글")));
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-d-1"), QStringLiteral("늦은 조각")));
    EXPECT_EQ(notify("text-d-1"), gone);
    EXPECT_EQ(notify("text-e-1"), "다른 글");

    // An overdue text no longer counts against the desk's bound.
    const QString most(ovra::bridge::MAX_PIECED_CHARS, u'a');
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-f-1"), most));
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-g-1"), QStringLiteral("x")));
    now += PIECED_CALL_BOUND;
    EXPECT_TRUE(desk.putPiece(QStringLiteral("text-h-1"), most));
    EXPECT_FALSE(desk.putPiece(QStringLiteral("text-i-1"), QStringLiteral("y"))) << "text-h-1 is kept whole";
    EXPECT_EQ(page.events().size(), 3u) << "only the texts kept whole reached the slot";
}

// A text handed out for the page-text scheme is its desk's alone and is taken once: another
// desk neither finds nor takes it, and it goes once taken, past its lifetime (on the clock the
// test sets), with its page, or as the oldest of too many.
TEST(PageDesks, AHandedOutTextIsTakenOnceByItsOwnDeskWithinItsLifetime) {
    using namespace std::chrono_literals;
    using ovra::bridge::HANDOUT_LIFETIME;
    ovra::page_host::PageBridge bridge;
    auto now = std::chrono::steady_clock::time_point{};
    ovra::bridge::PageDesk desk(bridge.parcels(), &bridge, nullptr, [&] { return now; });
    ovra::bridge::PageDesk other(bridge.parcels(), &bridge, nullptr, [&] { return now; });
    const auto hand_out = [&] { return desk.callToHandOut(QStringLiteral("takeFormDraft"), {QStringLiteral("none")}); };

    const QString ticket = hand_out();
    EXPECT_EQ(ticket.size(), 32);
    EXPECT_NE(hand_out(), ticket) << "every text its own ticket";
    EXPECT_EQ(bridge.parcels().desk_holding(ticket), &desk);
    EXPECT_FALSE(other.holds_handout(ticket));
    EXPECT_EQ(other.take_handout(ticket), std::nullopt);
    EXPECT_EQ(desk.take_handout(ticket), std::optional<QString>(QString())) << "the slot's answer, empty as it is";
    EXPECT_EQ(desk.take_handout(ticket), std::nullopt) << "taken once";
    EXPECT_EQ(bridge.parcels().desk_holding(ticket), nullptr);
    // No slot of that name, or one that answers nothing, hands nothing out.
    EXPECT_EQ(desk.callToHandOut(QStringLiteral("noSuchSlot"), {}), QString());
    EXPECT_EQ(desk.callToHandOut(QStringLiteral("notify"), {QStringLiteral("a"), QStringLiteral("info")}), QString());

    const QString lasting = hand_out();
    now += HANDOUT_LIFETIME - 1ms;
    EXPECT_TRUE(desk.holds_handout(lasting));
    now += 1ms;
    EXPECT_FALSE(desk.holds_handout(lasting));
    EXPECT_EQ(desk.take_handout(lasting), std::nullopt) << "past its lifetime";

    const QString with_page = hand_out();
    desk.drop_pieces();
    EXPECT_EQ(desk.take_handout(with_page), std::nullopt) << "gone with its page";

    std::vector<QString> tickets;
    for (std::size_t i = 0; i <= ovra::bridge::MAX_HANDOUTS; ++i) {
        tickets.push_back(hand_out());
        now += 1ms;
    }
    EXPECT_FALSE(desk.holds_handout(tickets.front())) << "the oldest of too many";
    EXPECT_TRUE(desk.holds_handout(tickets.back()));

    // A parcel is handed out on the terms of takeParcel: only to a page that listens to it.
    QSignalSpy pages(&bridge, &Bridge::pageDataReady);
    EXPECT_TRUE(desk.listen(QStringLiteral("records")));
    const QString big = text_of(PAGE_PARCEL_THRESHOLD + 1);
    bridge.emit_data_ready(QStringLiteral("records"), big);
    ASSERT_EQ(pages.size(), 1);
    const QString parcel = pages.at(0).at(2).toString();
    EXPECT_EQ(other.handOutParcel(parcel), QString());
    EXPECT_EQ(desk.handOutParcel(QStringLiteral("parcel-999")), QString());
    EXPECT_EQ(desk.take_handout(desk.handOutParcel(parcel)), std::optional<QString>(big));
    bridge.shutdown();
}

// Members are left out of a parcel's JSON text with their commas, wherever they stand, through
// every item of a list for "*", and whatever their values hold; a text without them, or no such
// JSON where a path leads, is handed out whole.
TEST(PageDesks, AParcelIsHandedOutWithoutTheMembersThePageNeverReads) {
    struct Case {
        const char* text;
        QList<QStringList> paths;
        const char* expected;
    };
    const QStringList stage1{QStringLiteral("payload"), QStringLiteral("result"), QStringLiteral("stage1")};
    const auto path = [](std::initializer_list<const char*> keys) {
        QStringList out;
        for (const char* key : keys)
            out.push_back(QString::fromUtf8(key));
        return out;
    };
    const QStringList spans = path({"stage1", "*", "diseases", "*", "spans"});
    const QStringList summary = path({"stage1", "*", "summary"});
    const Case cases[] = {
        {R"({"payload": {"result": {"stage1": {"a": [1, {"b": "}"}]}, "stage2": "답"}, "meta": {}}})",
         {stage1},
         R"({"payload": {"result": {"stage2": "답"}, "meta": {}}})"},
        {R"({"payload":{"result":{"ai_pending":false,"stage1":[{"q":"\"]}"}],"_revision":2}}})",
         {stage1},
         R"({"payload":{"result":{"ai_pending":false,"_revision":2}}})"},
        {R"({"superseded": false, "payload": {"result": {"stage2": null, "stage1": "\\"}}})",
         {stage1},
         R"({"superseded": false, "payload": {"result": {"stage2": null}}})"},
        {R"({"payload": {"result": {"stage1": 12}}})", {stage1}, R"({"payload": {"result": {}}})"},
        {R"({"payload": {"stage1": {}, "result": {"stage2": 1}}})",
         {stage1},
         R"({"payload": {"stage1": {}, "result": {"stage2": 1}}})"},
        {R"({"payload": {"result": ["stage1"]}})", {stage1}, R"({"payload": {"result": ["stage1"]}})"},
        {R"({"payload": {"result": {"stage1": [1, 2})", {stage1}, R"({"payload": {"result": {"stage1": [1, 2})"},
        {"not json", {stage1}, "not json"},
        // Through every item of two lists, and several members of one object side by side.
        {R"({"stage1":[{"diseases":[{"code":"I10","spans":[{"s":"]"}]},{"spans":[],"code":"K35"},"x"],"summary":{}},)"
         R"({"summary":1,"diseases":[]}],"n":1})",
         {spans, summary},
         R"({"stage1":[{"diseases":[{"code":"I10"},{"code":"K35"},"x"]},{"diseases":[]}],"n":1})"},
        {R"({"a": 1, "b": 2, "c": 3, "d": 4})", {path({"b"}), path({"c"}), path({"d"})}, R"({"a": 1})"},
        {R"({"a": 1, "b": 2, "c": 3})", {path({"a"}), path({"b"})}, R"({"c": 3})"},
        {R"({"a": 1, "b": 2})", {path({"a"}), path({"b"})}, R"({})"},
        {R"({"a": {"b": 1, "c": 2}, "d": 3})", {path({"a", "c"}), path({"a"})}, R"({"d": 3})"},
        {R"({"stage1": [{"summary": 1}, {"summary": 2}]})", {summary}, R"({"stage1": [{}, {}]})"},
        {R"({"stage1": [{"summary": 1}, {"summary": [2}]})",
         {summary},
         R"({"stage1": [{"summary": 1}, {"summary": [2}]})"},
        {R"({"stage1": {"summary": 1}})", {summary}, R"({"stage1": {"summary": 1}})"},
        {R"({"a": 1})", {}, R"({"a": 1})"},
    };
    for (const Case& each : cases)
        EXPECT_EQ(ovra::bridge::json_text_without(QString::fromUtf8(each.text), each.paths).toStdString(),
                  each.expected)
            << each.text;

    ovra::page_host::PageBridge bridge;
    ovra::bridge::PageDesk desk(bridge.parcels(), &bridge);
    ovra::bridge::PageDesk other(bridge.parcels(), &bridge);
    QSignalSpy pages(&bridge, &Bridge::pageDataReady);
    EXPECT_TRUE(desk.listen(QStringLiteral("disclosure_ai_updated")));
    const QString big = QStringLiteral(R"({"payload": {"result": {"stage1": "%1", "stage2": "답"}}})")
                            .arg(text_of(PAGE_PARCEL_THRESHOLD + 1));
    bridge.emit_data_ready(QStringLiteral("disclosure_ai_updated"), big);
    ASSERT_EQ(pages.size(), 1);
    const QString parcel = pages.at(0).at(2).toString();
    const QVariantList stage1_only{QVariant(stage1)};
    EXPECT_EQ(other.handOutParcelWithout(parcel, stage1_only), QString());
    EXPECT_EQ(
        desk.take_handout(desk.handOutParcelWithout(parcel, {QVariant(42), QVariant(QStringList()), stage1_only[0]})),
        std::optional<QString>(QStringLiteral(R"({"payload": {"result": {"stage2": "답"}}})")))
        << "what is no path is passed over";
    EXPECT_EQ(desk.take_handout(desk.handOutParcel(parcel)), std::optional<QString>(big)) << "kept whole for others";
    bridge.shutdown();
}
