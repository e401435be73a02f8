/*
 * Checks how date-times and byte counts become text, and how date-time text is read back. Each
 * _data slot fills a table and the slot of the same name runs once per row. The date rows cover
 * accepted forms, zones and refused input, with expected values built so that they hold in
 * whatever time zone the machine uses. The size rows sit mostly on unit boundaries, because the
 * styles differ in when they move to the next unit and in how they round.
 */
#include "core/records/DateTimeText.h"
#include "core/records/SizeText.h"

#include <QtTest>

using namespace kestro;

class TestTextForms : public QObject {
    Q_OBJECT

private slots:
    void writesLocalTimeWithMilliseconds()
    {
        QCOMPARE(dateTimeText(QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30, 123))),
                 QString("2024-05-01T10:20:30.123"));
        // The milliseconds are written even when they are zero, so the text keeps the same width.
        QCOMPARE(dateTimeText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), QString("2024-01-02T03:04:05.000"));
        const QDateTime utc(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        // A UTC value is converted before writing; its text must equal that of the same instant in
        // local time.
        QCOMPARE(dateTimeText(utc), dateTimeText(utc.toLocalTime()));
    }

    void parsesDateTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: unparsable
        const QDate d(2024, 5, 1);
        QTest::newRow("own form") << "2024-05-01T10:20:30.123" << QDateTime(d, QTime(10, 20, 30, 123));
        // Only milliseconds are kept, so .123456 reads as 123.
        QTest::newRow("microseconds") << "2024-05-01T10:20:30.123456" << QDateTime(d, QTime(10, 20, 30, 123));
        // The digits are a decimal fraction, so .5 means 500 milliseconds, not 5.
        QTest::newRow("one fraction digit") << "2024-05-01T10:20:30.5" << QDateTime(d, QTime(10, 20, 30, 500));
        QTest::newRow("date only") << "2024-05-01" << QDateTime(d, QTime(0, 0));
        QTest::newRow("minutes only") << "2024-05-01T10:20" << QDateTime(d, QTime(10, 20));
        QTest::newRow("blank separator") << "2024-05-01 10:20:30" << QDateTime(d, QTime(10, 20, 30));
        QTest::newRow("basic form") << "20240501T102030" << QDateTime(d, QTime(10, 20, 30));
        QTest::newRow("zulu") << "2024-05-01T10:20:30Z" << QDateTime(d, QTime(10, 20, 30), Qt::UTC).toLocalTime();
        // Two hours ahead of UTC, so 10:20:30 is 08:20:30 UTC.
        QTest::newRow("offset") << "2024-05-01T10:20:30+02:00" << QDateTime(d, QTime(8, 20, 30), Qt::UTC).toLocalTime();
        // Behind UTC, so the offset is added: 10:20:30.250 plus 5:30 is 15:50:30.250 UTC.
        QTest::newRow("negative offset without colon")
            << "2024-05-01T10:20:30.250-0530" << QDateTime(d, QTime(15, 50, 30, 250), Qt::UTC).toLocalTime();
        QTest::newRow("words") << "yesterday" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("month 13") << "2024-13-01" << QDateTime();
        QTest::newRow("February 30") << "2024-02-30T10:00" << QDateTime();
        QTest::newRow("hour 25") << "2024-05-01T25:00" << QDateTime();
        QTest::newRow("trailing junk") << "2024-05-01T10:20:30x" << QDateTime();
    }

    void parsesDateTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = parseDateTimeText(text);
        // An invalid expected value stands for a refusal; this check comes first so that the value
        // is only dereferenced when there is one.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(*parsed, expected);
            // QDateTime equality compares instants, so a UTC result would pass the line above; the
            // local form needs its own check.
            QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        }
    }

    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0 B";
        // A unit is left only above 1024 of it: 1024 stays in bytes, while 1025 / 1024 is about
        // 1.001 and shows as 1 KB.
        QTest::newRow("1024 is still bytes") << qint64(1024) << "1024 B";
        QTest::newRow("1025") << qint64(1025) << "1 KB";
        QTest::newRow("1 MiB is still KB") << qint64(1048576) << "1024 KB";
        QTest::newRow("just over 1 MiB") << qint64(1048577) << "1.0 MB";
        QTest::newRow("1.5 MiB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("1 GiB is still MB") << qint64(1073741824) << "1024.0 MB";
        QTest::newRow("2 GiB") << qint64(2147483648) << "2.0 GB";
        // 5 * 1073741824, a count that no longer fits in 32 bits.
        QTest::newRow("past 4 GiB") << qint64(5368709120) << "5.0 GB";
    }

    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        // Qualified because inside the class the slot of the same name hides the free function.
        QCOMPARE(kestro::formatSize(bytes), expected);
    }

    void formatSizeCompact_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bytes") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
        // 153600 / 1024 is 150, shown without a decimal, whereas 1.5 and 99.9 keep one.
        QTest::newRow("150 KB") << qint64(153600) << "150 KB";
        QTest::newRow("99.9 MB") << qint64(104752742) << "99.9 MB";
        // GB is the largest unit, so the figure grows instead: 2199023255552 / 1073741824 is 2048.
        QTest::newRow("2 TiB stays in GB") << qint64(2199023255552) << "2048 GB";
    }

    void formatSizeCompact()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QCOMPARE(kestro::formatSize(bytes, SizeStyle::compact), expected);
    }

    // The styles beside each other, and the figure that makes each text.
    void styles_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("standard");
        QTest::addColumn<QString>("torrentRate");
        QTest::addColumn<QString>("speedTest");
        QTest::newRow("1023") << 1023.0 << "1023 B"
                              << "1023 B"
                              << "1023 B";
        // torrentRate moves up at exactly 1024, the other two only above it.
        QTest::newRow("1024") << 1024.0 << "1024 B"
                              << "1 KB"
                              << "1024 B";
        // The exact figure is 1.5 KB: torrentRate cuts it to 1, the others round it to 2.
        QTest::newRow("1536: cut or rounded") << 1536.0 << "2 KB"
                                              << "1 KB"
                                              << "2 KB";
        QTest::newRow("1 MiB") << 1048576.0 << "1024 KB"
                               << "1.0 MB"
                               << "1024 KB";
        // torrentRate stops at MB, hence 3072.0, and speedTest gives GB two decimals.
        QTest::newRow("3 GiB") << 3221225472.0 << "3.0 GB"
                               << "3072.0 MB"
                               << "3.00 GB";
    }

    void styles()
    {
        QFETCH(double, bytes);
        QFETCH(QString, standard);
        QFETCH(QString, torrentRate);
        QFETCH(QString, speedTest);
        QCOMPARE(kestro::formatSize(bytes), standard);
        QCOMPARE(kestro::formatSize(bytes, SizeStyle::torrentRate), torrentRate);
        QCOMPARE(kestro::formatSize(bytes, SizeStyle::speedTest), speedTest);
        // The separate value and unit must join to the same text that formatSize gives.
        const SizeFigure f = sizeFigure(bytes, SizeStyle::torrentRate);
        QCOMPARE(f.value + ' ' + f.unit, torrentRate);
    }
};

QTEST_GUILESS_MAIN(TestTextForms)
#include "tst_TextForms.moc"
