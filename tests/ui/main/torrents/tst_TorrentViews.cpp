// What the torrent screens decide from a torrent: size texts, the file and
// folder it landed in (hostile names included), the row's chip, button and
// progress block per status, the menu per status, file count and magnet
// link, the properties lines; and the list model's row-level signals.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "ui/main/torrents/TorrentListModel.h"
#include "ui/main/torrents/TorrentViews.h"

#include <QSignalSpy>
#include <QTest>

using namespace kestro;

// Checks the functions that turn a torrent into what the screens show, mostly as tables of one
// input row and its expected texts. The helper torrent() builds plain items that need no service
// or session, and menuValues() flattens a menu into short strings that compare easily. Status,
// number of files, progress and magnet link decide nearly all of the results. The last test
// instead drives a list model from a controller's list and counts the signals it sends.
// Registering the status enum as a metatype lets it be a column of the test tables.
Q_DECLARE_METATYPE(kestro::TorrentStatus)

namespace {

// Each path becomes a selected file of 100 bytes, so three paths give a total of 300 and no paths
// give 0. The name is "Pack" whatever the paths say, and the magnet link is built from the id.
TorrentItem torrent(TorrentStatus status, QStringList paths = {}, bool magnet = false, double progress = 0)
{
    TorrentItem t;
    t.id = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    t.name = QStringLiteral("Pack");
    t.status = status;
    t.progress = progress;
    t.outputDir = QStringLiteral("/home/u/Downloads/Kestro");
    for (const QString &p : paths) {
        t.files << TorrentFileEntry{p, 100, true};
        t.totalSize += 100;
    }
    if (magnet)
        t.magnetUri = QStringLiteral("magnet:?xt=urn:btih:") + t.id;
    return t;
}

// Goes through RowMenu::view, as the shown menu does, so separators are checked too. They appear
// as "|", which makes a leading or doubled separator visible in the comparison.
QStringList menuValues(const TorrentItem &item)
{
    QStringList out;
    for (const QVariant &v : RowMenu::view(TorrentMenu::entries(item))) {
        const QVariantMap m = v.toMap();
        out << (m.value("separator").toBool() ? QStringLiteral("|") : m.value("value").toString());
    }
    return out;
}

} // namespace

class TestTorrentViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    // A unit is used just above its threshold, not at it: 1024 stays "1024 B", while 1025 / 1024 =
    // 1.001 becomes "1 KB". KB has no decimals; MB and GB have one, so 1572864 / 1048576 gives
    // "1.5 MB" and exactly 1 GiB still reads "1024.0 MB".
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1024 stays bytes") << qint64(1024) << "1024 B";
        QTest::newRow("1025") << qint64(1025) << "1 KB";
        QTest::newRow("1 MiB stays KB") << qint64(1048576) << "1024 KB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("1 GiB stays MB") << qint64(1073741824) << "1024.0 MB";
        QTest::newRow("1.5 GB") << qint64(1610612736) << "1.5 GB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(torrentSizeText(bytes), text);
    }

    // Two results per list of paths: the folder to reveal and, for a single file, the path to
    // open. Several files give their shared top folder. Stored paths are not taken on faith:
    // whatever would lead outside the download folder falls back to that folder and gives no file.
    void locations_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("file"); // "" for none
        const QString out = QStringLiteral("/home/u/Downloads/Kestro");
        // clang-format off
        QTest::newRow("no files yet") << QStringList{} << out << "";
        QTest::newRow("one file") << QStringList{"movie.mkv"} << out << out + "/movie.mkv";
        // A lone file keeps the download folder as its location even when it lies in a subfolder;
        // just the file path includes "Pack".
        QTest::newRow("one file in a folder") << QStringList{"Pack/movie.mkv"} << out << out + "/Pack/movie.mkv";
        // The second file lies deeper, in "Pack/b", but the first part of the path alone decides
        // the folder.
        QTest::newRow("two files: the folder written") << QStringList{"Pack/a.txt", "Pack/b/c.txt"} << out + "/Pack" << "";
        // The raw name "../x/Pack: 1" is stored as the cleaned ".._x_Pack_ 1".
        QTest::newRow("cleaned name") << QStringList{".._x_Pack_ 1/a", ".._x_Pack_ 1/b"} << out + "/.._x_Pack_ 1" << "";
        // Joining the first part ".." to the download folder would point at its parent, so the
        // shared part is refused although both files agree on it.
        QTest::newRow("stored path climbs out") << QStringList{"../etc/a", "../etc/b"} << out << "";
        QTest::newRow("dot folder") << QStringList{"./a", "./b"} << out << "";
        // "A" and "B" have no common top folder, so just the download folder covers both.
        QTest::newRow("files in different folders") << QStringList{"A/a", "B/b"} << out << "";
        // A single file would normally give a path to open; an absolute one gives none.
        QTest::newRow("absolute path") << QStringList{"/etc/passwd"} << out << "";
        QTest::newRow("single file climbing out") << QStringList{"../secret"} << out << "";
        // clang-format on
    }
    void locations()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, location);
        QFETCH(QString, file);
        TorrentItem t = torrent(TorrentStatus::completed, paths);
        t.name = QStringLiteral("../x/Pack: 1"); // never the folder: storage wrote the cleaned one
        QCOMPARE(torrentLocation(t), location);
        // No path and an empty path look the same here, so "" in the table stands for an absent
        // result.
        QCOMPARE(torrentFilePath(t).value_or(QString()), file);
    }

    // One row for each status with the looks it must have. The action is stored as an int, so the
    // enum needs no metatype of its own. The progress block and the shadow are separate: paused,
    // completed and checking show progress without a shadow.
    void rows_data()
    {
        QTest::addColumn<TorrentStatus>("status");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("chipColour"); // dark theme
        QTest::addColumn<QString>("border");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("progressBlock");
        QTest::addColumn<bool>("shadow");
        using S = TorrentStatus;
        using A = TorrentRowAction;
        // clang-format off
        QTest::newRow("parsing") << S::parsing << "Queued" << "#5C6B69" << "#22282B" << int(A::none) << false << false;
        QTest::newRow("fetching") << S::fetching << "Fetching metadata" << "#5EEAD4" << "#5EEAD4" << int(A::none) << false << false;
        // Shares its chip text with parsing but not its colour or action: a queued torrent can be
        // resumed, one still being parsed cannot.
        QTest::newRow("queued") << S::queued << "Queued" << "#5EEAD4" << "#22282B" << int(A::resume) << false << false;
        QTest::newRow("downloading") << S::downloading << "Downloading" << "#14B8A6" << "#14B8A6" << int(A::pause) << true << true;
        QTest::newRow("seeding") << S::seeding << "Seeding" << "#2DC98A" << "#22282B" << int(A::pause) << true << true;
        QTest::newRow("paused") << S::paused << "Paused" << "#C89A28" << "#C89A28" << int(A::resume) << true << false;
        QTest::newRow("completed") << S::completed << "Completed" << "#2DC98A" << "#2DC98A" << int(A::none) << true << false;
        // The button offers a resume after an error, but the progress block is hidden.
        QTest::newRow("error") << S::error << "Error" << "#E04444" << "#E04444" << int(A::resume) << false << false;
        QTest::newRow("checking") << S::checking << "Checking files" << "#5EEAD4" << "#5EEAD4" << int(A::none) << true << false;
        // clang-format on
    }
    void rows()
    {
        QFETCH(TorrentStatus, status);
        QFETCH(QString, chip);
        QFETCH(QString, chipColour);
        QFETCH(QString, border);
        QFETCH(int, action);
        QFETCH(bool, progressBlock);
        QFETCH(bool, shadow);
        TorrentItem t = torrent(status, {"Pack/a", "Pack/b", "Pack/c"});
        // One of the three files is deselected. The file text counts the selected ones, "2 files",
        // while the size still covers all three: 3 x 100 = "300 B".
        t.files[1].selected = false;
        // The text is set for every status, so the table also proves that the other statuses hide
        // it.
        t.error = QStringLiteral("tracker refused");
        const TorrentRowView row = TorrentRow::view(t);
        QCOMPARE(row.chipText, chip);
        QCOMPARE(row.chipColor.value("dark").toString(), chipColour);
        QCOMPARE(row.borderTones.value("dark").toString(), border);
        QCOMPARE(row.action, action);
        QCOMPARE(row.showProgress, progressBlock);
        QCOMPARE(row.shadow, shadow);
        QCOMPARE(row.filesText, QStringLiteral("2 files"));
        QCOMPARE(row.sizeText, QStringLiteral("300 B"));
        // The error line for an errored torrent, and the note of a running one (no peers for now).
        const bool showsNote = status == TorrentStatus::error || status == TorrentStatus::downloading;
        QCOMPARE(row.errorText, showsNote ? *t.error : QString());
    }

    // Before the metadata arrives the size is unknown, so the row leaves it empty instead of
    // showing "0 B", though the file count does read 0.
    void fetchingMagnetRow()
    {
        TorrentItem t = torrent(TorrentStatus::fetching, {}, true);
        const TorrentRowView row = TorrentRow::view(t);
        QCOMPARE(row.sizeText, QString());
        QCOMPARE(row.filesText, QStringLiteral("0 files"));
        QCOMPARE(row.opensSheet, false);
        // Any progress above 0 is enough for the row to open its sheet, even while still fetching.
        // The completed torrent below has progress 0, so there the status alone is enough.
        t.progress = 0.5;
        QCOMPARE(TorrentRow::view(t).opensSheet, true);
        QCOMPARE(TorrentRow::view(torrent(TorrentStatus::completed, {"a"})).opensSheet, true);
    }

    // Entries depend on more than the status. Opening the file needs a completed single-file
    // torrent, revealing needs something on disk, and copying needs a magnet link. Removing,
    // deleting and the properties appear in every row.
    void menus_data()
    {
        QTest::addColumn<TorrentStatus>("status");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("magnet");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QStringList>("values");
        using S = TorrentStatus;
        const QStringList one{"movie.mkv"};
        const QStringList two{"Pack/a", "Pack/b"};
        // clang-format off
        QTest::newRow("completed single file, magnet") << S::completed << one << true << 100.0
            << QStringList{"open_file", "open_with", "open_location", "copy_magnet", "|", "remove", "delete_file", "|", "properties"};
        QTest::newRow("completed multi-file") << S::completed << two << false << 100.0
            << QStringList{"open_location", "|", "remove", "delete_file", "|", "properties"};
        // At 0 % there is no location entry, although the file name is already known.
        QTest::newRow("queued at 0 %, magnet") << S::queued << one << true << 0.0
            << QStringList{"resume", "copy_magnet", "|", "remove", "delete_file", "|", "properties"};
        QTest::newRow("queued at 0 %, file") << S::queued << one << false << 0.0
            << QStringList{"resume", "|", "remove", "delete_file", "|", "properties"};
        QTest::newRow("downloading") << S::downloading << two << false << 40.0
            << QStringList{"open_location", "pause", "|", "remove", "delete_file", "|", "properties"};
        QTest::newRow("paused single file") << S::paused << one << false << 40.0
            << QStringList{"open_location", "resume", "|", "remove", "delete_file", "|", "properties"};
        QTest::newRow("fetching magnet") << S::fetching << QStringList{} << true << 0.0
            << QStringList{"copy_magnet", "|", "remove", "delete_file", "|", "properties"};
        // With no entry in the first group its separator must go as well, so the menu starts at
        // "remove" and not with a line.
        QTest::newRow("parsing, nothing above") << S::parsing << one << false << 0.0
            << QStringList{"remove", "delete_file", "|", "properties"};
        // clang-format on
    }
    void menus()
    {
        QFETCH(TorrentStatus, status);
        QFETCH(QStringList, paths);
        QFETCH(bool, magnet);
        QFETCH(double, progress);
        QFETCH(QStringList, values);
        QCOMPARE(menuValues(torrent(status, paths, magnet, progress)), values);
    }

    // An errored torrent runs the same "resume" command under the label "retry". The paused one is
    // looked up at position 1 because its 5 % of progress puts the location entry first; the
    // errored one has no progress, so there resume comes first.
    void errorResumesAsRetry()
    {
        const auto entries = TorrentMenu::entries(torrent(TorrentStatus::error, {"a"}));
        QCOMPARE(entries.first().value, QStringLiteral("resume"));
        QCOMPARE(entries.first().labelKey, QStringLiteral("retry"));
        QCOMPARE(TorrentMenu::entries(torrent(TorrentStatus::paused, {"a"}, false, 5)).at(1).labelKey,
                 QStringLiteral("resume"));
    }

    // The sheet keeps just the opening entries of the menu. Being a single file is not enough to
    // open it: at 10 % the sheet still offers the location alone.
    void openSheet()
    {
        const auto values = [](const TorrentItem &t) {
            QStringList out;
            for (const RowMenuEntry &e : TorrentMenu::openSheetEntries(t))
                out << e.value;
            return out;
        };
        QCOMPARE(values(torrent(TorrentStatus::completed, {"a.mkv"})),
                 (QStringList{"open_file", "open_with", "open_location"}));
        QCOMPARE(values(torrent(TorrentStatus::downloading, {"a.mkv"}, false, 10)), QStringList{"open_location"});
        QCOMPARE(values(torrent(TorrentStatus::completed, {"P/a", "P/b"})), QStringList{"open_location"});
    }

    // Compares whole lists, so the order of the lines and the absence of a line are checked
    // together. Each line is written as "label=value", with a mark where the value can be copied.
    // The last check reads position 6 of the first torrent, which is "Info hash" after name, type,
    // status, size, files and peers.
    void properties()
    {
        const auto lines = [](const TorrentItem &t) {
            QStringList out;
            for (const PropertyLine &l : TorrentMenu::properties(t))
                out << l.labelKey + QLatin1Char('=') + l.value + (l.copyable ? QStringLiteral(" [copy]") : QString());
            return out;
        };
        TorrentItem t = torrent(TorrentStatus::downloading, {"Pack/a", "Pack/b"}, true, 10);
        // Deselecting a file changes neither line here: the properties count both files and all
        // 200 bytes, unlike the list row, whose file text covers the selected ones.
        t.files[0].selected = false;
        t.peers = 5;
        t.utpPeers = 2;
        t.addedAt = QDateTime(QDate(2026, 12, 15), QTime(18, 42));
        const QString out = t.outputDir;
        QCOMPARE(
            lines(t),
            (QStringList{"propName=Pack", "propType=Torrent", "propStatus=Downloading", "colSize=200 B", "filesUnit=2",
                         "peers=5  ·  uTP 2", "Info hash=" + t.id + " [copy]", "Magnet=" + *t.magnetUri + " [copy]",
                         "propPath=" + out + "/Pack [copy]", "propAdded=2026-12-15 18:42"}));
        // Fetching: no size, 0 files, no peers line; from a file: no magnet line.
        TorrentItem fetching = torrent(TorrentStatus::fetching, {}, true);
        fetching.addedAt = t.addedAt;
        // Taking the two lines from position 2 shows that the file count follows the status
        // directly, so no size line stands between them.
        QCOMPARE(lines(fetching).mid(2, 2), (QStringList{"propStatus=Fetching metadata", "filesUnit=0"}));
        TorrentItem paused = torrent(TorrentStatus::paused, {"movie.mkv"}, false, 10);
        // Peers are set on purpose: the line must be missing because the torrent is paused, not
        // because there are none.
        paused.peers = 5;
        paused.addedAt = t.addedAt;
        // For a single file the path line gives the folder holding it, not the file itself.
        QCOMPARE(lines(paused),
                 (QStringList{"propName=Pack", "propType=Torrent", "propStatus=Paused", "colSize=100 B", "filesUnit=1",
                              "Info hash=" + t.id + " [copy]", "propPath=" + out + " [copy]",
                              "propAdded=2026-12-15 18:42"}));
        // The two fixed labels read the same in every language.
        QCOMPARE(RowMenu::propertiesView(TorrentMenu::properties(t)).at(6).toMap().value("label").toString(),
                 QStringLiteral("Info hash"));
    }

    // The model must turn each new state of the list into the smallest row signals. A reset would
    // make an attached view drop its rows and build them again, so none may occur from the first
    // fill to the last change.
    void listModelMovesRowsWithoutReset()
    {
        // No services are needed: the test edits the list directly and emits torrentsChanged
        // itself, as assigning to the list does not tell the model.
        DownloadController controller{DownloadController::Services{}};
        TorrentListModel model(controller);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(&model, &TorrentListModel::countChanged);
        // Gives each torrent an id of its own, since the ids are the model's keys and torrent()
        // uses the same one throughout.
        const auto item = [](const char *id, TorrentStatus s) {
            auto t = std::make_shared<TorrentItem>(torrent(s, {"a"}));
            t->id = QString::fromLatin1(id);
            return t;
        };
        const auto a = item("a", TorrentStatus::downloading), b = item("b", TorrentStatus::paused),
                   c = item("c", TorrentStatus::queued);
        controller.torrents() = {a, b, c};
        Q_EMIT controller.torrentsChanged();
        QCOMPARE(model.keys(), (QStringList{"a", "b", "c"}));
        // Three rows arrive as three separate insertions, but the count is announced once, after
        // the whole update.
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(count.size(), 1);

        // An update of one torrent changes its row alone.
        a->progress = 42;
        // Drops what the filling may have sent, so the next count belongs to the progress change
        // alone. That change was made in place through the shared pointer, so the model cannot
        // detect it by comparing pointers.
        changed.clear();
        Q_EMIT controller.torrentsChanged();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        // Nothing new: no signal at all.
        changed.clear();
        Q_EMIT controller.torrentsChanged();
        QCOMPARE(changed.size(), 0);

        // A removal and a reorder.
        controller.torrents() = {c, a};
        Q_EMIT controller.torrentsChanged();
        QCOMPARE(model.keys(), (QStringList{"c", "a"}));
        QCOMPARE(removed.size(), 1);
        // From a, b, c the removal of b leaves a, c, and a single move then gives c, a.
        QCOMPARE(moved.size(), 1);
        // The same info-hash twice makes one row.
        controller.torrents() = {c, a, item("a", TorrentStatus::queued)};
        Q_EMIT controller.torrentsChanged();
        // The second "a" has another status and is a different object, but its key is already
        // taken, so the rows stay as they were.
        QCOMPARE(model.keys(), (QStringList{"c", "a"}));
        QCOMPARE(reset.size(), 0);
    }
};

// Item models and signal spies need just a core application, so no display is required.
QTEST_GUILESS_MAIN(TestTorrentViews)
#include "tst_TorrentViews.moc"
