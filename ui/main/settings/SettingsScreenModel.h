#pragma once

#include "core/records/DownloadTask.h"
#include "core/texts/Localisation.h"
#include "shell/Updater.h"
#include "ui/main/settings/BrowsingData.h"
#include "ui/main/settings/DesktopLinkLauncher.h"
#include "ui/main/settings/LinkLauncher.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class CookieStore;
class DownloadController;
class ExtensionBridge;
class FolderPicker;
class MessageBarModel;
class Preferences;
class ShellOperations;
class TextClipboard;

// The bytes of the completed tasks' sizes (DownloadTask::knownSizeBytes; an
// empty size text counts 0), as formatSize gives them.
QString totalDownloadedSize(const DownloadTaskList &tasks);
// The homepage as stored: trimmed; "https://" in front unless it begins with
// "http://" or "https://" (exactly); blank gives the setting's default.
QString normaliseHomepage(const QString &text);
// The makers' legal page ("terms", "privacy") in the interface language.
QString legalPageUrl(AppLang lang, const QString &page);
// The three contact rows' links: chat, messenger, mail (the mail link writes
// to the contact address with the subject naming Linux).
QString chatLink();
QString messengerLink();
QString mailLink();
// The extension's folder beside the program in `programFolder`, else four
// levels up (a build tree); none when neither holds manifest.json.
std::optional<QString> findExtensionFolder(const QString &programFolder);

// The settings sheet's state and operations. Every control changes a
// setting through the controller or a shell service; the sheet rebuilds from
// the stored values. The three text fields keep what the user typed while
// their edited flag is up, whatever the controller notifies.
class SettingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Bumped on every rebuild: bindings pass it to re-read the Q_INVOKABLEs.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString downloadDir READ downloadDir NOTIFY changed)
    Q_PROPERTY(bool light READ light NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)
    Q_PROPERTY(int maxConcurrent READ maxConcurrent NOTIFY changed)
    Q_PROPERTY(QString maxConcurrentText READ maxConcurrentText NOTIFY changed)
    Q_PROPERTY(int connections READ connections NOTIFY changed)
    Q_PROPERTY(QString proxyText READ proxyText NOTIFY changed)
    Q_PROPERTY(bool proxyStored READ proxyStored NOTIFY changed)
    Q_PROPERTY(QString speedTestText READ speedTestText NOTIFY changed)
    Q_PROPERTY(bool speedRunning READ speedRunning NOTIFY changed)
    Q_PROPERTY(QString speedResult READ speedResult NOTIFY changed)
    Q_PROPERTY(QString homepageText READ homepageText NOTIFY changed)
    Q_PROPERTY(QString integrationHint READ integrationHint NOTIFY changed)
    Q_PROPERTY(bool bridgeLive READ bridgeLive NOTIFY changed)
    Q_PROPERTY(QString bridgeLine READ bridgeLine NOTIFY changed)
    Q_PROPERTY(QStringList approvedIds READ approvedIds NOTIFY changed)
    Q_PROPERTY(QString extensionFolder READ extensionFolder NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool upToDate READ upToDate NOTIFY changed)
    Q_PROPERTY(bool checkFailed READ checkFailed NOTIFY changed)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY changed)
