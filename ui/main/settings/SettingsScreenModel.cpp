/*
 * Turns the controller's settings, task list and extension bridge into the values the settings
 * screen shows, and carries its edits and buttons back. Controller signals lead to rebuild(),
 * which refreshes the text fields, raises the revision and emits changed(). open() starts a new
 * session number; the folder picker and the update coroutines compare it after waiting and drop
 * what belongs to an earlier one. Edited flags keep typed text from being overwritten until it is
 * submitted or the screen is opened again. Services are tested before use, except the link
 * launcher, which the constructor fills in.
 */
#include "ui/main/settings/SettingsScreenModel.h"

#include "core/texts/TextForms.h"

#include "controller/DownloadController.h"
#include "controller/ExtensionBridge.h"
#include "core/base/AppError.h"
#include "core/base/Detached.h"
#include "core/base/Log.h"
#include "core/records/SizeText.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "platform/FolderPicker.h"
#include "platform/ShellOperations.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/settings/BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace kestro {

// Adds up completed tasks that carry a size text; the others add nothing, so an empty list gives
// formatSize(0).
QString totalDownloadedSize(const DownloadTaskList &tasks)
{
    qint64 total = 0;
    for (const DownloadTaskPtr &task : tasks)
        if (task->status == DownloadStatus::completed && !task->totalSize.isEmpty())
            total += task->knownSizeBytes();
    return formatSize(total);
}

QString normaliseHomepage(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return AppSettings().browserHomepage;
    if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://")))
        return t;
    return QStringLiteral("https://") + t;
}

// Only Arabic and French have a path part of their own; any other language uses the site root. For
// French, page "terms" ends in "/fr/legal/terms".
QString legalPageUrl(AppLang lang, const QString &page)
{
    const QString part = lang == AppLang::ar ? QStringLiteral("/ar")
        : lang == AppLang::fr                ? QStringLiteral("/fr")
                                             : QString();
    return QString::fromUtf8(build::kSiteUrl) + part + QStringLiteral("/legal/") + page;
}

QString chatLink()
{
    return QStringLiteral("https://wa.me/") + QString::fromUtf8(build::kChatPhone);
}

QString messengerLink()
{
    QString handle = QString::fromUtf8(build::kMessagingHandle);
    // The link takes the bare handle, so one leading "@" goes: "@name" ends as "/name". The
    // contact rows show the constant unchanged.
    if (handle.startsWith(QLatin1Char('@')))
        handle.remove(0, 1);
    return QStringLiteral("https://t.me/") + handle;
}

QString mailLink()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QString::fromUtf8(build::kContactEmail));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8("[Kestro · Linux] "));
    url.setQuery(query);
    // Full encoding is needed because the subject holds spaces and a non-ASCII dot; a space
    // becomes %20 and the dot %C2%B7.
    return url.toString(QUrl::FullyEncoded);
}

// Returns the first candidate that holds a manifest.json file, so an empty or partial folder is
// passed over. The folder beside the program wins over the build tree's.
std::optional<QString> findExtensionFolder(const QString &programFolder)
{
    const QString beside = QDir(programFolder).filePath(QStringLiteral("extension/chrome"));
    // Four levels up from the program folder: "/a/b/c/d/e" gives "/a/extension/chrome".
    const QString buildTree = QDir::cleanPath(programFolder + QStringLiteral("/../../../../extension/chrome"));
    for (const QString &candidate : {beside, buildTree})
        if (QFileInfo(candidate + QStringLiteral("/manifest.json")).isFile())
            return QDir::cleanPath(candidate);
    return std::nullopt;
}

