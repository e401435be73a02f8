#include "core/stores/Preferences.h"

#include "core/base/Log.h"
#include "core/stores/IniText.h"
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <utility>

namespace kestro {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions othersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

Preferences::Preferences(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(QFileInfo(filePath).absoluteFilePath())
{
    m_saver.onSaved = [this](const QString &error) { saved(error); };
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QFile file(m_filePath);
    if (file.exists()) {
        QByteArray bytes;
        if (!file.open(QIODevice::ReadOnly) || ((bytes = file.readAll()).isEmpty() && file.size() > 0))
            m_readProblem = file.errorString();
        else
            m_written = bytes;
    }
    file.close();
    if (!m_readProblem.isEmpty()) {
        logFailure(QStringLiteral("Preferences.open"), m_filePath + QStringLiteral(": ") + m_readProblem);
        return;
    }
    if (!m_written)
        return;
    // QSettings only reads: its saves (a lock file, the file flushed to the
    // disk) would wait on this thread.
    QSettings settings(m_filePath, QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        m_values.insert(key, settings.value(key));
    if (settings.status() == QSettings::FormatError)
        takeBackGarbled(m_filePath);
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
            if (!m_values.contains(key)) {
                m_values.insert(key, single.value(key));
                ++taken;
            }
        }
    }
    logLine(
        QStringLiteral("Preferences: %1 is garbled; kept as %2, %3 values taken back").arg(filePath, bad).arg(taken));
    m_changed = true;
    queueSave();
}

Preferences::~Preferences()
{
    // Whoever listens may be going too.
    blockSignals(true);
    flush();
}

QString Preferences::defaultFilePath()
{
    return UserFolders::configFolder() + QStringLiteral("/preferences.ini");
}

QString Preferences::filePath() const
{
    return m_filePath;
}

std::optional<QString> Preferences::string(const QString &key) const
{
    const QVariant v = m_values.value(iniKey(key));
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> Preferences::integer(const QString &key) const
{
    // Written values stay typed in memory, read ones are texts: a bool must
    // not pass for 1 in one case and not the other.
    const QVariant v = m_values.value(iniKey(key));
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
    const QVariant v = m_values.value(iniKey(key));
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
    const QVariant v = m_values.value(iniKey(key));
    if (!v.isValid())
        return std::nullopt;
    return v.toStringList();
}

bool Preferences::contains(const QString &key) const
{
    return m_values.contains(iniKey(key));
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
    // As QSettings does: the keys below it go too, and no key is all of them.
    const QString name = iniKey(key);
    const QString below = name + QLatin1Char('/');
    bool removed = false;
    for (auto it = m_values.begin(); it != m_values.end();) {
        if (name.isEmpty() || it.key() == name || it.key().startsWith(below)) {
            it = m_values.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (!removed)
        return;
    m_changed = true;
    queueSave();
}

void Preferences::write(const QString &key, const QVariant &value)
{
    m_values.insert(iniKey(key), value);
    m_changed = true;
    queueSave();
}

void Preferences::queueSave()
{
    if (std::exchange(m_saveQueued, true))
        return;
    QTimer::singleShot(0, this, [this] { saveNow(); });
}

std::optional<QByteArray> Preferences::takeChanges()
{
    m_saveQueued = false;
    // Defaults written over a file that could not be read would cost every
    // value it holds the moment it reads again.
    if (!std::exchange(m_changed, false) || !m_readProblem.isEmpty())
        return std::nullopt;
    QByteArray bytes = iniText(m_values);
    if (bytes == m_written)
        return std::nullopt; // changed back, or set as it was
    m_written = bytes;
    return bytes;
}

void Preferences::saveNow()
{
    if (auto bytes = takeChanges())
        m_saver.save(m_filePath, std::move(*bytes));
}

void Preferences::saved(const QString &error)
{
    if (error.isEmpty())
        return;
    // Tried again by the next save, or at the end of the process.
    m_written.reset();
    m_changed = true;
    logFailure(QStringLiteral("Preferences.save"),
               QStringLiteral("cannot write ") + m_filePath + QStringLiteral(": ") + error);
    Q_EMIT saveFailed(error);
}

void Preferences::flush()
{
    saveNow();
    if (!m_saver.finish(std::chrono::seconds(1)))
        logFailure(QStringLiteral("Preferences"), m_filePath + QStringLiteral(": the save under way did not end"));
}

void Preferences::restrictFile() const
{
    QFile file(m_filePath);
    if (file.exists() && (file.permissions() & othersAccess))
        file.setPermissions(ownerOnly);
}

} // namespace kestro