public:
    struct Services {
        MessageBarModel *messages = nullptr;
        FolderPicker *folders = nullptr;      // none: the change button does nothing
        ShellOperations *shell = nullptr;     // opens the extension folder
        TextClipboard *clipboard = nullptr;   // the copy chips
        LinkLauncher *links = nullptr;        // contact and legal links
        CookieStore *cookies = nullptr;       // the sites' sign-in cookies
        Preferences *preferences = nullptr;   // the remembered browser address
        UpdateSource *updates = nullptr;      // none: every on-demand check fails
        BrowsingData *browsingData = nullptr; // none: only the cookies and the address are cleared
        std::optional<QString> extensionFolder{};
        // Opens the in-app browser at an address and quick-adds what it hands back.
        std::function<void(const QString &url)> openBrowser{};
    };

    static constexpr const char *kLastBrowserUrlKey = "kestro_last_browser_url";

    SettingsScreenModel(DownloadController &controller, Services services, QObject *parent = nullptr);

    // A fresh screen: fields from the settings, no edits, no speed result,
    // the about card idle. Run each time the sheet opens.
    Q_INVOKABLE void open();
    // Refills every field whose edited flag is down.
    void syncFields();

    int revision() const { return m_revision; }
    QString summary() const;
    QString downloadDir() const;
    bool light() const;
    QString language() const;
    int maxConcurrent() const;
    // "{n} files" beside the slider, with the stored number (singular for 1).
    QString maxConcurrentText() const;
    int connections() const;
    // A slider's ends for an integer key, as the settings table offers them.
    Q_INVOKABLE static int sliderFrom(const QString &key);
    Q_INVOKABLE static int sliderTo(const QString &key);

    // The switches of the settings, tray, integration and browser sections
    // by settings key ("autoRetry", "quickAddHotkey"...).
    Q_INVOKABLE bool flag(const QString &key) const;
    Q_INVOKABLE void setFlag(const QString &key, bool on);
    Q_INVOKABLE QString autoRetryHint() const;

    Q_INVOKABLE void setLight(bool light);
    Q_INVOKABLE void setLanguage(const QString &lang);
    Q_INVOKABLE void setMaxConcurrent(double value);
    Q_INVOKABLE void setConnections(double value);
    Q_INVOKABLE void chooseSaveFolder();
    QCoro::Task<void> pickSaveFolder();

    // Text fields: an edit or focus raises the flag; apply, save, Enter and
    // run lower it.
    QString proxyText() const { return m_proxyText; }
    bool proxyEdited() const { return m_proxyEdited; }
    bool proxyStored() const;
    Q_INVOKABLE void editProxy(const QString &text);
    Q_INVOKABLE void focusProxy();
    Q_INVOKABLE void applyProxy(const QString &text);
    Q_INVOKABLE void cancelProxy();

    QString speedTestText() const { return m_speedText; }
    bool speedTestEdited() const { return m_speedEdited; }
    Q_INVOKABLE void editSpeedTest(const QString &text);
    Q_INVOKABLE void focusSpeedTest();
    Q_INVOKABLE void submitSpeedTest(const QString &text); // Enter: stores, runs nothing
    Q_INVOKABLE void runSpeedTest();
    QCoro::Task<void> measureSpeed();
    bool speedRunning() const { return m_speedRunning; }
    QString speedResult() const { return m_speedResult; }

    QString homepageText() const { return m_homepageText; }
    bool homepageEdited() const { return m_homepageEdited; }
    Q_INVOKABLE void editHomepage(const QString &text);
    Q_INVOKABLE void focusHomepage();
    Q_INVOKABLE void saveHomepage(const QString &text);

    Q_INVOKABLE void clearBrowsingData();
    QCoro::Task<void> clearStoredBrowsing();

    // Extension card.
    QString integrationHint() const;
    bool bridgeLive() const;
    QString bridgeLine() const;
    QStringList approvedIds() const;
    QString extensionFolder() const { return m_services.extensionFolder.value_or(QString()); }
    Q_INVOKABLE void revoke(const QString &id);
    Q_INVOKABLE void openExtensionFolder();
    Q_INVOKABLE void copyAddress(const QString &text);

    // Contact and legal links.
    // `lang` is the interface language the caller shows: passing it has the
    // view read the rows again when it changes.
    Q_INVOKABLE QVariantList contactRows(const QString &lang = {}) const;
    Q_INVOKABLE void openLink(const QString &url);
    Q_INVOKABLE void openLegal(const QString &page);

    // About card.
    QString version() const;
    bool checking() const { return m_checking; }
    bool upToDate() const { return m_upToDate; }
    bool checkFailed() const { return m_checkFailed; }
    QString updateVersion() const { return m_update ? m_update->latest : QString(); }
    const std::optional<UpdateInfo> &update() const { return m_update; }
    Q_INVOKABLE void checkForUpdates();
    QCoro::Task<void> runUpdateCheck();
    Q_INVOKABLE void updateNow();
    // The update panel's close, once the package is shown: the card goes
    // back to its check button.
    Q_INVOKABLE void closeUpdate();
    QCoro::Task<void> runUpdateNow();
    Q_INVOKABLE void openProductPage();
    // Still pictures set the card's state directly.
    void showAboutState(bool checking, bool upToDate, std::optional<UpdateInfo> update);
    void showSpeedResult(const QString &result);

signals:
    void changed();

private:
    void rebuild();

    DownloadController &m_controller;
    Services m_services;
    DesktopLinkLauncher m_desktopLinks;
    int m_revision = 0;
    int m_session = 0; // bumped by open(): late results of an older screen are dropped

    QString m_proxyText;
    QString m_speedText;
    QString m_homepageText;
    bool m_proxyEdited = false;
    bool m_speedEdited = false;
    bool m_homepageEdited = false;
    bool m_speedRunning = false;
    QString m_speedResult;

    bool m_checking = false;
    bool m_upToDate = false;
    bool m_checkFailed = false;
    std::optional<UpdateInfo> m_update;
    QPointer<ExtensionBridge> m_bridgeSeen;
};

} // namespace kestro