namespace {

// The switches of the screen by settings key; their fields are the settings table's.
constexpr const char *kFlags[] = {
    "clipboardMonitor",   "autoRetry",          "autoCategorize",      "preventDuplicates", "toastNotif",
    "soundNotif",         "floatingWindow",     "quickAddHotkey",      "minimizeToTray",    "startWithWindows",
    "browserIntegration", "browserDesktopMode", "browserRememberLast", "browserJavaScript",
};

// Finds the AppSettings field behind a switch. The key must be in kFlags, known to the settings
// table and of type bool; otherwise the result is null, so a key from QML cannot reach a setting
// this screen does not list.
bool AppSettings::*findFlag(const QString &key)
{
    for (const char *name : kFlags)
        if (key == QLatin1String(name))
            if (const SettingKey *setting = findSetting(key))
                if (const auto *member = std::get_if<bool AppSettings::*>(&setting->member))
                    return *member;
    return nullptr;
}

} // namespace

SettingsScreenModel::SettingsScreenModel(DownloadController &controller, Services services, QObject *parent)
    : QObject(parent), m_controller(controller), m_services(std::move(services))
{
    // The fallback launcher is a member, so the pointer stays good as long as the model does.
    if (!m_services.links)
        m_services.links = &m_desktopLinks;
    // Not progress: nothing here changes while a transfer moves (the summary
    // counts finished tasks only), and a rebuild four times a second would
    // redraw the sheet and refill its fields for nothing.
    for (auto signal : {&DownloadController::tasksChanged, &DownloadController::settingsChanged})
        connect(&controller, signal, this, &SettingsScreenModel::rebuild);
    // Fills the fields directly instead of through rebuild(), as nothing can be connected to
    // changed() yet.
    syncFields();
}

void SettingsScreenModel::open()
{
    // The shell installs the bridge after the screens exist.
    if (ExtensionBridge *bridge = m_controller.extensionBridge(); bridge && bridge != m_bridgeSeen) {
        // Connected only when the bridge differs from the last one seen; otherwise each reopening
        // would add another connection and one change would rebuild several times.
        connect(bridge, &ExtensionBridge::bridgeChanged, this, &SettingsScreenModel::rebuild);
        m_bridgeSeen = bridge;
    }
    // From here on, a folder dialog or update check begun earlier finds a different number and
    // discards its result.
    ++m_session;
    // Must come before rebuild(), which reloads only fields not marked as edited; text left
    // unsubmitted on the last visit is dropped this way.
    m_proxyEdited = m_speedEdited = m_homepageEdited = false;
    // A test still measuring goes on showing itself on the new screen, and
    // stays the only one.
    if (!m_speedRunning)
        m_speedResult.clear();
    m_checking = m_upToDate = m_checkFailed = false;
    m_update.reset();
    rebuild();
}

// The order matters: fields and revision are up to date before changed() is emitted, so whoever
// reads them in response gets the new values.
void SettingsScreenModel::rebuild()
{
    syncFields();
    ++m_revision;
    Q_EMIT changed();
}

// Copies the stored texts into the fields, leaving out any field the user is in. Without the
// flags, an unrelated change such as a finished download would wipe half-typed text.
void SettingsScreenModel::syncFields()
{
    const AppSettings &s = m_controller.settings();
    if (!m_proxyEdited)
        m_proxyText = s.proxyAddress;
    if (!m_speedEdited)
        m_speedText = s.speedTestUrl;
    if (!m_homepageEdited)
        m_homepageText = s.browserHomepage;
}

QString SettingsScreenModel::summary() const
{
    const DownloadTaskList &tasks = m_controller.queue().tasks();
    // Counts every completed task, including those without a size text, which
    // totalDownloadedSize() leaves out.
    const auto completed = std::count_if(
        tasks.begin(), tasks.end(), [](const DownloadTaskPtr &t) { return t->status == DownloadStatus::completed; });
    // The size keeps its order ("1.4 GB") in a right-to-left line too.
    return QString::number(completed) + QLatin1Char(' ') + kestro::uiText("totalFiles") + QString::fromUtf8("  ·  ")
        + QChar(0x2066) + totalDownloadedSize(tasks) + QChar(0x2069);
}

QString SettingsScreenModel::downloadDir() const
{
    return m_controller.settings().downloadDir;
}

bool SettingsScreenModel::light() const
{
    return !m_controller.settings().isDark;
}

QString SettingsScreenModel::language() const
{
    return appLangName(m_controller.settings().language);
}

