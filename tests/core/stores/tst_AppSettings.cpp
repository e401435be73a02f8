/*
 * Runs the settings against a real preferences file inside a temporary home folder. A typical test
 * creates its TempHome, seeds the file with storeTexts(), loads the settings and reads the result
 * back with storedText(). Loading has to come before any change that should last, because save()
 * and set() write nothing until then. The current language is shared by the whole process and is
 * set by each load, so no test may rely on the value another left behind. The folder rule and the
 * settings table are checked without a store.
 */
#include "TempHome.h"
#include "core/stores/AppSettings.h"
#include "core/stores/Preferences.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace kestro;

namespace {

// Kept in the order of settingsTable(), because tableRangesAgree() compares the two lists
// unsorted; a new setting needs its key at the same position here. saveWritesEveryKey() sorts a
// copy instead.
const QStringList allKeys{"downloadDir",
                          "maxConcurrent",
                          "connectionsPerDownload",
                          "clipboardMonitor",
                          "isDark",
                          "language",
                          "proxyAddress",
                          "autoRetry",
                          "autoRetryMax",
                          "autoCategorize",
                          "toastNotif",
                          "soundNotif",
                          "preventDuplicates",
                          "speedTestUrl",
                          "browserHomepage",
                          "browserDesktopMode",
                          "browserRememberLast",
                          "browserJavaScript",
                          "floatingWindow",
                          "maxTorrentConcurrent",
                          "torrentMaxSpeedKbs",
                          "torrentUploadLimitKbs",
                          "minimizeToTray",
                          "startWithWindows",
                          "autostartV2",
                          "quickAddHotkey",
                          "browserIntegration",
                          "twitchClientId",
                          "twitchClipQueryHash",
                          "xGuestBearer",
                          "soundCloudClientId",
                          "bilibiliPlayQuery"};

// What the preferences file holds on disk, as a restarted program sees it.
QString storedText(test::TempHome &home, const QString &key)
{
    // Flushed first, so that the separate QSettings reader finds what the open store has been
    // given. A key that was never written reads as an empty text.
    home.preferences().flush();
    return QSettings(Preferences::defaultFilePath(), QSettings::IniFormat).value(key).toString();
}

// "key=value;key=value" written as a previous run would have left them.
void storeTexts(test::TempHome &home, const QString &pairs)
{
    Preferences &prefs = home.preferences();
    // Only the first '=' splits key from value, so a value may contain more of them, but a ';'
    // would end the pair.
    for (const QString &pair : pairs.split(';', Qt::SkipEmptyParts))
        prefs.setString(pair.section('=', 0, 0), pair.section('=', 1));
    // Closing the store makes the next preferences() open the file afresh, as a new run would.
    home.restartPreferences();
}

AppSettings loaded(test::TempHome &home)
{
    AppSettings s;
    // load() is a coroutine; waitFor runs an event loop until it has finished, so callers get
    // settings that are fully loaded.
    QCoro::waitFor(s.load(home.preferences()));
    return s;
}

} // namespace

class TestAppSettings : public QObject {
    Q_OBJECT

private slots:
    void firstStartGivesDefaults()
    {
        test::TempHome home;
        // Must exist before the load, whose log line is compared below; the whole list is checked,
        // so any further line fails the test.
        test::LogCapture log;
        const AppSettings s = loaded(home);

        const QString folder = home.home() + "/Downloads/Kestro";
        QCOMPARE(s.downloadDir, folder);
        // Loading creates the folder itself and must leave no .kestro_write_check file in it.
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFile::exists(folder + "/.kestro_write_check"));
        QCOMPARE(log.lines, QStringList{"Settings loaded. Download dir: " + folder});

