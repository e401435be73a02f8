// The real program as a desktop citizen, on an X display: a second launch
// hands its link to the first and ends, Ctrl+Alt+V takes the copied link,
// the window comes back on-screen and keeps where it was moved to.

#include "tests/support/FixtureServer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kestro::test;

namespace {

QString program()
{
    return qEnvironmentVariable("KESTRO_APP");
}

// One user's session: a home of its own, the runtime folder in it.
struct Session {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Session()
    {
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")); // English labels
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    QString preferences() const { return home.filePath(QStringLiteral(".config/kestro/preferences.ini")); }
};

// Runs until `marker` is printed; false on time-out or exit.
bool waitFor(QProcess &p, QByteArray &output, const QByteArray &marker, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    p.waitForStarted(5000);
    while (!output.contains(marker) && clock.elapsed() < ms && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        output += p.readAll();
    }
    return output.contains(marker);
}

// A search walks every window; one that the program destroys meanwhile (its
// short-lived helper windows) makes xdotool die with BadWindow and print
// nothing, so that answer is asked again.
QString xdotool(const QStringList &args)
{
    for (int attempt = 0;; ++attempt) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        if (attempt < 10 && p.readAllStandardError().contains("BadWindow"))
            continue;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
}

// The program's visible windows (main window, tray icon, popup menu), with where they are.
QList<std::pair<QString, QRect>> programWindows()
{
    QList<std::pair<QString, QRect>> out;
    const QStringList ids =
        xdotool({"search", "--onlyvisible", "--classname", "^kestro$"}).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression place(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    for (const QString &id : ids) {
        const auto m = place.match(xdotool({"getwindowgeometry", id}));
        if (m.hasMatch())
            out.append(
                {id,
                 QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())});
    }
    return out;
}

bool requested(FixtureServer &server, const QString &path, int ms = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (server.requestsFor(path).isEmpty() && clock.elapsed() < ms)
        QTest::qWait(50);
    return !server.requestsFor(path).isEmpty();
}

// icewm with its panel, whose tray takes XEmbed icons; false when it did not come up.
bool startPanel(QProcess &wm)
{
    wm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm.start(QStringLiteral("icewm"), {});
    if (!wm.waitForStarted(5000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (xdotool({"search", "--class", "^icewm$"}).isEmpty() && clock.elapsed() < 10000)
        QTest::qWait(100);
    QTest::qWait(1000); // the panel's tray claims its selection
    return !xdotool({"search", "--class", "^icewm$"}).isEmpty();
}

void stop(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
}

// The program's icon in an X panel's tray (its small window), within `ms`.
std::pair<QString, QRect> trayIcon(int ms)
{
    QElapsedTimer clock;
    clock.start();
    do {
        for (const auto &[id, rect] : programWindows())
            if (rect.width() <= 64 && rect.height() <= 64 && rect.x() > 0)
                return {id, rect};
        QTest::qWait(200);
    } while (clock.elapsed() < ms);
    return {};
}

// The panel's side of StatusNotifierItem: items register here.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }
    QStringList items;
public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        items << (service.startsWith(u'/') ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString &) { }
};

// The labels and ids of a dbusmenu layout, depth first.
void readLayout(const QDBusArgument &arg, QList<QPair<int, QString>> &out)
{
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    out << qMakePair(id, props.value(QStringLiteral("label")).toString().remove(u'&'));
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        readLayout(qvariant_cast<QDBusArgument>(child.variant()), out);
    }
    arg.endArray();
    arg.endStructure();
}

// The labels of the item's menu in order, and the id of the one labelled `wanted` (or -1).
int menuEntry(QDBusConnection bus, const QString &item, const QString &wanted, QStringList *labels)
{
    QDBusInterface menu(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), bus);
    const QDBusMessage layout = menu.call(QStringLiteral("GetLayout"), 0, -1, QStringList());
    if (layout.type() != QDBusMessage::ReplyMessage)
        return -1;
    QList<QPair<int, QString>> entries;
    readLayout(qvariant_cast<QDBusArgument>(layout.arguments().at(1)), entries);
    int found = -1;
    for (const auto &[id, label] : entries) {
        if (!label.isEmpty() && labels)
            *labels << label;
        if (label == wanted)
            found = id;
    }
    return found;
}

void clickMenuEntry(QDBusConnection bus, const QString &item, int id)
{
    QDBusInterface menu(item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), bus);
    menu.call(QStringLiteral("Event"), id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u);
}

} // namespace