int SettingsScreenModel::maxConcurrent() const
{
    return m_controller.settings().maxConcurrent;
}

QString SettingsScreenModel::maxConcurrentText() const
{
    return filesCountText(maxConcurrent());
}

// Lower end of the range the settings table offers for the key; an unknown key or a setting
// without such a range gives 0, as in sliderTo().
int SettingsScreenModel::sliderFrom(const QString &key)
{
    const SettingKey *setting = findSetting(key);
    return setting && setting->offered ? setting->offered->min : 0;
}

int SettingsScreenModel::sliderTo(const QString &key)
{
    const SettingKey *setting = findSetting(key);
    return setting && setting->offered ? setting->offered->max : 0;
}

int SettingsScreenModel::connections() const
{
    return m_controller.settings().connectionsPerDownload;
}

// An unknown key reads as off, matching setFlag(), which ignores it.
bool SettingsScreenModel::flag(const QString &key) const
{
    const auto member = findFlag(key);
    return member && m_controller.settings().*member;
}

void SettingsScreenModel::setFlag(const QString &key, bool on)
{
    const auto member = findFlag(key);
    if (!member)
        return;
    // These two switches go through controller methods of their own instead of a plain
    // setSetting(). The integration one is a coroutine, so it runs detached.
    if (member == &AppSettings::startWithWindows)
        m_controller.setStartWithWindows(on);
    else if (member == &AppSettings::browserIntegration)
        runDetached(m_controller.setBrowserIntegration(on), QStringLiteral("DownloadController.setBrowserIntegration"));
    else
        m_controller.setSetting(member, on);
}

QString SettingsScreenModel::autoRetryHint() const
{
    return QStringLiteral("max ") + QString::number(m_controller.settings().autoRetryMax) + QString::fromUtf8("×");
}

void SettingsScreenModel::setLight(bool light)
{
    // The switch's value, not a flip: the row and its switch both call this.
    m_controller.setSetting(&AppSettings::isDark, !light);
}

void SettingsScreenModel::setLanguage(const QString &lang)
{
    m_controller.setSetting(&AppSettings::language, appLangFromName(lang));
}

void SettingsScreenModel::setMaxConcurrent(double value)
{
    // The store keeps the value in its range; the slider's own ends are narrower.
    m_controller.setSetting(&AppSettings::maxConcurrent, int(std::lround(value)));
}

void SettingsScreenModel::setConnections(double value)
{
    // Rounds to the nearest whole number: 7.6 is stored as 8, where a bare int conversion would
    // give 7.
    m_controller.setSetting(&AppSettings::connectionsPerDownload, int(std::lround(value)));
}

void SettingsScreenModel::chooseSaveFolder()
{
    runDetached(pickSaveFolder(), QStringLiteral("SettingsScreen.chooseSaveFolder"));
}

QCoro::Task<void> SettingsScreenModel::pickSaveFolder()
{
    if (!m_services.folders)
        co_return;
    // The model can be destroyed while the dialog is open, so members are touched after the wait
    // only once this pointer has been tested.
    QPointer<SettingsScreenModel> self(this);
    const int session = m_session;
    std::optional<QString> folder;
    try {
        auto picking = m_services.folders->pickFolderDialog(kestro::uiText("chooseSaveFolder"));
        folder = co_await std::move(picking);
    } catch (const std::exception &e) {
        // Neither the desktop's picker nor Qt's own could open.
        logFailure(QStringLiteral("SettingsScreen.chooseSaveFolder"), errorText(e));
        // The failure is logged even when the model is gone; only the message needs it alive.
        if (self && m_services.messages)
            m_services.messages->showKey(QStringLiteral("pickerFailed"));
        co_return;
    }
    // No folder means the dialog was cancelled. A choice made in a dialog from an earlier session
    // is dropped too, leaving the setting as it was.
    if (!self || session != m_session || !folder)
        co_return;
    // Start-up falls back from a folder it cannot write to; a folder picked
    // here is refused for the same reason, keeping the old one.
    if (!isWritableFolder(*folder)) {
        if (m_services.messages)
            m_services.messages->showKey(QStringLiteral("saveFolderNotWritable"));
        co_return;
    }
    m_controller.setSetting(&AppSettings::downloadDir, *folder);
}

