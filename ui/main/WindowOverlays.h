#pragma once

#include "ui/main/OverlayRows.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <functional>
#include <map>

namespace kestro {

// What stands over the window's current screen, bottom to top: pushed pages
// (the guide, the in-app browser), modal sheets and dialogs, popup menus.
// Each has a kind, the name of the QML component that draws it, and
// properties; it stays until it is finished with a result (none when it was
// dismissed). The QML root draws `items`; every decision about what opens and
// what a result does is made here and by the callers, so it is tested without
// drawing.
class WindowOverlays : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
public:
    using Done = std::function<void(const QVariant &result)>;

    explicit WindowOverlays(QObject *parent = nullptr);
    ~WindowOverlays() override;

    // Opens on top; `done` runs once with the result. The id it returns
    // names it for finish().
    int open(const QString &kind, const QVariantMap &props = {}, Done done = {});
    // Ends the overlay with `result`; an invalid QVariant means dismissed.
    // Nothing happens for an id that is no longer open.
    Q_INVOKABLE void finish(int id, const QVariant &result = {});
    // Dismisses the top one (Escape); false when nothing is open or the top
    // one has the property "undismissable" (only its own buttons end it).
    Q_INVOKABLE bool dismissTop();
    void finishAll();

    QVariantList items() const;
    QAbstractItemModel *rows() { return &m_rows; }
    int count() const { return int(m_open.size()); }
    bool isOpen(int id) const { return m_open.contains(id); }
    // Kinds from the bottom up (tests and snapshots read this).
    QStringList kinds() const;
    // The top one is a page of the window (its property "page" is true).
    bool topIsPage() const;
    // The id of the top overlay of `kind`, or 0.
    int topOf(const QString &kind) const;
    QVariantMap propsOf(int id) const;

    // co_await overlays.ask(kind, props): the result, invalid when dismissed.
    // The awaiting coroutine never resumes if this object goes first.
    struct Ask {
        WindowOverlays *overlays;
        QString kind;
        QVariantMap props;
        QVariant result;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h)
        {
            overlays->open(kind, props, [this, h](const QVariant &r) {
                result = r;
                h.resume();
            });
        }
        QVariant await_resume() { return std::move(result); }
    };
    Ask ask(const QString &kind, const QVariantMap &props = {}) { return Ask{this, kind, props, {}}; }

signals:
    void itemsChanged();
    void opened(int id, const QString &kind);

private:
    friend class OverlayRows;
    struct Entry {
        QString kind;
        QVariantMap props;
        Done done;
    };
    std::map<int, Entry> m_open; // ids grow, so the map is in opening order
    int m_next = 1;
    OverlayRows m_rows{*this};
};

} // namespace kestro
