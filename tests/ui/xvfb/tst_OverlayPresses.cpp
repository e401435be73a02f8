// Presses on an overlay stay on it, on a real display: the dimmed area of a
// dialog, a picker or a sheet, a page, a menu's entries, separators and the
// space around it, each pressed exactly where a button or a row of the home
// screen lies underneath. The thing underneath must not act. And the
// window's own title bar stays over the pages that fill the window.

#include "controller/DownloadController.h"
#include "core/base/Detached.h"
#include "core/stores/Preferences.h"
#include "core/texts/Localisation.h"
#include "shell/BrowserFakes.h"
#include "shell/InAppBrowser.h"
#include "shell/ThemeState.h"
#include "tests/support/QuickItems.h"
#include "tests/ui/UiFixtures.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"
#include "ui/secondary/Placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <optional>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

struct Rig {
    QTemporaryDir dir;
    Preferences prefs{dir.filePath(QStringLiteral("prefs.ini"))};
    ThemeState theme;
    DownloadController controller{DownloadController::Services{}};
    FakeBrowserEngine browserEngine;
    InAppBrowser browser{{.engine = &browserEngine, .preferences = &prefs, .controller = &controller}};
    MainUi ui{controller, theme, {}, MainUi::Services{.preferences = &prefs, .inAppBrowser = &browser}};

    Rig()
    {
        prefs.setBoolean(QLatin1String(HomeScreenModel::kGuideSeenKey), true);
        controller.setSetting(&AppSettings::downloadDir, dir.path());
        // A finished task (so "clear finished" is offered) and a cancelled
        // one (its row has a remove button).
        for (auto [id, status] :
             {std::pair{"task_1", DownloadStatus::completed}, std::pair{"task_2", DownloadStatus::cancelled}}) {
            auto t = test::directTask(QString::fromLatin1(id), QLatin1String(id) + QStringLiteral(".zip"), status);
            if (status == DownloadStatus::completed) // a tap on its row opens the file
                t->filePath = dir.filePath(t->info.title);
            controller.queue().tasks().append(t);
        }
        controller.notifyAll();
        test::startStill(ui);
    }
    QQuickItem *item(const QString &name) const { return findVisibleItem(ui.window.contentItem(), name); }
};

// A web page that takes every key it is given, as a page with its own
// Escape handling does.
class GreedyPage : public QQuickItem {
public:
    GreedyPage()
    {
        setFlag(ItemIsFocusScope);
        setActiveFocusOnTab(true);
    }
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape)
            ++escapes;
        e->accept();
    }
    void keyReleaseEvent(QKeyEvent *e) override { e->accept(); }
};

// Where on the menu the press lands, over the target.
enum class OnMenu {
    none,
    entryTop,
    separator,
    outside
};

// Every visible item of that name under `from`.
void collectVisible(QQuickItem *from, const QString &name, QList<QQuickItem *> &into)
{
    if (!from->isVisible())
        return;
    if (from->objectName() == name)
        into << from;
    for (QQuickItem *child : from->childItems())
        collectVisible(child, name, into);
}

QVariantMap menuEntries()
{
    const QVariantMap a{{"value", "first"}, {"label", "First"}, {"glyph", 0xF815}};
    const QVariantMap b{{"value", "second"}, {"label", "Second"}, {"glyph", 0xF815}};
    return {{"entries", QVariantList{a, QVariantMap{{"separator", true}}, b}}};
}

} // namespace

Q_DECLARE_METATYPE(OnMenu)

using test::WindowManager;