// ------------------------------------------------------------ proxy

bool SettingsScreenModel::proxyStored() const
{
    // Looks at the stored address, not the field, so text still being typed does not count.
    return !m_controller.settings().proxyAddress.isEmpty();
}

void SettingsScreenModel::editProxy(const QString &text)
{
    m_proxyText = text;
    m_proxyEdited = true;
}

// Focus alone marks the field as edited, so a rebuild between the click and the first key press
// cannot replace its text.
void SettingsScreenModel::focusProxy()
{
    m_proxyEdited = true;
}

void SettingsScreenModel::applyProxy(const QString &text)
{
    // Cleared before storing, so a rebuild that follows the change loads the trimmed address into
    // the field instead of keeping the typed one.
    m_proxyEdited = false;
    m_controller.setSetting(&AppSettings::proxyAddress, text.trimmed());
}

// Removes the proxy rather than undoing an edit: an empty address is stored. The field is cleared
// here because applyProxy() leaves its text alone.
void SettingsScreenModel::cancelProxy()
{
    m_proxyText.clear();
    applyProxy(QString());
}

// ------------------------------------------------------- speed test

void SettingsScreenModel::editSpeedTest(const QString &text)
{
    m_speedText = text;
    m_speedEdited = true;
}

void SettingsScreenModel::focusSpeedTest()
{
    m_speedEdited = true;
}

// Shows the submitted text at once; with the flag cleared, the next rebuild replaces it with
// whatever address the settings then hold.
void SettingsScreenModel::submitSpeedTest(const QString &text)
{
    m_speedText = text;
    m_speedEdited = false;
    m_controller.setSpeedTestUrl(text);
}

void SettingsScreenModel::runSpeedTest()
{
    // One test at a time. open() does not reset this flag, so the guard also holds when the screen
    // is reopened during a test.
    if (m_speedRunning)
        return;
    runDetached(measureSpeed(), QStringLiteral("SettingsScreen.runSpeedTest"));
}

QCoro::Task<void> SettingsScreenModel::measureSpeed()
{
    // The controller's test takes no address, so the field's text is submitted first, even if the
    // user never confirmed it.
    submitSpeedTest(m_speedText);
    m_speedRunning = true;
    m_speedResult = kestro::uiText("running");
    rebuild();
    QPointer<SettingsScreenModel> self(this);
    auto running = m_controller.runSpeedTest(); // never throws
    const QString result = co_await std::move(running);
    // Only the model's lifetime is checked, not the session: a test that outlives a reopening
    // still shows its result and frees the guard.
    if (!self)
        co_return;
    m_speedRunning = false;
    m_speedResult = result;
    rebuild();
}

// --------------------------------------------------------- homepage

void SettingsScreenModel::editHomepage(const QString &text)
{
    m_homepageText = text;
    m_homepageEdited = true;
}

void SettingsScreenModel::focusHomepage()
{
    m_homepageEdited = true;
}

void SettingsScreenModel::saveHomepage(const QString &text)
{
    m_homepageEdited = false;
    m_controller.setSetting(&AppSettings::browserHomepage, normaliseHomepage(text));
}

void SettingsScreenModel::clearBrowsingData()
{
    runDetached(clearStoredBrowsing(), QStringLiteral("SettingsScreen.onClearBrowsingData"));
}

