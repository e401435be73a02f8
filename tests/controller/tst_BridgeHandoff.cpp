// The controller's side of the browser-extension bridge: the approval
// offered one at a time, the hand-off of a request against fixture
// servers, and the integration toggle.

#include "controller/ExtensionBridgeFake.h"
#include "core/records/FileName.h"
#include "tests/controller/ControllerHarness.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QSignalSpy>

#include <vector>

using namespace kestro;
using namespace kestro::test;

namespace {

const QString kFirst = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString kSecond = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");

BridgeDownloadRequest requestFor(const QString &url, std::optional<QString> name = {},
                                 std::optional<QString> cookie = {})
{
    return BridgeDownloadRequest{url, std::move(name), std::move(cookie)};
}

} // namespace

class BridgeHandoffTest : public QObject, MappedServer {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        resetServer({QStringLiteral("www.ted.com")});
        Route file;
        file.path = QStringLiteral("/report.zip");
        file.generatedSize = 4000;
        server.addRoute(file);
        Route page;
        page.host = "www.ted.com";
        page.path = QStringLiteral("/talks/a");
        page.body = "<meta property=\"og:video\" content=\"https://www.ted.com/t.mp4\">";
        server.addRoute(page);
    }
    void cleanup() { releaseHosts(); }

    void handOff()
    {
        ControllerHarness h(true, &scope->sites());
        DownloadController &c = h.c();
        QSignalSpy counted(&c, &DownloadController::bridgeHandoffCountChanged);
        const QString url = server.url(QStringLiteral("/report.zip")).toString();

        // A plain file is queued, with its cookie stored and a notification.
        QCOMPARE(await(c.handleBridgeDownload(requestFor(url, QStringLiteral("Q3.zip"), QStringLiteral("sid=1")))),
                 BrowserHandoff::queued);
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(c.bridgeHandoffCount(), 1);
        QCOMPARE(counted.count(), 1);
        QCOMPARE(h.cookies.cookieForUrl(url), std::optional(QStringLiteral("sid=1")));
        QCOMPARE(h.notifications.shown,
                 (QList<QPair<QString, QString>>{{kestro::uiText("fetchingInfo"), QStringLiteral("Q3.zip")}}));
        QCOMPARE(c.takeRequestedTab(), std::optional(0));

        // The same address again: held, and nothing else happens.
        h.notifications.shown.clear();
        QCOMPARE(await(c.handleBridgeDownload(requestFor(url, {}, QStringLiteral("sid=2")))), BrowserHandoff::held);
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(h.cookies.cookieForUrl(url), std::optional(QStringLiteral("sid=1")));
        QVERIFY(h.notifications.shown.isEmpty());
        QCOMPARE(c.bridgeHandoffCount(), 1);

        // A page with media to choose from waits in the add view.
        const QString page = QStringLiteral("https://www.ted.com/talks/a");
        QCOMPARE(await(c.handleBridgeDownload(requestFor(page))), BrowserHandoff::held);
        QCOMPARE(c.takePendingLink(), std::optional(page));
        QVERIFY(h.flow().analyzedInfo() && !h.flow().analyzedInfo()->isDirect);
        QCOMPARE(h.notifications.shown.last().second, QStringLiteral("www.ted.com")); // no name: the host

        // Nothing answers: refused, with the link and the error in the add view.
        const QString gone = QStringLiteral("http://127.0.0.1:9/x.zip");
        QCOMPARE(await(c.handleBridgeDownload(requestFor(gone))), BrowserHandoff::refused);
        QCOMPARE(c.takePendingLink(), std::optional(gone));
        QVERIFY(h.flow().analyzeError().has_value());
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(counted.count(), 1);
    }

    // Without screens (no add view, as the headless bridge runs) the service
    // answers alone: a file is queued, a page held, an address that does not
    // answer refused.
    void handOffWithoutAnAddView()
    {
        ControllerHarness h(true, &scope->sites());
        h.addFlow.reset();
        DownloadController &c = h.c();
        QCOMPARE(await(c.handleBridgeDownload(requestFor(server.url(QStringLiteral("/report.zip")).toString()))),
                 BrowserHandoff::queued);
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(c.bridgeHandoffCount(), 1);
        QCOMPARE(await(c.handleBridgeDownload(requestFor(QStringLiteral("https://www.ted.com/talks/a")))),
                 BrowserHandoff::held);
        QCOMPARE(await(c.handleBridgeDownload(requestFor(QStringLiteral("http://127.0.0.1:9/x.zip")))),
                 BrowserHandoff::refused);
        QCOMPARE(c.queue().tasks().size(), 1);
        QCOMPARE(c.bridgeHandoffCount(), 1);
    }

    // Requests that arrive together each wait on their own analysis: every
    // file is queued, whichever analysis ends last.
    void handOffsAtOnceAreEachQueued()
    {
        ControllerHarness h(true, &scope->sites());
        QStringList urls;
        for (const char *name : {"/a.zip", "/b.zip", "/c.zip"}) {
            Route file;
            file.path = QString::fromLatin1(name);
            file.generatedSize = 4000;
            server.addRoute(file);
            urls << server.url(file.path).toString();
        }
        std::vector<QCoro::Task<BrowserHandoff>> running;
        for (const QString &url : urls)
            running.push_back(h.c().handleBridgeDownload(requestFor(url)));
        for (auto &handoff : running)
            QCOMPARE(await(std::move(handoff)), BrowserHandoff::queued);
        QStringList queued;
        for (const auto &task : h.c().queue().tasks())
            queued << task->url;
        queued.sort();
        QCOMPARE(queued, urls);
        QCOMPARE(h.c().bridgeHandoffCount(), 3);
    }

    // A name that a right-to-left override would show as another is shown,
    // noted and stored without it.
    void handedNameLosesHiddenControls()
    {
        ControllerHarness h(true, &scope->sites());
        const QString url = server.url(QStringLiteral("/report.zip")).toString();
        const QString name = QStringLiteral("invoice\u202Egpj.exe");
        QCOMPARE(await(h.c().handleBridgeDownload(requestFor(url, name))), BrowserHandoff::queued);
        QCOMPARE(h.c().queue().tasks().size(), 1);
        const auto task = h.c().queue().tasks().first();
        QCOMPARE(task->shownName(), QStringLiteral("invoicegpj.exe"));
        QVERIFY(!taskFilePath(*task).contains(QChar(0x202E)));
        QCOMPARE(h.notifications.shown.last().second, QStringLiteral("invoicegpj.exe"));
    }

    // A notification the desktop refuses costs the note, not the download.
    void failingNotificationIsLoggedAndTheHandOffGoesOn()
    {
        ControllerHarness h(true, &scope->sites());
        h.notifications.fail = true;
        QStringList log;
        setLogSink([&log](const QString &line) { log << line; });
        const BrowserHandoff outcome =
            await(h.c().handleBridgeDownload(requestFor(server.url("/report.zip").toString())));
        setLogSink({});
        QCOMPARE(outcome, BrowserHandoff::queued);
        QCOMPARE(h.c().queue().tasks().size(), 1);
        QCOMPARE(log.filter(QStringLiteral("DownloadController.handleBridgeDownload: notification refused")).size(), 1);
    }

    void oneOfferAtATime()
    {
        ControllerHarness h(false);
        FakeExtensionBridge bridge;
        DownloadController &c = h.c();
        c.setExtensionBridge(&bridge);
        QSignalSpy changes(&c, &DownloadController::pendingApprovalChanged);
        using Offer = DownloadController::PendingApproval;

        c.onExtensionPending(kFirst, QStringLiteral("Chrome"));
        c.onExtensionPending(kSecond, QStringLiteral("Firefox")); // waits in the bridge, not offered
        QCOMPARE(c.pendingApproval(), std::optional(Offer{QStringLiteral("Chrome"), kFirst}));
        QCOMPARE(changes.count(), 1);
        c.approvePending(kFirst);
        QCOMPARE(bridge.approved, QStringList{kFirst});
        QVERIFY(!c.pendingApproval());

        c.onExtensionPending(kSecond, QStringLiteral("Firefox"));
        c.denyPending();
        QCOMPARE(bridge.denied, QStringList{kSecond});
        QVERIFY(!c.pendingApproval());
        // After a deny it may be offered again.
        c.onExtensionPending(kSecond, QStringLiteral("Firefox"));
        QCOMPARE(c.pendingApproval(), std::optional(Offer{QStringLiteral("Firefox"), kSecond}));

        // Switching the bridge off withdraws the offer; on starts it again.
        await(c.setBrowserIntegration(false));
        QCOMPARE(bridge.stops, 1);
        QVERIFY(!c.pendingApproval());
        QVERIFY(!c.settings().browserIntegration);
        await(c.setBrowserIntegration(true));
        QCOMPARE(bridge.starts, 1);
        QVERIFY(c.settings().browserIntegration);
        QCOMPARE(bridge.port(), std::optional(quint16(47623)));
    }
};

QTEST_GUILESS_MAIN(BridgeHandoffTest)
#include "tst_BridgeHandoff.moc"
