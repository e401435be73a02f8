// The home screen's own operations: which banners stand in which order, the
// clipboard cut, the update dismissal mark, the header buttons' targets, the
// first-run guide and the start-up update offer, over fakes of the browser
// and the updater.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "shell/UpdateFakes.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "ui/main/AddFlow.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/home/HomeScreenModel.h"
#include "ui/main/home/HomeViewModel.h"
#include "ui/main/home/LinkBarModel.h"
#include "ui/main/torrents/TorrentScreens.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace std::chrono_literals;

namespace {

// Stands in for the browser page without any window: it notes each start address and finishes at
// once with the prepared answer. An answer left unset means the page gave no link.
class FakeBrowser : public BrowserPage {
public:
    // The result is copied into a local, so answer stays as it was and a second call would return
    // the same link.
    QCoro::Task<std::optional<Link>> open(QString startUrl) override
    {
        opened << startUrl;
        std::optional<Link> given = answer; // g++ 12 moves from a member named in co_return
        co_return given;
    }
    QStringList opened;
    std::optional<Link> answer;
};

// A fixed start time keeps the age calculations repeatable. It is built in local time, so its
// millisecond value depends on the time zone; the tests derive their marks from it instead of
// writing numbers out.
const QDateTime kNow(QDate(2026, 12, 16), QTime(7, 0));

// The home model receives plain pointers to the members above it, so it is declared last and
// destroyed first. Preferences live in a temporary directory, which gives each rig an empty store:
// the first-run test depends on that. The designated initialisers must keep the order in which the
// fields are declared.
struct Rig {
    QTemporaryDir dir;
    ManualClock clock{kNow};
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    DownloadController controller{DownloadController::Services{.clock = &clock}};
    WindowOverlays overlays;
    MessageBarModel messages{clock};
    QStringList analysed;
    // Only the analysis callback is filled in, and it records the address instead of fetching
    // anything. The second callback stays empty.
    LinkBarModel linkBar{{[this](const QString &u) { analysed << u; }, {}}};
    FakeBrowser browser;
    FakeUpdateSource updates;
    FakeShellOperations shell;
    AddFlow flow{controller};
    TorrentScreens torrents{controller, flow, {.overlays = &overlays, .messages = &messages}};
    HomeViewModel tabs{controller, flow};
    HomeScreenModel home{controller,
                         flow,
                         {.overlays = &overlays,
                          .messages = &messages,
                          .linkBar = &linkBar,
                          .preferences = &prefs,
                          .browser = &browser,
                          .updates = &updates,
                          .shell = &shell,
                          .clock = &clock,
                          .torrents = &torrents,
                          .tabs = &tabs}};
};

// Builds an update offer. With setup false the file is left unset, which is how a test gets an
// offer that has only a product page.
UpdateInfo offer(const QString &version, bool setup = true)
{
    std::optional<UpdateFile> file;
    if (setup)
        file = UpdateFile{QStringLiteral("https://kestro.example/kestro.deb"), 0, QString(64, QLatin1Char('a'))};
    return {version, QStringLiteral("https://kestro.example/download"), file};
}

} // namespace

