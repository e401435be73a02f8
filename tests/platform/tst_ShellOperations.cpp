/*
 * Exercises the open and reveal calls of LinuxShellOperations and checks which outside program or
 * D-Bus service gets asked. Each test chooses its surroundings: a RecordingLauncher whose list of
 * started commands is compared, a QtProcessLauncher that meets a scripted xdg-open on PATH, or a
 * private bus on which fake services answer. The tests without a bus pass a QDBusConnection for a
 * name that was not connected, so D-Bus calls fail at once and the fallback path runs. The files
 * to open come from one temporary folder shared by the whole run.
 */
#include "platform/PlatformFakes.h"
#include "platform/ShellOperations.h"

#include "PrivateBus.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <qcoro/qcorotask.h>

using namespace kestro;

// Stand-ins for the file manager and the desktop portal.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

// Keeps the options of each request and answers at once with a request handle. It sends no later
// signal about the user's choice, so the caller under test cannot depend on one.
class FakeOpenUri : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    QList<QVariantMap> asked;
    // Holds whether a descriptor arrived, not the descriptor itself, so the fake keeps no file
    // open after the call.
    QList<bool> gotFd;
public slots:
    QDBusObjectPath OpenFile(const QString &, const QDBusUnixFileDescriptor &fd, const QVariantMap &options)
    {
        asked << options;
        gotFd << fd.isValid();
        return QDBusObjectPath("/org/freedesktop/portal/desktop/request/x/1");
    }
};

// Spins an event loop until the task ends and hands back its result. The fakes live in this same
// thread, so their slots can answer only because the loop runs during the wait.
template <typename T>
static T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// An xdg-open of the test's own, first on PATH while it lives: a shell
// script with the given body.
struct FakeOpener {
    // The old PATH is saved before the body changes it. A failed open or write leaves ready false,
    // which tests check before relying on the script.
    explicit FakeOpener(const QString &body) : path(qgetenv("PATH"))
    {
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        ready = opener.open(QIODevice::WriteOnly) && opener.write(("#!/bin/sh\n" + body).toUtf8()) > 0;
        // Closing flushes the script to disk, and Linux refuses to execute a file that is still
        // open for writing.
        opener.close();
        // The shell has to read the script as well as execute it, so both owner bits are set.
        ready = ready && opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old folders stay behind the new one, so other programs are still found.
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
    }
    // Runs before bin removes its folder, so PATH does not point at a deleted folder.
    ~FakeOpener() { qputenv("PATH", path); }
    QTemporaryDir bin;
    QByteArray path;
    bool ready = false;
};

class TestShellOperations : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Making a name again rewrites the content but leaves the permissions of the existing file. A
    // name once made executable therefore stays so for the rest of the run; use a fresh name for a
    // case that needs the bit off.
    QString makeFile(const QString &name, bool executable = false)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path;
    }

