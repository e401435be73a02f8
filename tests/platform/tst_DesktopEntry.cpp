/*
 * Checks how DesktopEntry::refresh() creates, keeps or repoints a .desktop file for a given
 * program path. Each case works in a temporary folder of its own, runs the coroutine to its end
 * with QCoro::waitFor and reads the file back as text. The result is true for an entry left
 * unchanged as well as for one written, and false when the file cannot be written.
 */
#include "platform/DesktopEntry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

class TestDesktopEntry : public QObject {
    Q_OBJECT

    static QString read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static void write(const QString &path, const QString &text)
    {
        QFile f(path);
        // A failure here marks the test as failed but returns only from this helper, not from the
        // test that called it.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }

private slots:
    void quotingRoundTrips_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/opt/kestro/kestro";
        QTest::newRow("blank") << "/home/a b/Kestro Download/kestro";
        QTest::newRow("quote and dollar") << "/tmp/it's \"$HOME\"/k`x`";
        QTest::newRow("backslash and percent") << "/tmp/a\\b/100%/kestro";
    }
    void quotingRoundTrips()
    {
        QFETCH(QString, program);
        QTemporaryDir dir;
        const QString path = dir.filePath("k.desktop");
        QVERIFY(QCoro::waitFor(DesktopEntry::refresh(path, program)));
        const QString text = read(path);
        // Takes what follows the first "\nExec=" up to the line's end, so the quoting is judged as
        // it stands in the file.
        const QString exec = text.section("\nExec=", 1).section('\n', 0, 0);
        QCOMPARE(DesktopEntry::execProgram(exec), program);
        QVERIFY(exec.endsWith(" %u"));
    }

    void missingEntryIsWritten()
    {
        QTemporaryDir dir;
        // The "apps" folder does not exist yet, so refresh() has to create it.
        const QString path = dir.filePath("apps/kestro-download.desktop");
        QVERIFY(QCoro::waitFor(DesktopEntry::refresh(path, "/opt/kestro/kestro")));
        const QString text = read(path);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nName=Kestro Download\n"));
        QVERIFY(text.contains("\nExec=/opt/kestro/kestro %u\n"));
    }

    void entryOfTheRunningProgramIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("k.desktop");
        const QString original =
            "[Desktop Entry]\nName=Mine\nExec=/opt/kestro/kestro --flag %u\nMimeType=x-scheme-handler/magnet;\n";
        write(path, original);
        QVERIFY(QCoro::waitFor(DesktopEntry::refresh(path, "/opt/kestro/kestro")));
        QCOMPARE(read(path), original);
    }

    // A copy of the program that moved: Exec follows it, the rest stays.
    void staleEntryIsRepointed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("k.desktop");
        // The second Exec belongs to an action group and must survive; only the main group's line
        // may change.
        write(path,
              "[Desktop Entry]\nName=Kestro Download\nExec=\"/old place/kestro\" %u\n"
              "MimeType=x-scheme-handler/magnet;\n[Desktop Action x]\nExec=/other/tool\n");
        QVERIFY(QCoro::waitFor(DesktopEntry::refresh(path, "/new/kestro")));
        QCOMPARE(read(path),
                 QString("[Desktop Entry]\nName=Kestro Download\nExec=/new/kestro %u\n"
                         "MimeType=x-scheme-handler/magnet;\n[Desktop Action x]\nExec=/other/tool\n"));
    }

    void unwritableFolderReportsFalse()
    {
        QTemporaryDir dir;
        // A regular file in the folder's place makes the write fail even for root, whom
        // permissions would not stop.
        write(dir.filePath("file"), "x");
        QVERIFY(!QCoro::waitFor(DesktopEntry::refresh(dir.filePath("file/k.desktop"), "/opt/kestro")));
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_DesktopEntry.moc"