        QCOMPARE(s.maxConcurrent, 3);
        QCOMPARE(s.connectionsPerDownload, 8);
        QVERIFY(!s.clipboardMonitor && s.isDark && s.autoRetry && s.autoCategorize && s.toastNotif);
        QVERIFY(!s.soundNotif && s.preventDuplicates && !s.browserDesktopMode && s.browserRememberLast);
        QVERIFY(s.browserJavaScript && !s.floatingWindow && s.minimizeToTray && s.quickAddHotkey);
        QVERIFY(s.browserIntegration);
        QCOMPARE(s.autoRetryMax, 3);
        QCOMPARE(s.maxTorrentConcurrent, 2);
        QCOMPARE(s.torrentMaxSpeedKbs + s.torrentUploadLimitKbs, 0);
        QVERIFY(s.proxyAddress.isEmpty() && s.speedTestUrl.isEmpty());
        QVERIFY(s.browserHomepage.startsWith("https://"));
        QVERIFY(s.startWithWindows);
        // Nothing is stored yet, so the autostart step still counts as outstanding.
        QVERIFY(s.autostartPending);
        // No stored language: the system's, which also becomes the current one.
        QCOMPARE(s.language, systemLang());
        QCOMPARE(currentLang(), systemLang());
    }

    void nothingIsWrittenBeforeLoad()
    {
        test::TempHome home;
        AppSettings s;
        // Both calls come before any load, when the members hold no stored values; writing them
        // out could replace the user's choices with defaults.
        s.save();
        s.set(&AppSettings::autoRetry, false);
        QVERIFY(!s.isLoaded());
        QVERIFY(storedText(home, "autoRetry").isEmpty());
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("stored");   // as a previous run left them
        QTest::addColumn<QString>("expected"); // as the next save writes them
        // Connections are held to 1 to 16, so 40 becomes 16 and, in the next row, 0 becomes 1.
        QTest::newRow("connections above range") << "connectionsPerDownload=40"
                                                 << "connectionsPerDownload=16";
        QTest::newRow("connections zero") << "connectionsPerDownload=0"
                                          << "connectionsPerDownload=1";
        QTest::newRow("concurrent above range") << "maxConcurrent=12"
                                                << "maxConcurrent=8";
        QTest::newRow("concurrent zero would stall") << "maxConcurrent=0"
                                                     << "maxConcurrent=1";
        QTest::newRow("concurrent in range") << "maxConcurrent=5"
                                             << "maxConcurrent=5";
        // Text that is no number gives the default 3, not the nearest end of the range.
        QTest::newRow("concurrent not a number") << "maxConcurrent=many"
                                                 << "maxConcurrent=3";
        // 7 lies above the default of 3 but is kept as it is.
        QTest::newRow("retry max kept") << "autoRetryMax=7"
                                        << "autoRetryMax=7";
        // An unknown stored language becomes ar, unlike a missing one, which takes the system's.
        QTest::newRow("unknown language") << "language=de"
                                          << "language=ar";
        QTest::newRow("French") << "language=fr"
                                << "language=fr";
        QTest::newRow("flag off") << "isDark=false"
                                  << "isDark=false";
        // Neither true nor false, so the default, true, is used and written back.
        QTest::newRow("flag unreadable keeps default") << "toastNotif=maybe"
                                                       << "toastNotif=true";
        QTest::newRow("texts kept") << "proxyAddress=http://127.0.0.1:8080;speedTestUrl=http://127.0.0.1/f"
                                    << "proxyAddress=http://127.0.0.1:8080;speedTestUrl=http://127.0.0.1/f";
        // Once autostartV2 is true the stored choice stands, even when it is off.
        QTest::newRow("autostart done, user turned it off") << "autostartV2=true;startWithWindows=false"
                                                            << "autostartV2=true;startWithWindows=false";
        // While autostartV2 is false, the stored false is overridden with true. The marker itself
        // stays false, as loading and saving do not complete the step.
        QTest::newRow("autostart not done yet") << "autostartV2=false;startWithWindows=false"
                                                << "autostartV2=false;startWithWindows=true";
        QTest::newRow("autostart done, no stored choice") << "autostartV2=true"
                                                          << "startWithWindows=true";
    }

    void storedValues()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        test::TempHome home;
        storeTexts(home, stored);
        AppSettings s = loaded(home);
        s.save();
        // Only the keys named in the row are checked. The key is put back in front of the stored
        // value so that a failure shows which setting differs.
        for (const QString &pair : expected.split(';'))
            QCOMPARE(pair.section('=', 0, 0) + '=' + storedText(home, pair.section('=', 0, 0)), pair);
    }

    void languageBecomesCurrent()
    {
        test::TempHome home;
        storeTexts(home, "language=en");
        // Set to a different language first, so that English can only have come from the load.
        setCurrentLang(AppLang::fr);
        QCOMPARE(loaded(home).language, AppLang::en);
        QCOMPARE(currentLang(), AppLang::en);
    }

    void saveWritesEveryKey()
    {
        test::TempHome home;
        AppSettings s = loaded(home);
        s.save();
        home.preferences().flush();
        QSettings file(Preferences::defaultFilePath(), QSettings::IniFormat);
        QStringList keys = file.allKeys();
        keys.sort();
        QStringList expected = allKeys;
        expected.sort();
        // An exact match: a key left out by save() fails, and so does one written without being
        // listed.
        QCOMPARE(keys, expected);
        // Saving after a first start must not mark the autostart step as done.
        QCOMPARE(storedText(home, "autostartV2"), QString("false"));
    }

    void preferencesFileIsPrivate()
    {
        test::TempHome home;
        AppSettings s = loaded(home);
        s.save();
        home.preferences().flush();
        // Group and others may neither read nor write the file; the owner's bits and the execute
        // bits are not looked at.
        const auto others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QCOMPARE(QFile(Preferences::defaultFilePath()).permissions() & others, QFileDevice::Permissions());
    }

    void unwritableFolderFallsBackToDocuments_data()
    {
        QTest::addColumn<QString>("relative"); // below the temporary root
        // A folder cannot be created beneath a regular file whatever the user's rights, so the
        // case holds even for root, who would pass a permission check.
        QTest::newRow("below a regular file") << "blocker/Downloads";
        // Here the path exists but is not a folder.
        QTest::newRow("is a regular file") << "blocker";
    }

    void unwritableFolderFallsBackToDocuments()
    {
        QFETCH(QString, relative);
        test::TempHome home;
        // Has to be in place before the load, which would otherwise create the missing folders and
        // find them usable.
        QFile blocker(home.root() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString folder = home.root() + '/' + relative;
        storeTexts(home, "downloadDir=" + folder);

        // Started after the seeding, just ahead of the load whose message is checked.
        test::LogCapture log;
        AppSettings s = loaded(home);
        QCOMPARE(s.downloadDir, home.documents());
        QCOMPARE(log.startingWith("Download dir not writable: "),
                 QStringList{"Download dir not writable: " + folder + " — falling back to " + home.documents()});
        // Changing any setting stores the fallback from then on.
        s.set(&AppSettings::soundNotif, true);
        QCOMPARE(storedText(home, "downloadDir"), home.documents());
    }

    void writableStoredFolderIsKept()
    {
        test::TempHome home;
        // None of these three levels exists yet; the load has to create them all.
        const QString folder = home.root() + "/media/new/deep";
        storeTexts(home, "downloadDir=" + folder);
        QCOMPARE(loaded(home).downloadDir, folder);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!QFile::exists(folder + "/.kestro_write_check"));
    }

    void defaultFolder_data()
    {
        QTest::addColumn<QString>("downloads");
        QTest::addColumn<QString>("expected");
        QTest::newRow("under Downloads") << "/home/u/Downloads"
                                         << "/home/u/Downloads/Kestro";
        // The fallback is Documents itself, with no Kestro folder below it. Appending to the empty
        // path would give a folder at the file system root.
        QTest::newRow("no Downloads folder known") << ""
                                                   << "/home/u/Documents";
    }

    void defaultFolder()
    {
        QFETCH(QString, downloads);
        QFETCH(QString, expected);
        // The paths need not exist, as the result depends only on the two arguments: Documents
        // first, then Downloads.
        QCOMPARE(defaultDownloadDir("/home/u/Documents", downloads), expected);
    }

    void settersClampAndPersist()
    {
        test::TempHome home;
        AppSettings s = loaded(home);
        // The value is clamped before it is stored, so memory and file both hold 16.
        s.set(&AppSettings::connectionsPerDownload, 40);
        QCOMPARE(s.connectionsPerDownload, 16);
        QCOMPARE(storedText(home, "connectionsPerDownload"), QString("16"));
        s.set(&AppSettings::connectionsPerDownload, 0);
        QCOMPARE(s.connectionsPerDownload, 1);
        s.set(&AppSettings::browserDesktopMode, true);
        // Closes the store, so the checks below read what reached the file through a second
        // AppSettings instead of looking at the one that made the change.
        home.restartPreferences();
        const AppSettings again = loaded(home);
        QCOMPARE(again.connectionsPerDownload, 1);
        QVERIFY(again.browserDesktopMode);
        // The same limits as for stored values: 12 becomes 8 and 0 becomes 1.
        QCOMPARE(AppSettings::clampMaxConcurrent(12), 8);
        QCOMPARE(AppSettings::clampMaxConcurrent(0), 1);
    }

    // The one table the store, the settings screen and its sliders read: a
    // slider offers no value the store would change, a default lies in its range.
    void tableRangesAgree()
    {
        QStringList keys;
        for (const SettingKey &k : settingsTable()) {
            keys << QLatin1String(k.key);
            // A setting with offered values must also have a range, and one that encloses them.
            if (k.offered) {
                QVERIFY2(k.range && k.range->min <= k.offered->min && k.offered->max <= k.range->max, k.key);
            }
            if (k.range) {
                // A setting with a range must have an int default; std::get throws for any other
                // type.
                const int value = std::get<int>(k.defaultValue);
                QVERIFY2(k.range->clamp(value) == value, k.key);
            }
        }
        QCOMPARE(keys, allKeys);
        // The slider ends at 5 while the store accepts up to 8, so a stored 6, 7 or 8 is valid
        // though the slider does not offer it. The two lookups, by key and by member, must lead to
        // these limits.
        QCOMPARE(findSetting(u"maxConcurrent")->offered->max, 5);
        QCOMPARE(findSetting(&AppSettings::maxConcurrent)->range->max, 8);
    }
};

// Starts a QCoreApplication without a display, which also supplies what the event loop in loaded()
// needs.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_AppSettings.moc"
