#include "core/stores/Preferences.h"

#include "core/base/Log.h"
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <cmath>

namespace kestro {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions othersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Why a write to the file fails: the file itself, or the folder its new copy
// is made in (full, read-only).
QString writeProblem(const QString &filePath)
{
    QFile file(filePath);
    if (file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    file.close();
    QTemporaryFile probe(filePath + QStringLiteral(".XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (probe.write(QByteArray(4096, '\n')) != 4096 || !probe.flush())
        return probe.errorString();
    return QStringLiteral("cannot write");
}

} // namespace

Preferences::Preferences(const QString &filePath, QObject *parent) : QObject(parent)
{
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QFile file(filePath);
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly, ownerOnly))
            logFailure(QStringLiteral("Preferences.open"), file.errorString());
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_readProblem = file.errorString();
    } else if (file.read(1).isEmpty() && file.size() > 0) {
        m_readProblem = file.errorString();
    }
    file.close();
    if (!m_readProblem.isEmpty())
        logFailure(QStringLiteral("Preferences.open"), filePath + QStringLiteral(": ") + m_readProblem);
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // The file is read on the first look at it; only then is a format error known.
    m_settings->allKeys();
    if (m_settings->status() == QSettings::FormatError)
        takeBackGarbled(filePath);
    restrictFile();
}

// A garbled line (a stray quote swallows every line after it) must not cost
// the values around it, such as the approved extensions: each line that reads
// on its own is taken back, and the file as it was is kept beside it.
void Preferences::takeBackGarbled(const QString &filePath)
{
    const QString bad = filePath + QStringLiteral(".bad");
    QFile::remove(bad);
    QFile::copy(filePath, bad);
    QFile::setPermissions(bad, ownerOnly);
    QFile raw(filePath);
    if (!raw.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = raw.readAll().split('\n');
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return;
    const QString onePath = scratch.filePath(QStringLiteral("line.ini"));
    QByteArray section = "General";
    int taken = 0;
    for (const QByteArray &untrimmed : lines) {
        const QByteArray line = untrimmed.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        if (line.indexOf('=') <= 0)
            continue;
        QFile one(onePath);
        if (!one.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        one.write("[" + section + "]\n" + line + "\n");
        one.close();
        QSettings single(onePath, QSettings::IniFormat);
        if (single.status() != QSettings::NoError)
            continue;
        for (const QString &key : single.allKeys()) {
            if (!m_settings->contains(key)) {
                m_settings->setValue(key, single.value(key));
                ++taken;
            }
        }
    }
    logLine(
        QStringLiteral("Preferences: %1 is garbled; kept as %2, %3 values taken back").arg(filePath, bad).arg(taken));
    queueSync();
}

Preferences::~Preferences()
{
    sync();
}

QString Preferences::defaultFilePath()
{
    return UserFolders::configFolder() + QStringLiteral("/preferences.ini");
}

QString Preferences::filePath() const
{
    return m_settings->fileName();
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    // Written values stay typed in memory, read ones are texts: a bool must
    // not pass for 1 in one case and not the other.
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const qint64 value = v.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

std::optional<bool> Preferences::boolean(const QString &key) const
{
    // INI keeps no types: only the texts that a bool writes count as one.
    const auto text = string(key);
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<double> Preferences::real(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid() || v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    bool ok = false;
    const double value = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QStringList> Preferences::stringList(const QString &key) const
{
    const QVariant v = m_settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    return v.toStringList();
}

bool Preferences::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void Preferences::setString(const QString &key, const QString &value)
{
    write(key, value);
}

void Preferences::setInteger(const QString &key, qint64 value)
{
    write(key, value);
}

void Preferences::setBoolean(const QString &key, bool value)
{
    write(key, value);
}

void Preferences::setReal(const QString &key, double value)
{
    write(key, value);
}

void Preferences::setStringList(const QString &key, const QStringList &value)
{
    write(key, value);
}

void Preferences::remove(const QString &key)
{
    m_settings->remove(key);
    queueSync();
}

void Preferences::write(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    queueSync();
}

void Preferences::queueSync()
{
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QTimer::singleShot(0, this, [this] { sync(); });
}

void Preferences::sync()
{
    m_syncQueued = false;
    // Defaults written over a file that could not be read would cost every
    // value it holds the moment it reads again.
    if (!m_readProblem.isEmpty())
        return;
    m_settings->sync();
    // A format error is the one met when the file was read; only an access
    // error says the write failed.
    if (m_settings->status() == QSettings::AccessError) {
        const QString reason = writeProblem(m_settings->fileName());
        logFailure(QStringLiteral("Preferences.sync"),
                   QStringLiteral("cannot write ") + m_settings->fileName() + QStringLiteral(": ") + reason);
        Q_EMIT saveFailed(reason);
    }
    restrictFile();
}

void Preferences::restrictFile() const
{
    QFile file(m_settings->fileName());
    if (file.exists() && (file.permissions() & othersAccess))
        file.setPermissions(ownerOnly);
}

} // namespace kestro
