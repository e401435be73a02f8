#pragma once

#include "core/texts/Localisation.h"

#include <QString>
#include <algorithm>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace kestro {

class Preferences;

// The default download folder: "Kestro" under the user's Downloads folder, or
// `fallback` (the Documents folder) when the platform names no Downloads folder.
QString defaultDownloadDir(const QString &fallback, const QString &downloadsFolder);
QString defaultDownloadDir(const QString &fallback);

// Whether `folder` exists or could be created and a test file could be
// written into it and deleted.
bool isWritableFolder(const QString &folder);
// `folder` once it has been created and a test file written into it and
// deleted; otherwise `fallback` (not tested) and a log line.
QCoro::Task<QString> ensureWritableDownloadDir(QString folder, QString fallback);

// The settings model: one field per key of the preferences store, holding
// the defaults until load() has run. Every change is written back whole.
class AppSettings {
public:
    // Saved in this order; the field name is the key.
    QString downloadDir; // empty until loaded
    // The stored download folder when load() found it not writable and took
    // the fallback in its place; not a setting, never saved.
    std::optional<QString> downloadDirReplaced;
    int maxConcurrent = 3;
    int connectionsPerDownload = 8;
    bool clipboardMonitor = false;
    bool isDark = true;
    AppLang language = AppLang::ar;
    QString proxyAddress; // stored and shown only
    bool autoRetry = true;
    int autoRetryMax = 3;
    bool autoCategorize = true;
    bool toastNotif = true;
    bool soundNotif = false;
    bool preventDuplicates = true;
    QString speedTestUrl;
    QString browserHomepage = QStringLiteral("https://duckduckgo.com/");
    bool browserDesktopMode = false;
    bool browserRememberLast = true;
    bool browserJavaScript = true;
    bool floatingWindow = false;
    int maxTorrentConcurrent = 2;  // stored only
    int torrentMaxSpeedKbs = 0;    // stored only
    int torrentUploadLimitKbs = 0; // stored only
    bool minimizeToTray = true;
    bool startWithWindows = true;
    // Stored as autostartV2 = !autostartPending: start with the session still
    // has to be switched on once for this installation.
    bool autostartPending = false;
    bool quickAddHotkey = true;
    bool browserIntegration = true;
    // Site client values that replace the built-in ones when set; empty:
    // the built-in value (SoundCloud has none: its id is found in the site's
    // scripts). Never logged.
    QString twitchClientId;
    QString twitchClipQueryHash;
    QString xGuestBearer;
    QString soundCloudClientId;
    QString bilibiliPlayQuery;

    static int clampMaxConcurrent(int value) { return std::clamp(value, 1, 8); }
    static int clampConnectionsPerDownload(int value) { return std::clamp(value, 1, 16); }

    // Takes the preferences store (it must outlive the settings), fills every
    // field (stored value or default), checks the download folder for writing
    // and sets the current language.
    QCoro::Task<void> load(Preferences &store);
    // Writes every field; nothing before load() has given the store.
    void save();
    bool isLoaded() const { return m_prefs != nullptr; }

    // Sets one key, clamped where the key has a range, and saves:
    // set(&AppSettings::maxConcurrent, 12) stores 8. The controller's
    // setSetting adds the key's effects and tells the listeners.
    template <typename T>
    void set(T AppSettings::*key, std::type_identity_t<T> value)
    {
        if constexpr (std::is_same_v<T, int>)
            value = clamped(key, value);
        this->*key = std::move(value);
        save();
    }
    // The value a setter stores for an integer key.
    static int clamped(int AppSettings::*key, int value);

private:
    Preferences *m_prefs = nullptr;
};

} // namespace kestro
