#pragma once

#include "core/base/SaveInTurn.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The persisted key-value store of typed values (settings, window geometry,
// site cookies, approved extensions). An INI file read by the owner only,
// since it holds sign-in cookies, in the INI form Qt's QSettings reads and
// writes. Writes land in memory at once; on the next turn of the event loop
// the whole file is handed to the kernel's workers (written, flushed and
// renamed over the old one), unless it would come out as it stands.
class Preferences : public QObject {
    Q_OBJECT
public:
    // Reads the file, making its folder when missing; a missing file is
    // first written by the first change.
    explicit Preferences(const QString &filePath, QObject *parent = nullptr);
    // flush(): the process is ending.
    ~Preferences() override;

    // "<config folder>/preferences.ini": the program's store.
    static QString defaultFilePath();

    QString filePath() const;

    // A stored value of the wrong kind reads as absent.
    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    // A finite number, integer or real; infinities, not-a-number, booleans
    // and other texts read as absent.
    std::optional<double> real(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    bool contains(const QString &key) const;

    void setString(const QString &key, const QString &value);
    void setInteger(const QString &key, qint64 value);
    void setBoolean(const QString &key, bool value);
    void setReal(const QString &key, double value);
    void setStringList(const QString &key, const QStringList &value);
    void remove(const QString &key);

    // Hands pending changes to the disk now rather than on the next turn;
    // never waits. A failure is logged and signalled, never thrown.
    void saveNow();
    // Writes pending changes now, waiting for the disk (a second at most for
    // a save under way): for the end of the process.
    void flush();
    // A save is with the disk.
    bool saving() const { return m_saver.busy(); }

    // The file was there but could not be read (a folder, no permission, a
    // read error): the values of this run live in memory only, and the file
    // is never written over with them. Empty when it read.
    QString readProblem() const { return m_readProblem; }

signals:
    // A write of pending changes did not reach the file; `reason` says why.
    void saveFailed(const QString &reason);

private:
    void write(const QString &key, const QVariant &value);
    void queueSave();
    // The file as it would be written now, unless it is the one last read or
    // handed over.
    std::optional<QByteArray> takeChanges();
    void saved(const QString &error);
    void restrictFile() const;
    void takeBackGarbled(const QString &filePath);

    QString m_filePath;
    QMap<QString, QVariant> m_values; // by key as QSettings spells it
    // The file's bytes as last read or handed over; none when they are not
    // known (a save failed).
    std::optional<QByteArray> m_written;
    bool m_changed = false;
    bool m_saveQueued = false;
    SaveInTurn m_saver{0600}; // owner-only: it holds sign-in cookies
    QString m_readProblem;
};

} // namespace kestro
