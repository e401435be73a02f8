#pragma once

#include "ui/main/downloads/DownloadFilterBar.h"
#include "ui/main/downloads/DownloadListModel.h"
#include "ui/main/downloads/DownloadsStatusBar.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace kestro {

class DownloadController;

// The downloads tab below the link bar: the filter chips, the list, the
// no-match state and the status bar, read from DownloadController.
class DownloadsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int filter READ filterIndex NOTIFY changed)
    // The chips change only with the language, so the bar keeps its
    // delegates (and their animations) across progress updates.
    Q_PROPERTY(QVariantList filters READ filters NOTIFY filtersChanged)
    Q_PROPERTY(bool hasTasks READ hasTasks NOTIFY changed)
    Q_PROPERTY(bool showsList READ showsList NOTIFY changed)
    Q_PROPERTY(bool showsNoMatch READ showsNoMatch NOTIFY changed)
    Q_PROPERTY(DownloadListModel *list READ list CONSTANT)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(int running READ running NOTIFY changed)
    Q_PROPERTY(int queued READ queued NOTIFY changed)
    Q_PROPERTY(int paused READ paused NOTIFY changed)
    Q_PROPERTY(int completed READ completed NOTIFY changed)
    Q_PROPERTY(bool showClearDone READ showClearDone NOTIFY changed)
    Q_PROPERTY(QString totalSpeed READ totalSpeed NOTIFY changed)
public:
    explicit DownloadsViewModel(DownloadController &controller, QObject *parent = nullptr);

    DLFilter filter() const { return m_filter; }
    int filterIndex() const { return int(m_filter); }
    QVariantList filters() const;
    bool hasTasks() const;
    bool showsList() const { return !m_shown.isEmpty(); }
    bool showsNoMatch() const { return hasTasks() && m_shown.isEmpty(); }
    DownloadListModel *list() { return &m_list; }
    int total() const { return m_bar.total; }
    int running() const { return m_bar.running; }
    int queued() const { return m_bar.queued; }
    int paused() const { return m_bar.paused; }
    int completed() const { return m_bar.completed; }
    bool showClearDone() const { return m_bar.showClearDone; }
    QString totalSpeed() const { return m_totalSpeed; }

    // A chip was released, also the current one.
    Q_INVOKABLE void setFilter(int filter);
    // The buttons of cards and rows, by task id.
    Q_INVOKABLE void pause(const QString &id);
    Q_INVOKABLE void resume(const QString &id);
    Q_INVOKABLE void cancel(const QString &id);
    Q_INVOKABLE void retry(const QString &id);
    Q_INVOKABLE void remove(const QString &id);
    // False for a double-click's time after a removal: the next row has
    // slid under the pointer, and the second click of the pair is not its.
    Q_INVOKABLE bool takesRowPress() const;
    Q_INVOKABLE void clearDone();
    // A tap on a row or its open button: opens a completed task's file.
    Q_INVOKABLE void openFile(const QString &id);
    // The ring's whole percent of an animated fraction.
    Q_INVOKABLE static int ringPercent(double fraction);

    // Where files are opened (the shell's openFileOrChooser).
    void setOpenFile(std::function<void(const QString &path)> open) { m_openFile = std::move(open); }

    void rebuild();
    void progressMoved();

signals:
    void changed();
    void filtersChanged();

private:
    DownloadController &m_controller;
    DLFilter m_filter = DLFilter::all;
    DownloadTaskList m_shown;
    DownloadListModel m_list;
    DownloadsStatusBar m_bar;
    QString m_totalSpeed;
    QString m_filtersLang;
    std::function<void(const QString &)> m_openFile;
    QElapsedTimer m_sinceRemoval;
};

} // namespace kestro
