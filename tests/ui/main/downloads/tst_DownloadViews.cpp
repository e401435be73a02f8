// The decisions of the downloads tab: filters, status bar counters, status
// chips, row buttons, detail items, progress block, card figures.

#include "core/engine/DownloadProgress.h"
#include "tests/ui/UiFixtures.h"
#include "ui/main/downloads/ActiveDownloadCard.h"
#include "ui/main/downloads/DownloadFilterBar.h"
#include "ui/main/downloads/DownloadRow.h"
#include "ui/main/downloads/DownloadsStatusBar.h"
#include "ui/main/downloads/SpeedGraph.h"

#include <QtTest>

using namespace kestro;
using kestro::test::fetched;
using kestro::test::task;
using S = DownloadStatus;

// Statuses and shared task pointers are columns of the tables below, and this lets them travel as
// QVariant values.
Q_DECLARE_METATYPE(kestro::DownloadStatus)
Q_DECLARE_METATYPE(kestro::DownloadTaskPtr)

namespace {

// Which of the eleven filters pass, as a string of 0/1 in DLFilter order.
QString passMask(const DownloadTask &t)
{
    // Every filter is asked, not just the expected one, so a row also fails when a task passes a
    // filter it should not.
    QString mask;
    for (int i = 0; i < dlFilterCount; ++i)
        mask += downloadMatchesFilter(t, DLFilter(i)) ? QLatin1Char('1') : QLatin1Char('0');
    return mask;
}

// Collects text keys and not translated labels, so the rows hold in any language. The order is
// kept, since it is part of what the rows check.
QStringList actionKeys(const DownloadTask &t)
{
    QStringList keys;
    for (const auto &a : DownloadRow::actions(t))
        keys << a.labelKey;
    return keys;
}

// Looks a text up in a given language without switching the current one. The data functions need
// this, as they build their rows before the test body sets the row's language.
QString uiTextIn(AppLang lang, const char *key)
{
    return LocalisationTable::builtIn().lookup(lang, QLatin1String(key));
}

// Changes the task it is given and returns the same pointer, so a row can be written in one
// expression. It makes no copy: every other holder of that task sees the new path.
DownloadTaskPtr withPath(DownloadTaskPtr t, const QString &path)
{
    t->filePath = path;
    return t;
}

} // namespace

// The view code keeps its decisions in functions that take a task or plain numbers, and the tests
// call them without building an item or a window. Results are compared as text keys, glyph codes
// and colours, mostly in tables with one row per case. Filters, counters and buttons each read
// status and isPaused in their own way, so a change to how a state is stored can affect several
// tables.
class TestDownloadViews : public QObject {
    Q_OBJECT
private slots:
    // Each digit of a mask is one filter, counted from the left. "10010000000" has the first and
    // fourth set, so the task passes "all" and "incomplete" and nothing else.
    void filters_data()
    {
        QTest::addColumn<DownloadTaskPtr>("t");
        QTest::addColumn<QString>("mask"); // all dl q inc done fail vid aud app doc arc
        // A merge passes neither the downloading nor the incomplete filter. Its .iso path still
        // sets the archive digit, because the kind filters look at the extension whatever the
        // status is.
        auto mergingIso = withPath(task("m", S::merging), "/d/x.iso");
        auto noPathM4a = task("a", S::completed);
        // Without a path the first format supplies the extension. It is in capitals here, and the
        // audio filter still has to match.
        noPathM4a->info.formats.append(kestro::test::format("M4A"));
        auto titleOnly = task("t", S::error);
        // Here the extension comes from the title: the query after the question mark is cut off
        // and the capitals are ignored, which leaves pdf, a document.
        titleOnly->info.title = "report.PDF?token=1";
        // The dot belongs to the folder. Reading the extension from the whole path would give
        // "videos/readme"; the file name itself has none, so no kind digit is set.
        auto dottedFolder = withPath(task("f", S::completed), "/d/my.videos/readme");
        QTest::newRow("downloading") << task("1", S::downloading) << "11000000000";
        // The pause flag takes the task out of the downloading filter and into the incomplete one,
        // with the same mask as a stored paused status.
        QTest::newRow("downloading, user paused") << task("1", S::downloading, true) << "10010000000";
        QTest::newRow("stored paused status") << task("1", S::paused) << "10010000000";
        QTest::newRow("merging: all and extension only") << mergingIso << "10000000001";
        // The filter counts a scheduled task as queued, while the status bar's queued counter
        // below leaves it out.
        QTest::newRow("scheduled is queued") << task("1", S::scheduled) << "10100000000";
        QTest::newRow("cancelled is failed") << task("1", S::cancelled) << "10000100000";
        QTest::newRow("MKV in capitals") << withPath(task("1", S::completed), "/d/Film.MKV") << "10001010000";
        QTest::newRow("exe") << withPath(task("1", S::completed), "/d/setup.exe") << "10001000100";
        QTest::newRow("xapk") << withPath(task("1", S::completed), "/d/game.xapk") << "10001000100";
        QTest::newRow("no path, first format m4a") << noPathM4a << "10001001000";
        QTest::newRow("title with query") << titleOnly << "10000100010";
        QTest::newRow("no extension: no kind") << dottedFolder << "10001000000";
    }
    void filters()
    {
        QFETCH(DownloadTaskPtr, t);
        QFETCH(QString, mask);
        QCOMPARE(passMask(*t), mask);
    }

