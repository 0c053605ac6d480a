#include "app/bridge/page_desk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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
    // The ids stay, refused: the gone page's messages may still come behind the drop, and its
    // late pieces must not make a text of the back of one.
    for (auto& [id, kept] : m_pieced)
        if (kept.refusal == nullptr)
            refuse(kept, PIECES_GONE_TEXT);
    m_handouts.clear();
    drop_overdue();
}

void PageDesk::refuse(Pieced& kept, const char* refusal) {
    m_pieced_chars -= kept.text.size();
    kept.text = QString();
    kept.refusal = refusal;
    kept.last_piece = m_clock();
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

namespace {

// The member paths a page sent: each a list of keys. Anything else is no path.
QList<QStringList> paths_of(const QVariantList& sent) {
    QList<QStringList> paths;
    for (const QVariant& each : sent) {
        if (each.metaType().id() != QMetaType::QVariantList && each.metaType().id() != QMetaType::QStringList)
            continue;
        QStringList path = each.toStringList();
        if (!path.isEmpty() && path.size() == each.toList().size())
            paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace

QString PageDesk::callToHandOut(const QString& slot, const QVariantList& args) {
    return callToHandOutWithout(slot, args, {});
}

QString PageDesk::callToHandOutWithout(const QString& slot, const QVariantList& args, const QVariantList& paths) {
    const QVariant answer = invoke_bridge(slot, args);
    if (answer.metaType().id() != QMetaType::QString)
        return {};
    return hand_out(json_text_without(answer.toString(), paths_of(paths)));
}

QString PageDesk::handOutParcel(const QString& ticket) {
    return handOutParcelWithout(ticket, {});
}

QString PageDesk::handOutParcelWithout(const QString& ticket, const QVariantList& paths) {
    if (!m_owner)
        return {};
    const std::optional<QString> action = m_parcels.action_of(ticket);
    if (!action || !listens_to(*action))
        return {};
    return hand_out(json_text_without(m_parcels.take(ticket), paths_of(paths)));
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

// The paths to leave out, merged by their first keys: a leaf's member goes whole.
struct PathTree {
    bool leaf = false;
    std::vector<std::pair<QString, PathTree>> below;

    const PathTree* at(QStringView key) const {
        for (const auto& [name, tree] : below)
            if (name == key)
                return &tree;
        return nullptr;
    }
    PathTree& add(const QString& key) {
        for (auto& [name, tree] : below)
            if (name == key)
                return tree;
        return below.emplace_back(key, PathTree{}).second;
    }
};

using Cuts = std::vector<std::pair<qsizetype, qsizetype>>;

// Just past the value at `at`, as skip_value, adding to `cuts` the stretches that the members
// `tree` names take up in it, each member with its comma. Read in one pass: where no path
// leads, the value is only skipped.
qsizetype collect_cuts(QStringView text, qsizetype at, const PathTree& tree, Cuts& cuts) {
    if (at >= text.size() || tree.below.empty())
        return skip_value(text, at);
    if (text[at] == u'[') {
        const PathTree* each = tree.at(u"*");
        if (each == nullptr)
            return skip_value(text, at);
        at = skip_blanks(text, at + 1);
        if (at < text.size() && text[at] == u']')
            return at + 1;
        for (;;) {
            const qsizetype end = collect_cuts(text, at, *each, cuts);
            if (end < 0)
                return -1;
            at = skip_blanks(text, end);
            if (at < text.size() && text[at] == u']')
                return at + 1;
            if (at >= text.size() || text[at] != u',')
                return -1;
            at = skip_blanks(text, at + 1);
        }
    }
    if (text[at] != u'{')
        return skip_value(text, at);
    struct Member {
        qsizetype start;  // its key's opening quote
        qsizetype end;    // just past its value
        bool goes;
    };
    std::vector<Member> members;
    at = skip_blanks(text, at + 1);
    qsizetype close = -1;
    if (at < text.size() && text[at] == u'}')
        close = at;
    while (close < 0) {
        if (at >= text.size() || text[at] != u'"')
            return -1;
        const qsizetype key_end = skip_string(text, at);
        if (key_end < 0)
            return -1;
        const qsizetype colon = skip_blanks(text, key_end);
        if (colon >= text.size() || text[colon] != u':')
            return -1;
        const qsizetype value_start = skip_blanks(text, colon + 1);
        const PathTree* named = tree.at(text.sliced(at + 1, key_end - at - 2));
        const bool goes = named != nullptr && named->leaf;
        const qsizetype value_end =
            named != nullptr && !goes ? collect_cuts(text, value_start, *named, cuts) : skip_value(text, value_start);
        if (value_end < 0)
            return -1;
        members.push_back({at, value_end, goes});
        at = skip_blanks(text, value_end);
        if (at < text.size() && text[at] == u'}')
            close = at;
        else if (at >= text.size() || text[at] != u',')
            return -1;
        else
            at = skip_blanks(text, at + 1);
    }
    // A member goes with the comma after it; those after the last one kept, with the comma
    // before them.
    const auto kept = std::find_if(members.rbegin(), members.rend(), [](const Member& m) { return !m.goes; });
    const size_t last_kept = kept == members.rend() ? members.size() : static_cast<size_t>(members.rend() - kept - 1);
    for (size_t i = 0; i < members.size(); ++i) {
        if (!members[i].goes)
            continue;
        if (last_kept == members.size()) {
            cuts.emplace_back(members[i].start, members.back().end);
            break;
        }
        if (i > last_kept) {
            cuts.emplace_back(skip_blanks(text, members[last_kept].end), members.back().end);
            break;
        }
        cuts.emplace_back(members[i].start, members[i + 1].start);
    }
    return close + 1;
}

}  // namespace

QString json_text_without(const QString& text, const QList<QStringList>& paths) {
    if (paths.isEmpty())
        return text;  // nothing to leave out: the text is not even read
    PathTree tree;
    for (const QStringList& path : paths) {
        PathTree* node = &tree;
        for (const QString& key : path)
            node = &node->add(key);
        if (node != &tree)
            node->leaf = true;
    }
    const QStringView view(text);
    Cuts cuts;
    if (collect_cuts(view, skip_blanks(view, 0), tree, cuts) < 0 || cuts.empty())
        return text;
    std::sort(cuts.begin(), cuts.end());
    QString out;
    qsizetype kept = text.size();
    for (const auto& [from, to] : cuts)
        kept -= to - from;
    out.reserve(kept);
    qsizetype at = 0;
    for (const auto& [from, to] : cuts) {
        out.append(view.sliced(at, from - at));
        at = to;
    }
    out.append(view.sliced(at));
    return out;
}

void PageDesk::drop_overdue() {
    const auto now = m_clock();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_pieced.begin(); it != m_pieced.end();) {
        Pieced& kept = it->second;
        auto due = kept.last_piece + PIECED_CALL_BOUND;
        if (due <= now && kept.refusal != nullptr) {
            it = m_pieced.erase(it);
            continue;
        }
        if (due <= now) {
            // Its text goes; the id stays refused for a while, so that a late piece never
            // makes a text of the back of it.
            refuse(kept, PIECES_GONE_TEXT);
            due = kept.last_piece + PIECED_CALL_BOUND;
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
    const bool fits = kept.refusal == nullptr && m_pieced_chars + piece.size() <= MAX_PIECED_CHARS;
    if (fits) {
        kept.text += piece;
        m_pieced_chars += piece.size();
    } else if (kept.refusal == nullptr) {
        // The slot gets nothing of a text rather than the front of it.
        refuse(kept, PIECES_TOO_LARGE_TEXT);
    }
    if (!m_overdue_timer.isActive())
        drop_overdue();
    return fits;
}

QVariant PageDesk::callWithPieces(const QString& slot, const QVariantList& args, const QVariantList& pieced) {
    QVariantList values = args;
    // A slot run with "" in place of its text would save, replace or send an empty one.
    const char* refusal = nullptr;
    for (const QVariant& index : pieced) {
        const qsizetype at = index.toLongLong();
        if (at < 0 || at >= values.size())
            continue;
        const auto kept = m_pieced.find(values[at].toString());
        if (kept == m_pieced.end()) {
            if (refusal == nullptr)
                refusal = PIECES_GONE_TEXT;
            continue;
        }
        // Too large says more than gone: sent again, it would go the same way.
        if (kept->second.refusal != nullptr && refusal != PIECES_TOO_LARGE_TEXT)
            refusal = kept->second.refusal;
        m_pieced_chars -= kept->second.text.size();
        values[at] = std::move(kept->second.text);
        m_pieced.erase(kept);
    }
    drop_overdue();
    if (refusal != nullptr)
        return QVariantMap{{QStringLiteral("refused"), QString::fromUtf8(refusal)}};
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
