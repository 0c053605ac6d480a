#pragma once
// Big data-ready payloads do not go to the pages as they are: every page on a web channel
// receives every event, and the kit keeps the last one of each action nobody took. Such a
// payload is kept here under a ticket; the pages get a small notice, and the page whose handler
// wants it takes the text.

#include <cstddef>
#include <cstdint>
#include <deque>

#include <QObject>
#include <QString>

namespace ovra::bridge {

// Characters above which a payload goes to the pages as a parcel.
inline constexpr qsizetype PAGE_PARCEL_THRESHOLD = qsizetype{1} << 20;
// Actions whose newest parcel is kept; a newer action's parcel drops the oldest one's.
inline constexpr size_t PAGE_PARCEL_ACTIONS = 4;

class PageParcels {
public:
    // What a page receives for one data-ready event: the payload itself, or (payload empty)
    // the ticket of the parcel it is kept in.
    struct Notice {
        QString payload;
        QString ticket;
    };
    // The notice for (action, payload); a big payload replaces the parcel of the same action.
    Notice relay(const QString& action, const QString& payload);
    // The kept text of `ticket`, or "" once it is gone. Several pages may take one parcel.
    QString take(const QString& ticket) const;

private:
    struct Parcel {
        QString action;
        QString ticket;
        QString text;
    };
    std::deque<Parcel> m_parcels;  // oldest first, one per action
    std::uint64_t m_last_ticket = 0;
};

// Relays every dataReady of `object` to its pageDataReady(action, payload, parcel), the signal
// its pages listen to. From a worker thread the relay is queued, so `parcels` is only touched
// on the object's own thread.
template <class Object>
void relay_to_pages(Object* object, PageParcels& parcels) {
    QObject::connect(object, &Object::dataReady, object,
                     [object, &parcels](const QString& action, const QString& payload) {
                         const PageParcels::Notice notice = parcels.relay(action, payload);
                         emit object->pageDataReady(action, notice.payload, notice.ticket);
                     });
}

}  // namespace ovra::bridge
