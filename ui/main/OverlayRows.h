#pragma once

#include <QAbstractListModel>

namespace kestro {

class WindowOverlays;

// The open overlays as rows (roles overlayId, kind, props), so that a view
// adds and removes one delegate at a time: the overlays under a new one
// keep their state.
class OverlayRows : public QAbstractListModel {
    Q_OBJECT
public:
    explicit OverlayRows(WindowOverlays &overlays);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class WindowOverlays;
    WindowOverlays &m_overlays;
};

} // namespace kestro
