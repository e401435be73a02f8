// The settings sheet's model over fakes: the size summary, homepage
// normalisation, legal and mail links, the extension folder, fields that
// keep typed text through the controller's notifications, the theme switch,
// the save folder's test write, the speed test, clearing browsing data, the
// extension status and the about card's check.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "controller/ExtensionBridgeFake.h"
#include "core/base/AppError.h"
#include "core/records/SizeText.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"
#include "platform/PlatformFakes.h"
#include "shell/UpdateFakes.h"
#include "tests/support/RunTask.h"
#include "tests/support/SettingsRig.h"
#include "tests/ui/UiFixtures.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextClipboard.h"
#include "ui/main/guide/GuideContent.h"
#include "ui/main/settings/BuildInfo.h"
#include "ui/main/settings/SettingsScreenModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

using namespace kestro;

namespace {

// The updater's check, answering after a turn of the event loop.
class SlowUpdateSource : public FakeUpdateSource {
public:
    // QCoro tasks start running at the call, so the counter rises as soon as a check is asked for,
    // before anyone awaits it. That lets a test tell a refused second check from one that merely
    // has not answered yet.
    QCoro::Task<UpdateCheck> checkNow() override
    {
        ++checks;
        // Without this suspension the task would be finished by the time the call returned, and
        // aboutCardStates could never see checking() true.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1)); // a check takes a while
        UpdateCheck given = check;
        co_return given;
    }
};

class FakeBrowsingData : public BrowsingData {
public:
    // Completes without suspending. The call is counted even when the answer is false, so a failed
    // clearing can still be shown to have been tried.
    QCoro::Task<bool> clearBrowsingData() override
    {
        ++calls;
        co_return works;
    }
    int calls = 0;
    bool works = true;
};

class FakeLinks : public LinkLauncher {
public:
    // Notes the address as text and reports success; no browser is started.
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

class RecordingClipboard : public TextClipboard {
public:
    void setText(const QString &text) override { last = text; }
    QString last;
};

// Member order matters here: the fakes are declared before the screen that gets pointers to them,
// so they are built first and destroyed last. The base supplies dir, clock, folders and
// controller. Both the screen and the speed tester capture this, so a Rig must stay where it was
// built and not be copied or moved.
struct Rig : test::SettingsRigBase {
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    MessageBarModel messages{clock};
    FakeShellOperations shell;
    RecordingClipboard clipboard;
    FakeLinks links;
    CookieStore cookies;
    // Addresses handed to the speed tester, in order. An empty list proves that no measurement was
    // started.
    QStringList speedUrls;
    // When set, a measurement ends by throwing AppError with this text instead of returning a
    // speed.
    std::optional<QString> speedFailure;
    int speedMs = 0; // how long a measurement takes
    SlowUpdateSource updates;
    FakeBrowsingData browsing;
    FakeExtensionBridge bridge;
    // Addresses sent through openBrowser. They are kept apart from links.opened, so a test can
    // tell which of the two ways out the screen took.
    QStringList browsed;
    // The screen gets fakes for its outside services, so a test reads an effect from the matching
    // fake and not from the desktop.
    SettingsScreenModel screen{controller,
                               {.messages = &messages,
                                .folders = &folders,
                                .shell = &shell,
                                .clipboard = &clipboard,
                                .links = &links,
                                .cookies = &cookies,
                                .preferences = &prefs,
                                .updates = &updates,
                                .browsingData = &browsing,
                                .extensionFolder = QStringLiteral("/opt/kestro/extension/chrome"),
                                .openBrowser = [this](const QString &url) { browsed << url; }}};

