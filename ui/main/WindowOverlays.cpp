/*
 * Keeps the open overlays in a map keyed by growing ids, so the highest id is the top one and an
 * entry's position in the map is its row in m_rows. open() adds at the end, and every removal goes
 * through finish(), which keeps rows, signals and callbacks in step.
 */
#include "ui/main/WindowOverlays.h"

#include <iterator>

namespace kestro {

WindowOverlays::WindowOverlays(QObject *parent) : QObject(parent) { }

WindowOverlays::~WindowOverlays() = default;

int WindowOverlays::open(const QString &kind, const QVariantMap &props, Done done)
{
    const int id = m_next++;
    const int row = int(m_open.size()); // the newest is last
    m_rows.beginInsertRows({}, row, row);
    m_open.emplace(id, Entry{kind, props, std::move(done)});
    m_rows.endInsertRows();
    Q_EMIT itemsChanged();
    // Sent last, so that listeners already find the new overlay in the map and the rows.
    Q_EMIT opened(id, kind);
    return id;
}

void WindowOverlays::finish(int id, const QVariant &result)
{
    auto it = m_open.find(id);
    if (it == m_open.end())
        return;
    // The callback is taken out and run only after the entry is gone, because it may open or
    // finish overlays itself, even this same id.
    Done done = std::move(it->second.done);
    const int row = int(std::distance(m_open.begin(), it));
    m_rows.beginRemoveRows({}, row, row);
    m_open.erase(it);
    m_rows.endRemoveRows();
    Q_EMIT itemsChanged();
    if (done)
        done(result);
}

bool WindowOverlays::dismissTop()
{
    if (m_open.empty())
        return false;
    const auto &[id, top] = *m_open.rbegin();
    // An overlay without the property gives an invalid variant, which reads as false, so it can be
    // dismissed.
    if (top.props.value(QStringLiteral("undismissable")).toBool())
        return false;
    finish(id);
    return true;
}

void WindowOverlays::finishAll()
{
    // The top is looked up afresh each round because a callback may change the map. One that opens
    // another overlay prolongs the loop.
    while (!m_open.empty())
        finish(m_open.rbegin()->first);
}

QVariantList WindowOverlays::items() const
{
    QVariantList out;
    for (const auto &[id, e] : m_open)
        out.append(QVariantMap{{"overlayId", id}, {"kind", e.kind}, {"props", e.props}});
    return out;
}

QStringList WindowOverlays::kinds() const
{
    QStringList out;
    for (const auto &[id, e] : m_open)
        out.append(e.kind);
    return out;
}

bool WindowOverlays::topIsPage() const
{
    return !m_open.empty() && m_open.rbegin()->second.props.value(QStringLiteral("page")).toBool();
}

int WindowOverlays::topOf(const QString &kind) const
{
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
        if (it->second.kind == kind)
            return it->first;
    // Ids start at 1, so 0 cannot name an overlay.
    return 0;
}

QVariantMap WindowOverlays::propsOf(int id) const
{
    const auto it = m_open.find(id);
    return it == m_open.end() ? QVariantMap() : it->second.props;
}

} // namespace kestro
