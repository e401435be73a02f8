// The window-level pieces every screen uses: the message bar's texts and
// durations, the overlay stack, where a popup menu opens and how a bottom
// sheet follows a drag, the light theme's readable text colours, and the
// models each window's QML reaches as Ui.

#include "controller/Clock.h"
#include "core/texts/Localisation.h"
#include "ui/main/MessageBarModel.h"
#include "ui/main/TextsModel.h"
#include "ui/main/WindowModels.h"
#include "ui/main/WindowOverlays.h"
#include "ui/secondary/Placement.h"
#include "ui/secondary/ThemeText.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;
using namespace std::chrono_literals;

namespace {

// What the engine's QML reads as Ui.startScreen, and whether Ui.texts is set.
std::pair<QString, bool> seenByQml(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Kestro.Main\n"
                      "QtObject { property string start: Ui.startScreen; property bool texts: Ui.texts !== null }",
                      QUrl(QStringLiteral("qrc:/probe/Probe.qml")));
    std::unique_ptr<QObject> probe(component.create());
    if (!probe)
        return {component.errorString(), false};
    return {probe->property("start").toString(), probe->property("texts").toBool()};
}

} // namespace

class TestWindowPieces : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    // Windows live one after another (and side by side in tests): each
    // engine's Ui is the set its window installed, never another's.
    void eachEngineSeesTheModelsInstalledOnIt()
    {
        TextsModel texts;
        WindowModels first(nullptr);
        first.texts = &texts;
        first.setStartScreen(QStringLiteral("home"));
        WindowModels second(nullptr);
        QQmlEngine a;
        QQmlEngine b;
        QQmlEngine bare;
        WindowModels::install(a, first);
        WindowModels::install(b, second);
        QCOMPARE(seenByQml(a), std::make_pair(QStringLiteral("home"), true));
        QCOMPARE(seenByQml(b), std::make_pair(QStringLiteral("splash"), false));
        // An engine nobody installed models on still loads, with none set.
        QCOMPARE(seenByQml(bare), std::make_pair(QStringLiteral("splash"), false));
    }

    // At start the shell sets the system's language and the window reads its
    // direction; the saved language comes after. The screens hear of that
    // change even when it brings back the language they were made in.
    void everyChangeOfLanguageReachesTheScreens()
    {
        setCurrentLang(AppLang::ar);
        TextsModel texts;
        QSignalSpy changed(&texts, &TextsModel::langChanged);
        setCurrentLang(AppLang::en);
        QVERIFY(!texts.rtl()); // the window is laid out left to right
        setCurrentLang(AppLang::ar);
        texts.refresh();
        QCOMPARE(changed.count(), 1);
        QVERIFY(texts.rtl());
        texts.refresh(); // a settings change that leaves the language
        QCOMPARE(changed.count(), 1);
        setCurrentLang(AppLang::en);
    }

    void messageBarHoldsEachTextForItsTime_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("ms");
        QTest::newRow("copied") << "copied" << 1000;
        QTest::newRow("urlCopied") << "urlCopied" << 2000;
        QTest::newRow("renamed") << "renamed" << 2000;
        QTest::newRow("fileDeleted") << "fileDeleted" << 2000;
        QTest::newRow("locationCopied") << "locationCopied" << 3000;
        QTest::newRow("browsingDataCleared") << "browsingDataCleared" << 4000;
        QTest::newRow("browserExtCopied") << "browserExtCopied" << 4000;
    }
    void messageBarHoldsEachTextForItsTime()
    {
        QFETCH(QString, key);
        QFETCH(int, ms);
        ManualClock clock;
        MessageBarModel bar(clock);
        bar.showKey(key, key == QLatin1String("locationCopied") ? QStringLiteral("\n/tmp/x") : QString());
        QVERIFY(bar.shown());
        QVERIFY(bar.text().startsWith(kestro::uiText(key)));
        clock.advance(std::chrono::milliseconds(ms - 1));
        QVERIFY(bar.shown());
        clock.advance(1ms);
        QVERIFY(!bar.shown());
    }

    void aNewMessageReplacesTheShownOneWithItsOwnTime()
    {
        ManualClock clock;
        MessageBarModel bar(clock);
        bar.showKey(QStringLiteral("urlCopied"));
        clock.advance(1500ms);
        bar.showKey(QStringLiteral("copied"));
        QCOMPARE(bar.text(), kestro::uiText("copied"));
        clock.advance(600ms); // the first one's timer would have ended here
        QVERIFY(bar.shown());
        clock.advance(400ms);
        QVERIFY(!bar.shown());
    }

    void overlaysStackAndAnswerOnce()
    {
        WindowOverlays overlays;
        QList<QVariant> results;
        const int page = overlays.open(QStringLiteral("GuidePage"), {}, [&](const QVariant &r) { results << r; });
        const int menu =
            overlays.open(QStringLiteral("PopupMenu"), {{"x", 1}}, [&](const QVariant &r) { results << r; });
        QCOMPARE(overlays.kinds(), (QStringList{"GuidePage", "PopupMenu"}));
        QCOMPARE(overlays.topOf(QStringLiteral("PopupMenu")), menu);
        QCOMPARE(overlays.propsOf(menu).value("x").toInt(), 1);

        QVERIFY(overlays.dismissTop()); // Escape: the menu, with no result
        QCOMPARE(results.size(), 1);
        QVERIFY(!results[0].isValid());
        overlays.finish(menu, QStringLiteral("late")); // gone: nothing happens
        QCOMPARE(results.size(), 1);
        overlays.finish(page, true);
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[1], QVariant(true));
        QVERIFY(overlays.kinds().isEmpty());
        QVERIFY(!overlays.dismissTop());
    }

    void aCoroutineAwaitsTheAnswer()
    {
        WindowOverlays overlays;
        QVariant got;
        bool done = false;
        auto flow = [&]() -> QCoro::Task<void> {
            auto asking = overlays.ask(QStringLiteral("RenameDialog"), {{"initialName", "a"}});
            got = co_await asking;
            done = true;
        };
        auto running = flow();
        QVERIFY(!done);
        overlays.finish(overlays.topOf(QStringLiteral("RenameDialog")), QStringLiteral("b"));
        QVERIFY(done);
        QCOMPARE(got.toString(), QStringLiteral("b"));
    }

    void popupMenuStaysInsideTheWindow_data()
    {
        QTest::addColumn<QPointF>("anchor");
        QTest::addColumn<bool>("rtl");
        QTest::addColumn<double>("menuHeight");
        QTest::addColumn<QPointF>("expected");
        // Menus 200 wide in a window 800 x 600, 8 px kept free at the edges.
        QTest::newRow("fits below and after") << QPointF(100, 100) << false << 300.0 << QPointF(100, 100);
        QTest::newRow("right to left opens before") << QPointF(300, 100) << true << 300.0 << QPointF(100, 100);
        QTest::newRow("near the right edge") << QPointF(750, 100) << false << 300.0 << QPointF(592, 100);
        QTest::newRow("near the left edge, right to left") << QPointF(50, 100) << true << 300.0 << QPointF(8, 100);
        QTest::newRow("near the bottom: above the anchor") << QPointF(100, 500) << false << 300.0 << QPointF(100, 200);
        QTest::newRow("no room above or below: as low as it fits")
            << QPointF(100, 250) << false << 500.0 << QPointF(100, 92);
        QTest::newRow("taller than the window: from the top") << QPointF(100, 250) << false << 700.0 << QPointF(100, 8);
    }
    void popupMenuStaysInsideTheWindow()
    {
        QFETCH(QPointF, anchor);
        QFETCH(bool, rtl);
        QFETCH(double, menuHeight);
        QFETCH(QPointF, expected);
        QCOMPARE(popupMenuPosition(anchor, QSizeF(200, menuHeight), QSizeF(800, 600), rtl), expected);
    }

    void bottomSheetFollowsTheDragAndClosesBelowItsMinimum()
    {
        const SheetDrag drag{0.7, 0.4, 0.92};
        QCOMPARE(drag.follow(0.7, -100, 1000), 0.8);  // up
        QCOMPARE(drag.follow(0.7, -500, 1000), 0.92); // not above the maximum
        QCOMPARE(drag.follow(0.7, 300, 1000), 0.4);
        QVERIFY(!drag.closesOnRelease(0.4)); // resting at the minimum
        QCOMPARE(drag.follow(0.7, 400, 1000), 0.3);
        QVERIFY(drag.closesOnRelease(0.3));
        QCOMPARE(drag.follow(0.7, 2000, 1000), 0.0);
    }

    void lightThemeTextReachesReadableContrast_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::newRow("light accent") << QColor(0x5EEAD4);
        QTest::newRow("accent") << QColor(0x14B8A6);
        QTest::newRow("green") << QColor(0x2DC98A);
        QTest::newRow("amber") << QColor(0xC89A28);
    }
    void lightThemeTextReachesReadableContrast()
    {
        QFETCH(QColor, colour);
        QVERIFY(contrastRatio(colour, Qt::white) < 3);
        const QColor text = lightThemeTextColor(colour);
        QVERIFY2(contrastRatio(text, Qt::white) >= 4.5, qPrintable(text.name()));
        QCOMPARE(ThemeText::text(colour, true), colour); // the dark theme keeps it
        QCOMPARE(lightThemeTextColor(QColor(0xE04444)), QColor(0xE04444));
    }
};

QTEST_GUILESS_MAIN(TestWindowPieces)
#include "tst_WindowPieces.moc"
