// The schedule's date picker on a real display, with the mouse: the first and
// the last day offered, the chosen day marked, a click on a day and OK give
// that day, and the month, the weekdays and OK in the interface language.
// CTest runs it in UTC and in a zone west and one east of UTC.

#include "controller/DownloadController.h"
#include "core/texts/Localisation.h"
#include "shell/ThemeState.h"
#include "tests/support/QuickItems.h"
#include "tests/ui/xvfb/WindowDriver.h"
#include "ui/main/MainUi.h"

#include <QGuiApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Kestro_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SecondaryPlugin)

using namespace kestro;

namespace {

using test::findVisibleItem;

struct Rig {
    QTemporaryDir dir;
    ThemeState theme;
    DownloadController controller{DownloadController::Services{}};
    MainUi ui{controller, theme, {}, MainUi::Services{}};
    QVariant answer;
    bool answered = false;

    Rig()
    {
        controller.setSetting(&AppSettings::downloadDir, dir.path());
        test::startStill(ui);
    }
    QQuickItem *item(const QString &name) const { return findVisibleItem(ui.window.contentItem(), name); }
    void click(const QString &name) { test::clickItem(ui.window, item(name), name); }
    QQuickItem *day(const QString &iso) const { return item(QStringLiteral("day:") + iso); }
    void open(const QString &initial, const QString &first, const QString &last)
    {
        ui.overlays.open(QStringLiteral("DatePicker"),
                         {{"helpKey", "chooseDownloadDate"}, {"initial", initial}, {"first", first}, {"last", last}},
                         [this](const QVariant &r) {
                             answer = r;
                             answered = true;
                         });
    }
};

// The visible texts under `from`, in tree order.
void textsOf(QQuickItem *from, QStringList &out)
{
    if (!from->isVisible())
        return;
    if (from->inherits("QQuickText"))
        out.append(from->property("text").toString());
    for (QQuickItem *child : from->childItems())
        textsOf(child, out);
}

} // namespace

class TestSchedulePickers : public QObject {
    Q_OBJECT

private slots:
    void init() { setCurrentLang(AppLang::en); }

    // The edge days of the range (today and 30 days on), either side of a
    // month's end; the day chosen by a click comes back as it was shown.
    void daysOfferedAndChosen_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("steps"); // months forward before the click
        QTest::addColumn<QString>("click");
        QTest::newRow("today, at 23:30 the picker opens on tomorrow") << "2026-12-16"
                                                                      << "2026-12-17"
                                                                      << "2027-01-15" << 0 << "2026-12-16";
        QTest::newRow("the last day, a month on") << "2026-12-16"
                                                  << "2026-12-17"
                                                  << "2027-01-15" << 1 << "2027-01-15";
        QTest::newRow("the 30th day of a month") << "2026-11-20"
                                                 << "2026-11-20"
                                                 << "2026-12-20" << 0 << "2026-11-30";
        QTest::newRow("the first of March after February") << "2027-02-27"
                                                           << "2027-02-27"
                                                           << "2027-03-29" << 1 << "2027-03-01";
    }
    void daysOfferedAndChosen()
    {
        QFETCH(QString, first);
        QFETCH(QString, initial);
        QFETCH(QString, last);
        QFETCH(int, steps);
        QFETCH(QString, click);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.open(initial, first, last);
        QTRY_VERIFY(rig.item(QStringLiteral("pickerFrame")));
        QTest::qWait(100);

        // The day the picker opens on is marked, the first day is offered,
        // the day before it is not.
        QVERIFY2(rig.day(initial), qPrintable(initial));
        QVERIFY(rig.day(initial)->property("isChosen").toBool());
        QVERIFY(rig.day(first) && rig.day(first)->property("enabledDay").toBool());
        const QDate firstDay = QDate::fromString(first, Qt::ISODate);
        if (QQuickItem *before = rig.day(firstDay.addDays(-1).toString(Qt::ISODate)))
            QVERIFY(!before->property("enabledDay").toBool());

        for (int i = 0; i < steps; ++i) {
            rig.click(QStringLiteral("pickerNext"));
            QTest::qWait(50);
        }
        // The last day is offered, the one after it is not.
        const QDate lastDay = QDate::fromString(last, Qt::ISODate);
        if (QQuickItem *end = rig.day(last))
            QVERIFY(end->property("enabledDay").toBool());
        if (QQuickItem *after = rig.day(lastDay.addDays(1).toString(Qt::ISODate)))
            QVERIFY(!after->property("enabledDay").toBool());

        QQuickItem *target = rig.day(click);
        QVERIFY2(target && target->property("enabledDay").toBool(), qPrintable(click));
        test::clickItem(rig.ui.window, target, click);
        QTRY_VERIFY(rig.day(click)->property("isChosen").toBool());
        QCOMPARE(rig.item(QStringLiteral("pickerDate"))->property("text").toString(), click);
        rig.click(QStringLiteral("pickerOk"));
        QTRY_VERIFY(rig.answered);
        QCOMPARE(rig.answer.toString(), click);
    }

    void textsInTheInterfaceLanguage_data()
    {
        QTest::addColumn<int>("lang");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("weekday"); // Monday, short
        QTest::addColumn<QString>("ok");
        QTest::newRow("English") << int(AppLang::en) << "December"
                                 << "Mon"
                                 << "OK";
        QTest::newRow("French") << int(AppLang::fr) << "décembre"
                                << "lun."
                                << "OK";
        QTest::newRow("Arabic") << int(AppLang::ar) << "ديسمبر"
                                << "الاثنين"
                                << "موافق";
    }
    void textsInTheInterfaceLanguage()
    {
        QFETCH(int, lang);
        QFETCH(QString, month);
        QFETCH(QString, weekday);
        QFETCH(QString, ok);
        Rig rig;
        QVERIFY(QTest::qWaitForWindowExposed(&rig.ui.window));
        rig.controller.setSetting(&AppSettings::language, AppLang(lang));
        rig.open(QStringLiteral("2026-12-17"), QStringLiteral("2026-12-16"), QStringLiteral("2027-01-15"));
        QTRY_VERIFY(rig.item(QStringLiteral("pickerFrame")));
        QStringList shown;
        textsOf(rig.item(QStringLiteral("pickerFrame")), shown);
        const QString all = shown.join(u'|');
        QVERIFY2(all.contains(month), qPrintable(all));
        QVERIFY2(shown.contains(weekday) || all.contains(weekday), qPrintable(all));
        QCOMPARE(rig.item(QStringLiteral("pickerOk"))->property("label").toString(), ok);
    }
};

QTEST_MAIN(TestSchedulePickers)
#include "tst_SchedulePickers.moc"