QCoro::Task<void> SettingsScreenModel::clearStoredBrowsing()
{
    QPointer<SettingsScreenModel> self(this);
    bool cleared = true;
    // The browser's own clearing is used when there is one. Without it only the remembered address
    // is removed, and that counts as success.
    if (m_services.browsingData) {
        auto clearing = m_services.browsingData->clearBrowsingData();
        cleared = co_await std::move(clearing);
    } else if (m_services.preferences) {
        m_services.preferences->remove(QLatin1String(kLastBrowserUrlKey));
    }
    if (!self)
        co_return;
    // The cookie store is emptied even when the browser's clearing reported failure; the message
    // below tells which of the two outcomes it was.
    if (m_services.cookies)
        m_services.cookies->clearAll();
    m_controller.notifyAll();
    if (m_services.messages)
        m_services.messages->showKey(cleared ? QStringLiteral("browsingDataCleared")
                                             : QStringLiteral("browsingDataNotCleared"));
}

// -------------------------------------------------------- extension

QString SettingsScreenModel::integrationHint() const
{
    // Three cases: switched off gives the general hint; switched on without a bridge or port gives
    // the offline text; otherwise the port takes the place of {n}.
    if (!m_controller.settings().browserIntegration)
        return kestro::uiText("browserIntegrationHint");
    const ExtensionBridge *bridge = m_controller.extensionBridge();
    const std::optional<quint16> port = bridge ? bridge->port() : std::nullopt;
    if (!port)
        return kestro::uiText("browserExtOffline");
    return kestro::uiText("browserExtConnectedFmt").replace(QStringLiteral("{n}"), QString::number(*port));
}

bool SettingsScreenModel::bridgeLive() const
{
    const ExtensionBridge *bridge = m_controller.extensionBridge();
    return bridge && bridge->isLive();
}

QString SettingsScreenModel::bridgeLine() const
{
    if (!bridgeLive())
        return kestro::uiText("browserExtNotSeen");
    // bridgeLive() above has shown that the bridge exists, hence no null test here. The browser
    // name is added only when a ping carries one.
    const std::optional<BridgePing> ping = m_controller.extensionBridge()->lastPing();
    const QString browser = ping ? ping->browser : QString();
    return kestro::uiText("browserExtLive") + (browser.isEmpty() ? QString() : QString::fromUtf8(" · ") + browser);
}

QStringList SettingsScreenModel::approvedIds() const
{
    const ExtensionBridge *bridge = m_controller.extensionBridge();
    return bridge ? bridge->approvedIds() : QStringList();
}

void SettingsScreenModel::revoke(const QString &id)
{
    if (ExtensionBridge *bridge = m_controller.extensionBridge())
        bridge->revoke(id);
    // Notifies even without a bridge, so the list of approved ids is read again either way.
    m_controller.notifyAll();
}

void SettingsScreenModel::openExtensionFolder()
{
    // Needs both the shell service and a known extension folder; if either is absent the button
    // does nothing.
    if (m_services.shell && m_services.extensionFolder)
        runDetached(m_services.shell->openFolderInExplorer(*m_services.extensionFolder),
                    QStringLiteral("SettingsScreen.openExtensionFolder"));
}

void SettingsScreenModel::copyAddress(const QString &text)
{
    if (m_services.clipboard)
        m_services.clipboard->setText(text);
    if (m_services.messages)
        m_services.messages->showKey(QStringLiteral("browserExtCopied"));
}

// ------------------------------------------------------------ links

QVariantList SettingsScreenModel::contactRows(const QString &) const
{
    // Subtitle of both chat rows, although the first row's link is built from the phone number.
    const QString handle = QString::fromUtf8(build::kMessagingHandle);
    return {
        QVariantMap{{"icon", "chat"},
                    {"accent", "#25D366"},
                    {"title", kestro::uiText("contactWhatsapp")},
                    {"subtitle", handle + QString::fromUtf8(" · ") + kestro::uiText("contactFastest")},
                    {"link", chatLink()},
                    {"mirrored", false}},
        QVariantMap{{"icon", "send"},
                    {"accent", "#2AABEE"},
                    {"title", kestro::uiText("contactTelegram")},
                    {"subtitle", handle},
                    {"link", messengerLink()},
                    {"mirrored", true}},
        QVariantMap{{"icon", "email"},
                    {"accent", "#14B8A6"},
                    {"title", kestro::uiText("contactEmail")},
                    {"subtitle", QString::fromUtf8(build::kSupportEmail)},
                    {"link", mailLink()},
                    {"mirrored", false}},
    };
}

