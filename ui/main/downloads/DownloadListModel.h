#pragma once

#include "core/records/DownloadTask.h"
#include "ui/main/KeyedListModel.h"
#include "ui/main/downloads/ActiveDownloadCard.h"
#include "ui/main/downloads/DownloadRow.h"

#include <QSet>
#include <QtQml/qqmlregistration.h>
#include <variant>

namespace kestro {

// A section heading of the download list.
struct DownloadListHeading {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(bool active MEMBER active)
    Q_PROPERTY(bool live MEMBER live)
public:
    QString title;
    int count = 0;
    bool active = false;
    bool live = false;
};

// The entries of the download list, keyed so that each card and row keeps its
// own state: "a"+id for an active card, "d"+id for a row, and the two section
// headings. Besides `key` and `kind`, each field of the three views is a role
// of its own name; an entry answers the roles of another view's fields with
// empty values.
class DownloadListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the downloads view model")
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        KindRole,
        FirstViewRole // then one per field name of the views
    };
    enum class Kind {
        heading,
        card,
        row
    };

    struct Entry {
        QString key;
        Kind kind;
        std::variant<DownloadListHeading, ActiveDownloadCardView, DownloadRowView> data;
    };

    explicit DownloadListModel(QObject *parent = nullptr);

    // The sections for `tasks` (already filtered, queue order).
    static QList<Entry> entriesFor(const DownloadTaskList &tasks);

    // A list (re)appears on screen: the tasks it starts with show at once.
    void startShowing(const DownloadTaskList &tasks);
    // Each later list. Emits tasksAdded() when it holds an id the last one did not.
    void setTasks(const DownloadTaskList &tasks);
    // Only progress moved: the cards of `tasks` are made again, nothing
    // else. False, with nothing changed, when the cards are not those of
    // `tasks` (a status changed meanwhile): setTasks() is due then.
    bool refreshCards(const DownloadTaskList &tasks);

    QStringList keys() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    // The list glides back to the top if it is scrolled down.
    void tasksAdded();

private:
    void apply(QList<Entry> next);

    QList<Entry> m_entries;
    QSet<QString> m_knownIds;
};

} // namespace kestro