    // The bridge and the speed tester are installed before open(), so the screen is never opened
    // on a controller that lacks them.
    Rig()
    {
        controller.setExtensionBridge(&bridge);
        // The address is taken by value because the coroutine outlives the call: a parameter is
        // kept in its frame across the sleep. The captured this is not; it is reached through the
        // closure, which must therefore live as long as a running measurement.
        controller.setSpeedTester([this](QString url) -> QCoro::Task<QString> {
            // Noted before the wait, so a measurement counts from its start and not from its
            // result.
            speedUrls << url;
            // With 0 the measurement finishes without suspending. A positive value leaves a window
            // in which a test can act while it runs.
            if (speedMs > 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(speedMs));
            if (speedFailure)
                throw AppError(*speedFailure);
            co_return QStringLiteral("12.3 MB/s");
        });
        screen.open();
    }
    // What the controller sends while downloads run.
    void notifyProgress(int times)
    {
        // The signal is emitted with no task changed, so whatever the screen does in answer comes
        // from the notification alone.
        for (int i = 0; i < times; ++i)
            Q_EMIT controller.progressChanged();
    }
};

// Builds a task whose size is known only as text; sizeBytes is left for the caller to set. The
// status is completed unless another is passed, which tests do to add tasks that must not be
// counted.
DownloadTaskPtr done(const QString &id, const QString &size, DownloadStatus status = DownloadStatus::completed)
{
    DownloadTaskPtr t = test::task(id, status);
    t->totalSize = size;
    return t;
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for a slot from the one with the
// same name and _data. Tests that need the screen build a new Rig per row, so settings do not
// carry over. The interface language does, being process-wide, so a test that changes it has to
// put English back.
class TestSettingsScreen : public QObject {
    Q_OBJECT

private slots:
    // Several expectations are English literals, such as "Total Files" and "Ready on port 47624",
    // so the language is fixed before the first test.
    void initTestCase() { setCurrentLang(AppLang::en); }

    // Each row lists the size texts of completed tasks. The totals are built with formatSize, so
    // the rows test the reading and adding of sizes and not the layout of the text.
    void totalDownloadedSize_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<QString>("total");
        QTest::newRow("nothing") << QStringList{} << formatSize(0);
        QTest::newRow("unknown and empty") << QStringList{"~", ""} << formatSize(0);
        // The unit is read whatever its case, in steps of 1024: 1.5 × 1024 × 1024 × 1024 =
        // 1610612736 bytes.
        QTest::newRow("lower-case gb") << QStringList{"1.5 gb"} << formatSize(1610612736);
        QTest::newRow("bytes") << QStringList{"512 B"} << formatSize(512);
        // A number with two points is refused whole and counts as 0; it is not read as 1.2.
        QTest::newRow("not a number") << QStringList{"1.2.3 MB"} << formatSize(0);
        // 1048576 + 524288 = 1572864 bytes. The text without a size adds nothing and does not
        // spoil the sum of the others.
        QTest::newRow("summed") << QStringList{"1 MB", "512 KB", "no size"} << formatSize(1024 * 1024 + 512 * 1024);
    }
    void totalDownloadedSize()
    {
        QFETCH(QStringList, sizes);
        QFETCH(QString, total);
        DownloadTaskList tasks;
        for (const QString &size : sizes)
            tasks.append(done(size, size));
        // This unfinished task is added to every row, so 4 GB would show in the total if the
        // status were ignored. The "nothing" row thus also covers a list that is not empty but has
        // nothing completed.
        tasks.append(done(QStringLiteral("running"), QStringLiteral("4 GB"), DownloadStatus::downloading));
        // The qualifier is needed: inside the class the plain name finds this test slot, which
        // hides the function under test.
        QCOMPARE(kestro::totalDownloadedSize(tasks), total);
    }

    // Summed from the bytes the transfers reported, not from their rounded texts.
    void totalDownloadedSizeFromNumbers()
    {
        DownloadTaskList tasks;
        for (int i = 0; i < 10; ++i) {
            DownloadTaskPtr t = done(QString::number(i), formatSize(2600));
            // The task now carries both a text and a byte count, and the byte count must win.
            t->sizeBytes = 2600;
            tasks.append(t);
        }
        // Makes sure the rounding really loses something, since otherwise the next check would
        // pass either way. Ten texts of 3 KB would add up to 30720 bytes, while the true sum is 10
        // × 2600 = 26000.
        QCOMPARE(formatSize(2600), QString("3 KB"));
        QCOMPARE(kestro::totalDownloadedSize(tasks), formatSize(26000));
    }

    // The size stands between U+2066 and U+2069, the Unicode marks that isolate a left-to-right
    // run, so its number and unit keep their order inside right-to-left text. The expected strings
    // must contain both marks.
    void summaryCountsCompletedTasks()
    {
        Rig rig;
        QCOMPARE(rig.screen.summary(), QString::fromUtf8("0 Total Files  ·  \u2066") + formatSize(0) + QChar(0x2069));
        // The tasks go straight into the queue with no notification, so the summary has to be
        // worked out from the queue as it stands when it is read.
        rig.controller.queue().tasks().append(done(QStringLiteral("a"), QStringLiteral("2 KB")));
        rig.controller.queue().tasks().append(done(QStringLiteral("b"), QStringLiteral("1 KB"), DownloadStatus::error));
        // The failed task adds neither to the count nor to the size: one file and 2 × 1024 = 2048
        // bytes remain.
        QCOMPARE(rig.screen.summary(),
                 QString::fromUtf8("1 Total Files  ·  \u2066") + formatSize(2048) + QChar(0x2069));
    }

    void homepageNormalisation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("no scheme") << " example.org/start "
                                   << "https://example.org/start";
        QTest::newRow("http kept") << "http://example.org"
                                   << "http://example.org";
        QTest::newRow("https kept") << "https://example.org"
                                    << "https://example.org";
        QTest::newRow("capital scheme") << "HTTPS://example.org"
                                        << "https://HTTPS://example.org";
        // Nothing but spaces brings back the default homepage. It is read from a fresh
        // AppSettings, so the row stays right if the default changes.
        QTest::newRow("blank") << "   " << AppSettings().browserHomepage;
    }
    void homepageNormalisation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Rig rig;
        // Focusing and typing come first so that the edited flag is up; only then does finding it
        // down afterwards say something about saving.
        rig.screen.focusHomepage();
        rig.screen.editHomepage(typed);
        rig.screen.saveHomepage(typed);
        QCOMPARE(rig.controller.settings().browserHomepage, stored);
        QVERIFY(!rig.screen.homepageEdited());
        // With the flag down the field shows the stored form, so the user sees the address that
        // was really kept and not what was typed.
        QCOMPARE(rig.screen.homepageText(), stored);
    }

