// The speed test: its rate text, the runs against a local server (throttled,
// too short, an error page, capped, stalled, cut at the overall limit) and
// the controller's operation around it.

#include "controller/DownloadController.h"
#include "core/engine/EngineErrors.h"
#include "core/texts/Localisation.h"
#include "shell/SpeedTest.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;

namespace {

// The number in front of the unit.
double rateValue(const QString &text)
{
    // Takes the text before the first space, so "1.5 MB/s" gives 1.5. The unit is ignored, so a
    // caller must check it before comparing numbers.
    return text.section(QLatin1Char(' '), 0, 0).toDouble();
}

// A fixture server on 127.0.0.1 with one route at /f.
struct OneRoute {
    // Takes the route by value because its path is overwritten here. A constructor cannot report a
    // result, so the outcome of listen() is kept in a field for each test to verify before it uses
    // the address.
    explicit OneRoute(Route route)
    {
        route.path = QStringLiteral("/f");
        listening = server.listen();
        server.addRoute(route);
    }
    QString url() const { return server.url(QStringLiteral("/f")).toString(); }
    FixtureServer server;
    bool listening = false;
};

} // namespace

class TestSpeedTest : public QObject {
    Q_OBJECT

private slots:
    // The rate texts and error messages compared below are the English ones, so the language is
    // fixed before the first test runs.
    void initTestCase() { setCurrentLang(AppLang::en); }

