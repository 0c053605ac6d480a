#pragma once
// Each page's own object on its web channel, beside the shared bridge: every page hears every
// parcel's notice, but takes the text only through its desk, and only of an action the page
// said it listens to. Another page's parcel, asked for by its ticket alone, comes back "".
// A long text the page sends comes to its desk too, in pieces: the channel reads each message
// whole on the GUI thread, and one of many megabytes held every page's calls behind it.
// Pieces belong to the call that sent them: they go when their page goes, or when their call
// has not come within PIECED_CALL_BOUND of the last piece. A call whose text went so, or went
// over the desk's bound, never reaches its slot: it is answered with the sentence that says why.
// A big text the page asks for (a slot's answer, a parcel) can be handed out instead: kept under
// a ticket of its own that the page fetches from the page-text scheme once, so that it skips the
// channel's string and the channel's own parse of it.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include "app/bridge/bridge_parcels.h"

class QWebChannel;

namespace ovra::bridge {

// How long after its last piece a long text waits for its call: the kit sends the call right
// behind its pieces, so a text still waiting this long belongs to a call that never comes.
inline constexpr std::chrono::milliseconds PIECED_CALL_BOUND{std::chrono::minutes(2)};
// How long a handed-out text waits for its fetch: the kit fetches it as soon as it has the ticket.
inline constexpr std::chrono::milliseconds HANDOUT_LIFETIME{std::chrono::seconds(10)};
// Handed-out texts a desk keeps at once: the oldest goes first.
inline constexpr std::size_t MAX_HANDOUTS = 8;
// Why a call of pieces did not reach its slot: its text went before the call came, or it was
// more than the desk keeps.
inline constexpr char PIECES_GONE_TEXT[] =
    "보낸 내용이 프로그램에 다 도착하지 않았습니다. 아무것도 저장하거나 바꾸지 않았으니 다시 시도해 주세요.";
inline constexpr char PIECES_TOO_LARGE_TEXT[] =
    "보낸 내용이 너무 커서 받을 수 없습니다. 아무것도 저장하거나 바꾸지 않았습니다.";

class PageDesk : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `parcels` belongs to `owner`: once that is gone the desk hands out nothing.
    PageDesk(const PageParcels& parcels, QObject* owner, QObject* parent = nullptr,
             Clock clock = &std::chrono::steady_clock::now);

