#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

namespace kestro {

// A list model whose entries are keyed, so that each delegate keeps its own
// state: every new list becomes the few insert, remove, move and change
// signals that lead to it, never a reset. Entry has `key` and `data`;
// `changedRoles(before, after)` names the roles an entry's new data changes.
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    template <typename Entry, typename ChangedRoles>
    void applyKeyed(QList<Entry> &entries, QList<Entry> next, const ChangedRoles &changedRoles)
    {
        QSet<QString> nextKeys;
        for (const auto &e : next)
            nextKeys.insert(e.key);
        for (int i = int(entries.size()) - 1; i >= 0; --i) {
            if (nextKeys.contains(entries[i].key))
                continue;
            beginRemoveRows({}, i, i);
            entries.removeAt(i);
            endRemoveRows();
        }
        // What is left keeps its relative order unless entries were
        // reordered; walk the new list and bring each entry into place.
        for (int i = 0; i < next.size(); ++i) {
            if (i < entries.size() && entries[i].key == next[i].key) {
                changeData(entries, i, std::move(next[i]), changedRoles);
                continue;
            }
            int from = -1;
            for (int j = i + 1; j < entries.size(); ++j)
                if (entries[j].key == next[i].key) {
                    from = j;
                    break;
                }
            if (from < 0) {
                beginInsertRows({}, i, i);
                entries.insert(i, std::move(next[i]));
                endInsertRows();
                continue;
            }
            beginMoveRows({}, from, from, {}, i);
            entries.move(from, i);
            endMoveRows();
            changeData(entries, i, std::move(next[i]), changedRoles);
        }
    }

    template <typename Entry, typename ChangedRoles>
    void changeData(QList<Entry> &entries, int i, Entry &&next, const ChangedRoles &changedRoles)
    {
        const QList<int> roles = changedRoles(entries[i], next);
        if (roles.isEmpty())
            return;
        entries[i].data = std::move(next.data);
        Q_EMIT dataChanged(index(i), index(i), roles);
    }
};

} // namespace kestro
