#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace kestro {

class TorrentScreens;
struct AddOutcome;

// The state of one open add-torrent sheet: busy while an add runs, and the
// failure of the last add, shown under the magnet field until the next edit.
class AddTorrentSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the torrent screens")
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY changed)
public:
    AddTorrentSheetModel(TorrentScreens &screens, QObject *parent = nullptr);

    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }
    // What the magnet field starts with (the screenshot tool's busy scene).
    QString fieldText() const { return m_fieldText; }
    bool shown() const { return m_overlayId != 0; }
    int overlayId() const { return m_overlayId; }

    // The add button and the field's Enter (also while busy).
    Q_INVOKABLE void add(const QString &text);
    Q_INVOKABLE void browse();
    // The magnet field changed.
    Q_INVOKABLE void edited();
    // The busy state with `text` in the field, without an add behind it:
    // only the screenshot tool draws it this way.
    void showBusy(const QString &text);

    QCoro::Task<void> addMagnet(QString text);
    QCoro::Task<void> browseFile();

signals:
    void changed();

private:
    friend class TorrentScreens;
    // After an add that left the sheet open: the add's failure under the
    // field (a parsed torrent has closed the sheet for its selection).
    void afterAdd(const AddOutcome &outcome);
    void setBusy(bool busy);

    TorrentScreens &m_screens;
    int m_overlayId = 0; // 0 once the sheet is gone
    bool m_busy = false;
    QString m_errorText;
    QString m_fieldText;
};

} // namespace kestro