    // Whether the page listens to `action`: by its name, or by a prefix it said ("customer:*").
    bool listens_to(const QString& action) const;
    // Drops every long text kept so far: its page has gone (a new document, a renderer that
    // ended), and no call may take it, nor a late piece start it again. Texts handed out go too.
    void drop_pieces();
    // Whether `ticket` is one of this desk's handed-out texts still waiting for its fetch.
    bool holds_handout(const QString& ticket) const;
    // The text handed out under `ticket`, once: it goes as it is taken. Nothing for a ticket
    // this desk never gave, already taken, or older than HANDOUT_LIFETIME.
    std::optional<QString> take_handout(const QString& ticket);

public slots:
    // Adds an action the page listens to: an exact name, or a prefix followed by "*". A bare
    // "*" (every action), an empty name or one over MAX_PAGE_TICKET_CHARS is refused: false,
    // and nothing is added.
    bool listen(const QString& action);
    // The text of the parcel `ticket` when the page listens to its action; "" otherwise, and
    // once it is gone.
    QString takeParcel(const QString& ticket) const;
    // Adds `piece` to the long text kept under `id` for the call that names it. False for an id
    // over MAX_PAGE_TICKET_CHARS, and once the kept texts would pass MAX_PIECED_CHARS: the text
    // of that id is then dropped, and its call refused as too large. Texts whose call has not
    // come within PIECED_CALL_BOUND go, and their calls are refused as gone.
    bool putPiece(const QString& id, const QString& piece);
    // Calls the shared bridge's slot `slot` with `args`; the argument at each index of `pieced`
    // is the id of a text put together by putPiece, handed on in its place (and no longer kept).
    // The slot's answer; null for a slot the bridge does not have for that many arguments, or
    // arguments it cannot take. When one of those texts is not kept whole (dropped, over the
    // bound, or never put) the slot is not called: the answer is {"refused": PIECES_GONE_TEXT
    // or PIECES_TOO_LARGE_TEXT}, which no slot of the bridge answers.
    QVariant callWithPieces(const QString& slot, const QVariantList& args, const QVariantList& pieced);
    // Calls the shared bridge's slot `slot` with `args` and hands its text answer out: the
    // ticket to fetch it by, or "" for a slot the bridge does not have (as callWithPieces) or
    // one that does not answer with text.
    QString callToHandOut(const QString& slot, const QVariantList& args);
    // As callToHandOut, with the members at `paths` left out of the answer as
    // handOutParcelWithout leaves them out.
    QString callToHandOutWithout(const QString& slot, const QVariantList& args, const QVariantList& paths);
    // Hands out the text of the parcel `ticket` on the terms of takeParcel: the ticket to fetch
    // it by, or "" when the page may not take it or it is gone.
    QString handOutParcel(const QString& ticket);
    // As handOutParcel, with the members at `paths` left out of the text: the page reads the
    // rest only. Each path is a list of keys, outermost first ("json_text_without"); what is not
    // such a list is no path. A text without those members, or one that is not such JSON, is
    // handed out whole.
    QString handOutParcelWithout(const QString& ticket, const QVariantList& paths);

private:
    struct Pieced {
        QString text;  // so far
        // Once its text went: the sentence its call is refused with.
        const char* refusal = nullptr;
        std::chrono::steady_clock::time_point last_piece;
    };
    // Lets the text of `kept` go: its call is refused with `refusal`, and its id refuses pieces
    // for another PIECED_CALL_BOUND from now.
    void refuse(Pieced& kept, const char* refusal);
    // Drops the texts whose call is overdue (their ids stay refused for another bound) and
    // arms the timer for the next one.
    void drop_overdue();
    // The answer of the bridge's slot `slot` to `values`; null as callWithPieces says.
    QVariant invoke_bridge(const QString& slot, QVariantList values);
    // Keeps `text` under a fresh ticket; the ticket.
    QString hand_out(QString text);
    void drop_stale_handouts();

    struct Handout {
        QString text;
        std::chrono::steady_clock::time_point made_at;
    };

    const PageParcels& m_parcels;
    QPointer<QObject> m_owner;
    std::set<QString> m_actions;
    std::set<QString> m_prefixes;
    std::map<QString, Pieced> m_pieced;  // by id
    qsizetype m_pieced_chars = 0;
    std::map<QString, Handout> m_handouts;  // by ticket
    Clock m_clock;
    QTimer m_overdue_timer;
};

// `text`, JSON, with the members at `paths` left out, each with its comma: a path's keys lead
// through objects, and "*" through every item of a list. `text` as it is when it has none of
// those members, or is not such JSON where a path leads.
QString json_text_without(const QString& text, const QList<QStringList>& paths);

// The most characters of long texts a page's desk keeps at once: more than the largest upload
// a page sends (50 MB, as base64 in its JSON list).
inline constexpr qsizetype MAX_PIECED_CHARS = qsizetype{128} << 20;

// Puts the shared `bridge` ("bridge") and a desk of this page's own ("pageDesk") over `parcels`,
// the bridge's, on a page's channel; the desk goes with the channel.
PageDesk* register_page_objects(QWebChannel& channel, QObject& bridge, const PageParcels& parcels);
template <class PagesBridge>
PageDesk* register_page_objects(QWebChannel& channel, PagesBridge& bridge) {
    return register_page_objects(channel, static_cast<QObject&>(bridge), bridge.parcels());
}

}  // namespace ovra::bridge
