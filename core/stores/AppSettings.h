#pragma once

#include "core/texts/Localisation.h"

#include <QString>
#include <QStringView>
#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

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
    // One field per key of settingsTable(), which gives the order they are
    // saved in, their defaults and their ranges; the field name is the key.
    AppSettings();

    QString downloadDir; // empty until loaded
    // The stored download folder when load() found it not writable and took
    // the fallback in its place; not a setting, never saved.
    std::optional<QString> downloadDirReplaced;
    int maxConcurrent;
    int connectionsPerDownload;
    bool clipboardMonitor;
    bool isDark;
    AppLang language = AppLang::ar;
    QString proxyAddress; // stored and shown only
    bool autoRetry;
    int autoRetryMax;
    bool autoCategorize;
    bool toastNotif;
    bool soundNotif;
    bool preventDuplicates;
    QString speedTestUrl;
    QString browserHomepage;
    bool browserDesktopMode;
    bool browserRememberLast;
    bool browserJavaScript;
    bool floatingWindow;
    int maxTorrentConcurrent;  // stored only
    int torrentMaxSpeedKbs;    // stored only
    int torrentUploadLimitKbs; // stored only
    bool minimizeToTray;
    bool startWithWindows;
    // Stored as autostartV2 = !autostartPending: start with the session still
    // has to be switched on once for this installation.
    bool autostartPending = false;
    bool quickAddHotkey;
    bool browserIntegration;
    // Site client values that replace the built-in ones when set; empty:
    // the built-in value (SoundCloud has none: its id is found in the site's
    // scripts). Never logged.
    QString twitchClientId;
    QString twitchClipQueryHash;
    QString xGuestBearer;
    QString soundCloudClientId;
    QString bilibiliPlayQuery;

    static int clampMaxConcurrent(int value) { return clamped(&AppSettings::maxConcurrent, value); }
    static int clampConnectionsPerDownload(int value) { return clamped(&AppSettings::connectionsPerDownload, value); }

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
    // The value a setter stores for an integer key: within the key's range.
    static int clamped(int AppSettings::*key, int value);

private:
    Preferences *m_prefs = nullptr;
};

// Whole numbers from `min` to `max`, both included.
struct IntRange {
    int min;
    int max;
    int clamp(int value) const { return std::clamp(value, min, max); }
};

// One key of the settings: its field, type, default and range. Keys whose
// value is not a plain field (the language name, the negated pending flag)
// have no member and are handled by name.
struct SettingKey {
    using Member = std::variant<std::monostate, QString AppSettings::*, int AppSettings::*, bool AppSettings::*>;
    using Value = std::variant<std::monostate, QString, int, bool>;
    const char *key;
    Member member;
    Value defaultValue; // none for the language and autostartV2; downloadDir's is found at load
    // An integer's range: the setter and the load keep the value in it.
    std::optional<IntRange> range = std::nullopt;
    // What the settings screen's slider offers, within `range`.
    std::optional<IntRange> offered = std::nullopt;
};

// Every key in save order.
std::span<const SettingKey> settingsTable();
const SettingKey *findSetting(QStringView key);
const SettingKey *findSetting(int AppSettings::*member);

} // namespace kestro