// Strict parsing leaves a malformed address invalid instead of repairing it, and
// DesktopLinkLauncher refuses an invalid one.
void SettingsScreenModel::openLink(const QString &url)
{
    // A link no program takes does nothing and says nothing.
    m_services.links->openUrl(QUrl(url, QUrl::StrictMode));
}

void SettingsScreenModel::openLegal(const QString &page)
{
    openLink(legalPageUrl(currentLang(), page));
}

// ------------------------------------------------------------ about

QString SettingsScreenModel::version() const
{
    return QCoreApplication::applicationVersion();
}

void SettingsScreenModel::checkForUpdates()
{
    // Ignores further presses while a check runs. open() clears the flag, so a new session can
    // start its own check beside an older one.
    if (m_checking)
        return;
    runDetached(runUpdateCheck(), QStringLiteral("SettingsScreen.checkForUpdates"));
}

QCoro::Task<void> SettingsScreenModel::runUpdateCheck()
{
    m_checking = true;
    m_upToDate = m_checkFailed = false;
    m_update.reset();
    rebuild();
    QPointer<SettingsScreenModel> self(this);
    const int session = m_session;
    UpdateCheck check;
    if (m_services.updates) {
        auto checking = m_services.updates->checkNow();
        check = co_await std::move(checking);
    }
    // A check from an earlier session must not touch the flags: open() has already reset them, and
    // a newer check may own them by now.
    if (!self || session != m_session)
        co_return;
    m_checking = false;
    // Offline is not "the latest version".
    m_update = check.outcome == UpdateCheck::Outcome::newer ? check.info : std::nullopt;
    m_upToDate = check.outcome == UpdateCheck::Outcome::latest;
    // Also covers a newer version reported without its details: there is nothing to offer, so it
    // shows as failed rather than as up to date.
    m_checkFailed = check.outcome == UpdateCheck::Outcome::failed || (!m_update && !m_upToDate);
    rebuild();
}

void SettingsScreenModel::updateNow()
{
    runDetached(runUpdateNow(), QStringLiteral("AboutCard.updateNow"));
}

// Tries the in-app download when the offer has a setup, and falls back to the offer's page in the
// browser when there is none or the download did not start.
QCoro::Task<void> SettingsScreenModel::runUpdateNow()
{
    if (!m_update)
        co_return;
    // Copied because closeUpdate(), open() or a new check can reset m_update while the download is
    // awaited.
    const UpdateInfo offer = *m_update;
    QPointer<SettingsScreenModel> self(this);
    const int session = m_session;
    if (offer.setup && m_services.updates) {
        auto downloading = m_services.updates->download(offer);
        const bool started = co_await std::move(downloading);
        // A started download needs no page. If it did not start, the page opens only while the
        // same session is still on.
        if (started || !self || session != m_session)
            co_return;
    }
    if (m_services.openBrowser)
        m_services.openBrowser(offer.pageUrl);
}

// Withdraws the offer from the screen. A download already under way works on its own copy and goes
// on.
void SettingsScreenModel::closeUpdate()
{
    if (!m_update)
        return;
    m_update.reset();
    rebuild();
}

void SettingsScreenModel::openProductPage()
{
    if (m_update && m_services.openBrowser)
        m_services.openBrowser(m_update->pageUrl);
}

// Sets the about card's state directly, without a check. The failure flag is cleared so that it
// cannot show beside the given state.
void SettingsScreenModel::showAboutState(bool checking, bool upToDate, std::optional<UpdateInfo> update)
{
    m_checking = checking;
    m_upToDate = upToDate;
    m_checkFailed = false;
    m_update = std::move(update);
    rebuild();
}

// Puts a finished result on screen without measuring, and clears the running flag so that
// runSpeedTest() accepts a new start.
void SettingsScreenModel::showSpeedResult(const QString &result)
{
    m_speedRunning = false;
    m_speedResult = result;
    rebuild();
}

} // namespace kestro
