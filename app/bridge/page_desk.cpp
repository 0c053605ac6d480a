#include "app/bridge/page_desk.h"

#include <algorithm>
#include <array>
#include <optional>

#include <QMetaMethod>
#include <QRandomGenerator>
#include <QWebChannel>

#include "app/bridge/bridge_utils.h"

namespace ovra::bridge {

PageDesk::PageDesk(const PageParcels& parcels, QObject* owner, QObject* parent, Clock clock)
    : QObject(parent), m_parcels(parcels), m_owner(owner), m_clock(std::move(clock)) {
    m_parcels.add_desk(this);
    m_overdue_timer.setSingleShot(true);
    connect(&m_overdue_timer, &QTimer::timeout, this, [this] { drop_overdue(); });
}

void PageDesk::drop_pieces() {
    m_pieced.clear();
    m_pieced_chars = 0;
    m_overdue_timer.stop();
    m_handouts.clear();
}

void PageDesk::drop_stale_handouts() {
    const auto now = m_clock();
    std::erase_if(m_handouts, [&](const auto& each) { return now - each.second.made_at >= HANDOUT_LIFETIME; });
}

QString PageDesk::hand_out(QString text) {
    drop_stale_handouts();
    while (m_handouts.size() >= MAX_HANDOUTS)
        m_handouts.erase(std::min_element(m_handouts.begin(), m_handouts.end(), [](const auto& a, const auto& b) {
            return a.second.made_at < b.second.made_at;
        }));
    // Unguessable: a ticket is all a fetch shows.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString ticket;
    for (const quint32 word : words)
        ticket += QStringLiteral("%1").arg(word, 8, 16, QChar(u'0'));
    m_handouts[ticket] = {std::move(text), m_clock()};
    return ticket;
}

bool PageDesk::holds_handout(const QString& ticket) const {
    const auto found = m_handouts.find(ticket);
    return found != m_handouts.end() && m_clock() - found->second.made_at < HANDOUT_LIFETIME;
}

std::optional<QString> PageDesk::take_handout(const QString& ticket) {
    drop_stale_handouts();
    const auto found = m_handouts.find(ticket);
    if (found == m_handouts.end())
        return std::nullopt;
    QString text = std::move(found->second.text);
    m_handouts.erase(found);
    return text;
}

QString PageDesk::callToHandOut(const QString& slot, const QVariantList& args) {
    const QVariant answer = invoke_bridge(slot, args);
    if (answer.metaType().id() != QMetaType::QString)
        return {};
    return hand_out(answer.toString());
}

QString PageDesk::handOutParcel(const QString& ticket) {
    return handOutParcelWithout(ticket, {});
}

QString PageDesk::handOutParcelWithout(const QString& ticket, const QStringList& path) {
    if (!m_owner)
        return {};
    const std::optional<QString> action = m_parcels.action_of(ticket);
    if (!action || !listens_to(*action))
        return {};
    const QString text = m_parcels.take(ticket);
    return hand_out(path.isEmpty() ? text : json_text_without(text, path));
}

namespace {

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

qsizetype skip_blanks(QStringView text, qsizetype at) {
    while (at < text.size() && is_blank(text[at]))
        ++at;
    return at;
}

// Just past the string whose opening quote is at `at`; -1 when it does not close.
qsizetype skip_string(QStringView text, qsizetype at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == u'\\')
            ++at;
        else if (text[at] == u'"')
            return at + 1;
    }
    return -1;
}

// Just past the value that starts at `at`; -1 when it does not end.
qsizetype skip_value(QStringView text, qsizetype at) {
    if (at >= text.size())
        return -1;
    if (text[at] == u'"')
        return skip_string(text, at);
    if (text[at] != u'{' && text[at] != u'[') {
        while (at < text.size() && !is_blank(text[at]) && text[at] != u',' && text[at] != u'}' && text[at] != u']')
            ++at;
        return at;
    }
    int depth = 0;
    while (at < text.size()) {
        const QChar c = text[at];
        if (c == u'"') {
            at = skip_string(text, at);
            if (at < 0)
                return -1;
            continue;
        }
        if (c == u'{' || c == u'[')
            ++depth;
        else if ((c == u'}' || c == u']') && --depth == 0)
            return at + 1;
        ++at;
    }
    return -1;
}

struct Member {
    qsizetype start;        // its key's opening quote
    qsizetype value_start;  // its value
    qsizetype end;          // just past its value
};

// The member `key` of the object whose opening brace is at `at`.
std::optional<Member> find_member(QStringView text, qsizetype at, const QString& key) {
    if (at >= text.size() || text[at] != u'{')
        return std::nullopt;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] == u'"') {
        const qsizetype key_end = skip_string(text, at);
        if (key_end < 0)
            return std::nullopt;
        const qsizetype colon = skip_blanks(text, key_end);
        if (colon >= text.size() || text[colon] != u':')
            return std::nullopt;
        const qsizetype value_start = skip_blanks(text, colon + 1);
        const qsizetype value_end = skip_value(text, value_start);
        if (value_end < 0)
            return std::nullopt;
        if (text.sliced(at + 1, key_end - at - 2) == key)
            return Member{at, value_start, value_end};
        at = skip_blanks(text, value_end);
        if (at >= text.size() || text[at] != u',')
            return std::nullopt;
        at = skip_blanks(text, at + 1);
    }
    return std::nullopt;
}

}  // namespace

