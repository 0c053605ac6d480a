#include "app/bridge/bridge_parcels.h"

#include <algorithm>

namespace ovra::bridge {

PageParcels::Notice PageParcels::relay(const QString& action, const QString& payload) {
    if (payload.size() <= PAGE_PARCEL_THRESHOLD)
        return {payload, QString()};
    std::erase_if(m_parcels, [&](const Parcel& parcel) { return parcel.action == action; });
    const QString ticket = QStringLiteral("parcel-%1").arg(++m_last_ticket);
    // The text is shared with the emitter's copy, not duplicated.
    m_parcels.push_back({action, ticket, payload});
    while (m_parcels.size() > PAGE_PARCEL_ACTIONS)
        m_parcels.pop_front();
    return {QString(), ticket};
}

QString PageParcels::take(const QString& ticket) const {
    const auto found =
        std::find_if(m_parcels.begin(), m_parcels.end(), [&](const Parcel& parcel) { return parcel.ticket == ticket; });
    return found == m_parcels.end() ? QString() : found->text;
}

}  // namespace ovra::bridge
