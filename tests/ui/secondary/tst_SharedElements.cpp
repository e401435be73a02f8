// The icon table against the installed font, the ring painter, the motion
// curves and the process-wide entrance keys.

#include "ui/secondary/DriftClock.h"
#include "ui/secondary/Glyphs.h"
#include "ui/secondary/Motion.h"
#include "ui/secondary/ProgressRingPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTest>
#include <QtMath>

using namespace kestro;

// Compares drawing and animation helpers with values the tests state or compute, so no reference
// image is needed. Each _data() function fills rows that QTest feeds one at a time to the function
// of the same name. Icons are looked up in the real font file, and the ring is painted into an
// off-screen image whose pixels are then probed. The entrance keys live in static state that lasts
// for the whole run and is not reset between tests.
class TestSharedElements : public QObject {
    Q_OBJECT

private slots:
    // Every code point the screens name, and the icons of ours.
    void everyIconResolves_data()
    {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<QString>("name");
        const uint named[] = {0xF00A0, 0xF0056, 0xF0053, 0xF647,  0xF3E9, 0xF616,  0xF12D,  0xF8ED, 0xF48C,
                              0xEFAE,  0xEE76,  0xF091,  0xF800,  0xF7FE, 0xF012B, 0xF6DF,  0xF8B7, 0xF635,
                              0xF713,  0xF712,  0xF00E9, 0xF01B5, 0xF44A, 0xF609,  0xF00A2, 0xF696, 0xF0367,
                              0xF8DC,  0xF56D,  0xF77D,  0xF6E6,  0xF85A, 0xF82E,  0xF82B,  0xF815};
        for (uint cp : named)
            QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(cp, 0, 16).toUpper())) << cp << QString();
        // Rows looked up by name carry code point 0, which everyIconResolves() takes as the sign
        // to use the name.
        for (const char *name : {"help", "browser", "settings", "add", "fetch", "clear", "copy", "window_minimize",
                                 "window_maximize", "window_restore", "window_close"})
            QTest::newRow(name) << 0u << QString::fromLatin1(name);
    }
    void everyIconResolves()
    {
        QFETCH(uint, codePoint);
        QFETCH(QString, name);
        // Static, so the font file is loaded once and not again for each row.
        static const QRawFont font(Glyphs::fontPath(), 24);
        QVERIFY2(font.isValid(), "the Material Icons font is installed");
        const auto glyph = codePoint ? Glyphs::fontGlyphFor(codePoint) : Glyphs::fontGlyphNamed(name);
        QVERIFY(glyph);
        QVERIFY2(font.supportsCharacter(uint(*glyph)), "the font draws the glyph");
        const QString text = codePoint ? Glyphs::cp(codePoint) : Glyphs::named(name);
        // Code points above U+FFFF, such as U+F00A0, take two QChars in a QString, and toUcs4()
        // joins them before the comparison. For an empty text value(0) gives 0, so the row fails
        // instead of reading out of range.
        QCOMPARE(text.toUcs4().value(0), uint(*glyph));
    }

    void unknownIconsAreEmpty()
    {
        // 0x41 is the letter A, a valid character but no icon, so the result must be empty rather
        // than the letter.
        QVERIFY(Glyphs::cp(0x41).isEmpty());
        QVERIFY(Glyphs::named(QStringLiteral("nope")).isEmpty());
    }

    // Probes the ring at each clock hour: the arc runs clockwise from twelve
    // over value × 360°, the faint track everywhere else.
    void ringPainter_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("dark");
        QTest::newRow("0: track only") << 0.0 << true;
        QTest::newRow("quarter") << 0.25 << true;
        QTest::newRow("half, light") << 0.5 << false;
        QTest::newRow("0.8") << 0.8 << true;
        QTest::newRow("full closes at twelve") << 1.0 << true;
        QTest::newRow("over 1 is full") << 1.4 << false;
        QTest::newRow("negative is empty") << -0.2 << false;
    }
    void ringPainter()
    {
        QFETCH(double, value);
        QFETCH(bool, dark);
        ProgressRingPainter ring;
        ring.setSize(QSizeF(108, 108));
        ring.setValue(value);
        ring.setDark(dark);
        QImage image(108, 108, QImage::Format_ARGB32_Premultiplied);
        // Starts transparent, so any alpha found later was painted by the ring.
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            ring.paint(&p);
        }
        // The probes lie 8 px inside the 108 px square, so r = 46. Hour 3 is probed at (100, 54)
        // and hour 6 at (54, 100), as y grows downwards.
        const double r = 108 / 2.0 - 8;
        for (int hour = 0; hour < 12; ++hour) {
            const double fraction = hour / 12.0;
            const double a = fraction * 2 * M_PI;
            const QPoint at(qRound(54 + r * std::sin(a)), qRound(54 - r * std::cos(a)));
            const QColor c = image.pixelColor(at);
            const bool arc = c.alpha() > 200 && c.green() > c.red();
            // The margins leave hours close to the arc's end unjudged. For 0.8, hours 1 to 9 must
            // be arc (0.75 < 0.77), hour 11 must be clear (0.917 > 0.86) and hour 10 at 0.833 is
            // skipped. Hour 0, where the arc begins, is checked for the arc only when the ring is
            // full.
            const bool covered = value >= 1 || (hour > 0 && fraction < value - 0.03);
            const bool clear = value <= 0 || fraction > value + 0.06;
            if (covered)
                QVERIFY2(arc, qPrintable(QStringLiteral("arc at hour %1").arg(hour)));
            if (clear && hour > 0)
                QVERIFY2(!arc, qPrintable(QStringLiteral("no arc at hour %1").arg(hour)));
            QVERIFY2(c.alpha() > 0, "the track is always there");
        }
    }

    void curves_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("expected");
        // Elastic out with period 0.4: 2^(-10t)·sin((t − 0.1)·2π/0.4) + 1.
        for (double t : {0.05, 0.2, 0.35, 0.6}) {
            // At t = 0.2 this is 2^-2 · sin(π/2) + 1 = 1.25, and at t = 0.05 it is 0.5, so the
            // rows cover both sides of 1.
            const double v = std::pow(2, -10 * t) * std::sin((t - 0.1) * 2 * M_PI / 0.4) + 1;
            QTest::newRow(qPrintable(QStringLiteral("elastic %1").arg(t))) << "elasticOut" << t << v;
        }
        QTest::newRow("ends at 1") << "entrance" << 1.0 << 1.0;
        QTest::newRow("ease-out starts at 0") << "easeOut" << 0.0 << 0.0;
    }
    void curves()
    {
        QFETCH(QString, name);
        QFETCH(double, t);
        QFETCH(double, expected);
        QVERIFY2(std::abs(Motion::curve(name, t) - expected) < 1e-3,
                 qPrintable(QString::number(Motion::curve(name, t))));
    }

    void overshootingCurvesOvershoot()
    {
        double peakEntrance = 0, peakBack = 0;
        // The entrance curve ends at 1 according to curves_data(), so its peak above 1 has to come
        // from inside the run.
        for (int i = 0; i <= 100; ++i) {
            peakEntrance = std::max(peakEntrance, Motion::curve(QStringLiteral("entrance"), i / 100.0));
            peakBack = std::max(peakBack, Motion::curve(QStringLiteral("backOut"), i / 100.0));
        }
        QVERIFY(peakEntrance > 1.0);
        QVERIFY(peakBack > 1.0);
    }

    // A slow decoration's phase: forwards over one period, back over the next.
    void driftPhase_data()
    {
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<int>("period");
        QTest::addColumn<double>("phase");
        QTest::newRow("start") << 0 << 14000 << 0.0;
        QTest::newRow("a quarter on") << 3500 << 14000 << 0.25;
        QTest::newRow("end of the forward run") << 14000 << 14000 << 1.0;
        QTest::newRow("halfway back") << 21000 << 14000 << 0.5;
        QTest::newRow("back at the start") << 28000 << 14000 << 0.0;
        // 2 807 000 ms is 100 cycles of 28 000 ms plus 7000, and 7000 / 14 000 = 0.5.
        QTest::newRow("many cycles later") << 28000 * 100 + 7000 << 14000 << 0.5;
        // A period of 0 cannot be divided by, so the phase has to stay 0.
        QTest::newRow("no period stands still") << 5000 << 0 << 0.0;
    }
    void driftPhase()
    {
        QFETCH(int, elapsed);
        QFETCH(int, period);
        QFETCH(double, phase);
        QCOMPARE(pingPongPhase(std::chrono::milliseconds(elapsed), std::chrono::milliseconds(period)), phase);
    }

    void motionSwitchZeroesDurations()
    {
        // The same object is switched off after use, so ms() must follow the switch at run time
        // and not only at construction.
        Motion motion(true);
        QCOMPARE(motion.ms(620), 620);
        motion.setEnabled(false);
        QCOMPARE(motion.ms(620), 0);
    }

    void entranceKeysAnimateOncePerProcess()
    {
        EntranceKeys::addAll({QStringLiteral("task_1")}); // rows already shown
        QVERIFY(!EntranceKeys::claim(QStringLiteral("task_1")));
        // claim() both asks and marks: the first call for a key gets true and later ones false.
        // Keys last for the process, so another test in this program needs keys of its own.
        QVERIFY(EntranceKeys::claim(QStringLiteral("task_2")));
        QVERIFY(!EntranceKeys::claim(QStringLiteral("task_2")));
        QVERIFY(EntranceKeys::contains(QStringLiteral("task_2")));
    }
};

// Loading a QRawFont needs the GUI application object that this macro creates.
QTEST_MAIN(TestSharedElements)
#include "tst_SharedElements.moc"
