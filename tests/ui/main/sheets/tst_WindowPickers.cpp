// The window's own chooser behind the desktop's pickers: when the fallback is
// asked and what comes back; the chooser's listing of a folder and where it
// starts; what the chooser's answer may be.

#include "core/base/AppError.h"
#include "platform/PlatformError.h"
#include "platform/PlatformFakes.h"
#include "tests/support/RunTask.h"
#include "ui/main/WindowOverlays.h"
#include "ui/main/sheets/FallbackPickers.h"
#include "ui/main/sheets/FolderBrowser.h"
#include "ui/main/sheets/WindowPickers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

// Creates an empty file. A QVERIFY in a helper returns from the helper only: the failure is
// recorded, but the calling test goes on.
void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Turns the chooser's entries into plain names, folders marked with a slash, so that one
// comparison checks order, names and kind together.
QStringList names(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &e : entries) {
        const QVariantMap m = e.toMap();
        out << m.value(QStringLiteral("name")).toString() + (m.value(QStringLiteral("isDir")).toBool() ? "/" : "");
    }
    return out;
}

} // namespace

class TestWindowPickers : public QObject {
    Q_OBJECT

private slots:
    // desktop: "answer", "cancel" or "fail"; the same for the fallback.
    void fallbackOnlyWhenTheDesktopFails_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected"); // the answer, "none", or "throws"
        QTest::addColumn<bool>("fallbackAsked");
        // Each case runs for both kinds, because folders and files go through separate pickers and
        // one could be right while the other is not.
        for (bool file : {false, true}) {
            const char *kind = file ? "file" : "folder";
            QTest::addRow("%s: desktop answers", kind) << file << "answer"
                                                       << "answer"
                                                       << "desktop" << false;
            // The fallback is ready to answer here, so asking it by mistake would change the
            // result. A cancelled dialog is the user's decision and must not bring up a second
            // one.
            QTest::addRow("%s: desktop cancelled", kind) << file << "cancel"
                                                         << "answer"
                                                         << "none" << false;
            QTest::addRow("%s: desktop fails, fallback answers", kind) << file << "fail"
                                                                       << "answer"
                                                                       << "fallback" << true;
            QTest::addRow("%s: desktop fails, fallback cancelled", kind) << file << "fail"
                                                                         << "cancel"
                                                                         << "none" << true;
            QTest::addRow("%s: both fail", kind) << file << "fail"
                                                 << "fail"
                                                 << "throws" << true;
            // An empty text means there is no desktop picker at all, which is passed on as a null
            // pointer.
            QTest::addRow("%s: no desktop picker", kind) << file << ""
                                                         << "answer"
                                                         << "fallback" << true;
        }
    }
    void fallbackOnlyWhenTheDesktopFails()
    {
        QFETCH(bool, file);
        QFETCH(QString, desktop);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QFETCH(bool, fallbackAsked);

        FakeFolderPicker desktopFolders, fallbackFolders;
        FakeFilePicker desktopFiles, fallbackFiles;
        // Takes either kind of fake. "cancel" sets neither a failure nor an answer, so the picker
        // returns nothing, as it does when the user closes it.
        const auto set = [](auto &picker, const QString &how, const char *answer) {
            picker.fails = how == QLatin1String("fail");
            if (how == QLatin1String("answer"))
                picker.answer = QString::fromLatin1(answer);
        };
        set(desktopFolders, desktop, "desktop");
        set(desktopFiles, desktop, "desktop");
        set(fallbackFolders, fallback, "fallback");
        set(fallbackFiles, fallback, "fallback");
        const bool hasDesktop = !desktop.isEmpty();
        // The desktop's pickers are pointers and may be null; the fallbacks are references and
        // must exist.
        FallbackPickers pickers(hasDesktop ? &desktopFolders : nullptr, hasDesktop ? &desktopFiles : nullptr,
                                fallbackFolders, fallbackFiles);

        std::optional<QString> got;
        bool threw = false;
        try {
            // runTask lets an error thrown inside the coroutine come out here, where only
            // PlatformError is expected; another type would fail the test.
            got = file ? test::runTask(pickers.pickFile(QStringLiteral("Browse"), QStringLiteral("Torrent files"),
                                                        QStringLiteral("torrent")))
                       : test::runTask(pickers.pickFolderDialog(QStringLiteral("Choose")));
        } catch (const PlatformError &) {
            threw = true;
        }
        QCOMPARE(threw, expected == QLatin1String("throws"));
        // After an error got is still empty and would read as "none", so the answer is compared
        // only when nothing was thrown.
        if (!threw)
            QCOMPARE(got.value_or(QStringLiteral("none")), expected);
        if (file) {
            QCOMPARE(!fallbackFiles.asked.isEmpty(), fallbackAsked);
            // The fake joins title, filter label and extension with a bar, so one text shows that
            // all three were passed on unchanged.
            if (fallbackAsked) // the fallback is asked the same question
                QCOMPARE(fallbackFiles.asked, QStringList{"Browse|Torrent files|torrent"});
            // A question about a file must not reach the folder fallback, and the other branch
            // checks the reverse.
            QVERIFY(fallbackFolders.titles.isEmpty());
        } else {
            QCOMPARE(!fallbackFolders.titles.isEmpty(), fallbackAsked);
            QVERIFY(fallbackFiles.asked.isEmpty());
        }
    }

    void listingOfAFolder_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("expected");
        // Folders first whatever their names; names by letter, case ignored;
        // hidden entries left out; files only of the kind, its case ignored.
        QTest::newRow("folders only") << "" << QStringList{"alpha/", "Beta/", "x.torrent/"};
        QTest::newRow("torrent files") << "torrent" << QStringList{"alpha/",    "Beta/",     "x.torrent/",
                                                                   "a.torrent", "B.TORRENT", "c.torrent"};
    }
    void listingOfAFolder()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QDir d(dir.path());
        // Created out of order, so the sorted result has to come from the listing. The folder
        // x.torrent carries the file ending but must still be listed as a folder, even when only
        // folders are wanted.
        for (const char *sub : {"Beta", "alpha", ".hidden", "x.torrent"})
            QVERIFY(d.mkdir(QLatin1String(sub)));
        // Three of these must be left out when torrents are asked for: notes.txt has another
        // ending, .secret.torrent is hidden, and the file named just "torrent" has no ending at
        // all.
        for (const char *f : {"c.torrent", "B.TORRENT", "a.torrent", "notes.txt", ".secret.torrent", "torrent"})
            touch(d.filePath(QLatin1String(f)));
        QCOMPARE(names(FolderBrowser::listing(dir.path(), extension)), expected);
    }

    void browsingAndWhereItStarts()
    {
        QTemporaryDir dir;
        QDir d(dir.path());
        QVERIFY(d.mkpath(QStringLiteral("a/b")));
        touch(d.filePath(QStringLiteral("a/f.torrent")));

        FolderBrowser browser;
        // Before any folder is set the chooser stands at the home folder.
        QCOMPARE(browser.folder(), QDir::homePath());
        // A folder that is gone starts the chooser at the nearest one above it.
        browser.setFolder(d.filePath(QStringLiteral("a/b/gone/deeper")));
        // Neither "deeper" nor "gone" exists, so two levels are climbed before a real folder is
        // found.
        QCOMPARE(browser.folder(), d.filePath(QStringLiteral("a/b")));
        browser.up();
        QCOMPARE(browser.folder(), d.filePath(QStringLiteral("a")));
        browser.enter(QStringLiteral("f.torrent")); // a file is no folder to go into
        QCOMPARE(browser.folder(), d.filePath(QStringLiteral("a")));
        browser.enter(QStringLiteral("b"));
        QCOMPARE(browser.folder(), d.filePath(QStringLiteral("a/b")));
        browser.setFolder(QStringLiteral("/"));
        // The root has nothing above it: going up is reported as impossible, and trying it all the
        // same changes nothing.
        QVERIFY(!browser.canGoUp());
        browser.up();
        QCOMPARE(browser.folder(), QStringLiteral("/"));
    }

    // The chooser's answer is used only when it is what was asked for; the
    // next opening starts where the last choice was made.
    void windowChooserAnswers()
    {
        QTemporaryDir dir;
        QDir d(dir.path());
        QVERIFY(d.mkpath(QStringLiteral("saves")));
        touch(d.filePath(QStringLiteral("saves/a.torrent")));
        WindowOverlays overlays;
        WindowPickers pickers(overlays);
        // Both variables are shared by reference with the handler below. Set answer before each
        // pick; afterwards asked holds the properties that the chooser was opened with.
        QVariant answer;
        QVariantMap asked;
        // Plays the part of the chooser: it notes what was asked and closes the overlay with the
        // prepared answer.
        QObject::connect(&overlays, &WindowOverlays::opened, &overlays, [&](int id, const QString &kind) {
            QCOMPARE(kind, QStringLiteral("FileChooser"));
            asked = overlays.propsOf(id);
            // The closing is queued so that it runs only after the opened signal has returned and
            // the picker has had its chance to wait for the result. The answer is read when the
            // queued call runs, within the same runTask.
            QMetaObject::invokeMethod(
                &overlays, [&overlays, id, &answer] { overlays.finish(id, answer); }, Qt::QueuedConnection);
        });

        answer = d.filePath(QStringLiteral("saves/a.torrent")); // a file where a folder was asked for
        QCOMPARE(test::runTask(pickers.pickFolderDialog(QStringLiteral("Choose"))), std::nullopt);
        // With no earlier choice the chooser starts at home. The empty extension below is how it
        // is told that a folder is wanted.
        QCOMPARE(asked.value(QStringLiteral("start")).toString(), QDir::homePath());
        QCOMPARE(asked.value(QStringLiteral("extension")).toString(), QString());

        answer = d.filePath(QStringLiteral("saves"));
        QCOMPARE(test::runTask(pickers.pickFolderDialog(QStringLiteral("Choose"))),
                 d.filePath(QStringLiteral("saves")));

        answer = d.filePath(QStringLiteral("saves")); // a folder where a file was asked for
        QCOMPARE(test::runTask(pickers.pickFile(QStringLiteral("Browse"), QStringLiteral("Torrent files"),
                                                QStringLiteral("torrent"))),
                 std::nullopt);
        // The start has moved to the folder accepted just before, although that was a folder pick
        // and this is a file pick: both share the remembered place.
        QCOMPARE(asked.value(QStringLiteral("start")).toString(), d.filePath(QStringLiteral("saves")));
        QCOMPARE(asked.value(QStringLiteral("extension")).toString(), QStringLiteral("torrent"));
        QCOMPARE(asked.value(QStringLiteral("title")).toString(), QStringLiteral("Browse"));

        // An invalid value stands for closing without a choice and must give no answer rather than
        // an empty path.
        answer = QVariant(); // dismissed
        QCOMPARE(test::runTask(pickers.pickFile(QStringLiteral("Browse"), QStringLiteral("Torrent files"),
                                                QStringLiteral("torrent"))),
                 std::nullopt);

        // The same file that was refused as a folder is accepted now that a file is asked for.
        answer = d.filePath(QStringLiteral("saves/a.torrent"));
        QCOMPARE(test::runTask(pickers.pickFile(QStringLiteral("Browse"), QStringLiteral("Torrent files"),
                                                QStringLiteral("torrent"))),
                 d.filePath(QStringLiteral("saves/a.torrent")));
    }
};

// No window is shown, so an application without a graphical part is enough; it still provides the
// event loop for the queued closing.
QTEST_GUILESS_MAIN(TestWindowPickers)
#include "tst_WindowPickers.moc"