    void rateText_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        // The steps between units are powers of 1024, although the texts say KB, MB and GB.
        constexpr double kib = 1024, mib = kib * 1024, gib = mib * 1024;
        QTest::newRow("3 GiB/s") << 3 * gib << "3.00 GB/s";
        // 1073741824 + 6000000 bytes is about 1.0056 GiB, which two decimals round up to 1.01.
        QTest::newRow("just over 1 GiB/s") << gib + 6e6 << "1.01 GB/s";
        // A larger unit starts only above its boundary. Exactly 1 GiB/s therefore stays in
        // megabytes and shows as 1024.0.
        QTest::newRow("exactly 1 GiB/s") << gib << "1024.0 MB/s";
        QTest::newRow("1.5 MiB/s") << 1.5 * mib << "1.5 MB/s";
        QTest::newRow("rounded, not cut") << 1.96 * mib << "2.0 MB/s";
        // 20000 / 1024 is 19.53; kilobytes are shown without decimals, hence 20.
        QTest::newRow("40000 B in 2 s") << 20000.0 << "20 KB/s";
        QTest::newRow("exactly 1024 B/s") << 1024.0 << "1024 B/s";
        QTest::newRow("fraction of a byte") << 512.6 << "513 B/s";
    }
    void rateText()
    {
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(speedRateText(rate), text);
    }

    void runs_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("throttle"); // bytes per second; 0: as fast as it goes
        QTest::addColumn<bool>("measured");
        // clang-format off
        QTest::newRow("throttled") << 200 << qint64(96 * 1024) << qint64(96 * 1024) << true;
        // The status plays no part in the measurement: the body of an error page is timed like any
        // other. 50000 bytes at 50000 bytes per second take about a second.
        QTest::newRow("404 page measured") << 404 << qint64(50'000) << qint64(50'000) << true;
        // Enough bytes, but an unthrottled local server delivers them too quickly for a usable
        // time.
        QTest::newRow("too short in time") << 200 << qint64(64 * 1024) << qint64(0) << false;
        // The opposite case: about a second of transfer, but too little data.
        QTest::newRow("too few bytes") << 200 << qint64(20'000) << qint64(20'000) << false;
        // Unthrottled like the 64 KiB row, yet large enough to give a result.
        QTest::newRow("11 MiB capped, fast") << 200 << qint64(11 * 1024 * 1024) << qint64(0) << true;
        // clang-format on
    }
    void runs()
    {
        QFETCH(int, status);
        QFETCH(qint64, size);
        QFETCH(qint64, throttle);
        QFETCH(bool, measured);
        OneRoute served({.status = status, .generatedSize = size, .throttleBytesPerSecond = throttle});
        QVERIFY(served.listening);
        if (!measured) {
            // runTask rethrows what the task threw. QFAIL leaves the function, so a rate returned
            // for these rows cannot pass unnoticed.
            try {
                runTask(runSpeedTest(served.url()));
                QFAIL("measured all the same");
            } catch (const AppError &e) {
                QCOMPARE(e.message(), uiText("errInsufficientData"));
            }
            return;
        }
        const QString text = runTask(runSpeedTest(served.url()));
        QVERIFY2(text.endsWith(QLatin1String("/s")), qPrintable(text));
        // Only a throttled row has a known upper bound. For 96 KiB per second it is 1.3 * 96 =
        // 124.8 KB/s. The unthrottled row depends on the machine, so just its ending is checked.
        if (throttle) {
            // Never faster than the server sends (a little slack for the first block).
            QVERIFY2(text.endsWith(QLatin1String(" KB/s")) && rateValue(text) <= 1.3 * throttle / 1024.0,
                     qPrintable(text));
        }
    }

    void stallFails()
    {
        OneRoute served({.generatedSize = 1 << 20, .stallAfterBytes = 40'000});
        QVERIFY(served.listening);
        SpeedTestLimits limits;
        // The stall limit is far below the overall one, so the stall is what ends this run.
        // Reaching the overall limit would give a rate instead of an error, as the next test
        // shows.
        limits.stall = 300ms;
        limits.total = 60s;
        QVERIFY_THROWS_EXCEPTION(NetworkError, runTask(runSpeedTest(served.url(), limits), 20000));
    }

    // A slow line is measured on what came by the overall limit.
    void overallLimitMeasuresWhatCame()
    {
        // 4 MiB at 200 KiB per second would need about 20 seconds, so the 600 ms limit is sure to
        // cut the transfer.
        OneRoute served({.generatedSize = 4 << 20, .throttleBytesPerSecond = 200 * 1024});
        QVERIFY(served.listening);
        SpeedTestLimits limits;
        limits.total = 600ms;
        const QString text = runTask(runSpeedTest(served.url(), limits), 20000);
        QVERIFY2(text.endsWith(QLatin1String(" KB/s")), qPrintable(text));
        // Shows that the transfer was really cut: a complete body would be 4194304 bytes.
        QVERIFY(served.server.bodyBytesSent(QStringLiteral("/f")) < 4 << 20);
    }

    void controllerOperation()
    {
        DownloadController controller(DownloadController::Services{});
        QStringList asked;
        // Replaces the network run and records each address it is given. The lambda is a
        // coroutine, so its exception is stored in the task and reaches the controller when it
        // awaits the result.
        controller.setSpeedTester([&](QString address) -> QCoro::Task<QString> {
            asked << address;
            if (address.contains(QLatin1String("bad")))
                throw NetworkError(NetFailure::connectionRefused, QStringLiteral("Exception: Connection refused"));
            co_return QStringLiteral("1.5 MB/s");
        });
        // With no address set, the operation answers with an empty text and the tester is not
        // called.
        QCOMPARE(runTask(controller.runSpeedTest()), QString());
        QVERIFY(asked.isEmpty());

        controller.setSpeedTestUrl(QStringLiteral(" http://127.0.0.1/f "));
        QCOMPARE(controller.settings().speedTestUrl, QStringLiteral(" http://127.0.0.1/f ")); // kept as typed
        QCOMPARE(runTask(controller.runSpeedTest()), QStringLiteral("1.5 MB/s"));

        controller.setSpeedTestUrl(QStringLiteral("http://bad/"));
        // The controller turns the exception into a result text instead of passing it on, and the
        // "Exception: " prefix does not reach the user.
        QCOMPARE(runTask(controller.runSpeedTest()), QStringLiteral("Failed: Connection refused"));
    }
};

QTEST_GUILESS_MAIN(TestSpeedTest)
#include "tst_SpeedTest.moc"
