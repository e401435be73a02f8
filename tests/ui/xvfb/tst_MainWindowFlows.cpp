// The main window's flows on a real display, driven by mouse and keyboard:
// the header buttons, the first-run guide, the row menu's delete and rename,
// the format chips, the format sheet and the schedule pickers, and the link
// field's context menu.

#include "controller/Clock.h"
#include "controller/DownloadController.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "platform/Displays.h"
#include "shell/BrowserFakes.h"
#include "shell/InAppBrowser.h"
#include "shell/MiniWindowController.h"
#include "shell/ThemeState.h"
#include "shell/WindowGeometryStore.h"
#include "shell/WindowSurfacer.h"
#include "tests/support/QuickItems.h"
#include "tests/support/RunTask.h"
#include "tests/ui/UiFixtures.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Motion.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the whole main window through synthetic mouse and key events and checks both what is on
// screen and what reached the models, the queue, the files and the clipboard. A Rig builds the
// window over a temporary directory, a clock set by hand and a fake browser engine; tests find
// items by object name, click them, then poll until the result shows. Tests of maximising and
// minimising also start a window manager, and do so before the Rig. Two drawing tests skip the
// Rig: they load a single QML component into a bare window and read pixels from a grab.
Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

// Everything a flow needs, wired by address: later members hold pointers to earlier ones, so the
// order of declaration matters. Members are built from top to bottom and destroyed in reverse,
// which lets the window in `ui` go first, while the controller, the preferences and the clock it
// was given still exist.
struct Rig {
    QTemporaryDir dir;
    // The time matters to the schedule flow: an hour after 23:30:20 on the 16th is 00:30:20 on the
    // 17th, so the offered date differs from today, and 23:30 on the 16th is already 20 seconds
    // past.
    ManualClock clock{QDateTime(QDate(2026, 12, 16), QTime(23, 30, 20))};
    // Reads its path from `dir`, so it has to stay below it. Each Rig has a directory of its own,
    // which means a second Rig in the same test shares no stored settings with the first.
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    ThemeState theme;
    DownloadController controller{DownloadController::Services{.clock = &clock}};
    FakeBrowserEngine browserEngine;
    // Takes the fake engine, the preferences and the controller by address; all three are declared
    // above it, and `ui` below receives the browser in the same way.
    InAppBrowser browser{{.engine = &browserEngine, .preferences = &prefs, .controller = &controller}};
    MainUi ui{
        controller, theme, {}, MainUi::Services{.clock = &clock, .preferences = &prefs, .inAppBrowser = &browser}};

