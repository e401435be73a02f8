// The desktop entry, the handler defaults and the autostart entry, in
// temporary XDG folders.

#include "platform/DesktopEntry.h"
#include "platform/DesktopIntegration.h"
#include "tests/support/LoopDiskCalls.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <qcoro/qcorotimer.h>

using namespace kestro;

namespace {

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison or contains() in the caller.
QString read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write(const QString &path, const QString &text)
{
    // Creates missing parent folders, so tests can name any path below the temporary root.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

// A full set of XDG folders below one temporary root, which is deleted with the object. Tests pass
// folders to the class under test, so the lists and entries of the machine's user stay out of
// play.
struct Xdg {
    QTemporaryDir root;
    XdgFolders folders;
    Xdg()
    {
        folders.configHome = root.filePath(QStringLiteral("config"));
        folders.dataHome = root.filePath(QStringLiteral("data"));
        folders.configDirs = {root.filePath(QStringLiteral("etc-xdg"))};
        folders.dataDirs = {root.filePath(QStringLiteral("usr-share"))};
        // The desktop's name selects the desktop-specific lists, here "xfce-mimeapps.list".
        folders.desktops = {QStringLiteral("xfce")};
    }
    QString userList() const { return folders.configHome + QStringLiteral("/mimeapps.list"); }
};

// desktop-file-validate's verdict, or a skip where it is not installed.
bool validates(const QString &path, QString *output)
{
    QProcess p;
    p.start(QStringLiteral("desktop-file-validate"), {path});
    p.waitForFinished(10000);
    *output = QString::fromUtf8(p.readAll());
    // Output counts as a failure even with exit code 0, so mere warnings from the validator are
    // caught too.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && output->trimmed().isEmpty();
}

} // namespace

// Each case builds its own Xdg folders, runs the registration or autostart calls on them and then
// looks at the files on disk or asks defaultHandler(). Most calls are coroutines, driven to their
// end by QCoro::waitFor.
class TestDesktopIntegration : public QObject {
    Q_OBJECT

private slots:
    void defaults_data()
    {
        QTest::addColumn<QString>("existing"); // a mimeapps.list somewhere on the path, "" none
        // A folder relative to the temporary root; defaults() adds the file name.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("magnet"); // the default afterwards
        QTest::addColumn<QString>("torrent");
        const QString ours = DesktopEntry::fileName();
        QTest::newRow("no defaults anywhere") << ""
                                              << "" << ours << ours;
        // One type has a default and the other has none: the existing choice must stay, and only
        // the gap is filled with our entry.
        QTest::newRow("user chose another magnet handler")
            << "[Default Applications]\nx-scheme-handler/magnet=transmission-gtk.desktop;\n"
            << "config"
            << "transmission-gtk.desktop" << ours;
        QTest::newRow("system default for torrents")
            << "[Default Applications]\napplication/x-bittorrent=qbittorrent.desktop\n"
            << "usr-share/applications" << ours << "qbittorrent.desktop";
        QTest::newRow("desktop-specific list") << "[Default Applications]\nx-scheme-handler/magnet=deluge.desktop\n"
                                               << "etc-xdg/xfce"
                                               << "deluge.desktop" << ours;
        // An added association only says that a program can open the type, so both defaults are
        // still free to take.
        QTest::newRow("added associations are no default")
            << "[Added Associations]\nx-scheme-handler/magnet=deluge.desktop;\n"
            << "config" << ours << ours;
    }
    void defaults()
    {
        QFETCH(QString, existing);
        QFETCH(QString, where);
        QFETCH(QString, magnet);
        QFETCH(QString, torrent);
        Xdg xdg;
        if (!existing.isEmpty()) {
            // The desktop's name is a prefix of the file name, not a folder: "etc-xdg/xfce"
            // becomes "etc-xdg/xfce-mimeapps.list", while "config" becomes "config/mimeapps.list".
            const QString file = where.endsWith(QLatin1String("xfce")) ? QStringLiteral("-mimeapps.list")
                                                                       : QStringLiteral("/mimeapps.list");
            write(xdg.root.filePath(where) + file, existing);
        }
        XdgDesktopIntegration desktop(xdg.folders);
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro")));
        QCOMPARE(desktop.defaultHandler(QStringLiteral("x-scheme-handler/magnet")), magnet);
        QCOMPARE(desktop.defaultHandler(QStringLiteral("application/x-bittorrent")), torrent);
        // Our own scheme is always ours.
        QCOMPARE(desktop.defaultHandler(QStringLiteral("x-scheme-handler/kestro")), DesktopEntry::fileName());
        // The user's list keeps what it had.
        if (where == QLatin1String("config"))
            QVERIFY(read(xdg.userList()).contains(existing.section(u'\n', 1, 1)));
    }

