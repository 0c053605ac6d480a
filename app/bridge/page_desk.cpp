#include "app/bridge/page_desk.h"

#include <QWebChannel>

#include "app/bridge/bridge_utils.h"

namespace ovra::bridge {

PageDesk::PageDesk(const PageParcels& parcels, QObject* owner, QObject* parent)
    : QObject(parent), m_parcels(parcels), m_owner(owner) {}

bool PageDesk::listens_to(const QString& action) const {
    if (m_actions.count(action) != 0)
        return true;
    for (const QString& prefix : m_prefixes)
        if (action.startsWith(prefix))
            return true;
    return false;
}

bool PageDesk::listen(const QString& action) {
    if (action.isEmpty() || action == QStringLiteral("*") || static_cast<size_t>(action.size()) > MAX_PAGE_TICKET_CHARS)
        return false;
    if (action.endsWith(u'*'))
        m_prefixes.insert(action.chopped(1));
    else
        m_actions.insert(action);
    return true;
}

QString PageDesk::takeParcel(const QString& ticket) const {
    if (!m_owner)
        return {};
    const std::optional<QString> action = m_parcels.action_of(ticket);
    if (!action || !listens_to(*action))
        return {};
    return m_parcels.take(ticket);
}

PageDesk* register_page_objects(QWebChannel& channel, QObject& bridge, const PageParcels& parcels) {
    auto* desk = new PageDesk(parcels, &bridge, &channel);
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    channel.registerObject(QStringLiteral("pageDesk"), desk);
    return desk;
}

}  // namespace ovra::bridge
