// The view models over a real controller: the preview card's name and add
// call, the downloads tab's filter and buttons, and the mini window's item.

#include "tests/controller/ControllerHarness.h"
#include "tests/ui/UiFixtures.h"
#include "ui/main/downloads/DownloadsViewModel.h"
#include "ui/main/preview/MediaPreviewModel.h"
#include "ui/secondary/MiniWindowModel.h"

#include <QtTest>

using namespace kestro;
using kestro::test::ControllerHarness;
using kestro::test::fetched;
using S = DownloadStatus;

// Lets a MediaInfo be stored in the test table's "info" column and fetched back by value.
Q_DECLARE_METATYPE(kestro::MediaInfo)

namespace {

// A small analysis result with a fixed id and title; each test fills in the fields it is about.
// The title "Holiday" is the name a card falls back to, so the rename tests compare against it.
MediaInfo page(bool direct)
{
    MediaInfo info;
    info.id = "p";
    info.title = "Holiday";
    info.isDirect = direct;
    return info;
}

// Flattens the chips into strings so that one comparison covers their texts, their order and the
// accent. An accented chip gets a leading asterisk, so a plain chip with the same text would not
// match.
QStringList chipTexts(const MediaInfo &info)
{
    QStringList out;
    for (const auto &c : MediaPreviewModel::summaryChips(info))
        out << (c.accent ? "*" : "") + c.text;
    return out;
}

} // namespace

