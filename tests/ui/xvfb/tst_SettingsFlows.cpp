// The settings sheet and the guide on a real display, driven by mouse and
// keyboard: the gear, the theme switch, the Arabic option, the concurrency
// slider, the browser switches, the proxy field, typed text while a download
// runs, a refused save folder, the first-run guide, and the start-up update
// offer's dismissal.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "platform/PlatformFakes.h"
#include "shell/ThemeState.h"
#include "shell/UpdateFakes.h"
#include "tests/support/QuickItems.h"
#include "tests/support/SettingsRig.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

// Drives the settings sheet, the guide and the update banner with synthetic mouse and key events,
// and checks what the window shows against what the controller, theme and preferences hold. Each
// test builds its own Rig, which joins a real MainUi to fakes for updates, folders and links and
// to a clock the test can move. Items are found by name, and openSettings has to run before
// showSection, which needs the list that it brings up. Effects arrive through the event loop, so
// positive checks retry, while checks that something stays away wait first. The restart tests put
// two rigs, one after the other, on the same store folder.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

// Stands in for the system's link opening: it keeps each address in order and reports success, so
// tests can compare the whole list and notice a second opening as well as a wrong one.
class RecordingLinks : public LinkLauncher {
public:
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

struct Rig : test::SettingsRigBase {
    explicit Rig(const QString &storeFolder = {}, bool guideSeen = true)
    {
        // With no folder given, the preferences live in the rig's own directory and start empty. A
        // folder passed in lets a second rig read what an earlier one flushed there.
        const QString folder = storeFolder.isEmpty() ? dir.path() : storeFolder;
        // The offer is in place before MainUi is built, so each rig starts with an update to show,
        // also the one that must keep it hidden after a dismissal.
        updates.offer(
            UpdateInfo{QStringLiteral("9.9.0"), QStringLiteral("https://kestro.example/download"), std::nullopt});
        prefs = std::make_unique<Preferences>(folder + QStringLiteral("/prefs.ini"));
        // False leaves the key unwritten instead of storing false. A second rig on the same folder
        // can therefore pass false too and still find what the first one stored.
        if (guideSeen)
            prefs->setBoolean(QLatin1String(HomeScreenModel::kGuideSeenKey), true);
        ui = std::make_unique<MainUi>(controller, theme, LinkBarModel::Actions{},
                                      MainUi::Services{.clock = &clock,
                                                       .preferences = prefs.get(),
                                                       .updates = &updates,
                                                       .folders = &folders,
                                                       .links = &links,
                                                       .extensionFolder = {}});
        // Shown only after the preferences are filled and the services are wired, since the
        // start-up screens depend on both.
        test::startStill(*ui, {900, 760});
    }
    // The language is shared by the whole process, so it is put back here even when a test returns
    // early in Arabic. The body runs before the members are destroyed, so the window still exists
    // while the language changes.
    ~Rig() { setCurrentLang(AppLang::en); }
    QQuickItem *item(const QString &name) const { return findVisibleItem(ui->window.contentItem(), name); }
    void click(const QString &name) { click(item(name), name); }
    void click(QQuickItem *target, const QString &what = {}) { test::clickItem(ui->window, target, what); }
    void type(const QString &text) { test::typeText(ui->window, text); }
    // Scrolls the sheet so that a section's heading stands at its top.
    void showSection(const QString &key)
    {
        // QVERIFY leaves through a bare return, so helpers that use it must return void. A failure
        // ends this helper and is recorded, and the calling test continues with its next line.
        QQuickItem *list = item(QStringLiteral("settingsList"));
        QVERIFY(list);
        QVariant shown;
        // A QML function called this way takes and returns QVariant. If the call does not happen,
        // the result stays invalid and reads as false, so the next check covers both a failed call
        // and an unknown section.
        QMetaObject::invokeMethod(list, "showSection", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, key));
        QVERIFY(shown.toBool());
        // Runs the event loop so that the list settles after the jump; positions mapped to the
        // scene too early would send clicks to the old place.
        QTest::qWait(50);
    }
    void openSettings()
    {
        QVERIFY(QTest::qWaitForWindowExposed(&ui->window));
        QTRY_VERIFY(item(QStringLiteral("headerSettings")));
        click(QStringLiteral("headerSettings"));
        QTRY_VERIFY(item(QStringLiteral("settingsList")));
        QTest::qWait(100); // the sheet lays out its sections
    }

