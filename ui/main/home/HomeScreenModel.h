#pragma once

#include "shell/Updater.h"
#include "ui/main/browser/BrowserPage.h"
#include "ui/main/home/HomeBanners.h"
#include "ui/secondary/UpdateViews.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class Clock;
class AddFlow;
class DownloadController;
class HomeViewModel;
class LinkBarModel;
class MessageBarModel;
class Preferences;
class ShellOperations;
class TorrentScreens;
class WindowOverlays;

// Whether the update dismissal mark (version, "|", milliseconds since the
// epoch) names `version` and is less than three days older than `nowMs`. A
// mark in the future, or of any other form, is not fresh.
bool isDismissalFresh(const std::optional<QString> &mark, const QString &version, qint64 nowMs);

// The home screen's own operations: the header buttons, the banners'
// actions, the update offer and the two checks after the first frame.
class HomeScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool installerShown READ installerShown NOTIFY bannersChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY bannersChanged)
    Q_PROPERTY(QString clipboardText READ clipboardText NOTIFY bannersChanged)
    Q_PROPERTY(QString loginMessage READ loginMessage NOTIFY bannersChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY bannersChanged)
    Q_PROPERTY(QString stateNotice READ stateNotice NOTIFY bannersChanged)
    Q_PROPERTY(kestro::UpdateProgressModel *updateProgress READ updateProgress CONSTANT)
public:
    struct Services {
        WindowOverlays *overlays = nullptr;
        MessageBarModel *messages = nullptr;
        LinkBarModel *linkBar = nullptr;
        Preferences *preferences = nullptr; // none: no first-run guide, no dismissal mark
        BrowserPage *browser = nullptr;
        UpdateSource *updates = nullptr; // none: no update check
        ShellOperations *shell = nullptr;
        Clock *clock = nullptr;
        TorrentScreens *torrents = nullptr; // none: the add-torrent buttons do nothing
        HomeViewModel *tabs = nullptr;      // the header's tab switch
    };

    static constexpr const char *kGuideSeenKey = "kestro_guide_seen";
    static constexpr const char *kUpdateDismissedKey = "kestro_update_dismissed";

    HomeScreenModel(DownloadController &controller, AddFlow &addFlow, Services services, QObject *parent = nullptr);

    HomeBanners banners() const;
    bool installerShown() const { return banners().installer; }
    QString updateVersion() const { return banners().updateVersion.value_or(QString()); }
    QString clipboardText() const { return banners().clipboardText.value_or(QString()); }
    QString loginMessage() const { return banners().loginMessage.value_or(QString()); }
    QString errorText() const { return banners().errorText.value_or(QString()); }
    QString stateNotice() const { return banners().stateNotice.value_or(QString()); }
    const std::optional<UpdateInfo> &updateOffer() const { return m_updateOffer; }
    // The update banner's view of the updater's progress.
    UpdateProgressModel *updateProgress() { return &m_updateProgress; }

    // Header and torrents tab.
    Q_INVOKABLE void openHelp();
    Q_INVOKABLE void openBrowser(const QString &startUrl = {});
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openAddTorrentSheet();

    // Banners.
    Q_INVOKABLE void installPending(); // on Linux: shows the file, never runs it
    Q_INVOKABLE void closeInstaller();
    Q_INVOKABLE void acceptClipboard();
    Q_INVOKABLE void dismissClipboard();
    Q_INVOKABLE void openLoginBrowser();
    Q_INVOKABLE void closeAnalysis();
    Q_INVOKABLE void closeStateNotice();
    Q_INVOKABLE void startUpdate();
    Q_INVOKABLE void openUpdatePage();
    Q_INVOKABLE void dismissUpdate();

    // After the first frame: the guide once, the update offer.
    void firstFrameChecks();
    QCoro::Task<void> showGuideOnce();
    QCoro::Task<void> checkUpdateAtStart();
    QCoro::Task<void> openGuide(bool firstRun);
    QCoro::Task<void> browse(QString startUrl);
    QCoro::Task<void> runUpdate();
    void setUpdateOffer(std::optional<UpdateInfo> offer);

signals:
    void bannersChanged();

private:
    DownloadController &m_controller;
    AddFlow &m_addFlow;
    Services m_services;
    std::optional<UpdateInfo> m_updateOffer;
    UpdateProgressModel m_updateProgress;
};

} // namespace kestro