class TestShellDesktop : public QObject {
    Q_OBJECT

    FakeWatcher m_watcher;
    bool m_watching = false;

    // The test plays the panel on its own session bus; false without one.
    bool watchTray()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        if (!m_watching)
            m_watching = bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
                && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_watcher.items.clear();
        return m_watching;
    }
    // Starts the program in `s` on the test's bus; the bus name of its tray item, or empty.
    QString startWithTray(QProcess &app, Session &s, const QStringList &args, QByteArray &output)
    {
        s.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        app.setProcessEnvironment(s.env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program(), args);
        QElapsedTimer clock;
        clock.start();
        app.waitForStarted(5000);
        while (m_watcher.items.isEmpty() && clock.elapsed() < 20000 && app.state() == QProcess::Running) {
            QTest::qWait(100);
            output += app.readAll();
        }
        return m_watcher.items.value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(program()), "KESTRO_APP names the program");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
    }

    void secondLaunchHandsOverAndHotkeyTakesTheClipboard()
    {
        FixtureServer server;
        QVERIFY(server.listen());
        server.get(QStringLiteral("/a.zip"), QByteArray(1000, 'a'));
        server.get(QStringLiteral("/b.zip"), QByteArray(1000, 'b'));
        Session s;
        QProcess first;
        first.setProcessEnvironment(s.env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(program(), {});
        QByteArray output;
        QVERIFY2(waitFor(first, output, "AppShell: home screen shown"), output.constData());

        // The entry names an icon that the start puts into the user's theme
        // (saved by the kernel's workers alongside the start).
        const QString data = s.home.filePath(QStringLiteral(".local/share"));
        for (const QString &icon :
             {QStringLiteral("48x48/apps/kestro-download.png"), QStringLiteral("256x256/apps/kestro-download.png"),
              QStringLiteral("scalable/apps/kestro-download.svg")})
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(data + QStringLiteral("/icons/hicolor/") + icon).size() > 0,
                                      qPrintable(icon), 10000);
        if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            QProcess validate;
            validate.setProcessChannelMode(QProcess::MergedChannels);
            validate.start(QStringLiteral("desktop-file-validate"),
                           {data + QStringLiteral("/applications/kestro-download.desktop")});
            QVERIFY(validate.waitForFinished(10000));
            const QByteArray said = validate.readAll();
            QVERIFY2(validate.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
        }

        // The socket's folder is the user's alone.
        QFileInfo folder(s.home.filePath(QStringLiteral("run/kestro")));
        QCOMPARE(int(folder.permissions() & 0x0077), 0); // no group or other bits

        QProcess second;
        second.setProcessEnvironment(s.env);
        second.start(program(), {server.url(QStringLiteral("/a.zip")).toString()});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        // The link reached the link bar: its analysis asks the server.
        QVERIFY2(requested(server, QStringLiteral("/a.zip")), output.constData());

        // A hidden launch forwards nothing and ends too.
        QProcess hidden;
        hidden.setProcessEnvironment(s.env);
        hidden.start(program(), {QStringLiteral("--hidden")});
        QVERIFY(hidden.waitForFinished(10000));
        QCOMPARE(hidden.exitCode(), 0);
        QCOMPARE(xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).split(u'\n').size(), 1);

        // Ctrl+Alt+V (NumLock on) takes the copied link.
        if (!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty()) {
            QProcess clip;
            clip.start(QStringLiteral("xclip"), {"-selection", "clipboard"});
            clip.write(server.url(QStringLiteral("/b.zip")).toString().toUtf8());
            clip.closeWriteChannel();
            QVERIFY(clip.waitForFinished(5000));
            xdotool({"key", "Num_Lock"});
            xdotool({"key", "ctrl+alt+v"});
            xdotool({"key", "Num_Lock"});
            output += first.readAll();
            QVERIFY2(requested(server, QStringLiteral("/b.zip")), output.constData());
        }

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    void trayItemRegistersShowsTheWindowAndQuits()
    {
        if (!watchTray())
            QSKIP("no session bus (the test runs under dbus-run-session)");
        QDBusConnection bus = QDBusConnection::sessionBus();
        Session s;
        QProcess app;
        QByteArray output;
        const QString item = startWithTray(app, s, {QStringLiteral("--hidden")}, output);
        QVERIFY2(!item.isEmpty(), output.constData());
        // Hidden: no window on show.
        QVERIFY(xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).isEmpty());

        // The tooltip carries the product name while nothing downloads.
        QDBusMessage get =
            QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        const QDBusMessage tip = bus.call(get);
        QCOMPARE(tip.type(), QDBusMessage::ReplyMessage);
        const QDBusArgument tipArg =
            qvariant_cast<QDBusArgument>(qvariant_cast<QDBusVariant>(tip.arguments().first()).variant());
        QString icon, title, subtitle;
        tipArg.beginStructure();
        tipArg >> icon;
        tipArg.beginArray();
        while (!tipArg.atEnd()) {
            int w, h;
            QByteArray pixels;
            tipArg.beginStructure();
            tipArg >> w >> h >> pixels;
            tipArg.endStructure();
        }
        tipArg.endArray();
        tipArg >> title >> subtitle;
        tipArg.endStructure();
        QVERIFY2((title + subtitle).contains(QStringLiteral("Kestro Download")), qPrintable(title + u'|' + subtitle));

        // A click (Activate) shows the window.
        QDBusMessage activate =
            QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 10 << 10;
        const QDBusMessage activated = bus.call(activate);
        QVERIFY2(activated.type() == QDBusMessage::ReplyMessage, qPrintable(activated.errorMessage()));
        QElapsedTimer clock;
        clock.start();
        while (xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).isEmpty() && clock.elapsed() < 10000)
            QTest::qWait(100);
        output += app.readAll();
        QVERIFY2(!xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).isEmpty(), output.constData());

        // The menu lists the entries in order; its quit ends the program.
        QStringList labels;
        const int quitId = menuEntry(bus, item, QStringLiteral("Quit"), &labels);
        QVERIFY2(labels.join(u'|').contains(QStringLiteral("Pause all")), qPrintable(labels.join(u'|')));
        QVERIFY(quitId > 0);
        clickMenuEntry(bus, item, quitId);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 0);
    }

    // Quit from the tray's menu right after a plain start: the program ends
    // cleanly, the history written.
    void trayQuitEndsCleanlyWithTheHistorySaved()
    {
        if (!watchTray())
            QSKIP("no session bus (the test runs under dbus-run-session)");
        QDBusConnection bus = QDBusConnection::sessionBus();
        Session s;
        QProcess app;
        QByteArray output;
        const QString item = startWithTray(app, s, {}, output);
        QVERIFY2(!item.isEmpty(), output.constData());
        QVERIFY2(waitFor(app, output, "AppShell: home screen shown"), output.constData());
        const int quitId = menuEntry(bus, item, QStringLiteral("Quit"), nullptr);
        QVERIFY(quitId > 0);
        clickMenuEntry(bus, item, quitId);
        const bool ended = app.waitForFinished(30000);
        output += app.readAll();
        QVERIFY2(ended, output.constData());
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output.constData());
        QVERIFY2(!output.contains("runtime error"), output.constData()); // under a sanitizer build
        QFile history(s.home.filePath(QStringLiteral("Documents/download_history.json")));
        QVERIFY2(history.open(QIODevice::ReadOnly), output.constData());
        QCOMPARE(history.readAll().trimmed(), QByteArray("[]"));
    }

    // The tray as an X panel holds it (icewm's XEmbed tray, no StatusNotifierItem
    // host): the icon's popup menu opened with the right button, Quit clicked
    // with the mouse. The program ends cleanly, the history written.
    void xTrayMenuQuitEndsCleanly()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("icewm")).isEmpty())
            QSKIP("icewm is not installed (scripts/deps.sh)");
        QProcess wm;
        QVERIFY(startPanel(wm));
        const auto stopWm = qScopeGuard([&] { stop(wm); });
        QElapsedTimer clock;
        Session s; // no session bus: Qt falls back to the X tray
        QProcess app;
        app.setProcessEnvironment(s.env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program(), {});
        QByteArray output;
        QVERIFY2(waitFor(app, output, "AppShell: home screen shown"), output.constData());

        QString icon;
        QRect iconRect;
        std::tie(icon, iconRect) = trayIcon(20000);
        output += app.readAll();
        QVERIFY2(!icon.isEmpty(), output.constData());

        const auto before = programWindows();
        xdotool({"mousemove", QString::number(iconRect.center().x()), QString::number(iconRect.center().y())});
        xdotool({"click", "3"});
        QRect menu;
        clock.restart();
        while (menu.isNull() && clock.elapsed() < 10000) {
            for (const auto &[id, rect] : programWindows())
                if (!before.contains(std::pair{id, rect}) && rect.height() > 60)
                    menu = rect;
            if (menu.isNull())
                QTest::qWait(100);
        }
        QVERIFY2(!menu.isNull(), output.constData());
        // Quit is the menu's last entry.
        xdotool({"mousemove", QString::number(menu.x() + 30), QString::number(menu.bottom() - 12)});
        QTest::qWait(200);
        xdotool({"click", "1"});

        const bool ended = app.waitForFinished(30000);
        output += app.readAll();
        QVERIFY2(ended, output.constData());
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1: ").arg(app.exitCode()) + QString::fromUtf8(output)));
        QVERIFY2(!output.contains("runtime error"), output.constData()); // under a sanitizer build
        QFile history(s.home.filePath(QStringLiteral("Documents/download_history.json")));
        QVERIFY2(history.open(QIODevice::ReadOnly), output.constData());
        QCOMPARE(history.readAll().trimmed(), QByteArray("[]"));
    }

    // Started with the session (hidden) under an X panel, on a session bus
    // where no StatusNotifierItem host will ever come: the icon is in the
    // panel's tray within seconds, and no window shows.
    void hiddenStartPutsTheIconInAnXPanel()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("icewm")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("icewm or dbus-daemon is not installed (scripts/deps.sh)");
        QProcess wm;
        QVERIFY(startPanel(wm));
        const auto stopWm = qScopeGuard([&] { stop(wm); });
        // A bus of the program's own: the test's bus may hold its fake watcher.
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        const auto stopBus = qScopeGuard([&] { stop(bus); });
        QVERIFY(!address.isEmpty());

        Session s;
        s.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        QProcess app;
        app.setProcessEnvironment(s.env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program(), {QStringLiteral("--hidden")});
        QVERIFY(app.waitForStarted(5000));
        const auto stopApp = qScopeGuard([&] { stop(app); });
        const auto [icon, rect] = trayIcon(10000);
        const QByteArray output = app.readAll();
        QVERIFY2(!icon.isEmpty(), output.constData());
        QVERIFY(xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).isEmpty());
    }

    void offScreenPositionComesBackAndMovesAreKept()
    {
        Session s;
        QDir().mkpath(QFileInfo(s.preferences()).absolutePath());
        {
            QFile f(s.preferences());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\nwinX=6000\nwinY=4000\nwinW=900\nwinH=640\n");
        }
        QProcess app;
        app.setProcessEnvironment(s.env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program(), {});
        QByteArray output;
        QVERIFY2(waitFor(app, output, "AppShell: home screen shown"), output.constData());
        const QString id = xdotool({"search", "--onlyvisible", "--name", "^Kestro Download$"}).section(u'\n', 0, 0);
        QVERIFY(!id.isEmpty());
        const QString geometry = xdotool({"getwindowgeometry", id});
        const auto m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(geometry);
        QVERIFY2(m.hasMatch(), qPrintable(geometry));
        QVERIFY2(m.captured(1).toInt() >= 0 && m.captured(1).toInt() < 1920, qPrintable(geometry));
        QVERIFY2(m.captured(2).toInt() >= 0 && m.captured(2).toInt() < 1200, qPrintable(geometry));

        xdotool({"windowmove", "--sync", id, "123", "77"});
        QTest::qWait(150); // less than the save delay: the end of the session saves it
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        QSettings prefs(s.preferences(), QSettings::IniFormat);
        QCOMPARE(prefs.value(QStringLiteral("winX")).toDouble(), 123.0);
        QCOMPARE(prefs.value(QStringLiteral("winY")).toDouble(), 77.0);
        QCOMPARE(prefs.value(QStringLiteral("winW")).toDouble(), 860.0); // off every display: the default size
    }
};

QTEST_GUILESS_MAIN(TestShellDesktop)
#include "tst_ShellDesktop.moc"
