/*
 * Checks how a DownloadTask and its nested media records are written to JSON and read back,
 * against golden files and against small JSON texts. Two builders supply a richly filled task and
 * a sparse one, and withStatus alters the full golden record for the status and time cases.
 * Reading is lenient about missing keys, unknown names and bad times, but throws RecordFormatError
 * for a missing id, url or info and for wrong types in the fields tried here. The last cases leave
 * JSON aside and check values derived from a task in memory.
 */
#include "Golden.h"
#include "core/records/DownloadTask.h"

#include <QtTest>

using namespace kestro;

namespace {

// Must stay in step with task_full.json: a stored value changed here without the golden file makes
// writesGoldenForm fail. The live and transfer-only values are set on purpose, so that writing one
// of them by mistake would show up as an extra key.
DownloadTask fullTask()
{
    MediaFormat video;
    video.format_id = "hls-1080";
    video.ext = "mp4";
    video.height = 1080;
    video.width = 1920;
    video.vcodec = "avc1";
    video.acodec = "mp4a";
    video.filesize = 52428800;
    video.filesize_approx = 53000000;
    video.tbr = 4500.5;
    // A fraction that must survive the round trip unrounded; readsBackWhatItWrote compares it
    // exactly.
    video.fps = 59.94;
    video.format_note = "HD";
    video.quality = 8;
    // Transfer-only values: never written.
    video.stream_url = "https://cdn.example/1080.m3u8";
    video.referer = "https://media.example/";
    video.cookie = "sid=secret";

    // Has no height, size or video codec, so the same golden file also covers a format with most
    // optional keys left out.
    MediaFormat audio;
    audio.format_id = "audio";
    audio.ext = "m4a";
    audio.acodec = "mp4a";

    DownloadTask t;
    t.id = "task_12";
    t.url = "https://media.example/watch/abc";
    t.info = MediaInfo::social({video, audio}, "abc", "vimeo", "Evening Talk",
                               {.thumbnail = "https://media.example/abc.jpg",
                                .duration = 754,
                                .uploader = "Channel One",
                                .viewCount = "1.2M"});
    // Not restored either: dropsTransferOnlyValuesOnReading expects it to be unset after a round
    // trip.
    t.info.availableHeights = QList<int>{720, 1080};
    t.formatSelector = "hls-1080";
    t.qualityLabel = "1080p 59fps";
    t.outputDir = "/home/me/Downloads/Kestro";
    // The time carries 123 milliseconds, and the read-back test expects them to survive, so the
    // written text cannot stop at whole seconds.
    t.addedAt = test::goldenTime();
    t.status = DownloadStatus::error;
    // Deliberately neither 0 nor 100: statusReadBack uses this number to tell a progress that was
    // kept from one that was forced to 100.
    t.progress = 42.5;
    t.totalSize = "50.0 MB";
    t.priority = 2;
    t.type = DownloadType::http;
    t.scheduledAt = QDateTime(QDate(2024, 5, 2), QTime(8, 0));
    t.filePath = "/home/me/Downloads/Kestro/Evening Talk.mp4";
    t.errorMessage = "Connection failed";
    t.category = "Video";
    t.isPlaylist = true;
    t.customName = "Talk";
    // Live values: never written.
    t.speedText = "1.0 MB/s";
    t.bytesPerSecond = 1048577;
    t.etaText = "5s";
    t.retryCount = 2;
    t.isPaused = true;
    t.speedSamples = {1, 2};
    t.chunkPercents = QList<double>{50, 60};
    t.cookie = "sid=secret";
    t.referer = "https://media.example/";
    return t;
}

// Sets few fields beyond the required ones and matches task_minimal.json. The size cases also
// start from it, because it has no size of its own.
DownloadTask minimalTask()
{
    MediaInfo info;
    info.title = "setup.zip";
    info.isDirect = true;
    DownloadTask t;
    t.id = "task_1";
    t.url = "https://files.example/setup.zip";
    t.info = info;
    t.formatSelector = "direct";
    t.addedAt = test::goldenTime();
    // Differs from http, which an unknown type name is read as, so a type lost on the way would
    // change the dumped text.
    t.type = DownloadType::youtube;
    return t;
}

// The full golden record with its status replaced, or with the key removed when status is null.
// The record brings a progress of 42.5 and an error message, which the status rows rely on.
Json withStatus(const char *status)
{
    Json obj = test::goldenJson("task_full.json");
    if (status)
        obj["status"] = status;
    else
        obj.erase("status");
    return obj;
}

} // namespace

