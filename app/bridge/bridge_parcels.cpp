#include "app/bridge/bridge_parcels.h"

#include <algorithm>
#include <utility>

#include "app/bridge/page_desk.h"

namespace ovra::bridge {

PageParcels::PageParcels(Limits limits, Clock clock) : m_limits(limits), m_clock(std::move(clock)) {
    m_purge_timer.setSingleShot(true);
    m_purge_timer.setTimerType(Qt::PreciseTimer);
    m_purge_timer.callOnTimeout([this] {
        purge();
        schedule_purge();
    });
}

std::optional<std::chrono::milliseconds> PageParcels::next_purge() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const Parcel& parcel : m_parcels)
        if (parcel.superseded_at && (!first || *parcel.superseded_at < *first))
            first = parcel.superseded_at;
    if (!first)
        return std::nullopt;
    const auto left = *first + m_limits.grace - m_clock();
    // Rounded up: a purge a moment before the grace is over would find nothing to let go.
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

void PageParcels::schedule_purge() {
    if (const auto wait = next_purge())
        m_purge_timer.start(*wait);
    else
        m_purge_timer.stop();
}

PageParcels::Notice PageParcels::relay(const QString& action, const QString& payload) {
    const auto now = m_clock();
    Notice notice{payload, QString()};
    for (Parcel& parcel : m_parcels) {
        if (parcel.action == action && !parcel.superseded_at) {
            parcel.superseded_at = now;
            notice.superseded = true;
        }
    }
    // No page could take them: a large text (a whole customer list) is not held for nobody.
    if (!listened(action))
        std::erase_if(m_parcels, [&](const Parcel& parcel) { return parcel.action == action; });
    if (payload.size() > PAGE_PARCEL_THRESHOLD) {
        notice.payload = QString();
        notice.ticket = QStringLiteral("parcel-%1").arg(++m_last_ticket);
        // The text is shared with the emitter's copy, not duplicated.
        m_parcels.push_back({action, notice.ticket, payload, now, std::nullopt});
    }
    purge(now, notice.ticket);
    return notice;
}

void PageParcels::purge(std::chrono::steady_clock::time_point now, const QString& made_now) {
    const auto past_grace = [&](std::chrono::steady_clock::time_point since) { return now - since >= m_limits.grace; };
    std::erase_if(m_parcels,
                  [&](const Parcel& parcel) { return parcel.superseded_at && past_grace(*parcel.superseded_at); });
    qsizetype kept = 0;
    for (const Parcel& parcel : m_parcels)
        kept += parcel.text.size();
    // Superseded parcels over the budget, then any over the ceiling that pages had the grace to
    // take, oldest first.
    const auto may_go = [&](const Parcel& parcel, bool superseded) {
        if (parcel.ticket == made_now)
            return false;
        return superseded ? parcel.superseded_at.has_value() : past_grace(parcel.made_at);
    };
    for (const bool superseded : {true, false}) {
        const qsizetype limit = superseded ? m_limits.budget : m_limits.ceiling;
        for (auto it = m_parcels.begin(); kept > limit && it != m_parcels.end();) {
            if (may_go(*it, superseded)) {
                kept -= it->text.size();
                it = m_parcels.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void PageParcels::add_desk(PageDesk* desk) const {
    std::erase_if(m_desks, [](const QPointer<PageDesk>& each) { return each.isNull(); });
    m_desks.emplace_back(desk);
}

PageDesk* PageParcels::desk_holding(const QString& ticket) const {
    for (const QPointer<PageDesk>& desk : m_desks)
        if (desk && desk->holds_handout(ticket))
            return desk.data();
    return nullptr;
}

bool PageParcels::listened(const QString& action) const {
    return std::any_of(m_desks.begin(), m_desks.end(),
                       [&](const QPointer<PageDesk>& desk) { return desk && desk->listens_to(action); });
}

const PageParcels::Parcel* PageParcels::find(const QString& ticket) const {
    const auto found =
        std::find_if(m_parcels.begin(), m_parcels.end(), [&](const Parcel& parcel) { return parcel.ticket == ticket; });
    return found == m_parcels.end() ? nullptr : &*found;
}

QString PageParcels::take(const QString& ticket) const {
    const Parcel* parcel = find(ticket);
    return parcel == nullptr ? QString() : parcel->text;
}

std::optional<QString> PageParcels::action_of(const QString& ticket) const {
    const Parcel* parcel = find(ticket);
    return parcel == nullptr ? std::nullopt : std::optional(parcel->action);
}

}  // namespace ovra::bridge