    void entryIsRefreshedEveryStart()
    {
        Xdg xdg;
        XdgDesktopIntegration desktop(xdg.folders);
        // Registers from one place and then from another, so the entry checked below must have
        // been rewritten by the second call.
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/old place/kestro")));
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro")));
        const QString entry = read(desktop.entryPath());
        QVERIFY(entry.contains(QStringLiteral("\nExec=/opt/kestro/kestro %u\n")));
        QVERIFY(entry.contains(
            QStringLiteral("\nMimeType=x-scheme-handler/magnet;x-scheme-handler/kestro;application/x-bittorrent;\n")));
        // The user's kestro: default that pointed elsewhere is ours again.
        write(xdg.userList(), QStringLiteral("[Default Applications]\nx-scheme-handler/kestro=other.desktop\n"));
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro")));
        QCOMPARE(desktop.defaultHandler(QStringLiteral("x-scheme-handler/kestro")), DesktopEntry::fileName());
        QString output;
        // The validator comes last because QSKIP leaves the function; the checks above have run by
        // then.
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QVERIFY2(validates(desktop.entryPath(), &output), qPrintable(output));
    }

    // Debian's xdg-open without a desktop of its own reads our entry itself:
    // a .torrent opened from the download list reaches the program.
    void xdgOpenStartsTheEntrysProgram()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("file")).isEmpty())
            QSKIP("xdg-open or file is not installed");
        Xdg xdg;
        const QString program = xdg.root.filePath(QStringLiteral("bin/kestro"));
        const QString got = xdg.root.filePath(QStringLiteral("got"));
        write(program, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\n").arg(got));
        // Without the execute permission the script could not be started from the entry.
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        XdgDesktopIntegration desktop(xdg.folders);
        QCoro::waitFor(desktop.registerProtocols(program));
        const QString torrent = xdg.root.filePath(QStringLiteral("a.torrent"));
        // A minimal bencoded torrent with an announce address and a name, so that its type can be
        // told from its content.
        write(torrent, QStringLiteral("d8:announce20:http://127.0.0.1:1/a4:infod4:name1:aee"));

        // Built from nothing rather than from the system environment, so variables that name the
        // running desktop do not leak in and xdg-open falls back to reading the entries itself.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), xdg.root.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg.folders.configHome);
        env.insert(QStringLiteral("XDG_DATA_HOME"), xdg.folders.dataHome);
        env.insert(QStringLiteral("XDG_DATA_DIRS"), xdg.folders.dataDirs.join(u':'));
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), xdg.folders.configDirs.join(u':'));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0")); // xdg-open only asks whether one is named
        QProcess opener;
        opener.setProcessEnvironment(env);
        opener.start(QStringLiteral("xdg-open"), {torrent});
        // waitForFinished() also returns false when xdg-open could not be started.
        QVERIFY(opener.waitForFinished(20000));
        const QByteArray said = opener.readAllStandardError();
        QVERIFY2(opener.exitCode() == 0, said.constData());
        QCOMPARE(read(got), torrent);
    }

    // The entries' Icon name has pictures in the user's hicolor theme, in
    // every size, and a new logo replaces them.
    void iconIsInstalledBesideTheEntry()
    {
        Xdg xdg;
        const QString png = xdg.root.filePath(QStringLiteral("logo.png"));
        const QString svg = xdg.root.filePath(QStringLiteral("logo.svg"));
        // Overwrites the same logo file in one colour, which makes an outdated icon recognisable
        // by a single pixel.
        auto paint = [&png](Qt::GlobalColor color) {
            QImage logo(512, 512, QImage::Format_ARGB32);
            logo.fill(color);
            QVERIFY(logo.save(png, "PNG"));
        };
        paint(Qt::red);
        write(svg, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 8 8\"/>"));
        XdgDesktopIntegration desktop(xdg.folders);
        desktop.setIconFiles({.png = png, .svg = svg});
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro")));
        QVERIFY(read(desktop.entryPath()).contains(QStringLiteral("\nIcon=kestro-download\n")));
        for (int size : XdgDesktopIntegration::iconSizes()) {
            const QString path =
                xdg.folders.dataHome + QStringLiteral("/icons/hicolor/%1x%1/apps/kestro-download.png").arg(size);
            QCOMPARE(desktop.iconPath(size), path);
            const QImage icon(path);
            QCOMPARE(icon.size(), QSize(size, size));
            // Samples the middle, away from edges that scaling could blend: size 16 reads pixel
            // (8, 8).
            QCOMPARE(icon.pixelColor(size / 2, size / 2), QColor(Qt::red));
        }
        // Size 0 stands for the scalable SVG, which has to be a copy of the source file.
        QCOMPARE(desktop.iconPath(0),
                 xdg.folders.dataHome + QStringLiteral("/icons/hicolor/scalable/apps/kestro-download.svg"));
        QCOMPARE(read(desktop.iconPath(0)), read(svg));

        paint(Qt::blue);
        write(svg, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 9 9\"/>"));
        // With this size missing and the others outdated, the next run has to recreate the one and
        // replace the rest.
        QFile::remove(desktop.iconPath(16));
        QCoro::waitFor(desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro")));
        QCOMPARE(QImage(desktop.iconPath(48)).pixelColor(24, 24), QColor(Qt::blue));
        QCOMPARE(QImage(desktop.iconPath(16)).size(), QSize(16, 16));
        QCOMPARE(read(desktop.iconPath(0)), read(svg));
    }

    void autostartEntry()
    {
        Xdg xdg;
        XdgDesktopIntegration desktop(xdg.folders);
        bool refused = false; // not configured
        // Catches the exception inside the coroutine, as QCoro::waitFor would not return from a
        // task that throws. The lambda takes its arguments as parameters instead of captures,
        // since captures live in the lambda object and not in the coroutine's frame; both
        // referenced objects outlive the wait.
        auto enabling = [](XdgDesktopIntegration &desktop, bool &refused) -> QCoro::Task<void> {
            try {
                co_await desktop.enableLaunchAtStartup();
            } catch (const std::exception &) {
                refused = true;
            }
        };
        QCoro::waitFor(enabling(desktop, refused));
        QVERIFY(refused);
        desktop.configureLaunchAtStartup(QStringLiteral("/opt/Kestro Download/kestro"), {QStringLiteral("--hidden")});
        QCoro::waitFor(desktop.enableLaunchAtStartup());
        const QString path = xdg.folders.configHome + QStringLiteral("/autostart/kestro-download.desktop");
        QCOMPARE(desktop.autostartPath(), path);
        // The blank in the path forces quotes around the program only; the argument follows
        // outside them. Unlike the menu entry, this line has no %u.
        QVERIFY(read(path).contains(QStringLiteral("\nExec=\"/opt/Kestro Download/kestro\" --hidden\n")));
        // Only the validation is left out when the tool is missing; a QSKIP here would also drop
        // the checks on turning autostart off.
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            QString output;
            QVERIFY2(validates(path, &output), qPrintable(output));
        }
        desktop.disableLaunchAtStartup();
        QVERIFY(!QFile::exists(path));
        desktop.disableLaunchAtStartup(); // already off
    }
    // Every file goes through the saver the program gives (the kernel's
    // workers there): none is written or flushed here, and the loop turns
    // while they are saved. Start with the session turned off while its entry
    // is saved ends without it.
    void filesGoThroughTheSaver()
    {
        Xdg xdg;
        const QString png = xdg.root.filePath(QStringLiteral("logo.png"));
        QImage logo(512, 512, QImage::Format_ARGB32);
        logo.fill(Qt::green);
        QVERIFY(logo.save(png, "PNG"));
        XdgDesktopIntegration desktop(xdg.folders);
        // No SVG is given, so the expected list below has no scalable icon.
        desktop.setIconFiles({.png = png, .svg = {}});
        QStringList saved;
        // Reports success as an empty string and failure as the error's text. The list is reached
        // through the lambda's capture after the wait, so both the list and the stored callable
        // must outlive every save.
        desktop.setSaveFile([&saved](QString path, QByteArray bytes) -> QCoro::Task<QString> {
            // Suspends each save, which gives the caller's coroutine a point at which it must hand
            // control back to the event loop.
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                co_return file.errorString();
            saved << path;
            co_return QString();
        });
        // Only the growth of the counter matters, so flushes made before this point do not count.
        const int flushes = test::loopFlushes();
        auto registering = desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro"));
        // The event loop has not turned yet, so the first save is still waiting and nothing can
        // have been recorded.
        QVERIFY(!registering.isReady());
        QVERIFY(saved.isEmpty());
        QCoro::waitFor(registering);
        // The comparison is also one of order: the entry, the user's list, then the icons in the
        // order of iconSizes().
        QStringList expected{desktop.entryPath(), xdg.userList()};
        for (int size : XdgDesktopIntegration::iconSizes())
            expected << desktop.iconPath(size);
        // Repeated paths keep their first position, so the order of the remaining ones still
        // holds.
        saved.removeDuplicates(); // the list once per type
        QCOMPARE(saved, expected);
        QVERIFY(read(desktop.entryPath()).contains(QStringLiteral("\nExec=/opt/kestro/kestro %u\n")));

        desktop.configureLaunchAtStartup(QStringLiteral("/opt/kestro/kestro"), {QStringLiteral("--hidden")});
        auto enabling = desktop.enableLaunchAtStartup();
        // Called while the entry's save is still asleep, so there is no file to remove yet and the
        // pending task has to notice the change itself.
        desktop.disableLaunchAtStartup();
        QVERIFY(!enabling.isReady());
        QCoro::waitFor(enabling);
        // The saver did write the entry, so its absence on the next line means that it was removed
        // again afterwards.
        QVERIFY(saved.contains(desktop.autostartPath()));
        QVERIFY(!QFile::exists(desktop.autostartPath()));
        // Turning autostart off earlier must not stick: a new request writes the entry and leaves
        // it in place.
        QCoro::waitFor(desktop.enableLaunchAtStartup());
        QVERIFY(QFile::exists(desktop.autostartPath()));
        QCOMPARE(test::loopFlushes() - flushes, 0);
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "tst_DesktopIntegration.moc"