    // Whether the guide was seen on an earlier run: then it does not open.
    enum class Guide {
        // The store is left as it is, without the key, which is how a first run finds it.
        unseen,
        seen
    };
    // Tests get a window without the guide unless they ask for it, since an open guide would lie
    // over the items they click.
    explicit Rig(Guide guide = Guide::seen)
    {
        // Written before the window starts: the check for the guide comes with the first frame, so
        // a later write could miss it.
        if (guide == Guide::seen)
            prefs.setBoolean(QLatin1String(HomeScreenModel::kGuideSeenKey), true);
        // Points downloads at the temporary directory, so that a task started by a flow does not
        // write into the user's own folder.
        controller.setSetting(&AppSettings::downloadDir, dir.path());
        test::startStill(ui);
    }
    // Searches the item tree anew at every call, so it can stand inside QTRY_VERIFY and see items
    // that come and go. The tests read null as "not on screen". An item that is found may still be
    // scrolled out of view, as the properties sheet test shows.
    QQuickItem *item(const QString &name) const { return findVisibleItem(ui.window.contentItem(), name); }
    // The name is passed on as the description too, so a missing item is reported by name in the
    // failure message.
    void click(const QString &name) { click(item(name), name); }
    void click(QQuickItem *target, const QString &what = {}) { test::clickItem(ui.window, target, what); }
    // For places that have no item of their own to name, such as the scrim; `at` is in window
    // coordinates. Pending events are handled before it returns, as clickItem does.
    void press(QPoint at)
    {
        QTest::mouseClick(&ui.window, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    // Keys go to whatever has the focus, so click or open the field first. The characters pass
    // through toLatin1(), which limits the text to Latin-1.
    void type(const QString &text) { test::typeText(ui.window, text); }
    // The clip of two formats analysed on the card; its address.
    QString showClip()
    {
        // The outcome is handed straight to the card, so no analyser runs and no request goes out
        // for this address. It is returned for the tests to compare with the task's `url` later.
        const QString url = QStringLiteral("https://video.example/clip/8812");
        test::showAnalysis(controller, ui, test::twoFormats(), url);
        settle();
        return url;
    }
    // The preview card's rename dialog, typed into and saved with Return.
    void renameCard(const QString &name)
    {
        // Needs the card on screen, so call showClip() first. A failed check in a helper like this
        // one returns from the helper alone; the calling test goes on to its next line.
        click(QStringLiteral("cardRename"));
        QTRY_VERIFY(item(QStringLiteral("renameField")));
        settle();
        // Selects the name already in the field, so that the typed one replaces it instead of
        // being added to it.
        QTest::keyClick(&ui.window, Qt::Key_A, Qt::ControlModifier);
        type(name);
        QTest::keyClick(&ui.window, Qt::Key_Return);
        // Waits for the model rather than the dialog: once rowName() has the new name, a download
        // started next can carry it.
        QTRY_COMPARE(ui.preview.rowName(), name);
    }
    // Typing on in the link field after the analysis, which must not matter.
    void editLinkField()
    {
        // Kept to prove that the typing arrived. Without the check at the end, a lost focus would
        // leave the field unchanged and the tests for the analysed address would pass without
        // testing anything.
        const QString before = ui.linkBar.text();
        click(QStringLiteral("linkInput"));
        type(QStringLiteral("/other"));
        QVERIFY(ui.linkBar.text() != before);
    }
    // The card lays itself out over a few frames.
    static void settle() { QTest::qWait(150); }
    // Puts a completed task in the queue with a real file behind it, so that deleting and renaming
    // can be checked on disk. The id is fixed at task_1, which the tests rely on when they look
    // for "row:task_1"; call it once for each Rig.
    DownloadTaskPtr finishedTask(const QString &fileName)
    {
        // The file goes into a subfolder, away from the directory set as the download folder. The
        // delete test uses this to tell the recorded path from a computed one.
        const QString path = dir.filePath(QStringLiteral("done/") + fileName);
        QDir().mkpath(dir.filePath(QStringLiteral("done")));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("data");
        f.close();
        auto t = test::directTask(QStringLiteral("task_1"), fileName, DownloadStatus::completed);
        // The part before the first dot: "report.pdf" gives "report", and a name such as "a.b.txt"
        // would give just "a".
        t->info.title = fileName.section(QLatin1Char('.'), 0, 0);
        t->progress = 100;
        t->filePath = path;
        controller.queue().tasks().append(t);
        // The task was appended directly to the container, so the views have to be told before a
        // row can appear.
        controller.notifyAll();
        return t;
    }
    // The row's more button: the last action of the row.
    void openRowMenu(const QString &id)
    {
        // The row must be there already; callers wait for it with QTRY_VERIFY before they open the
        // menu.
        QQuickItem *row = item(QStringLiteral("row:") + id);
        QVERIFY(row);
        // The menu is opened with a right click 40 px across and 20 px down from the row's top
        // left corner, mapped to the scene because the row moves with the list.
        QTest::mouseClick(&ui.window, Qt::RightButton, {}, row->mapToScene(QPointF(40, 20)).toPoint());
        QTRY_VERIFY(item(QStringLiteral("menuPanel")));
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in `_data` fills the table of rows
// for the test of the same name. Tests build their windows as locals, so nothing of a window is
// carried from one test or row to the next; the language and the clipboard belong to the whole
// process.
class TestMainWindowFlows : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. The language is global, so tests that change it hold a
    // guard that sets English again.
    void initTestCase() { setCurrentLang(AppLang::en); }

    void firstRunShowsTheGuideOnceAndHeaderButtonsOpenTheirPages()
    {
        // The only flow besides the header layout that starts with an unseen guide; here its
        // opening is the point.
        Rig rig(Rig::Guide::unseen);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(QStringLiteral("guideGotIt"))); // the first frame's check
        rig.click(QStringLiteral("guideGotIt"));
        QTRY_VERIFY(rig.ui.overlays.kinds().isEmpty());

        rig.click(QStringLiteral("headerHelp"));
        QTRY_VERIFY(rig.item(QStringLiteral("guidePage")));
        QVERIFY(!rig.item(QStringLiteral("guideGotIt"))); // only on the first run
        QTest::keyClick(&rig.ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!rig.item(QStringLiteral("guidePage")));

        rig.click(QStringLiteral("headerBrowser"));
        QTRY_VERIFY(rig.item(QStringLiteral("page:inAppBrowser")));
        rig.click(QStringLiteral("browserClose"));
        QTRY_VERIFY(rig.ui.overlays.kinds().isEmpty());

        rig.click(QStringLiteral("headerSettings"));
        QTRY_VERIFY(rig.item(QStringLiteral("settingsSheet")));
        QCOMPARE(rig.ui.overlays.kinds(), QStringList{QStringLiteral("SettingsSheet")});
        // The window is 900 px wide, so this is the middle of its width, 60 px below the top edge.
        rig.press(QPoint(450, 60)); // the scrim above the sheet
        QTRY_VERIFY(rig.ui.overlays.kinds().isEmpty());

        // The torrent sheet has two ways in, the button of the empty list on this tab and the one
        // that stands on the page; both must open the same sheet.
        rig.click(QStringLiteral("tab1"));
        rig.click(QStringLiteral("emptyAddTorrent"));
        QTRY_COMPARE(rig.ui.overlays.kinds(), QStringList{QStringLiteral("AddTorrentSheet")});
        // Closes the first sheet from code, so that the second button is reachable and the next
        // comparison cannot be met by the sheet still open.
        rig.ui.overlays.finishAll();
        rig.click(QStringLiteral("addTorrentButton"));
        QTRY_COMPARE(rig.ui.overlays.kinds(), QStringList{QStringLiteral("AddTorrentSheet")});

        Rig second; // the next start, its store saying the guide was seen: no guide
        QVERIFY(QTest::qWaitForWindowExposed(&second.ui.window));
        // An absence cannot be polled for: a QTRY check would pass at once, before the guide had
        // its chance to open. The fixed wait gives the first frames time to pass.
        QTest::qWait(100);
        QVERIFY(second.ui.overlays.kinds().isEmpty());
    }

    // Two files share the name report.pdf, one in done/ that the task records in `filePath` and
    // one in the directory itself. Deleting must take the recorded one and leave the other, and
    // must do so only after the confirmation.
    void deleteWithConfirmation()
    {
        Rig rig;
        const DownloadTaskPtr t = rig.finishedTask(QStringLiteral("report.pdf"));
        const QString alike = rig.dir.filePath(QStringLiteral("report.pdf"));
        // With the extension in the title and `outputDir` set, a path put together from folder and
        // title gives the look-alike instead of the task's file.
        t->info.title = QStringLiteral("report.pdf");
        t->outputDir = rig.dir.path(); // the look-alike sits at the computed path
        QFile f(alike);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(QStringLiteral("row:task_1")));

        rig.openRowMenu(t->id);
        rig.click(QStringLiteral("menu:delete_file"));
        QTRY_VERIFY(rig.item(QStringLiteral("confirmDialog")));
        rig.click(QStringLiteral("dialogCancel"));
        QTRY_VERIFY(!rig.item(QStringLiteral("confirmDialog")));
        // Cancel must leave the file alone; the second round below then starts from the same
        // state.
        QVERIFY(QFile::exists(*t->filePath));

        rig.openRowMenu(t->id);
        rig.click(QStringLiteral("menu:delete_file"));
        QTRY_VERIFY(rig.item(QStringLiteral("dialogConfirm")));
        rig.click(QStringLiteral("dialogConfirm"));
        // The local shared pointer keeps the task alive after the queue has dropped it, so its
        // path can still be read in the next line.
        QTRY_VERIFY(!rig.controller.taskById(t->id));
        QVERIFY(!QFile::exists(*t->filePath));
        QVERIFY(QFile::exists(alike));
        QTRY_VERIFY(rig.item(QStringLiteral("messageText")));
        QCOMPARE(rig.item(QStringLiteral("messageText"))->property("text").toString(), kestro::uiText("fileDeleted"));
    }

    // Goes through the dialog twice, first cancelled and then saved, so the first round also shows
    // that a cancelled name leaves nothing behind on disk.
    void renameFromTheMenu()
    {
        Rig rig;
        const DownloadTaskPtr t = rig.finishedTask(QStringLiteral("notes.txt"));
        // A copy, because the rename may change the task's own path; the old place has to be
        // checked afterwards.
        const QString before = *t->filePath;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(QStringLiteral("row:task_1")));

        // A press beside the dialog keeps it and the typed name; Cancel changes nothing.
        rig.openRowMenu(t->id);
        rig.click(QStringLiteral("menu:rename"));
        QTRY_VERIFY(rig.item(QStringLiteral("renameField")));
        QTest::keyClick(&rig.ui.window, Qt::Key_A, Qt::ControlModifier);
        rig.type(QStringLiteral("typed"));
        // Near the lower left corner of the 900 by 700 window, outside the dialog in its middle.
        rig.press(QPoint(30, 650));
        QVERIFY(rig.item(QStringLiteral("renameDialog")));
        QCOMPARE(rig.item(QStringLiteral("renameField"))->property("text").toString(), QStringLiteral("typed"));
        rig.click(QStringLiteral("renameCancel"));
        QTRY_VERIFY(!rig.item(QStringLiteral("renameDialog")));
        QVERIFY(QFile::exists(before));

        rig.openRowMenu(t->id);
        rig.click(QStringLiteral("menu:rename"));
        QTRY_VERIFY(rig.item(QStringLiteral("renameField")));
        QTest::keyClick(&rig.ui.window, Qt::Key_A, Qt::ControlModifier);
        // Typed without an extension, yet the file is expected as minutes.txt: the rename keeps
        // the ending of notes.txt.
        rig.type(QStringLiteral("minutes"));
        rig.click(QStringLiteral("renameSave"));
        // Polled, since the file changes its name some time after the click; once the new one
        // exists, the old one can be checked without waiting.
        QTRY_VERIFY(QFile::exists(rig.dir.filePath(QStringLiteral("done/minutes.txt"))));
        QVERIFY(!QFile::exists(before));
        QTRY_COMPARE(rig.ui.messages.text(), kestro::uiText("renamed"));
    }

