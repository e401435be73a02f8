// The hand-overs from the shell: the link parser of command lines and the
// hotkey, the take operations, the clipboard offer and the surfacing hook.

#include "tests/controller/ControllerHarness.h"

#include <QSignalSpy>
#include <QUrl>

using namespace kestro;
using namespace kestro::test;

namespace {

// Stands in for the window: it notes the reason of each request and finishes at once, so the order
// of requests can be compared.
class RecordingSurfacing : public WindowSurfacing {
public:
    QCoro::Task<void> surfaceWindow(QString reason) override
    {
        reasons << reason;
        co_return;
    }
    QStringList reasons;
};

// Forty hex digits are the length of a SHA-1 info hash, which gives the link its usual form.
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, u'a');

} // namespace

class TestHandOver : public QObject {
    Q_OBJECT

private slots:
    void handleArgs_data()
    {
        // Each row gives the arguments and the four results to expect. An argument leads to a
        // pending link with tab 0, to a torrent file with tab 1, or to the magnet sink with no tab
        // at all.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("acted");
        QTest::addColumn<QString>("pendingLink"); // "" none
        QTest::addColumn<int>("tab");             // -1 none
        QTest::addColumn<QString>("magnet");      // "" none
        // "@T" stands for an existing .torrent file, "@U" for it as a file: URL.
        // clang-format off
        QTest::newRow("magnet") << QStringList{kMagnet} << true << "" << -1 << kMagnet;
        // The magnet scheme is matched without regard to case and the blanks are cut off, but the
        // link itself is passed on as written.
        QTest::newRow("magnet in capitals, blanks") << QStringList{"  MAGNET:?xt=1 "} << true << "" << -1 << "MAGNET:?xt=1";
        QTest::newRow("first of two addresses") << QStringList{"see https://a.example/x and https://b.example/y"} << true << "https://a.example/x" << 0 << "";
        // Unlike magnet links, web addresses are found only with the scheme in small letters.
        QTest::newRow("scheme in capitals") << QStringList{"HTTPS://a.example/x"} << false << "" << -1 << "";
        QTest::newRow("existing .torrent") << QStringList{"@T"} << true << "" << 1 << "";
        QTest::newRow("file: URL of it") << QStringList{"@U"} << true << "" << 1 << "";
        QTest::newRow("missing .torrent") << QStringList{"/no/such/a.torrent"} << false << "" << -1 << "";
        // Treated as a web address and not as a torrent file, so it becomes the pending link on
        // tab 0.
        QTest::newRow("address ending .torrent") << QStringList{"https://a.example/f.torrent"} << true << "https://a.example/f.torrent" << 0 << "";
        // The search goes past an argument without a link and stops at the first that has one, so
        // the magnet after it is not passed on.
        QTest::newRow("first acted on counts") << QStringList{"nothing", "http://a.example/1", kMagnet} << true << "http://a.example/1" << 0 << "";
        QTest::newRow("empty and blank") << QStringList{"", "   "} << false << "" << -1 << "";
        QTest::newRow("kestro: link with an address") << QStringList{"kestro:add?u=https://a.example/k"} << true << "https://a.example/k" << 0 << "";
        QTest::newRow("nothing") << QStringList{} << false << "" << -1 << "";
        // clang-format on
    }
    void handleArgs()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, acted);
        QFETCH(QString, pendingLink);
        QFETCH(int, tab);
        QFETCH(QString, magnet);
        ControllerHarness h;
        RecordingMagnets magnets;
        h.flow().setMagnetSink(&magnets);
        // The blank in the name shows that a path, or its file: URL, is taken whole and not cut at
        // blanks.
        const QString torrent = h.home.root() + QStringLiteral("/a b.torrent");
        QFile f(torrent);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file only has to exist for the argument to count as acted on. Its content cannot be
        // read as a torrent, which gives the error looked for at the end.
        f.write("not bencode");
        f.close();
        for (QString &arg : args) {
            if (arg == QLatin1String("@T"))
                arg = torrent;
            else if (arg == QLatin1String("@U"))
                arg = QUrl::fromLocalFile(torrent).toString();
        }

        QCOMPARE(h.c().handleArgs(args), acted);
        // Each field is taken once, since taking clears it; value_or() turns an empty one into the
        // table's mark for none.
        QCOMPARE(h.c().takePendingLink().value_or(QString()), pendingLink);
        QCOMPARE(h.c().takeRequestedTab().value_or(-1), tab);
        QCOMPARE(magnets.links, magnet.isEmpty() ? QStringList() : QStringList{magnet});
        // Taken: the fields are clear.
        QVERIFY(!h.c().takePendingLink());
        QVERIFY(!h.c().takeRequestedTab());
        ControllerHarness::settle();
        if (tab == 1) // the unreadable torrent's error reaches the add view
            QVERIFY(h.flow().shownError().has_value());
    }

    void handleTextSetsTheNoLinkFlagOnlyForTheHotkey()
    {
        ControllerHarness h;
        QSignalSpy flagged(&h.c(), &DownloadController::noLinkFlagSet);
        // Arguments without a link give no signal and no flag. The same words through handleText()
        // do, so that the user who pressed the hotkey gets an answer.
        QVERIFY(!h.c().handleArgs({QStringLiteral("just words")}));
        QCOMPARE(flagged.count(), 0);
        QVERIFY(!h.c().takeNoLinkFlag());

        h.c().handleText(QStringLiteral("just words"));
        QCOMPARE(flagged.count(), 1);
        QVERIFY(h.c().takeNoLinkFlag());
        QVERIFY(!h.c().takeNoLinkFlag());

        h.c().handleText(QStringLiteral("http://a.example/z"));
        // Still 1: a text with a link sets the pending link and leaves the flag alone.
        QCOMPARE(flagged.count(), 1);
        QCOMPARE(h.c().takePendingLink(), QStringLiteral("http://a.example/z"));
    }

    void newerHandOverReplacesTheOlder()
    {
        ControllerHarness h;
        QSignalSpy handed(&h.c(), &DownloadController::linkHandedOver);
        h.c().openLink(QStringLiteral(" https://a.example/1 "));
        h.c().openLink(QStringLiteral("https://a.example/2"));
        // An address that is neither a web nor a magnet link gives no signal and does not clear
        // the link already waiting.
        h.c().openLink(QStringLiteral("ftp://a.example/3")); // nothing
        QCOMPARE(handed.count(), 2);
        QCOMPARE(h.c().takePendingLink(), QStringLiteral("https://a.example/2"));
        QVERIFY(!h.c().takePendingLink());
    }

    void clipboardOffer()
    {
        ControllerHarness h;
        RecordingMagnets magnets;
        h.flow().setMagnetSink(&magnets);
        QSignalSpy changed(&h.c(), &DownloadController::clipboardLinkChanged);

        h.c().onClipboardLink(QStringLiteral("https://a.example/v"));
        QCOMPARE(h.c().clipboardLink(), QStringLiteral("https://a.example/v"));
        h.c().dismissClipboardLink();
        QVERIFY(!h.c().clipboardLink());
        h.c().dismissClipboardLink(); // nothing offered: no signal
        // One signal for the offer and one for the first dismissal.
        QCOMPARE(changed.count(), 2);

        h.c().onClipboardLink(kMagnet);
        // Using the offer clears it and sends the link on by its kind, here to the magnet sink.
        h.c().useClipboardLink();
        QVERIFY(!h.c().clipboardLink());
        QCOMPARE(magnets.links, QStringList{kMagnet});

        // While an analysis runs, or its media is on show, nothing is offered.
        h.c().onClipboardLink(QStringLiteral("http://127.0.0.1:9/a.zip"));
        h.c().useClipboardLink();
        // Checked straight after the call, before the event loop can bring the analysis to an end;
        // the later link then arrives while it still runs.
        QVERIFY(h.flow().isAnalyzing());
        h.c().onClipboardLink(QStringLiteral("https://a.example/late"));
        QVERIFY(!h.c().clipboardLink());
    }

    void surfacingRequestsTheDownloadsTab()
    {
        ControllerHarness h;
        RecordingSurfacing surfacing;
        h.c().setShellHooks(&h.tray, &h.mini, &surfacing);
        h.c().surfaceForProgress();
        QCOMPARE(h.c().takeRequestedTab(), 0);
        QVERIFY(!h.c().takePendingLink());
        h.c().surfaceForDecision(QStringLiteral("https://a.example/d"));
        // The first take cleared the field, so this 0 comes from the second call.
        QCOMPARE(h.c().takeRequestedTab(), 0);
        QCOMPARE(h.c().takePendingLink(), QStringLiteral("https://a.example/d"));
        // The window is asked for through a coroutine, so the reasons are compared only after it
        // had time to run.
        ControllerHarness::settle();
        QCOMPARE(surfacing.reasons, (QStringList{QStringLiteral("progress"), QStringLiteral("decision")}));
    }
};

QTEST_GUILESS_MAIN(TestHandOver)
#include "tst_HandOver.moc"