    // The keys are listed in DLFilter order, the same order as the digits of the masks above.
    // Moving an enum value means changing both.
    void filterLabels()
    {
        const QStringList expected{"filterAll",  "downloading",     "queued",        "filterIncomplete",
                                   "completed",  "filterFailed",    "filterVideo",   "filterAudio",
                                   "filterApps", "filterDocuments", "filterArchives"};
        QStringList labels;
        // The cast relies on the filters being numbered from 0 to dlFilterCount - 1 without gaps.
        for (int i = 0; i < dlFilterCount; ++i)
            labels << DownloadFilterBar::labelFor(DLFilter(i));
        QCOMPARE(labels, expected);
    }

    // The ids run 3, 2, 1, so sorting by id would swap the two archives. The failed task between
    // them drops out and the rest keep their places.
    void filterKeepsQueueOrder()
    {
        const DownloadTaskList all{withPath(task("3", S::completed), "/a.zip"), task("2", S::error),
                                   withPath(task("1", S::completed), "/b.7z")};
        const auto passed = filterDownloads(all, DLFilter::archives);
        QCOMPARE(passed.size(), 2);
        QCOMPARE(passed[0]->id, QString("3"));
        QCOMPARE(passed[1]->id, QString("1"));
        QVERIFY(filterDownloads(all, DLFilter::video).isEmpty());
    }