class TestDownloadTaskJson : public QObject {
    Q_OBJECT

private slots:
    void writesGoldenForm_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::addColumn<bool>("full");
        QTest::newRow("every optional key set") << "task_full.json" << true;
        QTest::newRow("no optional key set") << "task_minimal.json" << false;
    }

    void writesGoldenForm()
    {
        QFETCH(QString, golden);
        QFETCH(bool, full);
        const DownloadTask task = full ? fullTask() : minimalTask();
        // The dumped texts are compared, not the Json values, so the order of the keys counts as
        // well as their content.
        QCOMPARE(QString::fromStdString(task.toJson().dump()), QString::fromStdString(test::goldenJson(golden).dump()));
    }

    void readsBackWhatItWrote()
    {
        // From file to task to file: nothing in the sparse record may be lost, added or moved.
        const Json stored = test::goldenJson("task_minimal.json");
        const DownloadTask t = DownloadTask::fromJson(stored);
        QCOMPARE(QString::fromStdString(t.toJson().dump()), QString::fromStdString(stored.dump()));

        // The other direction, from task to JSON to task, checked field by field, because the live
        // values do not come back and the tasks as a whole would differ.
        const DownloadTask back = DownloadTask::fromJson(fullTask().toJson());
        QCOMPARE(back.addedAt, test::goldenTime());
        QCOMPARE(back.scheduledAt, std::optional(QDateTime(QDate(2024, 5, 2), QTime(8, 0))));
        QCOMPARE(back.info.formats.size(), 2);
        QCOMPARE(back.info.formats[0].fps, std::optional(59.94));
        QCOMPARE(back.info.formats[0].quality, std::optional(8.0));
        QCOMPARE(back.info.uploader, std::optional<QString>("Channel One"));
        QCOMPARE(back.priority, 2);
        QCOMPARE(back.customName, std::optional<QString>("Talk"));
        QVERIFY(back.isPlaylist);
    }

    void dropsTransferOnlyValuesOnReading()
    {
        // These values are gone because toJson leaves them out. The reader itself does take a
        // stream_url that is present, as readsStreamUrlWhenStored shows.
        const DownloadTask back = DownloadTask::fromJson(fullTask().toJson());
        const MediaFormat &f = back.info.formats.first();
        QVERIFY(!f.stream_url && !f.referer && !f.cookie);
        QVERIFY(!back.info.availableHeights);
        QVERIFY(!back.cookie && !back.referer && !back.chunkPercents);
        QVERIFY(back.speedText.isEmpty() && back.etaText.isEmpty());
        // The live numbers and flags return to their resting values, so a task read from disk does
        // not look as if it were still transferring.
        QCOMPARE(back.bytesPerSecond, 0.0);
        QCOMPARE(back.retryCount, 0);
        QVERIFY(!back.isPaused);
        QVERIFY(back.speedSamples.isEmpty());
    }

    // The bytes behind the size text are kept beside it; a record from before
    // holds only the text, which still counts.
    void sizeBytesBesideTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("stored"); // -1: no "totalBytes"
        QTest::addColumn<qint64>("known");
        // The text alone would give 2048 bytes; the stored 1600 is used because the text is
        // rounded.
        QTest::newRow("stored number wins") << "2 KB" << qint64(1600) << qint64(1600);
        // A stored zero is a value of its own and is written, unlike an unset size, which leaves
        // the key out.
        QTest::newRow("stored zero") << "0 B" << qint64(0) << qint64(0);
        // Units count in steps of 1024: 1.5 * 1024 * 1024 * 1024 = 1610612736.
        QTest::newRow("older record") << "1.5 GB" << qint64(-1) << qint64(1610612736);
        QTest::newRow("older, lower case") << "1.5 gb" << qint64(-1) << qint64(1610612736);
        // Text that is not a number gives 0 and no exception, so a damaged size does not cost the
        // whole record.
        QTest::newRow("older, unreadable") << "1.2.3 MB" << qint64(-1) << qint64(0);
        QTest::newRow("older, unknown") << "~" << qint64(-1) << qint64(0);
    }
    void sizeBytesBesideTheText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, stored);
        QFETCH(qint64, known);
        DownloadTask t = minimalTask();
        t.totalSize = text;
        // With -1 the optional stays unset, which gives a record without "totalBytes", like the
        // older ones.
        if (stored >= 0)
            t.sizeBytes = stored;
        const Json obj = t.toJson();
        QCOMPARE(obj.contains("totalBytes"), stored >= 0);
        const DownloadTask back = DownloadTask::fromJson(obj);
        QCOMPARE(back.totalSize, text);
        // Reading does not fill sizeBytes from the text. The field stays unset for an older
        // record, and knownSizeBytes works the number out when it is asked.
        QCOMPARE(back.sizeBytes, stored >= 0 ? std::optional<qint64>(stored) : std::nullopt);
        QCOMPARE(back.knownSizeBytes(), known);
    }

    void readsStreamUrlWhenStored()
    {
        // The address has no scheme and must come back exactly as stored, without one being added.
        const Json obj = Json::parse(R"({"format_id":"x","ext":"mp4","stream_url":"cdn.example/v.mp4"})");
        QCOMPARE(MediaFormat::fromJson(obj).stream_url, std::optional<QString>("cdn.example/v.mp4"));
    }

    void statusReadBack_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: key missing
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("keepsError");
        // The status travels through the table as an int and is compared as an int.
        auto row = [](const char *name, const char *stored, DownloadStatus s, double progress, bool keepsError) {
            QTest::newRow(name) << QByteArray(stored) << int(s) << progress << keepsError;
        };
        // A record without a status counts as completed, and its progress becomes 100 whatever was
        // stored.
        row("missing", "", DownloadStatus::completed, 100, true);
        // A transfer cut off by the end of the program cannot still be running, so it goes back to
        // the queue. It keeps its progress of 42.5, but its old error message is dropped.
        row("downloading", "downloading", DownloadStatus::queued, 42.5, false);
        row("merging", "merging", DownloadStatus::queued, 42.5, false);
        // Also returns to the queue, but unlike downloading and merging it keeps the error
        // message.
        row("paused keeps its error", "paused", DownloadStatus::queued, 42.5, true);
        row("scheduled", "scheduled", DownloadStatus::scheduled, 42.5, true);
        row("queued", "queued", DownloadStatus::queued, 42.5, true);
        row("completed ignores stored progress", "completed", DownloadStatus::completed, 100, true);
        row("error", "error", DownloadStatus::error, 42.5, true);
        row("cancelled", "cancelled", DownloadStatus::cancelled, 42.5, true);
        // An unknown name is treated like a missing status and is not refused; a status that is
        // not a text throws instead, as refusesMalformedEntries shows.
        row("unknown name", "exploded", DownloadStatus::completed, 100, true);
    }

    void statusReadBack()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, status);
        QFETCH(double, progress);
        QFETCH(bool, keepsError);
        // An empty column becomes a null pointer, which makes withStatus remove the key instead of
        // storing an empty text.
        const DownloadTask t = DownloadTask::fromJson(withStatus(stored.isEmpty() ? nullptr : stored.constData()));
        QCOMPARE(int(t.status), status);
        QCOMPARE(t.progress, progress);
        QCOMPARE(t.errorMessage.has_value(), keepsError);
    }

    void readsTimes_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QDateTime>("addedAt");     // invalid: the time of reading
        QTest::addColumn<QDateTime>("scheduledAt"); // invalid: none
        // Has to equal the time that readsTimes passes to fromJson, since it is the expected
        // addedAt wherever the stored one cannot be used.
        const QDateTime now(QDate(2030, 1, 1), QTime(0, 0));
        const QDateTime at(QDate(2024, 5, 2), QTime(8, 0));
        // Both spellings are read, with milliseconds and with hours and minutes only.
        QTest::newRow("both readable") << QByteArray(
            R"({"addedAt":"2024-05-02T08:00:00.000","scheduledAt":"2024-05-02T08:00"})")
                                       << at << at;
        QTest::newRow("unparsable") << QByteArray(R"({"addedAt":"yesterday","scheduledAt":"soon"})") << now
                                    << QDateTime();
        // Times are more forgiving than other fields: a number in place of a text falls back like
        // an unreadable text and does not throw.
        QTest::newRow("not texts") << QByteArray(R"({"addedAt":17,"scheduledAt":17})") << now << QDateTime();
        QTest::newRow("missing") << QByteArray("{}") << now << QDateTime();
    }

    void readsTimes()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QDateTime, addedAt);
        QFETCH(QDateTime, scheduledAt);
        const QDateTime now(QDate(2030, 1, 1), QTime(0, 0));
        Json obj = withStatus("scheduled");
        // Both keys are removed first, so that the "missing" row, whose patch is empty, does not
        // see the golden times.
        obj.erase("addedAt");
        obj.erase("scheduledAt");
        obj.update(Json::parse(patch.toStdString()));
        // The second argument stands in for the time of reading, which keeps the result
        // independent of the clock.
        const DownloadTask t = DownloadTask::fromJson(obj, now);
        // The task stays scheduled even in the rows where no scheduled time could be read.
        QCOMPARE(t.status, DownloadStatus::scheduled);
        QCOMPARE(t.addedAt, addedAt);
        // An unset time is turned into an invalid QDateTime, which equals the invalid one in the
        // table.
        QCOMPARE(t.scheduledAt.value_or(QDateTime()), scheduledAt);
    }

    void readsDefaults()
    {
        // Just id, url and an info object, here an empty one, are needed. The type "ftp" is
        // unknown and must fall back to http.
        const DownloadTask t =
            DownloadTask::fromJson(Json::parse(R"({"id":"task_3","url":"a.example/f","info":{},"type":"ftp"})"));
        QCOMPARE(t.formatSelector, QString("best"));
        QCOMPARE(t.type, DownloadType::http);
        QCOMPARE(t.priority, 5);
        QVERIFY(t.qualityLabel.isEmpty() && t.outputDir.isEmpty() && t.totalSize.isEmpty());
        QVERIFY(!t.isAudioOnly && !t.isPlaylist);
        QVERIFY(!t.filePath && !t.category && !t.customName);
        QCOMPARE(t.info.title, QString("Unknown"));
        QVERIFY(t.info.id.isEmpty());
        QVERIFY(t.info.formats.isEmpty());
        QVERIFY(!t.info.isDirect && !t.info.isYouTube && !t.info.isSocialMedia);

        // Shows that the fallback to http above concerns unknown names, not each type that is
        // stored.
        const DownloadTask torrentTask =
            DownloadTask::fromJson(Json::parse(R"({"id":"task_4","url":"magnet:?x","info":{},"type":"torrent"})"));
        QCOMPARE(torrentTask.type, DownloadType::torrent);
    }

    // Each row is valid JSON with one thing wrong in its shape, so the exception comes from
    // fromJson and not from the parser.
    void refusesMalformedEntries_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not an object") << QByteArray(R"(["task_1"])");
        QTest::newRow("id missing") << QByteArray(R"({"url":"u","info":{}})");
        QTest::newRow("id a number") << QByteArray(R"({"id":7,"url":"u","info":{}})");
        QTest::newRow("url null") << QByteArray(R"({"id":"task_1","url":null,"info":{}})");
        QTest::newRow("info missing") << QByteArray(R"({"id":"task_1","url":"u"})");
        QTest::newRow("info a text") << QByteArray(R"({"id":"task_1","url":"u","info":"x"})");
        QTest::newRow("priority a text") << QByteArray(R"({"id":"task_1","url":"u","info":{},"priority":"5"})");
        // Only texts get the lenient treatment of statuses; a number is a wrong type and refuses
        // the entry.
        QTest::newRow("status a number") << QByteArray(R"({"id":"task_1","url":"u","info":{},"status":3})");
        QTest::newRow("formats an object") << QByteArray(R"({"id":"task_1","url":"u","info":{"formats":{}}})");
        // A height must be a whole number, so 720.5 is refused and not rounded. The fault sits two
        // levels down, and still the whole task is refused.
        QTest::newRow("height a fraction") << QByteArray(
            R"({"id":"task_1","url":"u","info":{"formats":[{"format_id":"a","ext":"mp4","height":720.5}]}})");
        QTest::newRow("duration a text") << QByteArray(R"({"id":"task_1","url":"u","info":{"duration":"12"}})");
    }

    void refusesMalformedEntries()
    {
        QFETCH(QByteArray, stored);
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, DownloadTask::fromJson(Json::parse(stored.toStdString())));
    }

    void socialRecordFlags()
    {
        // Without the details argument the optional fields stay unset, and an empty format list is
        // accepted.
        const MediaInfo info = MediaInfo::social({}, "v1", "tiktok", "Clip");
        QVERIFY(info.isSocialMedia && !info.isDirect && !info.isYouTube);
        QCOMPARE(info.platform, std::optional<QString>("tiktok"));
        QVERIFY(!info.thumbnail && !info.duration && !info.uploader && !info.viewCount);
    }

    void derivedTests_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<bool>("running");
        auto row = [](const char *name, DownloadStatus s, bool paused, bool unfinished, bool running) {
            QTest::newRow(name) << int(s) << paused << unfinished << running;
        };
        row("queued", DownloadStatus::queued, false, true, false);
        // A scheduled task does not count as unfinished, although it has not been downloaded yet;
        // a queued one does.
        row("scheduled", DownloadStatus::scheduled, false, false, false);
        row("downloading", DownloadStatus::downloading, false, true, true);
        // The isPaused flag stops a task from counting as running but leaves it unfinished.
        row("downloading, user paused", DownloadStatus::downloading, true, true, false);
        row("merging", DownloadStatus::merging, false, true, true);
        // The paused status, unlike the flag, counts as running. The two are separate, so code
        // that pauses a task must not take one for the other.
        row("paused status", DownloadStatus::paused, false, true, true);
        row("completed", DownloadStatus::completed, false, false, false);
        row("error", DownloadStatus::error, false, false, false);
        row("cancelled", DownloadStatus::cancelled, false, false, false);
    }

    void derivedTests()
    {
        QFETCH(int, status);
        QFETCH(bool, paused);
        QFETCH(bool, unfinished);
        QFETCH(bool, running);
        DownloadTask t;
        t.status = DownloadStatus(status);
        t.isPaused = paused;
        QCOMPARE(t.isUnfinished(), unfinished);
        QCOMPARE(t.isRunning(), running);
    }

    // Two tasks of one title read apart: the one whose own file took a number
    // shows that file name; a chosen name wins over both.
    void shownName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the first of two") << "movie.bin"
                                          << "/d/movie.bin"
                                          << ""
                                          << ""
                                          << "movie.bin";
        // The target differs from the title by an added number, so the file name is shown, 1
        // included.
        QTest::newRow("the second of two, queued") << "movie.bin"
                                                   << "/d/movie (1).bin"
                                                   << ""
                                                   << ""
                                                   << "movie (1).bin";
        // The finished file wins over the planned target: the target would give "movie.bin", the
        // file gives "movie (2).bin".
        QTest::newRow("the second of two, finished") << "movie.bin"
                                                     << "/d/movie.bin"
                                                     << "/d/movie (2).bin"
                                                     << ""
                                                     << "movie (2).bin";
        // The target differs only by its extension, not by a number, so the title is shown as it
        // is.
        QTest::newRow("a media title without extension") << "Market street"
                                                         << "/d/Market street.mp4"
                                                         << ""
                                                         << ""
                                                         << "Market street";
        // The number belongs to the title itself and must not be taken for one added to keep two
        // files apart.
        QTest::newRow("a title numbered itself") << "Part (2).mp4"
                                                 << "/d/Part (2).mp4"
                                                 << ""
                                                 << ""
                                                 << "Part (2).mp4";
        QTest::newRow("a chosen name") << "movie.bin"
                                       << "/d/movie (1).bin"
                                       << ""
                                       << "holiday"
                                       << "holiday";
        QTest::newRow("no path yet") << "movie.bin"
                                     << ""
                                     << ""
                                     << ""
                                     << "movie.bin";
    }
    void shownName()
    {
        QFETCH(QString, title);
        QFETCH(QString, target);
        QFETCH(QString, file);
        QFETCH(QString, custom);
        DownloadTask t;
        t.info.title = title;
        // Empty columns leave the optional unset, so the rows test an absent path and not an empty
        // one.
        if (!target.isEmpty())
            t.targetPath = target;
        if (!file.isEmpty())
            t.filePath = file;
        if (!custom.isEmpty())
            t.customName = custom;
        // QTEST compares with the "shown" column by its name, so that column needs no QFETCH.
        QTEST(t.shownName(), "shown");
    }

    void enumerationTextForms()
    {
        // textOf puts the name of the enumeration in front, while nameOf gives the bare name, the
        // form the status has in stored records.
        QCOMPARE(textOf(DownloadStatus::merging), QString("DownloadStatus.merging"));
        QCOMPARE(textOf(DownloadType::youtube), QString("DownloadType.youtube"));
        QCOMPARE(nameOf(DownloadStatus::cancelled), QString("cancelled"));
    }
};

QTEST_GUILESS_MAIN(TestDownloadTaskJson)
#include "tst_DownloadTaskJson.moc"