    // English pages have no language part in their path; French and Arabic put their code in
    // front.
    void legalAddressPerLanguage_data()
    {
        QTest::addColumn<AppLang>("lang");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("path");
        QTest::newRow("English terms") << AppLang::en << "terms"
                                       << "/legal/terms";
        QTest::newRow("French privacy") << AppLang::fr << "privacy"
                                        << "/fr/legal/privacy";
        QTest::newRow("Arabic terms") << AppLang::ar << "terms"
                                      << "/ar/legal/terms";
    }
    void legalAddressPerLanguage()
    {
        QFETCH(AppLang, lang);
        QFETCH(QString, page);
        QFETCH(QString, path);
        QCOMPARE(legalPageUrl(lang, page), QString::fromUtf8(build::kSiteUrl) + path);
        // The link follows the interface language when tapped.
        Rig rig;
        // The language changes after the screen was opened, so an address worked out at opening
        // would still be the English one and fail here.
        setCurrentLang(lang);
        rig.screen.openLegal(page);
        // English is put back before the comparison, because a failing QCOMPARE leaves the
        // function at once and later tests would then run in the row's language.
        setCurrentLang(AppLang::en);
        QCOMPARE(rig.links.opened, QStringList{QString::fromUtf8(build::kSiteUrl) + path});
    }