QString json_text_without(const QString& text, const QStringList& path) {
    const QStringView view(text);
    qsizetype object = skip_blanks(view, 0);
    std::optional<Member> member;
    for (const QString& key : path) {
        member = find_member(view, object, key);
        if (!member)
            return text;
        object = member->value_start;
    }
    if (!member)
        return text;
    // The member goes with the comma after it, or else the one before it.
    qsizetype from = member->start;
    qsizetype to = skip_blanks(view, member->end);
    if (to < view.size() && view[to] == u',') {
        to = skip_blanks(view, to + 1);
    } else {
        to = member->end;
        qsizetype before = from;
        while (before > 0 && is_blank(view[before - 1]))
            --before;
        if (before > 0 && view[before - 1] == u',')
            from = before - 1;
    }
    return text.first(from) + text.sliced(to);
}

void PageDesk::drop_overdue() {
    const auto now = m_clock();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_pieced.begin(); it != m_pieced.end();) {
        Pieced& kept = it->second;
        auto due = kept.last_piece + PIECED_CALL_BOUND;
        if (due <= now && kept.refused) {
            it = m_pieced.erase(it);
            continue;
        }
        if (due <= now) {
            // Its text goes; the id stays refused for a while, so that a late piece never
            // makes a text of the back of it.
            m_pieced_chars -= kept.text.size();
            kept.text = QString();
            kept.refused = true;
            kept.last_piece = now;
            due = now + PIECED_CALL_BOUND;
        }
        if (!next || due < *next)
            next = due;
        ++it;
    }
    if (!next) {
        m_overdue_timer.stop();
        return;
    }
    // A timer may fire a little early: it is then armed again for what is left.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    m_overdue_timer.start(std::max(left, std::chrono::milliseconds(1)));
}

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

bool PageDesk::putPiece(const QString& id, const QString& piece) {
    if (id.isEmpty() || static_cast<size_t>(id.size()) > MAX_PAGE_TICKET_CHARS)
        return false;
    drop_overdue();
    Pieced& kept = m_pieced[id];
    kept.last_piece = m_clock();
    const bool fits = !kept.refused && m_pieced_chars + piece.size() <= MAX_PIECED_CHARS;
    if (fits) {
        kept.text += piece;
        m_pieced_chars += piece.size();
    } else {
        // The slot gets nothing of a text rather than the front of it.
        m_pieced_chars -= kept.text.size();
        kept.text = QString();
        kept.refused = true;
    }
    if (!m_overdue_timer.isActive())
        drop_overdue();
    return fits;
}

QVariant PageDesk::callWithPieces(const QString& slot, const QVariantList& args, const QVariantList& pieced) {
    QVariantList values = args;
    for (const QVariant& index : pieced) {
        const qsizetype at = index.toLongLong();
        if (at < 0 || at >= values.size())
            continue;
        const auto kept = m_pieced.find(values[at].toString());
        if (kept == m_pieced.end()) {
            values[at] = QString();
            continue;
        }
        m_pieced_chars -= kept->second.text.size();
        values[at] = std::move(kept->second.text);
        m_pieced.erase(kept);
    }
    drop_overdue();
    return invoke_bridge(slot, std::move(values));
}

QVariant PageDesk::invoke_bridge(const QString& slot, QVariantList values) {
    QObject* bridge = m_owner.data();
    static constexpr int kMostArguments = 10;
    if (bridge == nullptr || values.size() > kMostArguments)
        return {};
    const QMetaObject* meta = bridge->metaObject();
    const QByteArray name = slot.toUtf8();
    // The slots a page may call: the bridge's own, not QObject's (deleteLater).
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public ||
            method.name() != name || method.parameterCount() != values.size())
            continue;
        for (int k = 0; k < values.size(); ++k)
            if (!values[k].convert(method.parameterMetaType(k)))
                return {};
        const QList<QByteArray> types = method.parameterTypes();
        std::array<QGenericArgument, kMostArguments> arguments{};
        for (int k = 0; k < values.size(); ++k)
            arguments[static_cast<size_t>(k)] = QGenericArgument(types[k].constData(), values.at(k).constData());
        QVariant answer =
            method.returnMetaType().id() == QMetaType::Void ? QVariant() : QVariant(method.returnMetaType());
        const QGenericReturnArgument returned =
            answer.isValid() ? QGenericReturnArgument(method.typeName(), answer.data()) : QGenericReturnArgument();
        method.invoke(bridge, Qt::DirectConnection, returned, arguments[0], arguments[1], arguments[2], arguments[3],
                      arguments[4], arguments[5], arguments[6], arguments[7], arguments[8], arguments[9]);
        return answer;
    }
    return {};
}

PageDesk* register_page_objects(QWebChannel& channel, QObject& bridge, const PageParcels& parcels) {
    auto* desk = new PageDesk(parcels, &bridge, &channel);
    channel.registerObject(QStringLiteral("bridge"), &bridge);
    channel.registerObject(QStringLiteral("pageDesk"), desk);
    return desk;
}

}  // namespace ovra::bridge
