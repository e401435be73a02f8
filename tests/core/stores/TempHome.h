#pragma once

#include "core/base/Log.h"
#include "core/stores/Preferences.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestro::test {

// Points the user's folders (QStandardPaths: home, Documents, Downloads,
// configuration) at a fresh temporary folder for the life of the object, with
// the program's preferences store there. Restores the environment
// afterwards. `home` may name a path below the temporary folder, for cases
// where the home folder cannot exist.
class TempHome {
public:
    explicit TempHome(const QString &relativeHome = QStringLiteral("home"))
    {
        QVERIFY(m_root.isValid());
        m_home = m_root.filePath(relativeHome);
        QDir().mkpath(m_home);
        set("HOME", m_home);
        set("XDG_CONFIG_HOME", m_home + QStringLiteral("/.config"));
        set("XDG_DATA_HOME", m_home + QStringLiteral("/.local/share"));
        set("XDG_CACHE_HOME", m_home + QStringLiteral("/.cache"));
    }

    ~TempHome()
    {
        m_preferences.reset();
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString root() const { return m_root.path(); }
    QString home() const { return m_home; }
    QString documents() const { return m_home + QStringLiteral("/Documents"); }

    // The preferences store at its default place here, opened on first use.
    Preferences &preferences()
    {
        if (!m_preferences)
            m_preferences = std::make_unique<Preferences>(Preferences::defaultFilePath());
        return *m_preferences;
    }
    // Writes and closes the store, as the end of a run would; the next
    // preferences() opens it again.
    void restartPreferences() { m_preferences.reset(); }

private:
    void set(const char *name, const QString &value)
    {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value.toUtf8());
    }

    QTemporaryDir m_root;
    QString m_home;
    std::unique_ptr<Preferences> m_preferences;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

// Collects the debug log for the life of the object.
class LogCapture {
public:
    LogCapture()
    {
        setLogSink([this](const QString &line) { lines.append(line); });
    }
    ~LogCapture() { setLogSink({}); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList startingWith(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    QStringList lines;
};

} // namespace kestro::test