class TestHomeScreenModel : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The rigs in this file do not set the language themselves,
    // and several checks compare with translated texts.
    void initTestCase() { setCurrentLang(AppLang::en); }

    // The rows at 50 and 51 pin the limit: 50 characters pass unchanged, while 51 become the first
    // 47 plus three dots, which is 50 again.
    void clipboardTextIsCutAfter50_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::newRow("short") << 20 << 20;
        QTest::newRow("50 stays") << 50 << 50;
        QTest::newRow("51 is cut") << 51 << 50;
        QTest::newRow("long") << 300 << 50;
    }
    void clipboardTextIsCutAfter50()
    {
        QFETCH(int, length);
        QFETCH(int, shown);
        // The address prefix is 18 characters long, so a row of 20 adds two letters and a row of
        // 51 adds 33. A row needs a length of at least 18 to come out right.
        const QString text = QStringLiteral("https://a.example/") + QString(length - 18, QLatin1Char('x'));
        const QString cut = shortenClipboardText(text);
        QCOMPARE(cut.size(), shown);
        if (length > 50)
            QCOMPARE(cut, text.left(47) + QStringLiteral("..."));
        else
            QCOMPARE(cut, text);
    }

    // The mark travels as a QVariant so that one column can hold both a stored string and no mark
    // at all.
    void dismissalFreshness_data()
    {
        QTest::addColumn<QVariant>("mark");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("fresh");
        const qint64 now = kNow.toMSecsSinceEpoch();
        // Builds a mark in its stored form, the version, a bar and the time in milliseconds, for
        // example "2.1|" followed by the number.
        const auto at = [](const char *v, qint64 ms) {
            return QVariant(QString::fromLatin1(v) + u'|' + QString::number(ms));
        };
        // One hour is still fresh and 73 hours is not, so the time limit lies somewhere between
        // these two rows.
        QTest::newRow("an hour ago") << at("2.1", now - 3600000) << "2.1" << true;
        QTest::newRow("73 hours ago") << at("2.1", now - 73 * 3600000LL) << "2.1" << false;
        // The age alone does not decide: an hour-old mark for 2.1 says nothing about 2.2.
        QTest::newRow("a newer version") << at("2.1", now - 3600000) << "2.2" << false;
        QTest::newRow("no mark") << QVariant() << "2.1" << false;
        // From here on come marks that cannot be read: no bar, one bar too many, a time that is no
        // number. Each counts as not fresh, so a damaged setting shows the offer instead of hiding
        // it.
        QTest::newRow("no bar") << QVariant(QStringLiteral("2.1")) << "2.1" << false;
        QTest::newRow("two bars") << QVariant(QStringLiteral("2.1|1|2")) << "2.1" << false;
        QTest::newRow("time not numeric") << QVariant(QStringLiteral("2.1|soon")) << "2.1" << false;
        // A clock set back must not hide offers for good.
        QTest::newRow("a future time") << at("2.1", now + 86400000) << "2.1" << false;
        // An age of zero is the lower edge and still counts as fresh, while a time later than now
        // does not.
        QTest::newRow("this very moment") << at("2.1", now) << "2.1" << true;
    }
    void dismissalFreshness()
    {
        QFETCH(QVariant, mark);
        QFETCH(QString, version);
        QFETCH(bool, fresh);
        // An invalid variant becomes nullopt, the case in which nothing was ever dismissed.
        const std::optional<QString> m = mark.isValid() ? std::optional<QString>(mark.toString()) : std::nullopt;
        QCOMPARE(isDismissalFresh(m, version, kNow.toMSecsSinceEpoch()), fresh);
    }

    void bannersStandInTheirOrder()
    {
        Rig rig;
        QCOMPARE(rig.home.banners().order(), QStringList());
        auto installer = std::make_shared<DownloadTask>();
        installer->filePath = QStringLiteral("/tmp/setup.exe");
        rig.flow.offerInstaller(installer);
        rig.home.setUpdateOffer(offer(QStringLiteral("2.2")));
        rig.controller.onClipboardLink(QStringLiteral("https://clip.example/v"));
        QCOMPARE(rig.home.banners().order(), (QStringList{"installer", "update", "clipboard"}));

        // This outcome has both an error text and a sign-in address. The address decides the
        // banner, and the error text becomes its message.
        AnalysisOutcome failed;
        failed.error = QStringLiteral("Sign in first");
        failed.loginUrl = QStringLiteral("https://site.example/login");
        rig.flow.showOutcome(failed, std::nullopt);
        QCOMPARE(rig.home.banners().order().last(), QStringLiteral("login")); // the error card gives way
        QCOMPARE(rig.home.loginMessage(), QStringLiteral("Sign in first"));
        // Without an error text the banner falls back to the general sign-in title, so it is not
        // left blank.
        failed.error.reset();
        rig.flow.showOutcome(failed, std::nullopt);
        QCOMPARE(rig.home.loginMessage(), kestro::uiText("loginNeededTitle"));

        rig.home.closeAnalysis(); // the banner's close forgets the sign-in address too
        QVERIFY(!rig.flow.loginUrl());
        // The same kind of failure without a sign-in address gets the error card, in the last
        // place where the login banner stood before.
        AnalysisOutcome error;
        error.error = QStringLiteral("Connection failed");
        rig.flow.showOutcome(error, std::nullopt);
        QCOMPARE(rig.home.banners().order().last(), QStringLiteral("error"));
    }

    void clipboardOfferIsUsedOrDismissed()
    {
        Rig rig;
        // A magnet link goes through the same accept step as a web link: it is put into the link
        // bar and the offer is cleared, but no page analysis may start.
        rig.controller.onClipboardLink(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
        rig.home.acceptClipboard();
        QCOMPARE(rig.linkBar.text(), QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
        QVERIFY(!rig.controller.clipboardLink());
        QVERIFY(!rig.flow.isAnalyzing()); // the torrent side took it

        rig.controller.onClipboardLink(QStringLiteral("https://clip.example/v"));
        rig.home.dismissClipboard();
        QVERIFY(!rig.controller.clipboardLink());
        // The text is empty once the offer is gone, so a dismissed link does not linger.
        QCOMPARE(rig.home.clipboardText(), QString());
    }

    void installerIsRevealedNeverRun()
    {
        Rig rig;
        auto installer = std::make_shared<DownloadTask>();
        installer->filePath = QStringLiteral("/tmp/kestro-setup.exe");
        rig.flow.offerInstaller(installer);
        // The fake shell keeps separate lists for revealed and opened paths. The file must appear
        // in the first and never in the second, and the banner goes once the button was used.
        rig.home.installPending();
        QCOMPARE(rig.shell.revealed, QStringList{QStringLiteral("/tmp/kestro-setup.exe")});
        QVERIFY(rig.shell.opened.isEmpty());
        QVERIFY(!rig.home.installerShown());
    }

    void headerButtonsOpenTheirPages()
    {
        Rig rig;
        rig.home.openHelp();
        QCOMPARE(rig.overlays.kinds(), QStringList{"GuidePage"});
        const int guide = rig.overlays.topOf(QStringLiteral("GuidePage"));
        QCOMPARE(rig.overlays.propsOf(guide).value("firstRun").toBool(), false);
        // Each page is finished before the next button is tried, because kinds() lists what is
        // open and the comparisons expect a single entry.
        rig.overlays.finish(guide);

        rig.home.openSettings();
        const QVariantMap sheet = rig.overlays.propsOf(rig.overlays.topOf(QStringLiteral("SettingsSheet")));
        QCOMPARE(rig.overlays.kinds(), QStringList{"SettingsSheet"});
        // The sheet's heights are handed over as properties; the initial 0.75 lies between the
        // limits 0.45 and 0.95.
        QCOMPARE(sheet.value("initial").toDouble(), 0.75);
        QCOMPARE(sheet.value("min").toDouble(), 0.45);
        QCOMPARE(sheet.value("max").toDouble(), 0.95);
        rig.overlays.finishAll();

        rig.home.openAddTorrentSheet();
        QCOMPARE(rig.overlays.kinds(), QStringList{"AddTorrentSheet"});
        rig.overlays.finishAll();

        rig.home.openBrowser();
        // One entry means the page was opened once; the header button gives it no start address,
        // unlike browse() with a sign-in page.
        QCOMPARE(rig.browser.opened, QStringList{QString()});
    }

    void aLinkFromTheBrowserIsQuickAdded()
    {
        // The server is declared before the rig and so outlives it. The task added below may still
        // be loading when the test ends.
        test::FixtureServer server;
        QVERIFY(server.listen());
        test::Route route;
        route.path = QStringLiteral("/a.zip");
        route.generatedSize = 1000;
        route.headers = {{"Content-Type", "application/zip"}};
        server.addRoute(route);
        const QString link = server.url(QStringLiteral("/a.zip")).toString();

        Rig rig;
        // Starting on tab 1 gives the later check its meaning: with the list already in front, a
        // missing switch would go unnoticed.
        rig.tabs.setTabIndex(1); // opened while the torrents tab was shown
        rig.browser.answer = BrowserPage::Link{link, QStringLiteral("a.zip")};
        // One call covers the whole path: open the page at the given address, take the link it
        // returns, put it into the link bar, show the downloads tab, add the task and report it.
        test::runTask(rig.home.browse(QStringLiteral("https://site.example/login")));
        QCOMPARE(rig.browser.opened, QStringList{QStringLiteral("https://site.example/login")});
        QCOMPARE(rig.linkBar.text(), link);
        QCOMPARE(rig.tabs.tabIndex(), 0); // the list the task is added to
        QCOMPARE(rig.controller.queue().tasks().size(), 1);
        QCOMPARE(rig.messages.text(), kestro::uiText("browserDownloadStarted"));
    }

    void firstRunShowsTheGuideOnce()
    {
        Rig rig;
        rig.home.firstFrameChecks();
        // QTRY_COMPARE keeps the event loop running until the value fits or time runs out, so the
        // guide may open a little after the call returns.
        QTRY_COMPARE(rig.overlays.kinds(), QStringList{"GuidePage"});
        const int guide = rig.overlays.topOf(QStringLiteral("GuidePage"));
        QCOMPARE(rig.overlays.propsOf(guide).value("firstRun").toBool(), true);
        // The mark is stored while the guide is still open. Leaving the program without finishing
        // the guide therefore does not bring it back at the next start.
        QCOMPARE(rig.prefs.boolean(QLatin1String(HomeScreenModel::kGuideSeenKey)), std::optional<bool>(true));
        rig.overlays.finish(guide, true);

        rig.home.firstFrameChecks(); // a later start
        // Pending events are handled first; otherwise the check could pass only because a guide
        // had not opened yet.
        QCoreApplication::processEvents();
        QVERIFY(rig.overlays.kinds().isEmpty());
    }

    void startUpOfferHonoursTheDismissal()
    {
        Rig rig;
        // The fake source keeps offering 2.1 until it is told otherwise, so the second check below
        // meets the same version again.
        rig.updates.offer(offer(QStringLiteral("2.1")));
        test::runTask(rig.home.checkUpdateAtStart());
        QCOMPARE(rig.home.updateVersion(), QStringLiteral("2.1"));

        rig.home.dismissUpdate();
        QVERIFY(!rig.home.updateOffer());
        // The stored form is the one isDismissalFresh() reads: version, bar, milliseconds. The
        // time comes from the rig's clock and not from the system's, so the exact string can be
        // compared.
        QCOMPARE(rig.prefs.string(QLatin1String(HomeScreenModel::kUpdateDismissedKey)),
                 std::optional<QString>(QStringLiteral("2.1|") + QString::number(kNow.toMSecsSinceEpoch())));

        // Only the manual clock moves, so the mark is one hour old without any waiting.
        rig.clock.advance(1h);
        test::runTask(rig.home.checkUpdateAtStart());
        QVERIFY(!rig.home.updateOffer()); // dismissed an hour ago
        // The mark names 2.1 and does not cover 2.2, so the newer version is offered although the
        // dismissal is only an hour old.
        rig.updates.offer(offer(QStringLiteral("2.2")));
        test::runTask(rig.home.checkUpdateAtStart());
        QCOMPARE(rig.home.updateVersion(), QStringLiteral("2.2"));
    }

    // Three rigs for three ways out: a setup file whose download does not lead to a started
    // update, an offer without a file, and an update that starts. The first two end at the product
    // page, the last must not open it.
    void updateFallsBackToTheProductPage()
    {
        Rig rig;
        rig.home.setUpdateOffer(offer(QStringLiteral("2.2")));
        test::runTask(rig.home.runUpdate());
        QCOMPARE(rig.updates.downloads, QStringList{QStringLiteral("2.2")});
        // The page may open after runUpdate() has finished, hence the waiting comparison.
        QTRY_COMPARE(rig.browser.opened, QStringList{QStringLiteral("https://kestro.example/download")});

        Rig noSetup;
        noSetup.home.setUpdateOffer(offer(QStringLiteral("2.2"), false));
        test::runTask(noSetup.home.runUpdate());
        // With no file in the offer the updater is not asked to download at all.
        QVERIFY(noSetup.updates.downloads.isEmpty());
        QTRY_COMPARE(noSetup.browser.opened.size(), 1);

        Rig started;
        started.updates.started = true;
        started.home.setUpdateOffer(offer(QStringLiteral("2.2")));
        test::runTask(started.home.runUpdate());
        // A late page opening gets its chance to run before the list is checked for being empty.
        QCoreApplication::processEvents();
        QVERIFY(started.browser.opened.isEmpty());
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestHomeScreenModel)
#include "tst_HomeScreenModel.moc"
