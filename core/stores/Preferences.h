#pragma once

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <optional>

namespace kestro {

// The persisted key-value store of typed values (settings, window geometry,
// site cookies, approved extensions). An INI file read by the owner only,
// since it holds sign-in cookies. Writes land in memory at once and reach the
// disk on the next turn of the event loop (or sync()).
class Preferences : public QObject {
    Q_OBJECT
public:
    // Opens the file, creating it (mode 0600) and its folder when missing.
    explicit Preferences(const QString &filePath, QObject *parent = nullptr);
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

    // Writes pending changes now. A failure is logged and signalled, never thrown.
    void sync();

    // The file was there but could not be read (a folder, no permission, a
    // read error): the values of this run live in memory only, and the file
    // is never written over with them. Empty when it read.
    QString readProblem() const { return m_readProblem; }

signals:
    // A write of pending changes did not reach the file; `reason` says why.
    void saveFailed(const QString &reason);

private:
    void write(const QString &key, const QVariant &value);
    void queueSync();
    void restrictFile() const;
    void takeBackGarbled(const QString &filePath);

    std::unique_ptr<QSettings> m_settings;
    bool m_syncQueued = false;
    QString m_readProblem;
};

} // namespace kestro