class TestOverlayPresses : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void pressStaysOnTheOverlay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("props");
        QTest::addColumn<OnMenu>("onMenu");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("target"); // what lies under the press
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<QString>("result"); // the overlay's own answer, "" for none
        QTest::addColumn<int>("clicks"); // through the X server, as a user's mouse gives them; 0: one synthetic click

        const QVariantMap confirm{
            {"titleKey", "deleteFileTitle"}, {"bodyKey", "deleteFileBody"}, {"confirmKey", "deleteWithFile"}};
        const QVariantMap rename{{"initialName", "notes"}};
        const QVariantMap date{{"helpKey", "chooseDownloadDate"},
                               {"initial", "2026-12-17"},
                               {"first", "2026-12-16"},
                               {"last", "2027-01-15"}};
        const QVariantMap approval{{"browser", "Chromium"}, {"id", "abcdefghijklmnop"}, {"undismissable", true}};
        const QVariantMap settings{{"initial", 0.75}, {"min", 0.45}, {"max", 0.95}};
        const QVariantMap properties{{"lines", QVariantList{QVariantMap{{"label", "Name"}, {"value", "a.zip"}}}}};
        const int left = Qt::LeftButton;
        const int right = Qt::RightButton;
        const QVariantMap byMore{{"openedBy", "row:task_1"}}; // its more button, clicked

        QTest::newRow("confirmation's dimmed area over a row's remove")
            << "ConfirmDialog" << confirm << OnMenu::none << 0 << "rowAction:5" << left << false << "false" << 0;
        QTest::newRow("confirmation's dimmed area, right button, over a row")
            << "ConfirmDialog" << confirm << OnMenu::none << 0 << "row:task_1" << right << true << "" << 0;
        QTest::newRow("rename dialog's dimmed area over clear finished")
            << "RenameDialog" << rename << OnMenu::none << 0 << "clearDone" << left << true << "" << 0;
        QTest::newRow("date picker's dimmed area over clear finished")
            << "DatePicker" << date << OnMenu::none << 0 << "clearDone" << left << true << "" << 0;
        QTest::newRow("approval dialog's dimmed area over help")
            << "ExtensionApprovalDialog" << approval << OnMenu::none << 0 << "headerHelp" << left << true << "" << 0;
        QTest::newRow("sheet's dimmed area over the torrents tab")
            << "SettingsSheet" << settings << OnMenu::none << 0 << "tab1" << left << false << "" << 0;
        QTest::newRow("sheet's own area over clear finished")
            << "PropertiesSheet" << properties << OnMenu::none << 0 << "clearDone" << left << true << "" << 0;
        QTest::newRow("browser page over clear finished")
            << "BrowserPage" << QVariantMap{} << OnMenu::none << 0 << "clearDone" << left << true << "" << 0;
        QTest::newRow("menu entry's upper half over help")
            << "PopupMenu" << menuEntries() << OnMenu::entryTop << 0 << "headerHelp" << left << false << "first" << 0;
        QTest::newRow("menu entry over a row")
            << "PopupMenu" << menuEntries() << OnMenu::entryTop << 0 << "row:task_2" << left << false << "first" << 0;
        QTest::newRow("menu entry over add torrent") << "PopupMenu" << menuEntries() << OnMenu::entryTop << 1
                                                     << "addTorrentButton" << left << false << "first" << 0;
        QTest::newRow("menu separator over a row's remove")
            << "PopupMenu" << menuEntries() << OnMenu::separator << 0 << "rowAction:5" << left << true << "" << 0;
        QTest::newRow("beside a menu over help")
            << "PopupMenu" << menuEntries() << OnMenu::outside << 0 << "headerHelp" << left << false << "" << 0;
        QTest::newRow("beside a menu, right button, over a row")
            << "PopupMenu" << menuEntries() << OnMenu::outside << 0 << "row:task_1" << right << false << "" << 0;
        QTest::newRow("beside a menu over a finished row")
            << "PopupMenu" << menuEntries() << OnMenu::outside << 0 << "row:task_1" << left << false << "" << 0;
        // As a user opens it: a click on the row's more button, then one
        // beside the menu on the same row's far end.
        QTest::newRow("beside a row's own menu, on its file tile")
            << "PopupMenu" << byMore << OnMenu::outside << 0 << "rowTile:task_1" << left << false << "" << 1;
        // The second press of a double-click that closed the overlay was aimed at it too.
        QTest::newRow("double-click beside a row's own menu, on its file tile")
            << "PopupMenu" << byMore << OnMenu::outside << 0 << "rowTile:task_1" << left << false << "" << 2;
        QTest::newRow("double-click beside a menu over a finished row")
            << "PopupMenu" << menuEntries() << OnMenu::outside << 0 << "row:task_1" << left << false << "" << 2;
        QTest::newRow("double-click on a menu entry over a finished row")
            << "PopupMenu" << menuEntries() << OnMenu::entryTop << 0 << "row:task_1" << left << false << "first" << 2;
        QTest::newRow("double-click on the confirmation's dimmed area over a row's remove")
            << "ConfirmDialog" << confirm << OnMenu::none << 0 << "rowAction:5" << left << false << "false" << 2;
    }

    void pressStaysOnTheOverlay()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, props);
        QFETCH(OnMenu, onMenu);
        QFETCH(int, tab);
        QFETCH(QString, target);
        QFETCH(int, button);
        QFETCH(bool, staysOpen);
        QFETCH(QString, result);
        QFETCH(int, clicks);

        Rig rig;
        int filesOpened = 0;
        rig.ui.downloads.setOpenFile([&](const QString &) { ++filesOpened; });
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.ui.home.setTabIndex(tab);
        QTRY_VERIFY(rig.item(target));
        QTest::qWait(100);
        const QPoint at = test::centreOf(rig.item(target)).toPoint();

        if (onMenu == OnMenu::entryTop) { // 10 px into the first entry
            props.insert("anchorX", at.x() - 30);
            props.insert("anchorY", at.y() - 8 - 10);
        } else if (onMenu == OnMenu::separator) { // the middle of the separator
            props.insert("anchorX", at.x() - 30);
            props.insert("anchorY", at.y() - 8 - 48 - 8);
        } else if (onMenu == OnMenu::outside) {
            props.insert("anchorX", 300);
            props.insert("anchorY", 300);
        }
        const QString openedBy = props.value("openedBy").toString();
        if (!openedBy.isEmpty()) {
            const auto more = [&]() -> QQuickItem * {
                QList<QQuickItem *> found;
                collectVisible(rig.item(openedBy), QStringLiteral("rowAction:6"), found);
                return found.value(0);
            };
            QVERIFY(more());
            // Still, the row would shrink at once under the press and move the
            // button away from it; as a user sees it, the shrink takes its time.
            rig.ui.motion.setEnabled(true);
            // The row lifts under the pointer: the button is pressed where it then stands.
            QVERIFY2(test::realMove(rig.ui.window, test::centreOf(more())), "xdotool is needed (scripts/deps.sh)");
            QVERIFY(test::waitUntilSettled(more));
            QVERIFY(test::realClick(rig.ui.window, test::centreOf(more())));
        } else if (kind == QLatin1String("BrowserPage")) {
            rig.ui.homeScreen.openBrowser(QString());
        } else {
            rig.ui.overlays.open(kind, props, [&](const QVariant &r) { rig.ui.overlays.setProperty("answer", r); });
        }
        QTRY_COMPARE(rig.ui.overlays.kinds().size(), 1);
        int id = rig.ui.overlays.topOf(kind);
        QTest::qWait(200); // opening animations
        if (onMenu == OnMenu::entryTop) {
            // Near the window's bottom the menu opens upwards: move it once
            // more so that the press lands 10 px into its first entry.
            QQuickItem *entry = rig.item(QStringLiteral("menu:first"));
            QVERIFY(entry);
            const double shift = at.y() - 10 - entry->mapToScene(QPointF(0, 0)).y();
            if (std::abs(shift) > 1) {
                rig.ui.overlays.finishAll();
                props.insert("anchorY", props.value("anchorY").toDouble() + shift);
                rig.ui.overlays.open(kind, props, [&](const QVariant &r) { rig.ui.overlays.setProperty("answer", r); });
                id = rig.ui.overlays.topOf(kind);
                QTest::qWait(200);
                entry = rig.item(QStringLiteral("menu:first"));
            }
            const QPointF local = entry->mapFromScene(at);
            QVERIFY2(entry->contains(local) && local.y() < entry->height() / 2,
                     "the press misses the entry's upper half");
        } else if (onMenu == OnMenu::outside) {
            QQuickItem *panel = rig.item(QStringLiteral("menuPanel"));
            QVERIFY(panel);
            QVERIFY2(!panel->contains(panel->mapFromScene(at)), "the press lands on the menu");
        }

        const qsizetype tasks = rig.controller.queue().tasks().size();
        if (clicks > 0)
            QVERIFY2(test::realClick(rig.ui.window, at, clicks), "xdotool is needed (scripts/deps.sh)");
        else
            QTest::mouseClick(&rig.ui.window, Qt::MouseButton(button), {}, at);
        QTest::qWait(300);

        QCOMPARE(rig.controller.queue().tasks().size(), tasks); // no remove, no clear
        QCOMPARE(filesOpened, 0);                               // no row tapped
        QCOMPARE(rig.ui.home.tabIndex(), tab);                  // no tab switch
        for (const QString &k : rig.ui.overlays.kinds())        // no guide, no menu, no sheet from underneath
            QCOMPARE(k, kind);
        QCOMPARE(rig.ui.overlays.isOpen(id), staysOpen);
        if (!staysOpen)
            QCOMPARE(rig.ui.overlays.property("answer").toString(), result);
    }

    // The schedule's time dial over the preview card and the filter row, in
    // the window as it opens and maximised: a click on an hour, then one on
    // a minute, as a user's mouse gives them, choose that time, and nothing
    // under the dial acts (the card's Download, a filter chip).
    void timeDialKeepsItsPresses_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("17:45") << QSize(900, 700) << 17 << 45;
        QTest::newRow("19:45") << QSize(900, 700) << 19 << 45;
        QTest::newRow("05:15") << QSize(900, 700) << 5 << 15;
        QTest::newRow("large window, 17:45") << QSize(1600, 1000) << 17 << 45;
        QTest::newRow("large window, 19:30") << QSize(1600, 1000) << 19 << 30;
    }
    void timeDialKeepsItsPresses()
    {
        QFETCH(QSize, size);
        QFETCH(int, hour);
        QFETCH(int, minute);
        Rig rig;
        rig.ui.window.resize(size);
        test::showAnalysis(rig.controller, rig.ui, test::twoFormats(),
                           QStringLiteral("https://video.example/clip/8812"));
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(QStringLiteral("panelSchedule")));
        QVERIFY(test::waitUntilSettled([&] { return rig.item(QStringLiteral("panelSchedule")); }));

        QVariant answer;
        bool answered = false;
        rig.ui.overlays.open(QStringLiteral("TimePicker"),
                             {{"helpKey", "chooseDownloadTime"}, {"hour", 10}, {"minute", 0}}, [&](const QVariant &r) {
                                 answer = r;
                                 answered = true;
                             });
        QTRY_VERIFY(rig.item(QStringLiteral("clockDial")));
        QVERIFY(test::waitUntilSettled([&] { return rig.item(QStringLiteral("clockDial")); }));
        const qsizetype tasks = rig.controller.queue().tasks().size();
        const int filter = rig.ui.downloads.filterIndex();
        const auto onDial = [&](int value, bool minutes) {
            QQuickItem *dial = rig.item(QStringLiteral("clockDial"));
            const double r = dial->width() / 2;
            const QPointF at = clockDialPoint(value, r, minutes);
            return dial->mapToScene(QPointF(r + at.x(), r + at.y()));
        };
        QVERIFY2(test::realClick(rig.ui.window, onDial(hour, false)), "xdotool is needed (scripts/deps.sh)");
        QTest::qWait(600); // past the double-click time: the minute is a click of its own
        QVERIFY2(test::realClick(rig.ui.window, onDial(minute, true)), "xdotool is needed (scripts/deps.sh)");
        QTest::qWait(300);

        QCOMPARE(rig.controller.queue().tasks().size(), tasks); // no download started
        QVERIFY(rig.ui.addFlow.analyzedInfo());                 // the card is still there
        QCOMPARE(rig.ui.downloads.filterIndex(), filter);       // no chip chosen
        QCOMPARE(rig.ui.overlays.kinds(), QStringList{QStringLiteral("TimePicker")});
        QVERIFY(!answered);
        test::clickItem(rig.ui.window, rig.item(QStringLiteral("pickerOk")), QStringLiteral("pickerOk"));
        QTRY_VERIFY(answered);
        QCOMPARE(answer.toString(), QString::asprintf("%02d:%02d", hour, minute));
    }

    // A double-click on a row's remove, as a user's mouse gives it: the row
    // below slides under the pointer before the second click, which must not
    // remove it too.
    void doubleClickOnRemoveRemovesOne()
    {
        Rig rig;
        rig.ui.motion.setEnabled(true); // the rows move as they do for a user
        for (const char *id : {"task_3", "task_4"}) {
            rig.controller.queue().tasks().append(test::directTask(
                QString::fromLatin1(id), QLatin1String(id) + QStringLiteral(".zip"), DownloadStatus::cancelled));
        }
        rig.controller.notifyAll();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QList<QQuickItem *> removes;
        const auto visibleRemoves = [&] {
            removes.clear();
            collectVisible(rig.ui.window.contentItem(), QStringLiteral("rowAction:5"), removes);
            return removes.size();
        };
        QTRY_COMPARE(visibleRemoves(), 4);
        QTest::qWait(200);
        std::sort(removes.begin(), removes.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        // The upper of the two nearest removes: the other one slides up to it.
        int pick = 0;
        for (int i = 1; i + 1 < removes.size(); ++i)
            if (removes[i + 1]->mapToScene(QPointF()).y() - removes[i]->mapToScene(QPointF()).y()
                < removes[pick + 1]->mapToScene(QPointF()).y() - removes[pick]->mapToScene(QPointF()).y())
                pick = i;
        const QPointF at = test::centreOf(removes[pick]);

        QVERIFY2(test::realClick(rig.ui.window, at, 2, 250), "xdotool is needed (scripts/deps.sh)");
        QTest::qWait(800);
        QCOMPARE(rig.controller.queue().tasks().size(), 3);
        // Once the double-click's time is over, the row that slid up is pressed as usual.
        QCOMPARE(visibleRemoves(), 3);
        test::clickItem(rig.ui.window, removes[0], QStringLiteral("remove"));
        QTRY_COMPARE(rig.controller.queue().tasks().size(), 2);
    }

    // The filter row's chevrons scroll the row and do nothing else: the
    // chip that lies beneath one is not chosen.
    void filterChevronsOnlyScroll()
    {
        Rig rig;
        rig.ui.window.resize(460, 700);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(QStringLiteral("filtersMoreRight")));
        QTest::qWait(200);
        const int filter = rig.ui.downloads.filterIndex();
        for (const char *name : {"filtersMoreRight", "filtersMoreLeft"}) {
            QTRY_VERIFY2(rig.item(QLatin1String(name)), name);
            QQuickItem *glyph = rig.item(QLatin1String(name));
            auto *bar = qobject_cast<QQuickItem *>(glyph->parentItem()->parentItem());
            QVERIFY(bar);
            const QPointF at = glyph->mapToItem(bar, QPointF(glyph->width() / 2, glyph->height() / 2));
            QQuickItem *chip = nullptr;
            QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem *, chip),
                                      Q_ARG(qreal, at.x() + bar->property("contentX").toReal()),
                                      Q_ARG(qreal, at.y() + bar->property("contentY").toReal()));
            QVERIFY2(chip, "no chip lies under the chevron");
            const qreal before = bar->property("contentX").toReal();
            test::clickItem(rig.ui.window, glyph, QLatin1String(name));
            QTRY_VERIFY(bar->property("contentX").toReal() != before); // it scrolls
            QTest::qWait(400);
            QCOMPARE(rig.ui.downloads.filterIndex(), filter);
        }
    }

    void pagesStandUnderTheTitleBar_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("guide") << "guidePage";
        QTest::newRow("in-app browser") << "page:inAppBrowser";
    }
    void pagesStandUnderTheTitleBar()
    {
        QFETCH(QString, page);
        WindowManager wm;
        QVERIFY2(wm.start(), "icewm is needed to minimise (scripts/deps.sh)");
        Rig rig;
        bool closed = false;
        rig.ui.window.interceptClose([&] { closed = true; });
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        if (page == QLatin1String("guidePage"))
            rig.ui.homeScreen.openHelp();
        else
            rig.ui.homeScreen.openBrowser(QString());
        QTRY_VERIFY(rig.item(page));
        QTest::qWait(300); // the page slides in

        const QQuickItem *bar = rig.item(QStringLiteral("titleBar"));
        QVERIFY(bar);
        QVERIFY(rig.item(page)->mapToScene(QPointF(0, 0)).y() >= bar->height());
        // Each button is pressed once the window manager's resize has reached it.
        const auto click = [&](const char *name) {
            QVERIFY(test::waitUntilSettled([&] { return rig.item(QLatin1String(name)); }));
            test::clickItem(rig.ui.window, rig.item(QLatin1String(name)), QLatin1String(name));
        };
        // The window manager answers slowly on a loaded machine (the web page beside it).
        constexpr int kWmMs = 15000;
        click("window_maximize");
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.windowStates() & Qt::WindowMaximized, kWmMs);
        click("window_restore");
        QTRY_VERIFY_WITH_TIMEOUT(!(rig.ui.window.windowStates() & Qt::WindowMaximized), kWmMs);
        click("window_minimize");
        QTRY_VERIFY_WITH_TIMEOUT(rig.ui.window.windowStates() & Qt::WindowMinimized, kWmMs);
        rig.ui.window.showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!(rig.ui.window.windowStates() & Qt::WindowMinimized), kWmMs);
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        QTRY_VERIFY(rig.item(page)); // the page is still there
        click("window_close");
        QTRY_VERIFY(closed);
        QVERIFY(rig.item(page)); // the title bar's buttons only

        rig.ui.overlays.finishAll();
        QTRY_VERIFY(!rig.item(page));
    }

    // A menu opened over a dialog (the field's own menu over the rename
    // dialog) and closed again leaves the dialog as it was: the same one,
    // with the text typed into it.
    void anOverlayOverAnotherLeavesItAsItWas()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.ui.overlays.open(QStringLiteral("RenameDialog"), {{"initialName", "notes"}});
        QTRY_VERIFY(rig.item(QStringLiteral("renameField")));
        QPointer<QQuickItem> field = rig.item(QStringLiteral("renameField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(&rig.ui.window, Qt::Key_End);
        test::typeText(rig.ui.window, QStringLiteral("-v2"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("notes-v2"));

        QVariantMap props = menuEntries();
        props.insert(QStringLiteral("anchorX"), 300);
        props.insert(QStringLiteral("anchorY"), 300);
        const int menu = rig.ui.overlays.open(QStringLiteral("PopupMenu"), props);
        QTRY_VERIFY(rig.item(QStringLiteral("menu:first")));
        QTest::qWait(100);
        QCOMPARE(rig.item(QStringLiteral("renameField")), field.data()); // not rebuilt under the menu
        rig.ui.overlays.finish(menu);
        QTRY_VERIFY(!rig.item(QStringLiteral("menu:first")));
        QTest::qWait(100);
        QQuickItem *after = rig.item(QStringLiteral("renameField"));
        QVERIFY(after);
        QCOMPARE(after, field.data());
        QCOMPARE(after->property("text").toString(), QStringLiteral("notes-v2"));
        rig.ui.overlays.finishAll();
    }

    // Escape closes a page of the window even when the keyboard is in
    // something of the page that takes every key (the web page, the
    // address field), and no key of it reaches that thing.
    void escapeClosesThePage_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("focus"); // what has the keyboard
        QTest::newRow("guide") << "guidePage"
                               << "";
        QTest::newRow("in-app browser, keys in the web page") << "page:inAppBrowser"
                                                              << "web";
        QTest::newRow("in-app browser, keys in the address field") << "page:inAppBrowser"
                                                                   << "browserAddress";
    }
    void escapeClosesThePage()
    {
        QFETCH(QString, page);
        QFETCH(QString, focus);
        Rig rig;
        GreedyPage web;
        rig.browserEngine.onCreate = [&web](FakeWebView &view) { view.viewItem = &web; };
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        std::optional<BrowserPage::Link> handed{BrowserPage::Link{}};
        bool browserDone = false;
        const auto run = [&]() -> QCoro::Task<void> {
            auto opening = rig.ui.browserPage->open(QStringLiteral("https://video.example/watch"));
            handed = co_await std::move(opening);
            browserDone = true;
        };
        if (page == QLatin1String("guidePage")) {
            rig.ui.homeScreen.openHelp();
        } else {
            runDetached(run(), QStringLiteral("test"));
            auto *view = static_cast<FakeWebView *>(rig.browser.sharedWebView());
            QVERIFY(view);
            Q_EMIT view->loadStateChanged(BrowserWebView::LoadState::completed);
        }
        QTRY_VERIFY(rig.item(page));
        QTest::qWait(300);
        if (focus == QLatin1String("web")) {
            QTRY_VERIFY(web.isVisible());
            web.forceActiveFocus();
            QTRY_COMPARE(rig.ui.window.activeFocusItem(), &web);
            QTest::keyClick(&rig.ui.window, Qt::Key_A); // the page has the keys
        } else if (!focus.isEmpty()) {
            QQuickItem *field = rig.item(focus);
            QVERIFY(field);
            field->forceActiveFocus();
            QTRY_VERIFY(field->hasActiveFocus());
        }

        QTest::keyClick(&rig.ui.window, Qt::Key_Escape);
        QTRY_VERIFY(!rig.item(page));
        QVERIFY(rig.ui.overlays.kinds().isEmpty());
        QCOMPARE(web.escapes, 0);
        if (page != QLatin1String("guidePage")) {
            QTRY_VERIFY(browserDone);
            QVERIFY(!handed); // closed, no link handed over
        }
    }
};

QTEST_MAIN(TestOverlayPresses)
#include "tst_OverlayPresses.moc"