private slots:
    void revealOnlyRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("revealed");
        QTest::newRow("document") << "report.pdf" << false << false;
        QTest::newRow("video") << "clip.mp4" << false << false;
        // The upper-case suffix checks that the match ignores case.
        QTest::newRow("installer in capitals") << "SETUP.EXE" << false << true;
        QTest::newRow("msi") << "tool.msi" << false << true;
        QTest::newRow("batch") << "run.bat" << false << true;
        QTest::newRow("powershell") << "x.ps1" << false << true;
        QTest::newRow("desktop entry") << "evil.desktop" << false << true;
        QTest::newRow("shell script") << "install.sh" << false << true;
        QTest::newRow("run installer") << "driver.run" << false << true;
        QTest::newRow("appimage") << "App.AppImage" << false << true;
        QTest::newRow("jar") << "game.jar" << false << true;
        // The suffix alone would let this file open; the owner's execute bit is enough to make it
        // reveal-only.
        QTest::newRow("executable bit, harmless name") << "notes.txt" << true << true;
    }
    void revealOnlyRule()
    {
        QFETCH(QString, name);
        QFETCH(bool, executable);
        QFETCH(bool, revealed);
        QCOMPARE(isRevealOnlyFile(makeFile(name, executable)), revealed);
    }

    // Without a file manager on the bus, revealing opens the folder instead;
    // documents go to xdg-open as one file: argument, never through a shell.
    void processesWithoutBus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opensFolder");
        // The blanks turn into %20 in the expected URL, and the semicolon must not split the
        // command: the launcher still sees one argument.
        QTest::newRow("document with blanks") << "my report; rm -rf.pdf" << false;
        // As a URL the argument begins with "file:", so the dash of the name cannot be taken for
        // an option.
        QTest::newRow("leading dash") << "-x.pdf" << false;
        QTest::newRow("installer") << "Setup.exe" << true;
    }
    void processesWithoutBus()
    {
        QFETCH(QString, name);
        QFETCH(bool, opensFolder);
        RecordingLauncher launcher;
        LinuxShellOperations ops(launcher, QDBusConnection(QStringLiteral("no-bus")));
        const QString path = makeFile(name);
        QVERIFY(run(ops.openFileWithShell(path)));
        QCOMPARE(launcher.started.size(), 1);
        QCOMPARE(launcher.started[0].first, QString("xdg-open"));
        const QString target = opensFolder ? m_dir.path() : path;
        // Comparing the whole list also proves that no further argument is passed. For Setup.exe
        // the target is the folder, so the file itself does not reach xdg-open.
        QCOMPARE(launcher.started[0].second, QStringList{QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded)});
    }

    void failedStartFallsBackToChooser()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeOpenUri portal;
        // The object is registered before the name, so a caller that finds the service also finds
        // its object.
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));

        RecordingLauncher launcher;
        // The start is still recorded but reported as failed, which is what sends the call on to
        // the portal.
        launcher.succeed = false;
        LinuxShellOperations ops(launcher, bus.connect());
        run(ops.openFileOrChooser(makeFile("song.mp3")));
        QCOMPARE(launcher.started.size(), 1);
        QCOMPARE(portal.asked.size(), 1);
        // The portal is told to ask, so the user gets a choice of application and not the default
        // that has just failed.
        QCOMPARE(portal.asked[0].value("ask").toBool(), true);
        QVERIFY(portal.gotFd[0]);
    }

    // The opener refuses (xdg-open's words on an entry it cannot run) and no
    // chooser is there to fall back on: the failure is reported with them.
    void failingOpenerIsReported_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("reports");
        // The script writes two lines to stderr, and only the second belongs in the report; "some
        // warning" must be left out.
        QTest::newRow("refuses") << 4 << QStringList{"a.torrent|/usr/bin/xdg-open: 811: : Permission denied"};
        // The same stderr text with exit code 0 gives no report, so the exit code decides and not
        // the output.
        QTest::newRow("opens") << 0 << QStringList{};
    }
    void failingOpenerIsReported()
    {
        QFETCH(int, exitCode);
        QFETCH(QStringList, reports);
        FakeOpener opener(
            QStringLiteral("echo 'some warning' >&2\necho '/usr/bin/xdg-open: 811: : Permission denied' >&2\nexit %1\n")
                .arg(exitCode));
        QVERIFY(opener.ready);

        QtProcessLauncher launcher;
        LinuxShellOperations ops(launcher, QDBusConnection(QStringLiteral("no-bus")));
        QStringList got;
        ops.onOpenFailed = [&got](const QString &file, const QString &reason) {
            // The temporary folder differs from run to run, so only the file name goes into the
            // compared text.
            got << QFileInfo(file).fileName() + u'|' + reason;
        };
        // The list is compared straight after this call, so the failure has to be reported before
        // the task ends.
        run(ops.openFileOrChooser(makeFile(QStringLiteral("a.torrent"))));
        QCOMPARE(got, reports);
    }

    // Without a file manager on the bus the folder goes to xdg-open; when that
    // has nothing to open it with, the reveal says so.
    void revealWithoutFileManager_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no method available") << 3 << false;
        QTest::newRow("opens") << 0 << true;
    }
    void revealWithoutFileManager()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, shown);
        // Both rows print the same message, with the script's first argument in it; only the exit
        // code separates a failed reveal from a successful one.
        FakeOpener opener(
            QStringLiteral("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit %1\n").arg(exitCode));
        QVERIFY(opener.ready);
        QtProcessLauncher launcher;
        LinuxShellOperations ops(launcher, QDBusConnection(QStringLiteral("no-bus")));
        const bool revealed = run(ops.revealInExplorer(makeFile(QStringLiteral("kestro-9.9.9.tar.gz"))));
        QCOMPARE(revealed, shown);
    }

    void revealUsesFileManager()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeFileManager manager;
        QVERIFY(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.FileManager1"));

        RecordingLauncher launcher;
        LinuxShellOperations ops(launcher, bus.connect());
        // The .EXE suffix makes the file reveal-only, so openFileWithShell takes the reveal path
        // and asks the file manager.
        const QString path = makeFile("With Blank.EXE");
        QVERIFY(run(ops.openFileWithShell(path)));
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        // Once the file manager has answered, xdg-open must not be started as well.
        QVERIFY(launcher.started.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestShellOperations)
#include "tst_ShellOperations.moc"