    // MainUi is given references and raw pointers to the members above it and to the base's.
    // Declared last, it is destroyed first, so none of them goes while the window still uses it.
    // Keep ui at the end.
    ThemeState theme;
    FakeUpdateSource updates;
    RecordingLinks links;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<MainUi> ui;
};

} // namespace

// QTest runs each slot as a test; a slot ending in _data fills the table for its namesake, which
// then runs once per row. As each run builds its own Rig, no setting carries over from one row to
// the next.
class TestSettingsFlows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void themeLanguageAndConcurrency()
    {
        Rig rig;
        rig.openSettings();
        QVERIFY(rig.theme.isDark());
        rig.click(QStringLiteral("themeRow:switch"));
        QTRY_VERIFY(!rig.theme.isDark());
        QVERIFY(!rig.controller.settings().isDark);
        // A tap on the row beside the switch sets the other value once.
        QQuickItem *row = rig.item(QStringLiteral("themeRow"));
        QVERIFY(row);
        // The point lies 60 pixels in from the row's left edge, away from the switch. The theme is
        // light at this moment, so a tap counted twice would end in light again and fail the check
        // for dark.
        QTest::mouseClick(&rig.ui->window, Qt::LeftButton, {},
                          row->mapToScene(QPointF(60, row->height() / 2)).toPoint());
        QTRY_VERIFY(rig.theme.isDark());

        // The slider's thumb dragged to its end: five at most.
        rig.showSection(QStringLiteral("concurrent"));
        QQuickItem *slider = rig.item(QStringLiteral("concurrentSlider"));
        QVERIFY(slider);
        // Turns the slider's position into an x inside the item. The visual position runs from 0
        // at the left to 1 at the right: a padding of 6, an available width of 200 and a position
        // of 0.5 give 106, and the press lands 6 further on, at 112.
        const double handleX = slider->property("leftPadding").toDouble()
            + slider->property("visualPosition").toDouble() * slider->property("availableWidth").toDouble();
        const QPoint from = slider->mapToScene(QPointF(handleX + 6, slider->height() / 2)).toPoint();
        // Ends 40 pixels beyond the slider's right edge, so the drag overshoots and the value has
        // to stop at the maximum.
        const QPoint to = slider->mapToScene(QPointF(slider->width() + 40, slider->height() / 2)).toPoint();
        QTest::mousePress(&rig.ui->window, Qt::LeftButton, {}, from);
        // Ten small moves instead of one jump, so the slider sees a drag. Multiplying before
        // dividing keeps rounding from adding up: over 205 pixels the first step is 21, yet the
        // tenth is exactly 205.
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(&rig.ui->window, from + (to - from) * i / 10);
        QTest::mouseRelease(&rig.ui->window, Qt::LeftButton, {}, to);
        QTRY_COMPARE(rig.controller.settings().maxConcurrent, 5);

        // The Arabic option: stored, and the window mirrors.
        rig.showSection(QStringLiteral("language"));
        rig.click(QStringLiteral("lang:ar"));
        // The stored setting and the language in force are separate values, so both are checked.
        QTRY_COMPARE(rig.controller.settings().language, AppLang::ar);
        QCOMPARE(currentLang(), AppLang::ar);
        QQuickItem *summary = rig.item(QStringLiteral("settingsSummary"));
        QVERIFY(summary);
        // Mirrored: the summary pill moves to the left end of the header.
        QTRY_VERIFY(summary->mapToScene(QPointF(0, 0)).x() < rig.ui->window.width() / 2);
        // An "on" switch has its knob at the left end of the track.
        rig.showSection(QStringLiteral("browserSettings"));
        QQuickItem *knob = rig.item(QStringLiteral("toggle:browserJavaScript:knob"));
        QVERIFY(knob && knob->parentItem());
        // Compares centres, not left edges: a knob inside its track never starts left of the
        // track, at whichever end it sits, so only the centres tell the two ends apart.
        const auto centreX = [](QQuickItem *i) { return i->mapToScene(QPointF(i->width() / 2, 0)).x(); };
        QTRY_VERIFY(centreX(knob) < centreX(knob->parentItem()));
        rig.showSection(QStringLiteral("language"));
        rig.click(QStringLiteral("lang:en"));
        QTRY_VERIFY(summary->mapToScene(QPointF(0, 0)).x() > rig.ui->window.width() / 2);
    }

    // A speed test under way: what follows the button (the browser's
    // section) stays where it stood, under a pointer that rests there.
    void aRunningSpeedTestMovesNothingBelow()
    {
        Rig rig;
        // Replaces the real test by a coroutine that only sleeps. Its 1.5 seconds must outlast the
        // wait for the spinner and the 100 ms after it, or the layout would be measured with the
        // run already over. It captures nothing, so nothing can dangle across the suspension.
        rig.controller.setSpeedTester([](QString) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1500));
            co_return QStringLiteral("1.0 MB/s");
        });
        // The address is never contacted, because the tester above ignores its argument.
        rig.controller.setSpeedTestUrl(QStringLiteral("http://127.0.0.1:9/file.bin"));
        rig.openSettings();
        rig.showSection(QStringLiteral("speedTest"));
        QQuickItem *below = rig.item(QStringLiteral("section:browserSettings"));
        QVERIFY(below);
        // Taken in scene coordinates, so a change of the list's scroll position would show up as
        // well as a change in the layout above the section.
        const double before = below->mapToScene(QPointF(0, 0)).y();
        rig.click(QStringLiteral("speedTestRun"));
        QTRY_VERIFY(rig.item(QStringLiteral("speedTestSpinner")));
        // Leaves the layout time to react to the spinner; comparing at once could pass before a
        // shift had happened.
        QTest::qWait(100);
        QCOMPARE(below->mapToScene(QPointF(0, 0)).y(), before);
    }

    // The sheet left open while the language changes: the contact lines
    // read in the new language too, each time.
    void contactLinesFollowTheLanguage()
    {
        Rig rig;
        rig.openSettings();
        // The rig starts in English, so each step is a real change: English to French, French to
        // Arabic, Arabic to English. The sheet is never closed in between, which is what puts
        // already built rows to the test.
        for (const char *lang : {"fr", "ar", "en"}) {
            rig.showSection(QStringLiteral("language"));
            rig.click(QStringLiteral("lang:") + QLatin1String(lang));
            QTRY_COMPARE(currentLang(), appLangFromName(QLatin1String(lang)));
            rig.showSection(QStringLiteral("contactUs"));
            // Looked up anew in each round, after the scroll, instead of keeping an item across
            // language changes.
            QQuickItem *row = rig.item(QStringLiteral("contact:0"));
            QVERIFY(row);
            QTRY_VERIFY2(row->property("subtitle").toString().endsWith(kestro::uiText("contactFastest")),
                         qPrintable(QLatin1String(lang) + QStringLiteral(": ") + row->property("subtitle").toString()));
        }
    }

    // The in-app browser's switches: the switch and a tap beside it each
    // store the other value.
    // A paragraph takes the language's direction, also one that opens with
    // a Latin word: the product's name, a key combination.
    void paragraphsRunInTheLanguagesDirection_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("Arabic disclaimer") << "ar"
                                           << "legal"
                                           << "legalDisclaimer" << true;
        QTest::newRow("Arabic hotkey hint") << "ar"
                                            << "desktop"
                                            << "toggle:quickAddHotkey:hint" << true;
        // The English rows are the counter-check: the same two paragraphs must run left to right,
        // so a direction fixed for both languages would fail.
        QTest::newRow("English disclaimer") << "en"
                                            << "legal"
                                            << "legalDisclaimer" << false;
        QTest::newRow("English hotkey hint") << "en"
                                             << "desktop"
                                             << "toggle:quickAddHotkey:hint" << false;
    }
    void paragraphsRunInTheLanguagesDirection()
    {
        QFETCH(QString, lang);
        QFETCH(QString, section);
        QFETCH(QString, text);
        QFETCH(bool, rtl);
        Rig rig;
        rig.openSettings();
        rig.showSection(QStringLiteral("language"));
        // For the English rows this picks the language already in force, and the check below holds
        // at once.
        rig.click(QStringLiteral("lang:") + lang);
        QTRY_COMPARE(appLangName(currentLang()), lang);
        rig.showSection(section);
        QQuickItem *shown = rig.item(text);
        QVERIFY(shown);
        const QString drawn = shown->property("text").toString();
        // Makes sure the Latin words are in the text; without them the direction check would say
        // nothing about mixed paragraphs.
        QVERIFY(drawn.contains(QLatin1String(text == QLatin1String("legalDisclaimer") ? "Kestro" : "Ctrl + Alt + V")));
        // QString judges direction by the first strongly directed character. An Arabic line that
        // opens with "Kestro" therefore counts as left to right unless a right-to-left character,
        // such as a direction mark, stands before it.
        QCOMPARE(drawn.isRightToLeft(), rtl);
    }

    // Each slider in the accent colour, its value over the thumb while held.
    void slidersShowTheirValueInTheAccent_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("value"); // the stored value, clamped
        QTest::newRow("concurrent, 8 stored") << "concurrent"
                                              << "concurrentSlider"
                                              << "5";
        QTest::newRow("connections") << "connections"
                                     << "connectionsSlider"
                                     << "6";
    }
    void slidersShowTheirValueInTheAccent()
    {
        QFETCH(QString, section);
        QFETCH(QString, slider);
        QFETCH(QString, value);
        Rig rig;
        // Set before the sheet opens, so the sliders are built with these values. The 8 lies above
        // the slider's top of 5 on purpose.
        rig.controller.setSetting(&AppSettings::maxConcurrent, 8);
        rig.controller.setSetting(&AppSettings::connectionsPerDownload, 6);
        rig.openSettings();
        rig.showSection(section);
        QQuickItem *control = rig.item(slider);
        QVERIFY(control);
        auto *thumb = control->property("handle").value<QQuickItem *>();
        QVERIFY(thumb);
        QVERIFY(!rig.item(slider + QStringLiteral(":value")));
        // The thumb's exact centre, so that pressing there does not shift the value.
        const QPoint at = thumb->mapToScene(QPointF(thumb->width() / 2, thumb->height() / 2)).toPoint();
        QTest::mousePress(&rig.ui->window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(rig.item(slider + QStringLiteral(":value")));
        QQuickItem *bubble = rig.item(slider + QStringLiteral(":value"));
        QCOMPARE(bubble->childItems().value(0)->property("text").toString(), value);
        // Grabbed while the thumb is held. The image is in device pixels and the point in logical
        // ones, hence the factor: at a ratio of 2, the point (100, 40) is read at (200, 80).
        const QColor drawn = rig.ui->window.grabWindow().pixelColor(at * rig.ui->window.devicePixelRatio());
        QTest::mouseRelease(&rig.ui->window, Qt::LeftButton, {}, at);
        const QColor accent(0x14, 0xB8, 0xA6);
        // Adds up the differences of the three channels, to allow for small drawing variations.
        // The accent is (20, 184, 166), so a pixel of (25, 180, 160) differs by 5 + 4 + 6 = 15 and
        // passes.
        QVERIFY2(std::abs(drawn.red() - accent.red()) + std::abs(drawn.green() - accent.green())
                         + std::abs(drawn.blue() - accent.blue())
                     < 30,
                 qPrintable(drawn.name()));
        // The slider shows 5, but neither showing nor pressing it may write the clamped value back
        // over the stored 8.
        QCOMPARE(rig.controller.settings().maxConcurrent, 8); // a press on the thumb moves nothing
    }

    // Every link of the sheet opens, the legal pages as the contact rows.
    void linksOpen_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("link");
        QTest::newRow("terms of service") << "legal"
                                          << "legal:terms";
        QTest::newRow("privacy policy") << "legal"
                                        << "legal:privacy";
        QTest::newRow("e-mail") << "contactUs"
                                << "contact:2";
    }
    void linksOpen()
    {
        QFETCH(QString, section);
        QFETCH(QString, link);
        Rig rig;
        rig.openSettings();
        rig.showSection(section);
        // The six characters of "legal:" are cut off, so "legal:terms" asks for the page "terms".
        // The other case is fixed to row 2, matching "contact:2", and goes through QUrl because
        // the recorded address does too.
        const QString expected = link.startsWith(QLatin1String("legal:"))
            ? legalPageUrl(AppLang::en, link.mid(6))
            : QUrl(rig.ui->settingsScreen.contactRows().at(2).toMap().value("link").toString()).toString();
        rig.click(link);
        // Comparing the whole list also proves that one click opens one link.
        QTRY_COMPARE(rig.links.opened, QStringList{expected});
        QVERIFY(rig.item(QStringLiteral("settingsList"))); // the sheet stays
    }

    void browserSwitchesStoreTheirSetting_data()
    {
        QTest::addColumn<QString>("key");
        // An index into the table of member pointers in the test below; the numbers here must
        // follow that table's order.
        QTest::addColumn<int>("field");
        QTest::newRow("desktop mode") << "browserDesktopMode" << 0;
        QTest::newRow("remember last") << "browserRememberLast" << 1;
        QTest::newRow("javascript") << "browserJavaScript" << 2;
    }
    void browserSwitchesStoreTheirSetting()
    {
        QFETCH(QString, key);
        QFETCH(int, field);
        constexpr bool AppSettings::*fields[] = {&AppSettings::browserDesktopMode, &AppSettings::browserRememberLast,
                                                 &AppSettings::browserJavaScript};
        Rig rig;
        // Reads the setting afresh at each call, which the retrying checks need. The starting
        // value is read and not assumed, so the test holds for either default.
        const auto stored = [&] { return rig.controller.settings().*fields[field]; };
        const bool before = stored();
        rig.openSettings();
        rig.showSection(QStringLiteral("browserSettings"));
        const QString row = QStringLiteral("toggle:") + key;
        rig.click(row + QStringLiteral(":switch"));
        QTRY_COMPARE(stored(), !before);
        QQuickItem *rowItem = rig.item(row);
        QVERIFY(rowItem);
        QTest::mouseClick(&rig.ui->window, Qt::LeftButton, {},
                          rowItem->mapToScene(QPointF(60, rowItem->height() / 2)).toPoint());
        // The second toggle brings back the first value, so a tap that did nothing, or counted
        // twice, leaves the wrong one.
        QTRY_COMPARE(stored(), before);
    }

    void proxyAndSpeedTestFieldsKeepTheirText()
    {
        Rig rig;
        rig.openSettings();
        rig.showSection(QStringLiteral("proxy"));
        rig.click(QStringLiteral("proxyField"));
        // The spaces at both ends are typed on purpose: the stored address must come without them.
        rig.type(QStringLiteral("  http://127.0.0.1:3128  "));
        rig.click(QStringLiteral("proxyApply"));
        QTRY_COMPARE(rig.controller.settings().proxyAddress, QStringLiteral("http://127.0.0.1:3128"));
        QTRY_VERIFY(rig.item(QStringLiteral("proxyCancel")));

        // A running download notifies every 250 ms; typed text stays.
        QTimer progress;
        QObject::connect(&progress, &QTimer::timeout, &rig.controller,
                         [&] { Q_EMIT rig.controller.progressChanged(); });
        // Far quicker than a real download, to put notifications between the keystrokes. The 26
        // characters at 5 ms each take at least 130 ms, enough for about six, and the wait after
        // them adds some ten more.
        progress.start(20);
        rig.showSection(QStringLiteral("speedTest"));
        rig.click(QStringLiteral("speedTestField"));
        const QString typed = QStringLiteral("http://127.0.0.1:9/big.bin");
        for (QChar c : typed) {
            QTest::keyClick(&rig.ui->window, c.toLatin1());
            QTest::qWait(5);
        }
        QTest::qWait(200);
        QCOMPARE(rig.item(QStringLiteral("speedTestField"))->property("text").toString(), typed);
        // Return stores the text. Until then the field alone holds it, so a refresh from the
        // settings would have wiped it.
        QTest::keyClick(&rig.ui->window, Qt::Key_Return);
        QTRY_COMPARE(rig.controller.settings().speedTestUrl, typed);
        QCOMPARE(rig.item(QStringLiteral("speedTestField"))->property("text").toString(), typed);
    }

    void anUnwritableFolderIsRefused()
    {
        Rig rig;
        const QString old = rig.controller.settings().downloadDir;
        rig.folders.answer = rig.unwritableFolder();
        // The test goes on only with a real path to offer; otherwise the refusal would prove
        // nothing.
        QVERIFY(!rig.folders.answer->isEmpty());
        rig.openSettings();
        rig.click(QStringLiteral("changeFolder"));
        QTRY_VERIFY(rig.item(QStringLiteral("messageText")));
        QCOMPARE(rig.item(QStringLiteral("messageText"))->property("text").toString(),
                 kestro::uiText("saveFolderNotWritable"));
        QCOMPARE(rig.controller.settings().downloadDir, old);
        QCOMPARE(rig.item(QStringLiteral("downloadDir"))->property("text").toString(), old);
    }

    void guideOnFirstRunAndFromHelp()
    {
        // Declared outside the block, so the folder outlives the first rig and is still there for
        // the second.
        QTemporaryDir store;
        {
            Rig first(store.path(), false);
            QVERIFY(QTest::qWaitForWindowExposed(&first.ui->window));
            QTRY_VERIFY(first.item(QStringLiteral("guideGotIt")));
            QVERIFY(first.item(QStringLiteral("guideSection:6")));
            QVERIFY(first.item(QStringLiteral("guideDisclaimer")));
            first.click(QStringLiteral("guideGotIt"));
            QTRY_VERIFY(!first.item(QStringLiteral("guidePage")));
            // Writes the preferences out before the second rig reads the same file.
            first.prefs->flush();
        }
        // Again false, so this rig does not mark the guide as seen; only what the first run stored
        // can keep it away.
        Rig second(store.path(), false);
        QVERIFY(QTest::qWaitForWindowExposed(&second.ui->window));
        // Gives the guide time to appear. A retrying check for its absence would pass at once and
        // prove little.
        QTest::qWait(200);
        QVERIFY(!second.item(QStringLiteral("guidePage")));
        second.click(QStringLiteral("headerHelp"));
        QTRY_VERIFY(second.item(QStringLiteral("guidePage")));
        // Opened from the help button, the guide has no first-run confirmation and is left by its
        // back button instead.
        QVERIFY(!second.item(QStringLiteral("guideGotIt")));
        second.click(QStringLiteral("guideBack"));
        QTRY_VERIFY(!second.item(QStringLiteral("guidePage")));
    }

    void dismissedOfferStaysHiddenAfterARestart()
    {
        QTemporaryDir store;
        {
            Rig first(store.path());
            QVERIFY(QTest::qWaitForWindowExposed(&first.ui->window));
            QTRY_VERIFY(first.item(QStringLiteral("updateBanner")));
            // Calls the model directly, so this test covers what a dismissal stores and not the
            // banner's button.
            first.ui->homeScreen.dismissUpdate();
            QTRY_VERIFY(!first.item(QStringLiteral("updateBanner")));
            QVERIFY(first.prefs->string(QLatin1String(HomeScreenModel::kUpdateDismissedKey)));
            first.prefs->flush();
        }
        Rig second(store.path());
        // Moves the second rig's clock without real waiting: 47 hours on, the same version is
        // still offered and the stored dismissal must still hide it.
        second.clock.advance(std::chrono::hours(47));
        QVERIFY(QTest::qWaitForWindowExposed(&second.ui->window));
        QTest::qWait(200);
        QVERIFY(!second.item(QStringLiteral("updateBanner")));
    }
};

QTEST_MAIN(TestSettingsFlows)
#include "tst_SettingsFlows.moc"