    // The counters need not add up to the total: a task can be in none of them or in two.
    void statusBar_data()
    {
        QTest::addColumn<DownloadTaskList>("tasks");
        QTest::addColumn<QList<int>>("counts"); // total running queued paused completed clearDone
        QTest::newRow("empty") << DownloadTaskList{} << QList<int>{0, 0, 0, 0, 0, 0};
        // Three tasks, but one running and one queued: the scheduled task appears in the total
        // alone.
        QTest::newRow("merging runs, scheduled not queued")
            << DownloadTaskList{task("1", S::merging), task("2", S::scheduled), task("3", S::queued)}
            << QList<int>{3, 1, 1, 0, 0, 0};
        // Tasks 2 and 3 are the two running ones, and tasks 1 and 2 the two paused ones. Task 1 is
        // kept out of running by its flag, which task 2 does not have.
        QTest::newRow("user-paused is not running")
            << DownloadTaskList{task("1", S::downloading, true), task("2", S::paused), task("3", S::downloading)}
            << QList<int>{3, 2, 0, 2, 0, 0}; // a stored paused status counts as both
        // Failed and cancelled tasks do not bring up the clear button; the next row shows that a
        // completed one does.
        QTest::newRow("only failed: no clear button")
            << DownloadTaskList{task("1", S::error), task("2", S::cancelled)} << QList<int>{2, 0, 0, 0, 0, 0};
        QTest::newRow("completed shows clear")
            << DownloadTaskList{task("1", S::completed), task("2", S::error)} << QList<int>{2, 0, 0, 0, 1, 1};
    }
    void statusBar()
    {
        QFETCH(DownloadTaskList, tasks);
        QFETCH(QList<int>, counts);
        const auto bar = DownloadsStatusBar::count(tasks);
        // The flag is turned into 0 or 1 so that one list comparison covers all six values. The
        // outer brackets keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE((QList<int>{bar.total, bar.running, bar.queued, bar.paused, bar.completed, int(bar.showClearDone)}),
                 counts);
    }

    // Each row gives the colour for both themes. They are equal except for the cancelled chip, so
    // that row is the one that would notice the two being swapped.
    void statusChip_data()
    {
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<bool>("isPaused");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("queued") << S::queued << false << "queued"
                                << "#5EEAD4"
                                << "#5EEAD4" << 0xF7FEu;
        QTest::newRow("scheduled") << S::scheduled << false << "scheduled"
                                   << "#5EEAD4"
                                   << "#5EEAD4" << 0xF012Bu;
        QTest::newRow("downloading") << S::downloading << false << "downloading"
                                     << "#14B8A6"
                                     << "#14B8A6" << 0xF6DFu;
        QTest::newRow("merging") << S::merging << false << "merging"
                                 << "#C89A28"
                                 << "#C89A28" << 0xF8B7u;
        QTest::newRow("paused status") << S::paused << false << "paused"
                                       << "#C89A28"
                                       << "#C89A28" << 0xF0056u;
        QTest::newRow("completed") << S::completed << false << "completed"
                                   << "#2DC98A"
                                   << "#2DC98A" << 0xF635u;
        QTest::newRow("error") << S::error << false << "error"
                               << "#E04444"
                               << "#E04444" << 0xF713u;
        QTest::newRow("cancelled, by theme") << S::cancelled << false << "cancelled"
                                             << "#5C6B69"
                                             << "#56645F" << 0xF616u;
        // With the flag set, this row and the next give the chip of a stored paused status, key,
        // colour and glyph alike. The flag therefore has to be looked at before the status.
        QTest::newRow("isPaused wins: downloading") << S::downloading << true << "paused"
                                                    << "#C89A28"
                                                    << "#C89A28" << 0xF0056u;
        QTest::newRow("isPaused wins: cancelled") << S::cancelled << true << "paused"
                                                  << "#C89A28"
                                                  << "#C89A28" << 0xF0056u;
    }
    void statusChip()
    {
        QFETCH(DownloadStatus, status);
        QFETCH(bool, isPaused);
        const auto chip = DownloadStatusChip::of(status, isPaused);
        QCOMPARE(chip.textKey, fetched<QString>("key"));
        QCOMPARE(chip.color.dark, fetched<QString>("dark"));
        QCOMPARE(chip.color.light, fetched<QString>("light"));
        QCOMPARE(uint(chip.glyph), fetched<uint>("glyph"));
    }

    // The lists fix the order of the buttons as well as the choice, with "moreActions" at the end
    // of each.
    void rowActions_data()
    {
        QTest::addColumn<DownloadTaskPtr>("t");
        QTest::addColumn<QStringList>("keys");
        const QString more = "moreActions";
        QTest::newRow("queued") << task("1", S::queued) << QStringList{more};
        QTest::newRow("scheduled") << task("1", S::scheduled) << QStringList{more};
        QTest::newRow("downloading") << task("1", S::downloading) << QStringList{"pause", "cancel", more};
        QTest::newRow("merging") << task("1", S::merging) << QStringList{"pause", "cancel", more};
        // Pausing swaps "pause" for "resume" and also takes "cancel" off the row.
        QTest::newRow("downloading, paused") << task("1", S::downloading, true) << QStringList{"resume", more};
        QTest::newRow("merging, paused") << task("1", S::merging, true) << QStringList{"resume", more};
        QTest::newRow("completed with file")
            << withPath(task("1", S::completed), "/d/a.zip") << QStringList{"openFile", "remove", more};
        QTest::newRow("completed without file") << task("1", S::completed) << QStringList{"remove", more};
        // An empty path counts as no file, just like a path that was never set; otherwise the row
        // would offer to open nothing.
        QTest::newRow("completed, empty path") << withPath(task("1", S::completed), "") << QStringList{"remove", more};
        QTest::newRow("error") << task("1", S::error) << QStringList{"retry", "remove", more};
        QTest::newRow("cancelled") << task("1", S::cancelled) << QStringList{"retry", "remove", more};
        // Two rules add up here: the leftover pause flag gives "resume", and the cancelled status
        // gives "retry" and "remove".
        QTest::newRow("cancelled while paused")
            << task("1", S::cancelled, true) << QStringList{"resume", "retry", "remove", more};
    }
    void rowActions()
    {
        QFETCH(DownloadTaskPtr, t);
        QCOMPARE(actionKeys(*t), fetched<QStringList>("keys"));
    }

    // Both conditions are needed: a completed task without a path has nothing to open, and a
    // failed one does not open even if it has a path.
    void rowTapOpensOnlyCompletedFiles()
    {
        QVERIFY(DownloadRow::tapOpensFile(*withPath(task("1", S::completed), "/d/a.zip")));
        QVERIFY(!DownloadRow::tapOpensFile(*task("1", S::completed)));
        QVERIFY(!DownloadRow::tapOpensFile(*withPath(task("1", S::error), "/d/a.zip")));
    }

    // Each expected item is the glyph's code in hex, a colon, and then the text key or the ready
    // text. An item without a glyph has the code 0, as the size of the direct file does.
    void rowDetails_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<DownloadTaskPtr>("t");
        QTest::addColumn<QStringList>("items"); // glyph:text per item
        auto direct = task("1", S::completed);
        direct->info.isDirect = true;
        direct->totalSize = "12 MB";
        // Shared by an English and a French row, which works because the test only reads it.
        // Between the two just the category text changes; quality, queue key and retry count stay.
        auto video = task("1", S::queued);
        video->qualityLabel = "1080p HD";
        video->category = "Other";
        video->retryCount = 3;
        auto audio = task("1", S::error);
        audio->isAudioOnly = true;
        audio->qualityLabel = "M4A";
        // The stored name and the shown one differ: "Audio" is displayed as "Music" in English.
        audio->category = "Audio";
        // Added in English, shown in French: the texts the add flow took
        // from the table follow the language; the category names too.
        auto preset = task("1", S::completed);
        // The two glyphs have separate sources: the first follows isAudioOnly and the second the
        // category, so an audio task filed under "Videos" shows one of each.
        preset->isAudioOnly = true;
        preset->qualityLabel = "Audio Only";
        preset->category = "Videos";
        auto fourK = task("1", S::completed);
        fourK->qualityLabel = "Best Quality (4K)";
        fourK->category = "Apps";
        auto site = task("1", S::completed);
        site->qualityLabel = "tw_2176000"; // a site's format without height or note
        // "Music" is the English display text of the audio category, not its stored name. It must
        // not be taken for that category, so it gets the glyph of "Other" and is not translated.
        site->category = "Music";          // no category of ours: as stored
        QTest::newRow("direct with size") << "en" << direct << QStringList{"f12d:directDownload", "0:12 MB"};
        QTest::newRow("video queued, other category, retries")
            << "en" << video << QStringList{"f48c:1080p HD", "f091:Other", "f800:inQueue", "f00e9:×3"};
        QTest::newRow("audio in its category") << "en" << audio << QStringList{"f8ed:M4A", "f8ed:Music"};
        QTest::newRow("fr: audio preset of an English run")
            << "fr" << preset << QStringList{"f8ed:Audio seul", "f48c:Vidéo"};
        QTest::newRow("fr: other category")
            << "fr" << video << QStringList{"f48c:1080p HD", "f091:Autres", "f800:inQueue", "f00e9:×3"};
        QTest::newRow("ar: audio preset of an English run")
            << "ar" << preset
            << QStringList{"f8ed:" + uiTextIn(AppLang::ar, "audioOnlyM4A"),
                           "f48c:" + uiTextIn(AppLang::ar, "filterVideo")};
        QTest::newRow("fr: 4K preset, apps")
            << "fr" << fourK << QStringList{"f48c:Meilleure qualité (4K)", "ee76:Applications"};
        QTest::newRow("fr: a site's label as stored") << "fr" << site << QStringList{"f48c:tw_2176000", "f091:Music"};
    }
    void rowDetails()
    {
        QFETCH(QString, lang);
        // Puts the language back on every way out, including the early return of a failed
        // comparison, so later tests do not run in French or Arabic. It has to be created before
        // the switch, since it captures the language at that moment.
        const auto restore = qScopeGuard([before = currentLang()] { setCurrentLang(before); });
        setCurrentLang(appLangFromName(lang));
        QFETCH(DownloadTaskPtr, t);
        QStringList items;
        // An item carries either a text key or a finished text. The key is taken when there is
        // one, which keeps those expectations free of translations.
        for (const auto &d : DownloadRow::details(*t))
            items << QString::number(uint(d.glyph), 16) + ':' + (d.textKey.isEmpty() ? d.text : d.textKey);
        QCOMPARE(items, fetched<QStringList>("items"));
    }

    // The stored names are matched with their case: "videos" in lower case is unknown and gets the
    // same glyph as "Other".
    void categoryGlyphs()
    {
        QCOMPARE(uint(DownloadRow::categoryGlyph("Videos")), 0xF48Cu);
        QCOMPARE(uint(DownloadRow::categoryGlyph("Documents")), 0xEFAEu);
        QCOMPARE(uint(DownloadRow::categoryGlyph("Apps")), 0xEE76u);
        QCOMPARE(uint(DownloadRow::categoryGlyph("videos")), 0xF091u); // names compare exactly
    }

    // The bar is expected for 8 chunks but not for 4 or 16, and the graph from two samples on.
    // Both also need the progress block itself.
    void progressBlock_data()
    {
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<bool>("isPaused");
        QTest::addColumn<int>("chunks"); // -1: no chunk list
        QTest::addColumn<int>("samples");
        QTest::addColumn<QString>("shown"); // progress, chunk bar, graph as 0/1
        QTest::newRow("downloading, 8 chunks, 2 samples") << S::downloading << false << 8 << 2 << "111";
        QTest::newRow("4 chunks: no bar") << S::downloading << false << 4 << 5 << "101";
        QTest::newRow("16 chunks: no bar") << S::downloading << false << 16 << 5 << "101";
        QTest::newRow("one sample: no graph") << S::merging << false << 8 << 1 << "110";
        QTest::newRow("no chunk list") << S::paused << false << -1 << 0 << "100";
        // The status alone would hide the block, as the pause flag is what keeps it for a
        // cancelled task.
        QTest::newRow("cancelled while paused") << S::cancelled << true << 8 << 3 << "111";
        // Eight chunks and three samples would be enough for the bar and the graph, but without
        // the block neither may show.
        QTest::newRow("completed: no block") << S::completed << false << 8 << 3 << "000";
        QTest::newRow("queued: no block") << S::queued << false << 8 << 3 << "000";
    }
    void progressBlock()
    {
        QFETCH(int, chunks);
        QFETCH(int, samples);
        auto t = task("1", fetched<DownloadStatus>("status"), fetched<bool>("isPaused"));
        // For -1 the field is left untouched, which stands for a task without a chunk list and not
        // for one with an empty list.
        if (chunks >= 0)
            t->chunkPercents = QList<double>(chunks, 50.0);
        t->speedSamples = QList<double>(samples, 100.0);
        const QString shown = QString::number(DownloadRow::showsProgress(*t))
            + QString::number(DownloadRow::showsChunkBar(*t)) + QString::number(DownloadRow::showsSpeedGraph(*t));
        QCOMPARE(shown, fetched<QString>("shown"));
        if (chunks > 0 && DownloadRow::showsProgress(*t)) // the connection count shows with any number
            QCOMPARE(DownloadRow::view(*t).connections, QString::number(chunks));
    }

    // A chunk's colour depends on its place in the row until it is full, and then it is green.
    // Fills are percentages held between 0 and 1, so 150 gives 1.0 and -5 gives 0.0. The last
    // chunk, at 99.9, is not full and keeps the end colour of the gradient.
    void chunkColours()
    {
        const auto segs = DownloadRow::chunkSegments({0, 50, 100, 150, -5, 30, 60, 99.9});
        QCOMPARE(segs.size(), 8);
        QCOMPARE(segs[0].color, QColor("#14B8A6")); // first: accent
        QCOMPARE(segs[7].color, QColor("#5EEAD4")); // last: light accent
        QCOMPARE(segs[2].color, QColor("#2DC98A")); // full: green
        QCOMPARE(segs[3].color, QColor("#2DC98A"));
        QCOMPARE(segs[3].fill, 1.0);
        QCOMPARE(segs[4].fill, 0.0);
        QCOMPARE(segs[1].fill, 0.5);
        // Chunk 1 of 8 is 1/7 of the way: #14B8A6 + (#5EEAD4 - #14B8A6) / 7.
        QCOMPARE(segs[1].color,
                 QColor(0x14 + qRound((0x5E - 0x14) / 7.0), 0xB8 + qRound((0xEA - 0xB8) / 7.0),
                        0xA6 + qRound((0xD4 - 0xA6) / 7.0)));
    }

    // One decimal, rounded, and kept for whole numbers too: 45.26 becomes 45.3% and 100 becomes
    // 100.0%. A steady number of decimals keeps the form of the text the same as it counts up.
    void percentAndBadge_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("45.26") << 45.26 << "45.3%";
        QTest::newRow("100") << 100.0 << "100.0%";
        QTest::newRow("0") << 0.0 << "0.0%";
        QTest::newRow("7.04") << 7.04 << "7.0%";
    }
    void percentAndBadge()
    {
        QCOMPARE(DownloadRow::percentText(fetched<double>("progress")), fetched<QString>("text"));
    }

    // The badge needs both a raised priority and the queued status. The same task loses it once it
    // is scheduled, although its priority is still 1.
    void priorityBadge()
    {
        auto t = task("1", S::queued);
        QCOMPARE(DownloadRow::priorityBadge(*t), QString());
        t->priority = 1;
        QCOMPARE(DownloadRow::priorityBadge(*t), QString("P1"));
        t->status = S::scheduled;
        QCOMPARE(DownloadRow::priorityBadge(*t), QString());
    }

    // The message stays on the task when the status changes. The view decides by status, so an old
    // message does not appear on a cancelled row.
    void rowErrorOnlyForErrors()
    {
        auto t = task("1", S::error);
        t->errorMessage = "Connection failed";
        QCOMPARE(DownloadRow::view(*t).errorText, QString("Connection failed"));
        t->status = S::cancelled;
        QCOMPARE(DownloadRow::view(*t).errorText, QString());
    }

    // Speeds are in bytes per second and units step by 1024: 2048 gives 2 KB/s, with no trailing
    // decimal.
    void speedFigure_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("value and unit") << 1.5 * 1024 * 1024 << "1.5"
                                        << "MB/s";
        QTest::newRow("bytes") << 980.0 << "980"
                               << "B/s";
        QTest::newRow("kilobytes") << 2048.0 << "2"
                                   << "KB/s";
        // A tiny speed is still a speed: 0.3 rounds to 0 but keeps its unit, while 0 and negative
        // values give a dash and no unit.
        QTest::newRow("under half a byte") << 0.3 << "0"
                                           << "B/s";
        QTest::newRow("no speed") << 0.0 << "—"
                                  << "";
        QTest::newRow("negative") << -5.0 << "—"
                                  << "";
    }
    void speedFigure()
    {
        const double speed = fetched<double>("speed");
        const auto f = ActiveDownloadCard::speedFigure(speed);
        QCOMPARE(f.value, fetched<QString>("value"));
        QCOMPARE(f.unit, fetched<QString>("unit"));
        // The two pieces are the speed text the list shows.
        if (speed > 0)
            QCOMPARE(f.value + ' ' + f.unit, speedText(speed));
    }

    // One task is changed step by step. A view holds the figures of the moment it was made, so it
    // is built again after each change; the size is set before the pause to show that it outlasts
    // it.
    void cardFigures()
    {
        auto t = task("1", S::queued);
        auto v = ActiveDownloadCard::view(*t);
        QCOMPARE(v.eta, QString("—"));
        QCOMPARE(v.size, QString("—"));
        QCOMPARE(uint(v.toggleGlyph), 0xF0056u);
        QCOMPARE(v.toggleLabel, kestro::uiText("livePause"));
        t->etaText = "~";
        t->totalSize = "1.2 GB";
        v = ActiveDownloadCard::view(*t);
        QCOMPARE(v.eta, QString("~"));
        QCOMPARE(v.size, QString("1.2 GB"));
        // Paused: the last speed and time left go, the size stays.
        t->status = S::downloading;
        // Speed and time left are still on the task while it is paused. The dashes below come from
        // the view reading isPaused, not from the texts being cleared.
        t->speedText = "4.1 MB/s";
        t->etaText = "1s";
        t->isPaused = true;
        t->customName = "holiday";
        v = ActiveDownloadCard::view(*t);
        QCOMPARE(v.speedValue, QString("—"));
        QCOMPARE(v.speedUnit, QString());
        QCOMPARE(v.eta, QString("—"));
        QCOMPARE(v.size, QString("1.2 GB"));
        // Glyph and label change together, so the button never offers to pause what is already
        // paused.
        QCOMPARE(uint(v.toggleGlyph), 0xF00A0u);
        QCOMPARE(v.toggleLabel, kestro::uiText("liveResume"));
        QCOMPARE(v.name, QString("holiday"));
    }

    // Two steps: fraction() turns the percentage into 0 to 1 and clamps it, then ringPercent()
    // rounds down. 99.95 becomes 0.9995 and shows 99, so the ring does not say 100 before the
    // download is full.
    void ringPercent_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("fraction");
        QTest::newRow("99.95 shows 99") << 99.95 << 99 << 0.9995;
        // In binary floating point 0.29 x 100 comes out just below 29, and 0.57 x 100 just below
        // 57. Simply cutting off the decimals would show 28 and 56, so the rounding down has to
        // allow for that error.
        QTest::newRow("29 stays 29") << 29.0 << 29 << 0.29;
        QTest::newRow("57 stays 57") << 57.0 << 57 << 0.57;
        QTest::newRow("above 100: full") << 140.0 << 100 << 1.0;
        QTest::newRow("below 0: empty") << -3.0 << 0 << 0.0;
    }
    void ringPercent()
    {
        QFETCH(double, progress);
        const double f = ActiveDownloadCard::fraction(progress);
        QCOMPARE(f, fetched<double>("fraction"));
        QCOMPARE(ActiveDownloadCard::ringPercent(f), fetched<int>("percent"));
    }

    void speedGraph()
    {
        const QSizeF area(300, 36);
        // A line needs two points, so one sample gives none. This agrees with the progress block,
        // which hides the graph for a single sample.
        QVERIFY(SpeedGraph::points({500}, area).isEmpty());
        // Two samples span the whole width.
        const auto two = SpeedGraph::points({100, 200}, area);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two.first().x(), 0.0);
        QCOMPARE(two.last().x(), 300.0);
        // The axis top is 1.2 x 200 = 240, and y is measured from the top edge: 36 x (1 - 200 /
        // 240) = 6. The largest sample therefore stays clear of the edge.
        QCOMPARE(two.last().y(), 36 * (1 - 200 / 240.0));
        // Equal samples lie at five sixths of the height (the top is 1.2 x the value).
        for (const QPointF &p : SpeedGraph::points({80, 80, 80}, area))
            QCOMPARE(p.y(), 36.0 / 6);
        // All zero: the top is 1, the line lies on the bottom edge.
        QCOMPARE(SpeedGraph::axisTop({0, 0}), 1.0);
        // With a top of 0 the height would be 0 divided by 0. The top of 1 gives 36 x (1 - 0 / 1)
        // = 36 instead.
        QCOMPARE(SpeedGraph::points({0, 0}, area).first().y(), 36.0);
        // The curve passes through every point.
        const auto pts = SpeedGraph::points({10, 90, 30, 60}, area);
        const QPainterPath path = SpeedGraph::linePath(pts);
        // The path has one element for the start and three for each cubic curve. Four points make
        // three curves and ten elements, so index 9 is the end of the last curve.
        QCOMPARE(path.elementCount(), 1 + 3 * 3);
        QCOMPARE(QPointF(path.elementAt(9)), pts.last());
    }
};

// Colours, points and painter paths are plain values, so the tests get by without a GUI
// application or a display.
QTEST_GUILESS_MAIN(TestDownloadViews)
#include "tst_DownloadViews.moc"
