#pragma once
// Big data-ready payloads do not go to the pages as they are: every page on a web channel
// receives every event, and the kit keeps the last one of each action nobody took. Such a
// payload is kept here under a ticket; the pages get a small notice, and the page whose handler
// wants it takes the text through its own desk (page_desk.h).
// A superseded parcel is kept only for pages that can still take it: a page takes only through
// its desk and only of an action it listens to, so the parcels of an action no desk listens to
// go as soon as a newer event of it comes (a page that listens later asks for the newest).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace ovra::bridge {

class PageDesk;

// Characters above which a payload goes to the pages as a parcel.
inline constexpr qsizetype PAGE_PARCEL_THRESHOLD = qsizetype{1} << 20;

class PageParcels {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    struct Limits {
        // How long a parcel stays after a newer event of its action: a page may still be on its
        // way to take it (events behind a big one wait for it, so that can take a while).
        std::chrono::milliseconds grace{std::chrono::seconds(30)};
        // Characters kept at most: superseded parcels go, oldest first, while over it.
        qsizetype budget = qsizetype{64} << 20;
        // The newest parcel of an action is what a page's late listener asks for: it goes only
        // past this, oldest first and never inside the grace, as a bound on memory.
        qsizetype ceiling = qsizetype{256} << 20;
    };
    // What a page receives for one data-ready event: the payload itself, or (payload empty)
    // the ticket of the parcel it is kept in.
    struct Notice {
        QString payload;
        QString ticket;
        bool superseded = false;  // an earlier parcel of the action now waits out its grace
    };

    PageParcels() : PageParcels(Limits{}) {}
    PageParcels(const PageParcels&) = delete;
    PageParcels& operator=(const PageParcels&) = delete;
    explicit PageParcels(Limits limits, Clock clock = &std::chrono::steady_clock::now);

    // The notice for (action, payload). Every event supersedes the parcels of its action.
    Notice relay(const QString& action, const QString& payload);
    // The kept text of `ticket`, or "" once it is gone. Several pages may take one parcel.
    QString take(const QString& ticket) const;
    // The action `ticket` was sent for, or nothing once it is gone.
    std::optional<QString> action_of(const QString& ticket) const;
    // Lets superseded parcels whose grace is over go.
    void purge() { purge(m_clock(), QString()); }
    // How long until the grace of the next superseded parcel is over; nothing when none waits.
    std::optional<std::chrono::milliseconds> next_purge() const;
    // Purges when the next grace is over, and again until no superseded parcel waits. A timer
    // may fire a little early: it is then armed again for what is left.
    void schedule_purge();
    void set_limits(Limits limits) { m_limits = limits; }
    std::chrono::milliseconds grace() const { return m_limits.grace; }
    // A page's desk, asked from now on whether its page listens to an action; it drops out once
    // it is destroyed. Desks only read the parcels, so they come with the store as it is given
    // to them (const).
    void add_desk(PageDesk* desk) const;
    // The desk that handed out `ticket` and still keeps it (page_desk.h), or none.
    PageDesk* desk_holding(const QString& ticket) const;

private:
    struct Parcel {
        QString action;
        QString ticket;
        QString text;
        std::chrono::steady_clock::time_point made_at;
        std::optional<std::chrono::steady_clock::time_point> superseded_at;
    };
    void purge(std::chrono::steady_clock::time_point now, const QString& made_now);
    const Parcel* find(const QString& ticket) const;
    // Whether the desk of any page listens to `action`.
    bool listened(const QString& action) const;

    Limits m_limits;
    Clock m_clock;
    std::deque<Parcel> m_parcels;  // oldest first
    std::uint64_t m_last_ticket = 0;
    QTimer m_purge_timer;
    mutable std::vector<QPointer<PageDesk>> m_desks;
};

// Relays every dataReady of `source` to the pageDataReady(action, payload, parcel) of `pages`,
// the signal its pages listen to. From a worker thread the relay is queued, so `parcels` is only
// touched on the pages object's own thread. A superseded parcel goes once its grace is over,
// events or not.
template <class Source, class Pages>
void relay_to_pages(Source* source, Pages* pages, PageParcels& parcels) {
    QObject::connect(source, &Source::dataReady, pages,
                     [pages, &parcels](const QString& action, const QString& payload) {
                         const PageParcels::Notice notice = parcels.relay(action, payload);
                         if (notice.superseded)
                             parcels.schedule_purge();
                         emit pages->pageDataReady(action, notice.payload, notice.ticket);
                     });
}
template <class Object>
void relay_to_pages(Object* object, PageParcels& parcels) {
    relay_to_pages(object, object, parcels);
}

}  // namespace ovra::bridge
