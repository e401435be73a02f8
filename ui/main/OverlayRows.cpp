/*
 * Presents the open overlays held by WindowOverlays as list rows, keeping no copy, so a row number
 * is a position in that container's order.
 */
#include "ui/main/OverlayRows.h"

#include "ui/main/WindowOverlays.h"

#include <iterator>

namespace kestro {

OverlayRows::OverlayRows(WindowOverlays &overlays) : m_overlays(overlays) { }

int OverlayRows::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_overlays.m_open.size());
}

QVariant OverlayRows::data(const QModelIndex &index, int role) const
{
    // Keeps std::next below from stepping past the last entry.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto it = std::next(m_overlays.m_open.begin(), index.row());
    switch (role) {
    case Qt::UserRole:
        return it->first;
    case Qt::UserRole + 1:
        return it->second.kind;
    case Qt::UserRole + 2:
        return it->second.props;
    default:
        return {};
    }
}

QHash<int, QByteArray> OverlayRows::roleNames() const
{
    return {{Qt::UserRole, "overlayId"}, {Qt::UserRole + 1, "kind"}, {Qt::UserRole + 2, "props"}};
}

} // namespace kestro
