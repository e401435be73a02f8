/*
 * A single table, settingsTable(), ties preference keys to member pointers, defaults and optional
 * ranges, and the constructor, load(), save() and clamped() walk or search it. load() takes the
 * store, settles the download folder, the autostart pair and the language by rules of their own,
 * and fills the other fields with the stored value or the default. save() writes the whole table
 * back, and does nothing until load() has handed over a store.
 */
#include "core/stores/AppSettings.h"

#include "core/base/Log.h"
#include "core/stores/Preferences.h"
#include "core/stores/UserFolders.h"

#include <QDir>
#include <QFile>
#include <variant>

namespace kestro {

// Only a Downloads folder gets the subfolder: "/home/u/Downloads" gives
// "/home/u/Downloads/Kestro", while the fallback comes back as it is.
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
    // mkpath also succeeds for a folder that already exists, and otherwise creates it with its
    // missing parents.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QFile check(folder + QStringLiteral("/.kestro_write_check"));
    if (!check.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Opening a file can succeed on a full disk, so two bytes are written and flushed to bring
    // such an error out here.
    const bool written = check.write("ok") == 2 && check.flush();
    check.close();
    // remove() stands first so that the test file is deleted even when the write failed; the
    // folder passes only if both worked.
    return check.remove() && written;
}

QCoro::Task<QString> ensureWritableDownloadDir(QString folder, QString fallback)
{
    if (isWritableFolder(folder))
        co_return folder;
    logLine(QStringLiteral("Download dir not writable: ") + folder + QStringLiteral(" — falling back to ") + fallback);
    co_return fallback;
}

std::span<const SettingKey> settingsTable()
{
    // The first range limits what is kept, the second what the slider offers: a maxConcurrent of 7
    // is kept though the slider ends at 5. The two monostate rows hold a place in the save order,
    // and save() handles them by key. The table is static, so the pointers findSetting() returns
    // stay valid after the call.
    static const SettingKey table[] = {
        {"downloadDir", &AppSettings::downloadDir, QString()},
        {"maxConcurrent", &AppSettings::maxConcurrent, 3, IntRange{1, 8}, IntRange{1, 5}},
        {"connectionsPerDownload", &AppSettings::connectionsPerDownload, 8, IntRange{1, 16}, IntRange{1, 16}},
        {"clipboardMonitor", &AppSettings::clipboardMonitor, false},
        {"isDark", &AppSettings::isDark, true},
        {"language", std::monostate{}, std::monostate{}},
        {"proxyAddress", &AppSettings::proxyAddress, QString()},
        {"autoRetry", &AppSettings::autoRetry, true},
        {"autoRetryMax", &AppSettings::autoRetryMax, 3},
        {"autoCategorize", &AppSettings::autoCategorize, true},
        {"toastNotif", &AppSettings::toastNotif, true},
        {"soundNotif", &AppSettings::soundNotif, false},
        {"preventDuplicates", &AppSettings::preventDuplicates, true},
        {"speedTestUrl", &AppSettings::speedTestUrl, QString()},
        {"browserHomepage", &AppSettings::browserHomepage, QStringLiteral("https://duckduckgo.com/")},
        {"browserDesktopMode", &AppSettings::browserDesktopMode, false},
        {"browserRememberLast", &AppSettings::browserRememberLast, true},
        {"browserJavaScript", &AppSettings::browserJavaScript, true},
        {"floatingWindow", &AppSettings::floatingWindow, false},
        {"maxTorrentConcurrent", &AppSettings::maxTorrentConcurrent, 2},
        {"torrentMaxSpeedKbs", &AppSettings::torrentMaxSpeedKbs, 0},
        {"torrentUploadLimitKbs", &AppSettings::torrentUploadLimitKbs, 0},
        {"minimizeToTray", &AppSettings::minimizeToTray, true},
        {"startWithWindows", &AppSettings::startWithWindows, true},
        {"autostartV2", std::monostate{}, std::monostate{}},
        {"quickAddHotkey", &AppSettings::quickAddHotkey, true},
        {"browserIntegration", &AppSettings::browserIntegration, true},
        {"twitchClientId", &AppSettings::twitchClientId, QString()},
        {"twitchClipQueryHash", &AppSettings::twitchClipQueryHash, QString()},
        {"xGuestBearer", &AppSettings::xGuestBearer, QString()},
        {"soundCloudClientId", &AppSettings::soundCloudClientId, QString()},
        {"bilibiliPlayQuery", &AppSettings::bilibiliPlayQuery, QString()},
    };
    return table;
}

const SettingKey *findSetting(QStringView key)
{
    for (const SettingKey &k : settingsTable())
        if (key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

const SettingKey *findSetting(int AppSettings::*member)
{
    // get_if yields null for a row of another member type, so only integer rows are compared.
    for (const SettingKey &k : settingsTable())
        if (const auto *m = std::get_if<int AppSettings::*>(&k.member); m && *m == member)
            return &k;
    return nullptr;
}

namespace {

// Read by load() with their own rules rather than "stored value or default".
bool hasOwnLoadRule(const char *key)
{
    // The language and autostartV2 need no entry here, since their monostate member matches no
    // branch of load()'s visit.
    static const QStringList keys{"downloadDir", "startWithWindows"};
    return keys.contains(QLatin1String(key));
}

} // namespace

// Most plain fields have no initialiser in the class, so they get their first values from the
// table here.
AppSettings::AppSettings()
{
    for (const SettingKey &k : settingsTable())
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                // std::get throws std::bad_variant_access when a row's default is not of its
                // member's type, so a new integer row needs an int default, and likewise for the
                // others.
                if constexpr (std::is_same_v<M, QString AppSettings::*>)
                    this->*member = std::get<QString>(k.defaultValue);
                else if constexpr (std::is_same_v<M, int AppSettings::*>)
                    this->*member = std::get<int>(k.defaultValue);
                else if constexpr (std::is_same_v<M, bool AppSettings::*>)
                    this->*member = std::get<bool>(k.defaultValue);
            },
            k.member);
}

QCoro::Task<void> AppSettings::load(Preferences &store)
{
    m_prefs = &store;
    const Preferences &p = *m_prefs;
    // Without a Documents folder the profile folder itself is the last resort.
    // (Plain statements around co_await: g++ 12 mishandles temporaries in them.)
    const std::optional<QString> documents = co_await UserFolders::documentsFolder();
    const QString fallback = documents.value_or(QDir::homePath());

    QString wanted = p.string(QStringLiteral("downloadDir")).value_or(QString());
    // An empty stored folder counts as none stored.
    if (wanted.isEmpty())
        wanted = defaultDownloadDir(fallback);
    downloadDir = co_await ensureWritableDownloadDir(wanted, fallback);
    downloadDirReplaced.reset();
    // Stays empty when the wanted folder was itself the fallback. After a replacement downloadDir
    // holds the fallback, and that is what the next save() stores.
    if (downloadDir != wanted)
        downloadDirReplaced = wanted;

    const AppSettings defaults;
    for (const SettingKey &f : settingsTable()) {
        if (hasOwnLoadRule(f.key))
            continue;
        const QString key = QString::fromLatin1(f.key);
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                if constexpr (std::is_same_v<M, QString AppSettings::*>)
                    this->*member = p.string(key).value_or(defaults.*member);
                else if constexpr (std::is_same_v<M, int AppSettings::*>) {
                    // A stored 0 would let no download start: a count keeps its range.
                    const int value = int(p.integer(key).value_or(defaults.*member));
                    // For maxConcurrent a stored 0 becomes 1 and a stored 12 becomes 8;
                    // autoRetryMax has no range and keeps its value.
                    this->*member = f.range ? f.range->clamp(value) : value;
                } else if constexpr (std::is_same_v<M, bool AppSettings::*>)
                    this->*member = p.boolean(key).value_or(defaults.*member);
            },
            f.member);
    }

    // Until start with the session has been switched on once, it is on.
    if (p.boolean(QStringLiteral("autostartV2")).value_or(false)) {
        startWithWindows = p.boolean(QStringLiteral("startWithWindows")).value_or(true);
        autostartPending = false;
    } else {
        // Without the marker a stored startWithWindows is passed over, even false. save() writes
        // autostartV2 as true only once autostartPending has been cleared.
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
    for (const SettingKey &f : settingsTable()) {
        const QString key = QString::fromLatin1(f.key);
        std::visit(
            [&](auto member) {
                using M = decltype(member);
                // Rows without a member fall through to the last two branches, told apart by key
                // alone: a further monostate row would be written as the negated pending flag
                // unless it gets a branch of its own.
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

// A key without a range passes its value through unchanged; only keys with one are limited, so 0
// for connectionsPerDownload gives 1.
int AppSettings::clamped(int AppSettings::*key, int value)
{
    const SettingKey *k = findSetting(key);
    return k && k->range ? k->range->clamp(value) : value;
}

} // namespace kestro
