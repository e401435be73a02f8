#pragma once

#include "core/texts/Localisation.h"

#include <QString>
#include <algorithm>
#include <memory>

#include <qcoro/qcorotask.h>

namespace kestro {

class Preferences;

// The default download folder: "Kestro" under the user's Downloads folder, or
// `fallback` (the Documents folder) when the platform names no Downloads folder.
QString defaultDownloadDir(const QString &fallback, const QString &downloadsFolder);
QString defaultDownloadDir(const QString &fallback);

// `folder` once it has been created and a test file written into it and
// deleted; otherwise `fallback` (not tested) and a log line.
QCoro::Task<QString> ensureWritableDownloadDir(QString folder, QString fallback);

// The settings model: one field per key of the preferences store, holding
// the defaults until load() has run. Every change is written back whole.
class AppSettings {
public:
    // Saved in this order; the field name is the key.
    QString downloadDir; // empty until loaded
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
    bool browserJavaScript = true; // stored and shown only
    bool floatingWindow = false;
    int maxTorrentConcurrent = 2; // stored only
    int torrentMaxSpeedKbs = 0; // stored only
    int torrentUploadLimitKbs = 0; // stored only
    bool minimizeToTray = true;
    bool startWithWindows = true;
    // Stored as autostartV2 = !autostartPending: start with the session still
    // has to be switched on once for this installation.
    bool autostartPending = false;
    bool quickAddHotkey = true;
    bool browserIntegration = true;

    static int clampMaxConcurrent(int value) { return std::clamp(value, 1, 8); }
    static int clampConnectionsPerDownload(int value) { return std::clamp(value, 1, 16); }

    // Opens the preferences store, fills every field (stored value or default),
    // checks the download folder for writing and sets the current language.
    QCoro::Task<void> load();
    // Writes every field; nothing before load() has opened the store.
    void save();
    bool isLoaded() const { return m_prefs != nullptr; }

    // Set, clamp where the key has a range, save. The controller notifies its
    // listeners and runs a setting's other effects around them.
    void setMaxConcurrent(int value);
    void setConnectionsPerDownload(int value);
    void setDownloadDir(const QString &folder);
    void setAutoRetry(bool on);
    void setAutoCategorize(bool on);
    void setPreventDuplicates(bool on);
    void setToastNotif(bool on);
    void setSoundNotif(bool on);
    void setMinimizeToTray(bool on);
    void setBrowserJavaScript(bool on);
    void setBrowserRememberLast(bool on);
    void setBrowserDesktopMode(bool on);

private:
    template <typename T>
    void assign(T AppSettings::*field, T value)
    {
        this->*field = std::move(value);
        save();
    }

    std::shared_ptr<Preferences> m_prefs;
};

} // namespace kestro