    void mailLinkWritesToTheContactAddressAboutLinux()
    {
        const QUrl mail(mailLink());
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), QString::fromUtf8(build::kContactEmail));
        // The spaces, brackets and middle dot of the subject may be percent-encoded in the link,
        // so the value is fully decoded before comparing. The space at its end is part of the
        // expected text.
        QCOMPARE(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 QString::fromUtf8("[Kestro · Linux] "));
        Rig rig;
        const QVariantList rows = rig.screen.contactRows();
        // The size is checked first because the lines below index the third row.
        QCOMPARE(rows.size(), 3);
        // The row shows the support address; the link writes to the contact one.
        QCOMPARE(rows[2].toMap().value("subtitle").toString(), QString::fromUtf8(build::kSupportEmail));
        QCOMPARE(rows[2].toMap().value("link").toString(), mailLink());
    }

    void extensionFolder_data()
    {
        QTest::addColumn<QString>("manifestAt"); // relative to the temporary root; empty: none
        QTest::addColumn<QString>("found");
        QTest::newRow("beside the program") << "a/b/c/bin/extension/chrome"
                                            << "a/b/c/bin/extension/chrome";
        // From a/b/c/bin the search passes c, b and a and reaches the temporary root on the fourth
        // step up.
        QTest::newRow("four levels up") << "extension/chrome"
                                        << "extension/chrome";
        QTest::newRow("nowhere") << ""
                                 << "";
    }
    void extensionFolder()
    {
        QFETCH(QString, manifestAt);
        QFETCH(QString, found);
        QTemporaryDir root;
        const QString program = root.filePath(QStringLiteral("a/b/c/bin"));
        QVERIFY(QDir().mkpath(program));
        // A folder without its manifest is no extension folder.
        QVERIFY(QDir().mkpath(program + QStringLiteral("/extension/chrome")));
        if (!manifestAt.isEmpty()) {
            // mkpath also succeeds for a folder that already exists, which is the case in the
            // "beside the program" row.
            QVERIFY(QDir().mkpath(root.filePath(manifestAt)));
            QFile manifest(root.filePath(manifestAt + QStringLiteral("/manifest.json")));
            // Opening for writing creates the file and leaves it empty, so the search has to go by
            // the manifest's presence and not its content.
            QVERIFY(manifest.open(QIODevice::WriteOnly));
        }
        // In the "four levels up" row the folder beside the program exists but has no manifest, so
        // the search has to pass it by and climb on.
        const std::optional<QString> folder = findExtensionFolder(program);
        if (found.isEmpty())
            QVERIFY(!folder);
        else
            QCOMPARE(folder, std::optional<QString>(QDir::cleanPath(root.filePath(found))));
    }

    // Each of the three fields is tried twice, once protected by typing and once by focus alone.
    void typedTextSurvivesNotifications_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("byFocus"); // the flag goes up on focus alone
        QTest::newRow("proxy") << "proxy" << false;
        QTest::newRow("proxy, focused first") << "proxy" << true;
        QTest::newRow("speed test") << "speed" << false;
        QTest::newRow("speed test, focused first") << "speed" << true;
        QTest::newRow("homepage") << "homepage" << false;
        QTest::newRow("homepage, focused first") << "homepage" << true;
    }
    void typedTextSurvivesNotifications()
    {
        QFETCH(QString, field);
        QFETCH(bool, byFocus);
        Rig rig;
        // All three settings get known values first, so that a later change of the store can be
        // told from the text the field was showing.
        rig.controller.setSetting(&AppSettings::proxyAddress, QStringLiteral("http://stored:1"));
        rig.controller.setSetting(&AppSettings::speedTestUrl, QStringLiteral("http://stored/speed"));
        rig.controller.setSetting(&AppSettings::browserHomepage, QStringLiteral("https://stored.example"));
        const QString typed = QStringLiteral("typed half-way");
        SettingsScreenModel &s = rig.screen;
        // Asks the model anew at each call, so the same lambda gives the text before and after the
        // notifications.
        const auto text = [&] {
            return field == "proxy" ? s.proxyText() : field == "speed" ? s.speedTestText() : s.homepageText();
        };
        if (field == "proxy") {
            byFocus ? s.focusProxy() : s.editProxy(typed);
        } else if (field == "speed") {
            byFocus ? s.focusSpeedTest() : s.editSpeedTest(typed);
        } else {
            byFocus ? s.focusHomepage() : s.editHomepage(typed);
        }
        const QString shown = byFocus ? text() : typed;
        // First come notifications that change no setting, then real changes to all three
        // settings, the edited field's own among them. Neither kind may replace the text.
        rig.notifyProgress(10);
        rig.controller.setSetting(&AppSettings::proxyAddress, QStringLiteral("http://stored:2"));
        rig.controller.setSetting(&AppSettings::speedTestUrl, QStringLiteral("http://stored/2"));
        rig.controller.setSetting(&AppSettings::browserHomepage, QStringLiteral("https://stored2.example"));
        QCOMPARE(text(), shown);
        // The other two fields follow the stored values.
        if (field != "proxy")
            QCOMPARE(s.proxyText(), QStringLiteral("http://stored:2"));
        if (field != "speed")
            QCOMPARE(s.speedTestText(), QStringLiteral("http://stored/2"));
        if (field != "homepage")
            QCOMPARE(s.homepageText(), QStringLiteral("https://stored2.example"));
    }

    void applyingLowersTheFlagsAndStoresTrimmed()
    {
        Rig rig;
        SettingsScreenModel &s = rig.screen;
        s.editProxy(QStringLiteral("  socks5://127.0.0.1:1080 "));
        QVERIFY(!s.proxyStored());
        // The field's text is passed on with its spaces, so the trimming has to happen inside
        // applyProxy.
        s.applyProxy(s.proxyText());
        QCOMPARE(rig.controller.settings().proxyAddress, QStringLiteral("socks5://127.0.0.1:1080"));
        QVERIFY(!s.proxyEdited());
        QVERIFY(s.proxyStored());
        // Cancelling does more than drop an edit: it also empties the stored address.
        s.cancelProxy();
        QCOMPARE(rig.controller.settings().proxyAddress, QString());
        QCOMPARE(s.proxyText(), QString());

        // Enter in the speed-test field stores the address and runs nothing.
        s.editSpeedTest(QStringLiteral("http://127.0.0.1:9/file"));
        s.submitSpeedTest(s.speedTestText());
        QVERIFY(!s.speedTestEdited());
        QCOMPARE(rig.controller.settings().speedTestUrl, QStringLiteral("http://127.0.0.1:9/file"));
        // submitSpeedTest only stores. Measuring goes through measureSpeed or runSpeedTest, so the
        // tester must not have been called here.
        QVERIFY(rig.speedUrls.isEmpty());
        QCOMPARE(s.speedResult(), QString());
    }

    void themeSwitchSetsTheValueItShows()
    {
        Rig rig;
        // The stored setting is isDark and the switch shows its opposite; a fresh rig starts dark.
        QVERIFY(!rig.screen.light());
        // The switch and a tap on its row may both call: the theme stays light.
        rig.screen.setLight(true);
        // A setter that toggled would be back at dark after this second call.
        rig.screen.setLight(true);
        QVERIFY(rig.screen.light());
        QVERIFY(!rig.controller.settings().isDark);
        rig.screen.setLight(false);
        QVERIFY(rig.controller.settings().isDark);
    }

    void slidersClampAndSwitchesStore()
    {
        Rig rig;
        // Written straight to the settings, past the slider's own setter, to get a value beyond
        // the slider's end.
        rig.controller.setSetting(&AppSettings::maxConcurrent, 8);
        QCOMPARE(rig.screen.maxConcurrent(), 8); // shown as stored; the slider stands at 5
        // The slider hands over fractions, and they are rounded to the nearest whole number: 4.6
        // gives 5, where cutting off would give 4.
        rig.screen.setMaxConcurrent(4.6);
        QCOMPARE(rig.controller.settings().maxConcurrent, 5);
        // The slider offers 1 to 5; what reaches the store is kept in the store's 1..8.
        for (const auto &[given, stored] : {std::pair{7.0, 7}, {12.0, 8}, {0.0, 1}}) {
            // 7 lies beyond the slider's end but is kept, 12 is brought down to 8, and 0 is raised
            // to 1.
            rig.screen.setMaxConcurrent(given);
            QCOMPARE(rig.controller.settings().maxConcurrent, stored);
        }
        QCOMPARE(rig.screen.sliderFrom(QStringLiteral("maxConcurrent")), 1);
        QCOMPARE(rig.screen.sliderTo(QStringLiteral("maxConcurrent")), 5);
        QCOMPARE(rig.screen.sliderTo(QStringLiteral("connectionsPerDownload")), 16);
        rig.screen.setConnections(16.2);
        QCOMPARE(rig.controller.settings().connectionsPerDownload, 16);
        for (const char *key : {"autoRetry", "soundNotif", "minimizeToTray", "browserJavaScript"}) {
            // Each switch is turned from whatever it stands at, so the check does not depend on
            // the defaults.
            const bool was = rig.screen.flag(QLatin1String(key));
            rig.screen.setFlag(QLatin1String(key), !was);
            QCOMPARE(rig.screen.flag(QLatin1String(key)), !was);
        }
        // This switch is tested apart from the others because turning it off must also leave
        // autostartPending down.
        rig.screen.setFlag(QStringLiteral("startWithWindows"), false);
        QVERIFY(!rig.controller.settings().startWithWindows);
        QVERIFY(!rig.controller.settings().autostartPending);
        // Choosing a language has two effects, on the stored setting and on the process-wide
        // language the texts are taken from.
        rig.screen.setLanguage(QStringLiteral("fr"));
        QCOMPARE(rig.controller.settings().language, AppLang::fr);
        QCOMPARE(currentLang(), AppLang::fr);
        // Gives English back to the tests that follow.
        rig.screen.setLanguage(QStringLiteral("en"));
    }

    void pickedFolderIsTestWrittenFirst()
    {
        Rig rig;
        const QString old = rig.controller.settings().downloadDir;
        rig.folders.answer = rig.unwritableFolder();
        // Makes sure the rig really supplied a path, since an empty one would not test the write
        // to a folder.
        QVERIFY(!rig.folders.answer->isEmpty());
        test::runTask(rig.screen.pickSaveFolder());
        // The refused folder must leave the setting alone; the user learns of it only through the
        // message.
        QCOMPARE(rig.controller.settings().downloadDir, old);
        QCOMPARE(rig.messages.text(), kestro::uiText("saveFolderNotWritable"));
        QCOMPARE(rig.folders.titles, QStringList{kestro::uiText("chooseSaveFolder")});

        // The test never creates this folder, so choosing one that does not exist yet has to work
        // as well.
        rig.folders.answer = rig.dir.filePath(QStringLiteral("fresh"));
        test::runTask(rig.screen.pickSaveFolder());
        QCOMPARE(rig.controller.settings().downloadDir, rig.dir.filePath(QStringLiteral("fresh")));
        // The file written to try the folder must not be left behind in the user's downloads.
        QVERIFY(!QFile::exists(rig.dir.filePath(QStringLiteral("fresh/.kestro_write_check"))));

        rig.folders.answer.reset(); // cancelled
        test::runTask(rig.screen.pickSaveFolder());
        QCOMPARE(rig.controller.settings().downloadDir, rig.dir.filePath(QStringLiteral("fresh")));
    }

    void aPickerThatCannotOpenSaysSo()
    {
        Rig rig;
        const QString old = rig.controller.settings().downloadDir;
        // The error has to be caught inside pickSaveFolder and turned into a message; one that
        // escaped would come out of runTask and fail the test.
        rig.folders.fails = true;
        test::runTask(rig.screen.pickSaveFolder());
        QCOMPARE(rig.controller.settings().downloadDir, old);
        QCOMPARE(rig.messages.text(), kestro::uiText("pickerFailed"));
    }

    void speedTest_data()
    {
        QTest::addColumn<QString>("url");
        // A QVariant, so that a row without a failure is an invalid value and cannot be mistaken
        // for a failure with an empty text.
        QTest::addColumn<QVariant>("failure");
        QTest::addColumn<QString>("result");
        QTest::newRow("measured") << "http://127.0.0.1:9/f" << QVariant() << "12.3 MB/s";
        // The error's own text is shown after the general "failed" wording, joined by a colon.
        QTest::newRow("failed") << "http://127.0.0.1:9/f" << QVariant(kestro::uiText("errInsufficientData"))
                                << kestro::uiText("errFailed") + ": " + kestro::uiText("errInsufficientData");
        // With no address nothing is measured: the tester is not called and the result stays
        // empty, with no error shown.
        QTest::newRow("no address") << "" << QVariant() << "";
    }
    void speedTest()
    {
        QFETCH(QString, url);
        QFETCH(QVariant, failure);
        QFETCH(QString, result);
        Rig rig;
        if (failure.isValid())
            rig.speedFailure = failure.toString();
        rig.screen.editSpeedTest(url);
        auto measuring = rig.screen.measureSpeed();
        test::runTask(std::move(measuring));
        QVERIFY(!rig.screen.speedRunning());
        QCOMPARE(rig.screen.speedResult(), result);
        // Measuring also stores the typed address and lowers the edited flag, so no separate
        // submit is needed. This holds for the empty address too.
        QCOMPARE(rig.controller.settings().speedTestUrl, url);
        QVERIFY(!rig.screen.speedTestEdited());
        QCOMPARE(rig.speedUrls, url.isEmpty() ? QStringList{} : QStringList{url});
    }

    // The sheet closed and opened again while a test measures: the new
    // screen shows that test running, then its result, and starts no other.
    void oneSpeedTestAcrossOpenings()
    {
        Rig rig;
        // Long enough for the steps up to the second runSpeedTest to happen while the first
        // measurement is still waiting.
        rig.speedMs = 200;
        rig.screen.editSpeedTest(QStringLiteral("http://127.0.0.1:9/f"));
        rig.screen.runSpeedTest();
        QVERIFY(rig.screen.speedRunning());
        rig.screen.open();
        QVERIFY(rig.screen.speedRunning());
        QCOMPARE(rig.screen.speedResult(), kestro::uiText("running"));
        // Must be ignored, because a measurement is running. The single address in speedUrls
        // further down is the proof.
        rig.screen.runSpeedTest();
        // runSpeedTest gives the test no task to wait for, so this keeps the event loop turning
        // and asks again until the measurement ends.
        QTRY_VERIFY(!rig.screen.speedRunning());
        QCOMPARE(rig.speedUrls, QStringList{QStringLiteral("http://127.0.0.1:9/f")});
        QCOMPARE(rig.screen.speedResult(), QStringLiteral("12.3 MB/s"));
    }

    void clearingBrowsingData_data()
    {
        QTest::addColumn<bool>("works");
        QTest::addColumn<QString>("message");
        QTest::newRow("cleared") << true << kestro::uiText("browsingDataCleared");
        QTest::newRow("failed") << false << kestro::uiText("browsingDataNotCleared");
    }
    void clearingBrowsingData()
    {
        QFETCH(bool, works);
        QFETCH(QString, message);
        Rig rig;
        rig.browsing.works = works;
        // Puts a cookie in place so that clearing has something to remove.
        rig.cookies.setForSite(QStringLiteral("https://social.example/"), QStringLiteral("sid=1"));
        test::runTask(rig.screen.clearStoredBrowsing());
        QCOMPARE(rig.browsing.calls, 1);
        // The cookies must be gone in the "failed" row too: the application's own store is emptied
        // whatever the browser side reports.
        QVERIFY(!rig.cookies.cookieForUrl(QStringLiteral("https://social.example/")));
        QCOMPARE(rig.messages.text(), message);
    }

    void extensionStatus()
    {
        Rig rig;
        SettingsScreenModel &s = rig.screen;
        rig.controller.setSetting(&AppSettings::browserIntegration, false);
        QCOMPARE(s.integrationHint(), kestro::uiText("browserIntegrationHint"));
        rig.controller.setSetting(&AppSettings::browserIntegration, true);
        QCOMPARE(s.integrationHint(), kestro::uiText("browserExtOffline"));
        // The fake is changed with no signal sent, so the hint has to be read from the bridge at
        // each call. Integration that is on but has no port yet counts as offline.
        rig.bridge.listeningPort = 47624;
        QCOMPARE(s.integrationHint(), QStringLiteral("Ready on port 47624"));

        QCOMPARE(s.bridgeLine(), kestro::uiText("browserExtNotSeen"));
        rig.bridge.live = true;
        QCOMPARE(s.bridgeLine(), kestro::uiText("browserExtLive"));
        // The ping carries the rig clock's present time, so it is as fresh as can be; the browser
        // it names is added to the line.
        rig.bridge.ping = BridgePing{rig.clock.now(), QStringLiteral("Chromium")};
        QCOMPARE(s.bridgeLine(), kestro::uiText("browserExtLive") + QString::fromUtf8(" · Chromium"));

        rig.bridge.approved = {QStringLiteral("abc"), QStringLiteral("def")};
        // The spy starts after the approvals are in place, so it counts only what the two revokes
        // cause.
        QSignalSpy rebuilt(&s, &SettingsScreenModel::changed);
        s.revoke(QStringLiteral("abc"));
        s.revoke(QStringLiteral("gone")); // no longer approved: a rebuild all the same
        QCOMPARE(s.approvedIds(), QStringList{QStringLiteral("def")});
        // At least one signal per revoke is required; more are allowed, since one revoke may
        // notify more than once.
        QVERIFY(rebuilt.count() >= 2);

        s.copyAddress(QStringLiteral("edge://extensions"));
        QCOMPARE(rig.clipboard.last, QStringLiteral("edge://extensions"));
        QCOMPARE(rig.messages.text(), kestro::uiText("browserExtCopied"));
        s.openExtensionFolder();
        // The folder opened is the one the rig handed to the screen, not one searched for on disk.
        QCOMPARE(rig.shell.folders, QStringList{QStringLiteral("/opt/kestro/extension/chrome")});
    }

    void aboutCardStates_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("upToDate");
        QTest::addColumn<bool>("failed");
        // With neither a failure nor an offer the fake's preset answer is used, and it counts as
        // being up to date.
        QTest::newRow("latest") << false << "" << true << false;
        QTest::newRow("offline is no 'latest'") << true << "" << false << true;
        QTest::newRow("newer version") << false << "2.4.0" << false << false;
    }
    void aboutCardStates()
    {
        QFETCH(bool, offline);
        QFETCH(QString, offered);
        QFETCH(bool, upToDate);
        QFETCH(bool, failed);
        Rig rig;
        SettingsScreenModel &s = rig.screen;
        if (offline)
            rig.updates.check = UpdateCheck{UpdateCheck::Outcome::failed, std::nullopt};
        else if (!offered.isEmpty())
            rig.updates.offer(UpdateInfo{offered, QStringLiteral("https://kestro.example/download"), std::nullopt});
        // The check starts here and stops at the fake's short sleep, so the call returns with the
        // check still under way. runTask finishes it later.
        auto checking = s.runUpdateCheck();
        QVERIFY(s.checking());
        s.checkForUpdates(); // a second press while checking starts nothing
        test::runTask(std::move(checking));
        // A count of 2 would mean that the second press had reached the updater.
        QCOMPARE(rig.updates.checks, 1);
        QVERIFY(!s.checking());
        QCOMPARE(s.upToDate(), upToDate);
        QCOMPARE(s.checkFailed(), failed);
        QCOMPARE(s.updateVersion(), offered);

        // No installer published: the update opens the product page.
        s.updateNow();
        // The page may be opened after updateNow has returned, so the comparison is repeated until
        // it holds. In the rows without an offer the list must be empty, as there is nothing to
        // open.
        QTRY_COMPARE(rig.browsed,
                     offered.isEmpty() ? QStringList{}
                                       : QStringList{QStringLiteral("https://kestro.example/download")});
        // A new sheet forgets the result.
        s.open();
        QVERIFY(!s.upToDate() && !s.checkFailed() && s.updateVersion().isEmpty());
    }

    void guideSectionsInEveryLanguage()
    {
        for (AppLang lang : {AppLang::en, AppLang::fr, AppLang::ar}) {
            const auto sections = guideSections(lang);
            for (const GuideSection &section : sections)
                QVERIFY(!section.title.isEmpty() && !section.body.isEmpty());
            // The section with the globe sign has to stand at the same index in each language, so
            // sections must be added or moved in all of them together.
            QVERIFY(sections[2].body.contains(QString::fromUtf8("🌐")));
        }
        QCOMPARE(guideSections(AppLang::en)[0].title, QStringLiteral("Direct links"));
        // Catches French falling back to the English text, which the check for empty texts would
        // let through.
        QVERIFY(guideSections(AppLang::fr)[0].title != guideSections(AppLang::en)[0].title);
    }
};

// Supplies the application object that the coroutine timers and the repeated checks need for their
// event loop.
QTEST_MAIN(TestSettingsScreen)
#include "tst_SettingsScreen.moc"
