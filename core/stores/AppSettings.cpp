#include "core/stores/AppSettings.h"

#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QFile>
#include <array>
#include <variant>

namespace kestro {

QString defaultDownloadDir(const QString &fallback, const QString &downloadsFolder)
{
    if (downloadsFolder.isEmpty())
        return fallback;
    return downloadsFolder + QStringLiteral("/Kestro");
}

QString defaultDownloadDir(const QString &fallback)
{
    return defaultDownloadDir(fallback, UserFolders::downloadsFolder());
}

bool isWritableFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QFile check(folder + QStringLiteral("/.kestro_write_check"));
    if (!check.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = check.write("ok") == 2 && check.flush();
    check.close();
    return check.remove() && written;
}

QCoro::Task<QString> ensureWritableDownloadDir(QString folder, QString fallback)
{
    if (isWritableFolder(folder))
        co_return folder;
    logLine(QStringLiteral("Download dir not writable: ") + folder + QStringLiteral(" — falling back to ") + fallback);
    co_return fallback;
}

namespace {

// Every key in save order. Keys whose value is not a plain field (the
// language name, the negated pending flag) have no member and are handled
// by name.
using Member = std::variant<std::monostate, QString AppSettings::*, int AppSettings::*, bool AppSettings::*>;
struct Field {
    const char *key;
    Member member;
};

const std::array<Field, 32> &fields()
{
    static const std::array<Field, 32> table{{
        {"downloadDir", &AppSettings::downloadDir},
        {"maxConcurrent", &AppSettings::maxConcurrent},
        {"connectionsPerDownload", &AppSettings::connectionsPerDownload},
        {"clipboardMonitor", &AppSettings::clipboardMonitor},
        {"isDark", &AppSettings::isDark},
        {"language", std::monostate{}},
        {"proxyAddress", &AppSettings::proxyAddress},
        {"autoRetry", &AppSettings::autoRetry},
        {"autoRetryMax", &AppSettings::autoRetryMax},
        {"autoCategorize", &AppSettings::autoCategorize},
        {"toastNotif", &AppSettings::toastNotif},
        {"soundNotif", &AppSettings::soundNotif},
        {"preventDuplicates", &AppSettings::preventDuplicates},
        {"speedTestUrl", &AppSettings::speedTestUrl},
        {"browserHomepage", &AppSettings::browserHomepage},
        {"browserDesktopMode", &AppSettings::browserDesktopMode},
        {"browserRememberLast", &AppSettings::browserRememberLast},
        {"browserJavaScript", &AppSettings::browserJavaScript},
        {"floatingWindow", &AppSettings::floatingWindow},
        {"maxTorrentConcurrent", &AppSettings::maxTorrentConcurrent},
        {"torrentMaxSpeedKbs", &AppSettings::torrentMaxSpeedKbs},
        {"torrentUploadLimitKbs", &AppSettings::torrentUploadLimitKbs},
        {"minimizeToTray", &AppSettings::minimizeToTray},
        {"startWithWindows", &AppSettings::startWithWindows},
        {"autostartV2", std::monostate{}},
        {"quickAddHotkey", &AppSettings::quickAddHotkey},
        {"browserIntegration", &AppSettings::browserIntegration},
        {"twitchClientId", &AppSettings::twitchClientId},
        {"twitchClipQueryHash", &AppSettings::twitchClipQueryHash},
        {"xGuestBearer", &AppSettings::xGuestBearer},
        {"soundCloudClientId", &AppSettings::soundCloudClientId},
        {"bilibiliPlayQuery", &AppSettings::bilibiliPlayQuery},
    }};
    return table;
}

// Read by load() with their own rules rather than "stored value or default".
bool hasOwnLoadRule(const char *key)
{
    static const QStringList keys{"downloadDir", "maxConcurrent", "connectionsPerDownload", "startWithWindows"};
    return keys.contains(QLatin1String(key));
}

} // namespace

QCoro::Task<void> AppSettings::load(Preferences &store)
{
    m_prefs = &store;
    const Preferences &p = *m_prefs;
    // Without a Documents folder the profile folder itself is the last resort.
    // (Plain statements around co_await: g++ 12 mishandles temporaries in them.)
    const std::optional<QString> documents = co_await UserFolders::documentsFolder();
    const QString fallback = documents.value_or(QDir::homePath());

    QString wanted = p.string(QStringLiteral("downloadDir")).value_or(QString());
    if (wanted.isEmpty())
        wanted = defaultDownloadDir(fallback);
    downloadDir = co_await ensureWritableDownloadDir(wanted, fallback);
    downloadDirReplaced.reset();
    if (downloadDir != wanted)
        downloadDirReplaced = wanted;

    // A stored 0 would let no download start: both counts keep their range.
    maxConcurrent = clampMaxConcurrent(int(p.integer(QStringLiteral("maxConcurrent")).value_or(3)));
    connectionsPerDownload =
        clampConnectionsPerDownload(int(p.integer(QStringLiteral("connectionsPerDownload")).value_or(8)));

    const AppSettings defaults;
    for (const Field &f : fields()) {
        if (hasOwnLoadRule(f.key))
            continue;
        const QString key = QString::fromLatin1(f.key);
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                if constexpr (std::is_same_v<M, QString AppSettings::*>)
                    this->*member = p.string(key).value_or(defaults.*member);
                else if constexpr (std::is_same_v<M, int AppSettings::*>)
                    this->*member = int(p.integer(key).value_or(defaults.*member));
                else if constexpr (std::is_same_v<M, bool AppSettings::*>)
                    this->*member = p.boolean(key).value_or(defaults.*member);
            },
            f.member);
    }

    // Until start with the session has been switched on once, it is on.
    if (p.boolean(QStringLiteral("autostartV2")).value_or(false)) {
        startWithWindows = p.boolean(QStringLiteral("startWithWindows")).value_or(true);
        autostartPending = false;
    } else {
        startWithWindows = true;
        autostartPending = true;
    }

    const auto lang = p.string(QStringLiteral("language"));
    language = lang ? appLangFromName(*lang) : systemLang();
    setCurrentLang(language);

    logLine(QStringLiteral("Settings loaded. Download dir: ") + downloadDir);
}

void AppSettings::save()
{
    if (!m_prefs)
        return;
    Preferences &p = *m_prefs;
    for (const Field &f : fields()) {
        const QString key = QString::fromLatin1(f.key);
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                if constexpr (std::is_same_v<M, QString AppSettings::*>)
                    p.setString(key, this->*member);
                else if constexpr (std::is_same_v<M, int AppSettings::*>)
                    p.setInteger(key, this->*member);
                else if constexpr (std::is_same_v<M, bool AppSettings::*>)
                    p.setBoolean(key, this->*member);
                else if (key == QLatin1String("language"))
                    p.setString(key, appLangName(language));
                else
                    p.setBoolean(key, !autostartPending);
            },
            f.member);
    }
}

int AppSettings::clamped(int AppSettings::*key, int value)
{
    if (key == &AppSettings::maxConcurrent)
        return clampMaxConcurrent(value);
    if (key == &AppSettings::connectionsPerDownload)
        return clampConnectionsPerDownload(value);
    return value;
}

} // namespace kestro