// The models are driven without any view: a test changes the flow, the queue or a task and then
// reads what the model would show. After writing task fields by hand a test calls notifyAll()
// before it reads the model; calls made through the model, such as cancel(), are checked directly.
class TestDownloadScreens : public QObject {
    Q_OBJECT
private slots:
    // The hour field appears once there is a full hour: 75 s is 01:15, while 3725 s is 1 h, 2 min
    // and 5 s, so 01:02:05. Long durations widen the hours and do not turn into days.
    void duration_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00:00";
        QTest::newRow("75") << 75 << "01:15";
        QTest::newRow("3725") << 3725 << "01:02:05";
        QTest::newRow("100 hours") << 360000 << "100:00:00";
    }
    void duration() { QCOMPARE(MediaPreviewModel::formatDuration(fetched<int>("seconds")), fetched<QString>("text")); }

    // Icons are compared with each other and not with fixed glyphs, so changing a picture does not
    // break the test. The icon of the empty extension is the fallback, and an extension without
    // its own entry gets the same one.
    void tileIcons()
    {
        QCOMPARE(MediaPreviewModel::fileTileIcon("zip"), MediaPreviewModel::fileTileIcon("7z"));
        QCOMPARE(MediaPreviewModel::fileTileIcon("mkv"), MediaPreviewModel::fileTileIcon("mp4"));
        QVERIFY(MediaPreviewModel::fileTileIcon("pdf") != MediaPreviewModel::fileTileIcon(""));
        QCOMPARE(MediaPreviewModel::fileTileIcon("PDF"), MediaPreviewModel::fileTileIcon("")); // looked up as stored
        QCOMPARE(MediaPreviewModel::fileTileIcon("iso"), MediaPreviewModel::fileTileIcon(""));
    }

    void summaryChips_data()
    {
        QTest::addColumn<MediaInfo>("info");
        QTest::addColumn<QStringList>("chips");
        MediaInfo sized = page(true);
        sized.viewCount = "12.5 MB";
        // 13107200 bytes are 12.5 x 1024 x 1024, the same size that viewCount already holds as
        // text. The row expects that size as a single chip.
        sized.formats = {kestro::test::format("zip", 13107200)};
        MediaInfo unsized = sized;
        // The copy has its own list of formats, so dropping the size here leaves the row for the
        // known size as it was. The copy still has its viewCount text, yet no chip is expected:
        // for a direct file that text does not count without a format size.
        unsized.formats.first().filesize.reset();
        MediaInfo video = page(false);
        // A duration of 0 is a value that is set, and it shows as 00:00. The page called bare sets
        // none and gets no duration chip.
        video.duration = 0;
        video.uploader = "";
        video.viewCount = "1.2M";
        video.formats = {kestro::test::format("mp4"), kestro::test::format("webm")};
        MediaInfo bare = page(false);
        bare.uploader = "Studio";
        QTest::newRow("direct of known size: the size once") << sized << QStringList{"12.5 MB"};
        QTest::newRow("direct without size: none") << unsized << QStringList{};
        QTest::newRow("page: duration 0, empty uploader hidden")
            << video << QStringList{"00:00", "1.2M", "*" + kestro::uiText("formatsCountFmt").replace("{n}", "2")};
        QTest::newRow("page without duration or formats") << bare << QStringList{"Studio"};
        MediaInfo single = page(false);
        single.formats = {kestro::test::format("mp4")};
        QTest::newRow("page of one format: the singular")
            << single << QStringList{"*" + kestro::uiText("formatsCountOneFmt").replace("{n}", "1")};
    }
    void summaryChips() { QCOMPARE(chipTexts(fetched<MediaInfo>("info")), fetched<QStringList>("chips")); }

    // Follows one card from the analysis through several renames to the queued task. The steps
    // share the card, so each expected name depends on the calls before it.
    void previewRenameAndAdd()
    {
        ControllerHarness h;
        MediaPreviewModel card(h.c(), h.flow());
        QVERIFY(!card.shown());
        MediaInfo info = page(true);
        info.formats = {kestro::test::format("pdf")};
        h.flow().showOutcome({.info = info}, "https://files.example/holiday.pdf");
        h.c().notifyAll();
        // Read after the outcome is in, since finishRename() takes the generation of the card
        // whose name was being edited.
        const int gen = card.generation();
        QCOMPARE(card.rowName(), QString("Holiday"));
        QCOMPARE(card.tileExt(), QString("PDF"));

        card.finishRename(gen, QString("   ")); // blanks only keep the title
        QCOMPARE(card.rowName(), QString("Holiday"));
        card.finishRename(gen, QString("  Trip notes  "));
        QCOMPARE(card.rowName(), QString("Trip notes"));
        // An invalid QVariant means the edit was cancelled. Neither that nor a blank name resets
        // an earlier choice: "Trip notes" stays and the title does not come back.
        card.finishRename(gen, QVariant()); // cancelled
        card.finishRename(gen, QString(" "));
        QCOMPARE(card.chosenName(), std::optional<QString>("Trip notes"));

        // The task takes the analysed address, whatever the field holds now.
        card.download();
        ControllerHarness::settle();
        QCOMPARE(h.c().queue().tasks().size(), 1);
        const auto task = h.c().queue().tasks().first();
        QCOMPARE(task->url, QString("https://files.example/holiday.pdf"));
        QCOMPARE(task->customName, std::optional<QString>("Trip notes"));
        QVERIFY(!card.shown()); // a successful add clears the analysis
    }

    // Both analyses have the same address and title, so the generation is what tells the second
    // card from the first. A name typed for the first must not carry over to the second.
    void previewNewResultIsNewCard()
    {
        ControllerHarness h;
        MediaPreviewModel card(h.c(), h.flow());
        h.flow().showOutcome({.info = page(false), .loginUrl = "https://v.example/login"}, "https://v.example/1");
        const int first = card.generation();
        card.finishRename(first, QString("Mine"));
        // A new analysis drops the result first; a late rename is dropped.
        h.flow().clearAnalysis();
        // There is no result at this moment. The same stale call is repeated below with a new
        // result in place, where the old generation alone has to stop it.
        card.finishRename(first, QString("Late"));
        h.flow().showOutcome({.info = page(false)}, "https://v.example/1");
        QVERIFY(card.generation() != first);
        QCOMPARE(card.rowName(), QString("Holiday"));
        card.finishRename(first, QString("Late"));
        QCOMPARE(card.rowName(), QString("Holiday"));

        card.close();
        // Closing the card leaves nothing of the analysis behind: result, error, login address and
        // running probe are all checked.
        QVERIFY(!h.flow().analyzedInfo() && !h.flow().analyzeError() && !h.flow().loginUrl() && !h.flow().isProbing());
    }

    // One walk through the tab's states: empty, mixed, filtered, cancelled and cleared. Each step
    // starts from the tasks and the filter the last one left, so the order matters.
    void downloadsTab()
    {
        ControllerHarness h;
        DownloadsViewModel tab(h.c());
        QVERIFY(!tab.hasTasks() && !tab.showsList() && !tab.showsNoMatch());
        auto a = h.add("a.zip", "zip");
        auto b = h.add("b.mp4", "mp4");
        b->status = S::completed;
        b->filePath = h.dir() + "/b.mp4";
        h.c().notifyAll();
        // Keys starting with "h:" are section headings, "a" marks a task still under way and "d"
        // one that has ended. The headings are there because both groups have a row; with one
        // group left, as further down, they go.
        QCOMPARE(tab.list()->keys(), (QStringList{"h:now", "a" + a->id, "h:earlier", "d" + b->id}));
        QCOMPARE(tab.total(), 2);
        QVERIFY(tab.showClearDone());

        // Progress updates leave the chips alone; only the language renews them.
        QSignalSpy chips(&tab, &DownloadsViewModel::filtersChanged);
        h.c().notifyAll();
        QCOMPARE(chips.size(), 0);
        setCurrentLang(AppLang::fr);
        h.c().notifyAll();
        QCOMPARE(chips.size(), 1);
        // The expected label is looked up while French is still set, so this check has to come
        // before the switch back to English.
        QCOMPARE(tab.filters().first().toMap().value("label").toString(), kestro::uiText("filterAll"));
        setCurrentLang(AppLang::en);

        tab.setFilter(int(DLFilter::documents)); // nothing passes: the no-match state, filter bar stays
        QVERIFY(tab.hasTasks() && !tab.showsList() && tab.showsNoMatch());
        tab.setFilter(int(DLFilter::video));
        QCOMPARE(tab.list()->keys(), (QStringList{"d" + b->id}));
        // 99 matches no filter. The choice made before stays, and the tab does not fall back to
        // showing everything.
        tab.setFilter(99); // ignored
        QCOMPARE(tab.filter(), DLFilter::video);

        QStringList opened;
        tab.setOpenFile([&](const QString &p) { opened << p; });
        tab.openFile(b->id);
        tab.openFile(a->id); // not completed: nothing
        QCOMPARE(opened, QStringList{b->filePath.value()});

        // The video filter would hide a.zip, and its key could not be checked after the cancel.
        tab.setFilter(int(DLFilter::all));
        tab.cancel(a->id);
        QCOMPARE(a->status, S::cancelled);
        // Cancelling moves the task from the active group to the ended one, behind b. No heading
        // is left, because there is one group again.
        QCOMPARE(tab.list()->keys(), (QStringList{"d" + b->id, "d" + a->id}));
        // The cancelled task goes together with the completed one, so the tab ends up empty.
        tab.clearDone();
        QVERIFY(!tab.hasTasks());
    }

    void miniWindowItem_data()
    {
        QTest::addColumn<DownloadTaskList>("tasks");
        QTest::addColumn<QString>("shown"); // id, or "" for none
        // The custom name differs from the task's title, so the check on "n" shows which of the
        // two the mini window takes.
        auto named = kestro::test::task("n", S::merging);
        named->customName = "Custom";
        QTest::newRow("none qualifies") << DownloadTaskList{kestro::test::task("q", S::queued),
                                                            kestro::test::task("c", S::completed)}
                                        << "";
        // The queued task is passed over, and the merge wins over the later download: position in
        // the list decides, not the kind of activity.
        QTest::newRow("first qualifying in list order")
            << DownloadTaskList{kestro::test::task("q", S::queued), named, kestro::test::task("d", S::downloading)}
            << "n";
        QTest::newRow("a merge alone") << DownloadTaskList{kestro::test::task("q", S::queued), named} << "n";
        QTest::newRow("paused counts") << DownloadTaskList{kestro::test::task("p", S::downloading, true)} << "p";
    }
    void miniWindowItem()
    {
        const auto item = MiniWindowModel::itemFor(std::nullopt, fetched<DownloadTaskList>("tasks"));
        QCOMPARE(item ? item->taskId : QString(), fetched<QString>("shown"));
        if (item && item->taskId == "n")
            QCOMPARE(item->title, QString("Custom"));
        if (item && item->taskId == "p")
            QVERIFY(item->paused);
        // A held item always wins.
        const MiniWindowItem held{"h", "Held", 10, "1 MB/s", false};
        // The held item is not among the tasks of any row and still comes back unchanged, even
        // where no task qualifies.
        QCOMPARE(MiniWindowModel::itemFor(held, fetched<DownloadTaskList>("tasks")), std::optional(held));
    }

    // Rounds to the nearest whole number, so 99.6 already reads 100% and 0.4 still reads 0%.
    void miniWindowPercent()
    {
        QCOMPARE(MiniWindowModel::percentOf(99.6), QString("100%"));
        QCOMPARE(MiniWindowModel::percentOf(0.4), QString("0%"));
        QCOMPARE(MiniWindowModel::percentOf(41.6), QString("42%"));
    }

    void miniWindowControls()
    {
        ControllerHarness h;
        QStringList steps;
        MiniWindowModel::Window window;
        window.leaveMiniMode = [&steps]() -> QCoro::Task<void> {
            steps << "leave";
            co_return;
        };
        window.restoreAndFocus = [&steps] { steps << "restore"; };
        MiniWindowModel mini(h.c(), window);
        QVERIFY(!mini.hasItem());
        auto t = h.add("film.mp4", "mp4");
        h.c().schedule(); // its transfer runs
        h.c().pause(t->id);
        // Pausing sets a flag beside the status and does not replace it; the task still counts as
        // downloading.
        QCOMPARE(t->status, S::downloading);
        t->speedText = "4.1 MB/s"; // what the transfer wrote last
        h.c().notifyAll();
        QVERIFY(mini.hasItem() && mini.paused());
        // The task still holds "4.1 MB/s", but the model hides it while paused. The same text is
        // back after resuming, without a new write.
        QCOMPARE(mini.speedText(), QString());
        mini.togglePause(); // paused: resumes
        QVERIFY(!t->isPaused);
        QVERIFY(!mini.paused());
        QCOMPARE(mini.speedText(), QString("4.1 MB/s"));
        QVERIFY(h.transfers.resumed.contains(t->id));
        mini.cancel(); // cancels and brings the main window back at once
        QCOMPARE(t->status, S::cancelled);
        // The order is part of the check: mini mode is left before the main window is restored.
        QCOMPARE(steps, (QStringList{"leave", "restore"}));
        QVERIFY(!mini.hasItem());
    }
};

QTEST_GUILESS_MAIN(TestDownloadScreens)
#include "tst_DownloadScreens.moc"
