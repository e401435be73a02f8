// Waiting for signals in a loop.
#include "core/engine/Await.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace kestro;
using namespace kestro::engine;

namespace {

class Pinger : public QObject {
    Q_OBJECT
public:
    int listeners() const { return receivers(SIGNAL(ping(int))); }
signals:
    void ping(int n);
};

// Counts wakes until `target` pings were seen, as a server's wait loop does.
QCoro::Task<void> countPings(Pinger *pinger, const int *seen, int target, int *wakes)
{
    while (*seen < target) {
        const bool woken = co_await nextEmission(pinger, &Pinger::ping);
        if (!woken)
            co_return;
        ++*wakes;
    }
}

QCoro::Task<void> noteNext(Pinger *pinger, std::optional<bool> *out)
{
    const bool woken = co_await nextEmission(pinger, &Pinger::ping);
    *out = woken;
}

} // namespace

class TestAwait : public QObject {
    Q_OBJECT
private slots:
    // Emissions that come in bursts, before the waiter ran again: each wake
    // is one waiter's own, and the loop ends when the last one is seen.
    void loopOverBurstsOfEmissions()
    {
        Pinger pinger;
        int seen = 0, wakes = 0;
        bool done = false;
        auto loop = [&]() -> QCoro::Task<void> {
            co_await countPings(&pinger, &seen, 10000, &wakes);
            done = true;
        };
        auto running = loop();
        QTimer burst;
        connect(&burst, &QTimer::timeout, this, [&] {
            for (int i = 0; i < 100 && seen < 10000; ++i)
                Q_EMIT pinger.ping(++seen);
        });
        burst.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(wakes >= 100 && wakes <= 10000);
        // Nothing is left connected to the sender.
        QCOMPARE(pinger.listeners(), 0);
    }

    void endsWhenTheSenderGoesOrTheTimeRunsOut()
    {
        auto pinger = std::make_unique<Pinger>();
        std::optional<bool> gone;
        auto first = noteNext(pinger.get(), &gone);
        QTimer::singleShot(10, this, [&] { pinger.reset(); });
        QTRY_VERIFY(gone.has_value());
        QCOMPARE(*gone, false);

        Pinger quiet;
        QCOMPARE(QCoro::waitFor(nextEmission(&quiet, &Pinger::ping, 20)), false);
        QTimer::singleShot(10, &quiet, [&] { Q_EMIT quiet.ping(1); });
        QCOMPARE(QCoro::waitFor(nextEmission(&quiet, &Pinger::ping, 5000)), true);
    }
};

QTEST_GUILESS_MAIN(TestAwait)
#include "tst_Await.moc"
