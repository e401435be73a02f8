/*
 * Checks the one-line summary of what is downloading and the parts that go with it: tray tooltip,
 * keep-awake hold and mini window. The text tests are tables: short codes go through parse() into
 * task and torrent lists, which go straight to statusLineText() or totalSpeedText() without a
 * controller. The tooltip throttle runs on a clock moved by hand. The last two tests use a whole
 * harness, where progress, pauses and settings lead to calls that its tray, keep-awake and mini
 * window objects record.
 */
#include "ControllerHarness.h"

#include "controller/StatusLine.h"
#include "core/engine/DownloadProgress.h"
#include "core/records/SizeText.h"

using namespace kestro;
using namespace std::chrono_literals;
using test::ControllerHarness;

namespace {

// "d40:1572864" is a running task at 40 % with that speed in bytes per second
// (1.5 MB/s); "p90" a paused running task; "q" a queued one; "t12.5:2048" a
// downloading torrent, "f" a fetching one, "c" one checking its files, "s" a
// seeding one.
struct Lists {
    DownloadTaskList tasks;
    TorrentItemList torrents;
};

// The first letter is the kind, the text up to the colon the progress, the rest the speed:
// "t12.5:2048" gives t, 12.5 and 2048. A missing part reads as 0, so "q" is a task at 0 % with no
// speed. An item needs at least its letter.
Lists parse(const QStringList &items)
{
    Lists out;
    for (const QString &item : items) {
        const QChar kind = item[0];
        const QString progress = item.mid(1).section(':', 0, 0);
        const qint64 speed = item.section(':', 1).toLongLong();
        if (kind == 't' || kind == 'f' || kind == 'c' || kind == 's') {
            auto t = std::make_shared<TorrentItem>();
            t->status = kind == 't' ? TorrentStatus::downloading
                : kind == 'f'       ? TorrentStatus::fetching
                : kind == 'c'       ? TorrentStatus::checking
                                    : TorrentStatus::seeding;
            t->progress = progress.toDouble();
            t->bytesPerSecond = speed;
            t->speedText = speed < 1 ? QString() : formatSize(speed, SizeStyle::torrentRate) + QStringLiteral("/s");
            out.torrents << t;
        } else {
            auto t = std::make_shared<DownloadTask>();
            t->status = kind == 'q' ? DownloadStatus::queued : DownloadStatus::downloading;
            // A paused task keeps the status downloading and differs by this flag, so code that
            // goes by status alone would count it as running.
            t->isPaused = kind == 'p';
            t->progress = progress.toDouble();
            t->bytesPerSecond = double(speed);
            t->speedText = speedText(double(speed));
            out.tasks << t;
        }
    }
    return out;
}

} // namespace

class TestStatusLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void line_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing") << QStringList{"q", "s50:9216"} << "";
        // (40 + 51) / 2 is 45.5, shown as 46.
        QTest::newRow("halves away from zero") << QStringList{"d40", "d51"} << "Downloading 2 · 46%";
        QTest::newRow("paused does not count") << QStringList{"d10", "p90:5242880"} << "Downloading 1 · 10%";
        // The mean of 0 and 100 is 50; 1572864 + 524288 is 2097152 bytes, exactly 2.0 MB.
        QTest::newRow("speeds add up") << QStringList{"d0:1572864", "d100:524288"} << "Downloading 2 · 50% · 2.0 MB/s";
        QTest::newRow("torrent alone") << QStringList{"t12.5:307200"} << "Downloading 1 · 13% · 300 KB/s";
        QTest::newRow("fetching torrent counts") << QStringList{"f0", "d50"} << "Downloading 2 · 25%";
        QTest::newRow("checking torrent counts") << QStringList{"c30", "d50"} << "Downloading 2 · 40%";
        // The torrent counts in the mean, (20 + 80) / 2, but its speed is left out: the line shows
        // the task's 1024 bytes, not the sum of 8192.
        QTest::newRow("task speed wins over torrent")
            << QStringList{"d20:1024", "t80:7168"} << "Downloading 2 · 50% · 1024 B/s";
        QTest::newRow("torrent speed when tasks have none")
            << QStringList{"d20", "t80:7168"} << "Downloading 2 · 50% · 7 KB/s";
    }
    void line()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, line);
        const Lists lists = parse(items);
        QCOMPARE(statusLineText(lists.tasks, lists.torrents), line);
    }

    void totalSpeed_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{"d10", "q:3145728"} << "";
        // A sum of 1024 bytes still shows in B/s, not as 1 KB/s.
        QTest::newRow("bytes") << QStringList{"d10:512", "d10:512"} << "1024 B/s";
        QTest::newRow("one and a half MiB") << QStringList{"d10:1572864"} << "1.5 MB/s";
        // Summed from the numbers, not from "1.0 MB/s" read back as 1024 KB.
        QTest::newRow("just over 1 MiB") << QStringList{"d10:1069548"} << "1.0 MB/s";
        // 1300 bytes alone round to 1 KB, which would add up to 2; the sum 2600 is 2.54 KB and
        // rounds to 3.
        QTest::newRow("roundings do not add up") << QStringList{"d10:1300", "d10:1300"} << "3 KB/s";
        QTest::newRow("paused left out") << QStringList{"d10:1024", "p10:9437184"} << "1024 B/s";
    }
    void totalSpeed()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QCOMPARE(totalSpeedText(parse(items).tasks), text);
    }

    // Offered texts at given times (ms) and what the tray shows, "-" for dropped.
    void tooltipRate_data()
    {
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("first at once, next after 1.5 s")
            << QList<int>{0, 1000, 1500} << QStringList{"a", "b", "c"} << QStringList{"a", "-", "c"};
        QTest::newRow("same text never again") << QList<int>{0, 2000} << QStringList{"a", "a"} << QStringList{"a", "-"};
        QTest::newRow("empty shows the title")
            << QList<int>{0, 1600} << QStringList{"a", ""} << QStringList{"a", "Kestro Download"};
        // After a reset the old text counts as new, but the wait still runs
        // from the last change.
        QTest::newRow("reset") << QList<int>{0, 500, 1000, 1600} << QStringList{"a", "RESET", "a", "a"}
                               << QStringList{"a", "Kestro Download", "-", "a"};
    }
    void tooltipRate()
    {
        QFETCH(QList<int>, times);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, shown);
        ManualClock clock;
        TooltipThrottle throttle(clock);
        int now = 0;
        for (int i = 0; i < times.size(); ++i) {
            // The times count from the start of the row but the clock moves by steps, so each move
            // is the difference to the time before.
            clock.advance(std::chrono::milliseconds(times[i] - now));
            now = times[i];
            // offer() gives no value for a dropped text, written here as "-"; reset() gives the
            // title back at once, whatever the wait.
            const QString got = texts[i] == "RESET" ? throttle.reset() : throttle.offer(texts[i]).value_or("-");
            QCOMPARE(got, shown[i]);
        }
    }

    void keepAwakeOnceWhileAnythingRuns()
    {
        ControllerHarness h;
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        auto a = h.add("a");
        auto b = h.add("b");
        h.c().schedule();
        // Five progress reports arrive while the hold is already in place; none of them may take a
        // second one.
        for (int i = 0; i < 5; ++i) {
            h.transfers.progress(a->id, i * 10, 1024);
            ControllerHarness::settle();
        }
        QCOMPARE(h.keepAwake.holds, 1);
        QVERIFY(h.keepAwake.held);
        h.transfers.complete(a->id);
        QTRY_COMPARE(a->status, DownloadStatus::completed);
        QCOMPARE(h.keepAwake.releases, 0);
        // b was still running, so the end of a released nothing; pausing b stops the last one.
        h.c().pause(b->id);
        QCOMPARE(h.keepAwake.releases, 1);
        h.c().refreshStatus();
        QCOMPARE(h.keepAwake.releases, 1);
        QVERIFY(h.tray.resets > 0);
        QVERIFY(h.tray.tooltips.contains("Downloading 2 · 0%"));
    }

    void miniWindowFollowsTheRunningTask()
    {
        ControllerHarness h;
        h.c().refreshStatus();
        QCOMPARE(h.mini.leaves, 0); // off: never touched
        h.c().setSetting(&AppSettings::floatingWindow, true);
        h.c().refreshStatus();
        QCOMPARE(h.mini.leaves, 1);
        h.c().setSetting(&AppSettings::maxConcurrent, 2);
        auto older = h.add("older");
        auto newer = h.add("newer");
        newer->customName = "Mine";
        h.c().schedule();
        // With two running, the one added last is shown, under its custom name instead of its
        // title. Pausing it hands the window to the older one.
        QCOMPARE(h.mini.items.last().taskId, newer->id);
        QCOMPARE(h.mini.items.last().title, QString("Mine"));
        h.c().pause(newer->id);
        QCOMPARE(h.mini.items.last().taskId, older->id);
        h.c().pause(older->id);
        // Both paused: the oldest one shows, marked paused.
        QCOMPARE(h.mini.items.last().taskId, older->id);
        QVERIFY(h.mini.items.last().paused);
    }
};

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_StatusLine.moc"
