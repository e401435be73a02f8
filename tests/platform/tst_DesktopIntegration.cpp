// The desktop entry, the handler defaults and the autostart entry, in
// temporary XDG folders.

#include "platform/DesktopIntegration.h"
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;

namespace {

QString read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void write(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
}

struct Xdg {
    QTemporaryDir root;
    XdgFolders folders;
    Xdg()
    {
        folders.configHome = root.filePath(QStringLiteral("config"));
        folders.dataHome = root.filePath(QStringLiteral("data"));
        folders.configDirs = {root.filePath(QStringLiteral("etc-xdg"))};
        folders.dataDirs = {root.filePath(QStringLiteral("usr-share"))};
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
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && output->trimmed().isEmpty();
}

} // namespace

class TestDesktopIntegration : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults_data()
    {
        QTest::addColumn<QString>("existing"); // a mimeapps.list somewhere on the path, "" none
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("magnet");  // the default afterwards
        QTest::addColumn<QString>("torrent");
        const QString ours = DesktopEntry::fileName();
        QTest::newRow("no defaults anywhere") << "" << "" << ours << ours;
        QTest::newRow("user chose another magnet handler")
            << "[Default Applications]\nx-scheme-handler/magnet=transmission-gtk.desktop;\n" << "config" << "transmission-gtk.desktop" << ours;
        QTest::newRow("system default for torrents")
            << "[Default Applications]\napplication/x-bittorrent=qbittorrent.desktop\n" << "usr-share/applications" << ours << "qbittorrent.desktop";
        QTest::newRow("desktop-specific list")
            << "[Default Applications]\nx-scheme-handler/magnet=deluge.desktop\n" << "etc-xdg/xfce" << "deluge.desktop" << ours;
        QTest::newRow("added associations are no default")
            << "[Added Associations]\nx-scheme-handler/magnet=deluge.desktop;\n" << "config" << ours << ours;
    }
    void defaults()
    {
        QFETCH(QString, existing);
        QFETCH(QString, where);
        QFETCH(QString, magnet);
        QFETCH(QString, torrent);
        Xdg xdg;
        if (!existing.isEmpty()) {
            const QString file = where.endsWith(QLatin1String("xfce")) ? QStringLiteral("-mimeapps.list") : QStringLiteral("/mimeapps.list");
            write(xdg.root.filePath(where) + file, existing);
        }
        XdgDesktopIntegration desktop(xdg.folders);
        desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro"));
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
        desktop.registerProtocols(QStringLiteral("/old place/kestro"));
        desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro"));
        const QString entry = read(desktop.entryPath());
        QVERIFY(entry.contains(QStringLiteral("\nExec=\"/opt/kestro/kestro\" %u\n")));
        QVERIFY(entry.contains(
            QStringLiteral("\nMimeType=x-scheme-handler/magnet;x-scheme-handler/kestro;application/x-bittorrent;\n")));
        // The user's kestro: default that pointed elsewhere is ours again.
        write(xdg.userList(), QStringLiteral("[Default Applications]\nx-scheme-handler/kestro=other.desktop\n"));
        desktop.registerProtocols(QStringLiteral("/opt/kestro/kestro"));
        QCOMPARE(desktop.defaultHandler(QStringLiteral("x-scheme-handler/kestro")), DesktopEntry::fileName());
        QString output;
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QVERIFY2(validates(desktop.entryPath(), &output), qPrintable(output));
    }

    void autostartEntry()
    {
        Xdg xdg;
        XdgDesktopIntegration desktop(xdg.folders);
        QVERIFY_THROWS_EXCEPTION(std::exception, desktop.enableLaunchAtStartup()); // not configured
        desktop.configureLaunchAtStartup(QStringLiteral("/opt/Kestro Download/kestro"), {QStringLiteral("--hidden")});
        desktop.enableLaunchAtStartup();
        const QString path = xdg.folders.configHome + QStringLiteral("/autostart/kestro-download.desktop");
        QCOMPARE(desktop.autostartPath(), path);
        QVERIFY(read(path).contains(QStringLiteral("\nExec=\"/opt/Kestro Download/kestro\" --hidden\n")));
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            QString output;
            QVERIFY2(validates(path, &output), qPrintable(output));
        }
        desktop.disableLaunchAtStartup();
        QVERIFY(!QFile::exists(path));
        desktop.disableLaunchAtStartup(); // already off
    }
};

QTEST_GUILESS_MAIN(TestDesktopIntegration)
#include "tst_DesktopIntegration.moc"