    // Three choices made on the card have to arrive in the task together: the tapped format, the
    // typed name and the address that was analysed.
    void chipRenameAndDownloadTakeTheAnalysedAddress()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        const QString url = rig.showClip();
        QTRY_VERIFY(rig.item(QStringLiteral("chip:hd720")));
        QCOMPARE(rig.ui.preview.selectedFormat()->format_id, QStringLiteral("hd1080")); // the highest, in advance
        // Picks the format that is not selected in advance; with hd1080 the check would hold even
        // if the tap did nothing.
        rig.click(QStringLiteral("chip:hd720"));
        QCOMPARE(rig.ui.preview.selectedFormat()->format_id, QStringLiteral("hd720"));

        rig.renameCard(QStringLiteral("rainy street"));
        rig.editLinkField();
        rig.click(QStringLiteral("panelDownload"));
        QTRY_COMPARE(rig.controller.queue().tasks().size(), 1);
        const DownloadTaskPtr t = rig.controller.queue().tasks().first();
        QCOMPARE(t->url, url);
        QCOMPARE(t->formatSelector, QStringLiteral("hd720"));
        QCOMPARE(t->customName, std::optional<QString>(QStringLiteral("rainy street")));
    }

    // The same flow runs once in each direction of text, as the sheet lays its pages out the other
    // way round for Arabic.
    void formatSheetAddsTheTappedRowWithTheCardsNameAndCloses_data()
    {
        QTest::addColumn<AppLang>("lang");
        QTest::newRow("left to right") << AppLang::en;
        // Mirrored, the sheet's pages once opened on the last tab, away from the row tapped.
        QTest::newRow("right to left") << AppLang::ar;
    }
    void formatSheetAddsTheTappedRowWithTheCardsNameAndCloses()
    {
        QFETCH(AppLang, lang);
        // Made before the Rig, so the window is built in this language, and destroyed after it, so
        // English returns only when the window is gone.
        const auto backToEnglish = test::inLanguage(lang);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        const QString url = rig.showClip();
        QTRY_VERIFY(rig.item(QStringLiteral("panelFormats")));
        rig.renameCard(QStringLiteral("rainy street"));
        rig.editLinkField();
        rig.click(QStringLiteral("panelFormats"));
        QTRY_VERIFY(rig.item(QStringLiteral("formatRow:0:1")));
        Rig::settle();
        QQuickItem *row = rig.item(QStringLiteral("formatRow:0:1"));
        // A page that lies beside the shown one has its rows left of 0 or beyond the window's
        // width, though they can exist in the tree. The row's middle is tested, which also holds
        // when the row itself is slightly wider than the page.
        const qreal rowX = row->mapToScene(QPointF(row->width() / 2, 0)).x();
        QVERIFY2(rowX > 0 && rowX < rig.ui.window.width(), "the first tab's page is not the one shown");
        rig.click(QStringLiteral("formatRow:0:1"));
        QTRY_COMPARE(rig.controller.queue().tasks().size(), 1);
        const DownloadTaskPtr t = rig.controller.queue().tasks().first();
        QCOMPARE(t->formatSelector, QStringLiteral("hd1080"));
        QCOMPARE(t->url, url); // the analysed address, not the edited field
        QCOMPARE(t->customName, std::optional<QString>(QStringLiteral("rainy street"))); // the card's chosen name
        // The tap alone has to close the sheet; nothing in the test closes it.
        QTRY_VERIFY(rig.ui.overlays.kinds().isEmpty());
        QVERIFY(!rig.item(QStringLiteral("formatSheet")));
    }

    // The thin bar's fill is dark at its leading edge and light at its moving
    // end, right to left as well.
    // The header row on a real window: logo, title, the tab pill and the
    // buttons side by side, the tab cells inside their pill, everything in
    // the window, and the title line whole on a 640-px window.
    void headerRowFitsTheWindow_data()
    {
        // Three languages by two widths give six rows, each named after its language and width, so
        // that a failure tells which layout broke.
        QTest::addColumn<AppLang>("lang");
        QTest::addColumn<int>("width");
        for (AppLang lang : {AppLang::en, AppLang::fr, AppLang::ar})
            for (int width : {640, 900})
                QTest::addRow("%s %d", qPrintable(appLangName(lang)), width) << lang << width;
    }
    void headerRowFitsTheWindow()
    {
        QFETCH(AppLang, lang);
        QFETCH(int, width);
        const auto backToEnglish = test::inLanguage(lang);
        // The Rig shows its window at 900 by 700 first; the size under test is set afterwards and
        // has to be waited for.
        Rig rig(Rig::Guide::unseen);
        rig.controller.setSetting(&AppSettings::language, lang);
        rig.ui.window.resize(width, 480);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        // The resize is answered by the display, so the measurements wait for the width to arrive
        // and then a little longer for the layout to follow.
        QTRY_COMPARE(rig.ui.window.width(), width);
        QTest::qWait(200);
        // Gives the item's rectangle in window coordinates, or a null one when it is missing,
        // which the check below catches before the numbers are used.
        const auto box = [&](const char *name) {
            QQuickItem *i = rig.item(QLatin1String(name));
            if (!i)
                return QRectF();
            return QRectF(i->mapToScene(QPointF(0, 0)), QSizeF(i->width(), i->height()));
        };
        const QRectF pill = box("tabSwitch"), help = box("headerHelp"), settings = box("headerSettings");
        QQuickItem *title = rig.item(QStringLiteral("headerTitle"));
        QVERIFY(title && !pill.isNull() && !help.isNull() && !settings.isNull());
        const QRectF titleBox(title->mapToScene(QPointF(0, 0)), QSizeF(title->width(), title->height()));
        // True when the two do not overlap sideways, whichever comes first, because Arabic
        // reverses the order. Half a pixel is allowed for fractional layout: a right edge at 200.4
        // beside a left edge at 200 still counts as apart.
        const auto apart = [](const QRectF &a, const QRectF &b) {
            return a.right() <= b.left() + 0.5 || b.right() <= a.left() + 0.5;
        };
        QVERIFY2(apart(titleBox, pill),
                 qPrintable(QStringLiteral("title %1..%2, tabs %3..%4")
                                .arg(titleBox.left())
                                .arg(titleBox.right())
                                .arg(pill.left())
                                .arg(pill.right())));
        QVERIFY2(apart(pill, help) && apart(pill, settings),
                 qPrintable(QStringLiteral("tabs %1..%2").arg(pill.left()).arg(pill.right())));
        // The cells are children of the layout with widths of their own, so a long translation
        // could push one past the pill even when the pill itself is in place.
        for (const char *cell : {"tab0", "tab1"}) {
            const QRectF c = box(cell);
            QVERIFY2(c.left() >= pill.left() - 0.5 && c.right() <= pill.right() + 0.5,
                     qPrintable(QStringLiteral("%1 %2..%3 outside the pill %4..%5")
                                    .arg(QLatin1String(cell))
                                    .arg(c.left())
                                    .arg(c.right())
                                    .arg(pill.left())
                                    .arg(pill.right())));
        }
        // The bounds are exact here, without the half pixel: nothing may start left of 0 or end
        // beyond the window's width.
        for (const QRectF &r : {titleBox, pill, help, settings})
            QVERIFY(r.left() >= 0 && r.right() <= width);
        // The title line is not cut.
        QVERIFY2(title->width() + 0.5 >= title->implicitWidth(),
                 qPrintable(QStringLiteral("%1 of %2").arg(title->width()).arg(title->implicitWidth())));
    }

    void thinBarGradientFollowsTheDirection_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("left to right") << false;
        QTest::newRow("right to left") << true;
    }
    // Draws the bar alone and compares two pixels of the grab. With `value` at 1 the fill covers
    // the whole length, so both ends can be sampled.
    void thinBarGradientFollowsTheDirection()
    {
        QFETCH(bool, mirrored);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/")); // where the window's engine finds our modules
        QQmlComponent component(&engine);
        component.setData(
            QStringLiteral("import QtQuick\nimport Kestro.Secondary\n"
                           "ThinProgressBar { width: 200; height: 12; value: 1; LayoutMirroring.enabled: %1 }")
                .arg(mirrored ? u"true" : u"false")
                .toUtf8(),
            QUrl());
        // Null when the QML does not load; the error text then goes into the failure message.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(200, 12);
        // Sets the visual parent only. The unique_ptr still owns the item, and the window,
        // declared after it, is destroyed first.
        qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage image = window.grabWindow();
        // The samples lie 12 px from each end of the 200 px bar, at x 12 and 188, and halfway down
        // its 12 px height; mirroring swaps them. They are image pixels, so they fit these sizes
        // at a device pixel ratio of 1.
        const QColor leading = image.pixelColor(mirrored ? 188 : 12, 6);
        const QColor moving = image.pixelColor(mirrored ? 12 : 188, 6);
        // Asks for a clear difference on the scale of 0 to 255: with a leading lightness of 90,
        // the moving end has to reach 111.
        QVERIFY2(leading.lightness() + 20 < moving.lightness(),
                 qPrintable(leading.name() + QLatin1Char(' ') + moving.name()));
    }

    // A long address pushes the last lines below a short window: they are
    // reached by scrolling the sheet, in either direction of text.
    void propertiesSheetScrollsToItsLastLines_data()
    {
        QTest::addColumn<AppLang>("lang");
        QTest::newRow("en") << AppLang::en;
        QTest::newRow("ar") << AppLang::ar;
    }
    void propertiesSheetScrollsToItsLastLines()
    {
        QFETCH(AppLang, lang);
        const auto backToEnglish = test::inLanguage(lang);
        Rig rig;
        rig.controller.setSetting(&AppSettings::language, lang);
        // Low enough that the sheet cannot show all its lines at once; the check before scrolling
        // depends on it.
        rig.ui.window.resize(900, 600);
        const DownloadTaskPtr t = rig.finishedTask(QStringLiteral("long.bin"));
        QString url = QStringLiteral("https://files.example/get?id=1");
        // Adds numbered entries until the address has at least 4000 characters. arg() fills the
        // lowest marker, %1, so the escapes %2F and %3A stay as they are; a second arg() in the
        // chain would replace the %2 in them.
        for (int i = 0; url.size() < 4000; ++i)
            url += QStringLiteral("&tr=udp%3A%2F%2Ftracker%1.example.org%3A6969%2Fannounce").arg(i);
        t->url = url;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_COMPARE(rig.ui.window.height(), 600);
        QTRY_VERIFY(rig.item(QStringLiteral("row:task_1")));
        rig.openRowMenu(t->id);
        rig.click(QStringLiteral("menu:properties"));
        QTRY_VERIFY(rig.item(QStringLiteral("propertiesSheet")));
        Rig::settle();
        QQuickItem *sheet = rig.item(QStringLiteral("bottomSheet"));
        QVERIFY(sheet);
        // However long the address, the sheet's top edge must stay inside the window, leaving the
        // rest to scrolling.
        QVERIFY(sheet->mapToScene(QPointF(0, 0)).y() >= 0);

        // The object name contains the translated label, so it is built with uiText() in the row's
        // language.
        QQuickItem *copyPath = rig.item(QStringLiteral("copy:") + kestro::uiText("propPath"));
        QVERIFY(copyPath);
        // In view means that the button's lower edge is above the window's bottom and its centre
        // more than 30 px below the sheet's top. Being found is not enough: the item is found
        // above while still out of view.
        const auto shown = [&] {
            const QPointF c = test::centreOf(copyPath);
            return c.y() + copyPath->height() / 2 <= rig.ui.window.height()
                && c.y() > sheet->mapToScene(QPointF(0, 30)).y();
        };
        QVERIFY(!shown()); // below the fold at first
        // The wheel through the X server, as a user's mouse turns it.
        QVERIFY(test::realMove(rig.ui.window, test::centreOf(sheet)));
        // X button 5 is one notch of the wheel downwards. The loop stops as soon as the button is
        // in view and gives up after 30 notches, so a sheet that does not scroll fails at the
        // check below instead of hanging.
        for (int i = 0; i < 30 && !shown(); ++i) {
            QVERIFY(test::runXdotool({QStringLiteral("click"), QStringLiteral("5")}));
            QTest::qWait(60);
        }
        // Scrolling may run on after the last notch, so the position is checked again once it is
        // still, and before the click.
        Rig::settle();
        QVERIFY2(shown(),
                 qPrintable(QStringLiteral("the path's copy button at %1 of %2")
                                .arg(test::centreOf(copyPath).y())
                                .arg(rig.ui.window.height())));
        rig.click(copyPath, QStringLiteral("the path's copy button"));
        QTRY_COMPARE(rig.ui.messages.text(), kestro::uiText("copied"));
    }

    // Past the content's greatest width the status bar's ground still runs
    // to both edges; its content keeps to the centred column.
    void statusBarSpansWideWindows()
    {
        // The window is wider than the content's limit, which is the only case where the bar and
        // the column differ in width.
        Rig rig;
        rig.ui.window.resize(1800, 500);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_COMPARE(rig.ui.window.width(), 1800);
        Rig::settle();
        QQuickItem *bar = rig.item(QStringLiteral("downloadsStatusBar"));
        QQuickItem *total = rig.item(QStringLiteral("statusTotal"));
        QVERIFY(bar && total);
        QCOMPARE(bar->mapToScene(QPointF(0, 0)).x(), 0.0);
        QCOMPARE(bar->width(), 1800.0);
        QCOMPARE(bar->mapToScene(QPointF(0, bar->height())).y(), 500.0);
        // The centred column starts at 120, which leaves 1800 - 2 * 120 = 1560 px for it; the text
        // stands another 16 px inside.
        QCOMPARE(total->mapToScene(QPointF(0, 0)).x(), 120.0 + 16);
    }

    // The ring's glow fades out around it instead of ending at its square.
    void ringGlowFadesOutsideItsSquare()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestro.Secondary\n"
                          "ProgressRing { x: 46; y: 46; width: 108; height: 108; value: 1 }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        // On black, any green read from the grab was drawn by the ring.
        window.setColor(Qt::black);
        window.resize(200, 200);
        qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        const QImage image = window.grabWindow();
        // The ring's square runs from 46 to 154 both ways, so x 100 is its middle; y 48 is just
        // inside the top edge and y 43 just above it.
        const int inside = image.pixelColor(100, 48).green(), outside = image.pixelColor(100, 43).green();
        // Here, 44 px above the square, the glow has to be gone.
        const int far = image.pixelColor(100, 2).green();
        // Just outside there must be visible light, at least a third of that inside: with 90
        // inside, 30 passes and 29 does not. A glow cut off at the square would drop to nothing
        // here.
        QVERIFY2(outside >= 10 && outside * 3 >= inside,
                 qPrintable(QStringLiteral("%1 inside, %2 outside").arg(inside).arg(outside)));
        QVERIFY2(far <= 3, qPrintable(QString::number(far)));
    }

    // Each row gives what the menu must offer, the entry chosen, and the field and clipboard
    // expected afterwards. Cut and copy are offered only when text is selected.
    void linkFieldContextMenu_data()
    {
        QTest::addColumn<bool>("selectFirst"); // Ctrl+A before the right-click
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("clipboard");
        const QString typed = QStringLiteral("https://a.example/x");
        // The test itself sets the clipboard and types the address from its own literals; they
        // have to stay equal to these two.
        const QString held = QStringLiteral("https://b.example/y");
        const QStringList all{"cut", "copy", "paste", "selectAll"};
        QTest::newRow("copy") << true << all << "copy" << typed << typed;
        QTest::newRow("cut") << true << all << "cut"
                             << "" << typed;
        QTest::newRow("paste over the selection") << true << all << "paste" << held << held;
        // With nothing selected the caret stands after the typed text, so the pasted address
        // follows it directly.
        QTest::newRow("paste at the caret")
            << false << QStringList{"paste", "selectAll"} << "paste" << typed + held << held;
        QTest::newRow("select all") << false << QStringList{"paste", "selectAll"} << "selectAll" << typed << held;
    }
    void linkFieldContextMenu()
    {
        QFETCH(bool, selectFirst);
        QFETCH(QStringList, offered);
        QFETCH(QString, choice);
        QFETCH(QString, field);
        QFETCH(QString, clipboard);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        // Set anew for each row, because the copy and cut rows leave the typed address in the
        // clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("https://b.example/y"));
        rig.click(QStringLiteral("linkInput"));
        rig.type(QStringLiteral("https://a.example/x"));
        if (selectFirst)
            QTest::keyClick(&rig.ui.window, Qt::Key_A, Qt::ControlModifier);
        QQuickItem *input = rig.item(QStringLiteral("linkInput"));
        // The selection made above has to survive this right click, or cut and copy would be
        // missing from the menu.
        test::clickItem(rig.ui.window, input, QStringLiteral("linkInput"), Qt::RightButton);
        QTRY_VERIFY(rig.item(QStringLiteral("menuPanel")));
        // Collected in a fixed order, not the order on screen: the comparison tells which entries
        // are there, not how they are arranged.
        QStringList shown;
        for (const QString &value : QStringList{"cut", "copy", "paste", "selectAll"})
            if (rig.item(QStringLiteral("menu:") + value))
                shown << value;
        QCOMPARE(shown, offered);

        rig.click(QStringLiteral("menu:") + choice);
        QTRY_VERIFY(rig.ui.overlays.kinds().isEmpty());
        QTRY_COMPARE(input->property("text").toString(), field);
        QCOMPARE(rig.ui.linkBar.text(), field); // the model follows the field
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // The menu had the focus while it was open; the field must have it back without another
        // click.
        QVERIFY(input->hasActiveFocus());
        if (choice == QLatin1String("selectAll"))
            QCOMPARE(input->property("selectedText").toString(), field);
        // Typing goes on in the field.
        rig.type(QStringLiteral("/z"));
        // Only the end is compared, since the typing replaces the text where it is still selected,
        // as after "select all", and is added to it elsewhere.
        QCOMPARE(rig.ui.linkBar.text().right(2), QStringLiteral("/z"));
    }

    // Hidden to the tray while maximised, the window comes back from it
    // maximised, as large as it was.
    void trayBringsAMaximisedWindowBackMaximised()
    {
        // Declared before the Rig, so it is destroyed after it and the window has a manager for
        // its whole life.
        test::WindowManager wm;
        QVERIFY2(wm.start(), "icewm is needed (scripts/deps.sh)");
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        constexpr int kWmMs = 15000; // the window manager answers slowly on a loaded machine
        rig.ui.window.maximize();
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMaximized(), kWmMs);
        // The maximised state can be reported before the new size arrives. Waiting for more than
        // the starting width of 900 keeps the old size from being recorded as the full one.
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.width() > 900, kWmMs);
        QTest::qWait(300);
        const QSize full = rig.ui.window.size();

        rig.ui.window.hide();
        QTRY_VERIFY(!rig.ui.window.isVisible());
        QTest::qWait(500);                    // the window manager lets go of it
        showOnScreen(rig.ui.window, nullptr); // the tray's show
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        // State and size are both checked: a window may call itself maximised while it still has a
        // smaller size.
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMaximized(), kWmMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.ui.window.size(), full, kWmMs);
    }

    // Brought forward while it stands maximised or lies minimised from
    // maximised (the quick-add hotkey, the tray's show, a hand-off), the
    // window stays maximised, as large as it was.
    void aMaximisedWindowBroughtForwardStaysMaximised_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("on screen") << false;
        QTest::newRow("minimised") << true;
    }
    void aMaximisedWindowBroughtForwardStaysMaximised()
    {
        QFETCH(bool, minimised);
        test::WindowManager wm;
        QVERIFY2(wm.start(), "icewm is needed (scripts/deps.sh)");
        Rig rig;
        rig.prefs.setBoolean(QLatin1String(HomeScreenModel::kGuideSeenKey), true);
        QtDisplays displays;
        // Holds the addresses of the window, the displays and the clock, so it comes after them
        // and is destroyed before them. The preferences are fetched through a callback instead of
        // a pointer.
        WindowGeometryStore placement(
            {.window = &rig.ui.window, .displays = &displays, .clock = &rig.clock, .preferences = [&rig] {
                 return &rig.prefs;
             }});
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        constexpr int kWmMs = 15000;
        rig.ui.window.maximize();
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMaximized(), kWmMs);
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.width() > 900, kWmMs);
        QTest::qWait(300);
        const QSize full = rig.ui.window.size();

        // In the other row the window is still maximised on screen when it is brought forward, and
        // nothing about it should change.
        if (minimised) {
            rig.ui.window.showMinimized();
            QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMinimized(), kWmMs);
            QTest::qWait(300);
        }

        showOnScreen(rig.ui.window, &placement);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.ui.window.isMinimized(), kWmMs);
        QTest::qWait(1000); // the window manager's answer, if any
        // Checked once, after the wait. A polled check could pass on the first try and miss a
        // change that comes late.
        QVERIFY(rig.ui.window.isMaximized());
        QCOMPARE(rig.ui.window.size(), full);
    }

    // Minimised from maximised while a download runs, the window becomes the
    // small floating one: not maximised, at the mini size.
    void theMiniWindowFromAMaximisedOneIsSmall()
    {
        test::WindowManager wm;
        QVERIFY2(wm.start(), "icewm is needed (scripts/deps.sh)");
        Rig rig;
        rig.prefs.setBoolean(QLatin1String(HomeScreenModel::kGuideSeenKey), true);
        QtDisplays displays;
        // Works without a geometry store, so the size checked below comes from the mini window's
        // own constant and not from a stored placement.
        MiniWindowController mini({.window = &rig.ui.window, .displays = &displays, .geometry = nullptr});
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        constexpr int kWmMs = 15000;
        rig.ui.window.maximize();
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMaximized(), kWmMs);
        rig.ui.window.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.isMinimized(), kWmMs);
        QTest::qWait(300);

        // The mini window is requested directly here; no task stands in the queue.
        test::runTask(mini.requestEnter());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.ui.window.isMinimized(), kWmMs);
        QTest::qWait(1000);
        // Both matter: a window that kept its maximised state could be stretched to the full
        // screen again by the window manager.
        QVERIFY(!rig.ui.window.isMaximized());
        QCOMPARE(rig.ui.window.size(), MiniWindowController::miniSize);
        // Leaves the mini state while the window and the displays it refers to still exist.
        test::runTask(mini.requestLeaveAsync());
    }

    // The quick-add hotkey with a clipboard that holds no link: the window
    // says so in its message bar, in the interface language.
    void quickAddWithoutALinkSaysSo_data()
    {
        QTest::addColumn<AppLang>("lang");
        QTest::newRow("en") << AppLang::en;
        QTest::newRow("fr") << AppLang::fr;
    }
    void quickAddWithoutALinkSaysSo()
    {
        QFETCH(AppLang, lang);
        const auto backToEnglish = test::inLanguage(lang);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        // Hands the text straight to the controller, in place of the hotkey and the clipboard.
        rig.controller.handleText(QStringLiteral("no address in these words"));
        QTRY_COMPARE(rig.ui.messages.text(), kestro::uiText("quickAddNoLink"));
        // Words without a link must not end up in the link field either.
        QVERIFY(rig.ui.linkBar.text().isEmpty());
    }

    // Runs the pickers twice in one window, first to a time that has passed and then to one ahead,
    // so it also shows that a refused time leaves the card ready for another try.
    void scheduleFutureAndPast()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        const QString url = rig.showClip();
        QTRY_VERIFY(rig.item(QStringLiteral("panelSchedule")));
        rig.editLinkField(); // the analysed address is scheduled, not the field's text

        // The flow starts at 23:30:20: the same minute has passed.
        rig.click(QStringLiteral("panelSchedule"));
        QTRY_VERIFY(rig.item(QStringLiteral("pickerFrame")));
        QCOMPARE(
            rig.ui.overlays.propsOf(rig.ui.overlays.topOf(QStringLiteral("DatePicker"))).value("initial").toString(),
            QStringLiteral("2026-12-17")); // an hour on is tomorrow
        QVERIFY(rig.item(QStringLiteral("day:2026-12-16")));
        // Finishes the picker from code with the value it would return, so the flow does not
        // depend on where a day or an hour is drawn. Dates are passed as year-month-day, times as
        // hours and minutes.
        rig.ui.overlays.finish(rig.ui.overlays.topOf(QStringLiteral("DatePicker")), QStringLiteral("2026-12-16"));
        QTRY_VERIFY(rig.item(QStringLiteral("clockDial")));
        rig.ui.overlays.finish(rig.ui.overlays.topOf(QStringLiteral("TimePicker")), QStringLiteral("23:30"));
        QTRY_COMPARE(rig.ui.messages.text(), kestro::uiText("schedulePast"));
        // A time in the past is refused with the message alone; no task may be left in the queue.
        QVERIFY(rig.controller.queue().tasks().isEmpty());
        // The pickers closed in the frame they opened: typing still reaches the field.
        rig.editLinkField();

        rig.click(QStringLiteral("panelSchedule"));
        QTRY_VERIFY(rig.item(QStringLiteral("pickerOk")));
        rig.click(QStringLiteral("pickerOk")); // tomorrow, as offered
        QTRY_VERIFY(rig.item(QStringLiteral("clockDial")));
        // With the 17th accepted as offered, this makes 08:15 on the 17th, nearly nine hours after
        // the clock's time, so the task waits as scheduled.
        rig.ui.overlays.finish(rig.ui.overlays.topOf(QStringLiteral("TimePicker")), QStringLiteral("08:15"));
        QTRY_COMPARE(rig.controller.queue().tasks().size(), 1);
        const DownloadTaskPtr t = rig.controller.queue().tasks().first();
        QCOMPARE(t->status, DownloadStatus::scheduled);
        QCOMPARE(t->scheduledAt, std::optional<QDateTime>(QDateTime(QDate(2026, 12, 17), QTime(8, 15))));
        // The field was edited twice by now, and the task still has the address from the card.
        QCOMPARE(t->url, url);
    }
};

QTEST_MAIN(TestMainWindowFlows)
#include "tst_MainWindowFlows.moc"
