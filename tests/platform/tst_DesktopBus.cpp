// The D-Bus layers against fake desktop services on a private bus.

#include "platform/FolderPicker.h"
#include "platform/KeepAwake.h"
#include "platform/Notifications.h"
#include "platform/PlatformError.h"

#include "PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <qcoro/qcorotask.h>
#include <unistd.h>

using namespace kestro;

// Records each Notify call so a test can compare what really crossed the bus. Registering the
// object with ExportAllSlots turns the public slots into D-Bus methods, and Q_CLASSINFO names the
// interface that callers address, so slot names and argument types are the wire format and cannot
// be changed freely.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
        uint replaces;
        QVariantMap hints;
    };
    QList<Shown> shown;
    // Body text without markup unless a test adds "body-markup" before the notification is sent.
    QStringList capabilities{QStringLiteral("body")};
public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &app, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        // Aggregate initialisation follows the member order of Shown, not the parameter order of
        // Notify: body comes before replaces here.
        shown.append({app, summary, body, replaces, hints});
        // The list has already grown, so ids run 1, 2, 3 and never 0, the value that callers pass
        // in replaces to ask for a new notification.
        return uint(shown.size());
    }
};

// Uses a real pipe as the inhibitor lock. The caller receives the write end and the fake keeps the
// read end, so pipeClosed() can tell from outside whether the lock is still held.
class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList what;
    // Stays -1 until Inhibit() has made a pipe. read() on -1 fails, so pipeClosed() is false
    // before any request has arrived.
    int readEnd = -1;
public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &w, const QString &, const QString &, const QString &mode)
    {
        // One entry per call, with type and mode joined, as in "sleep/block"; a single list
        // comparison then checks the arguments and the number of requests.
        what << w + u'/' + mode;
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        readEnd = fds[0];
        ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
        // The original write end must be closed once it is duplicated. Left open in this process,
        // it would keep the pipe alive and pipeClosed() would stay false after a release.
        QDBusUnixFileDescriptor out(fds[1]); // keeps its own copy
        ::close(fds[1]);
        return out;
    }
};

// Plays the portal's two-step exchange: OpenFile() returns a request path at once, and a Response
// signal on that path later carries the result. Tests set the answer fields before the call and
// read title and options after it.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    // Has to be the connection that registers the portal's service name, since the Response signal
    // is sent from it.
    explicit FakeFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) { }
    // The portal's response number: 0 for a choice, 1 for a cancelled dialog, 2 for one that ended
    // in some other way.
    uint answerCode = 0;
    QString answerFolder;
    QString title;
    QVariantMap options;
public slots:
    QDBusObjectPath OpenFile(const QString &, const QString &t, const QVariantMap &opts, const QDBusMessage &msg)
    {
        title = t;
        options = opts;
        // Builds the path the portal convention prescribes, which a caller can work out before it
        // gets the reply: sender ":1.42" becomes "1_42", followed by the caller's own
        // handle_token.
        QString sender = msg.service().mid(1);
        sender.replace('.', '_');
        const QString path =
            "/org/freedesktop/portal/desktop/request/" + sender + "/" + opts.value("handle_token").toString();
        // The answer comes later, as the user closes the dialog.
        QTimer::singleShot(20, this, [this, path] {
            auto signal = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
            QVariantMap results;
            // An empty answerFolder leaves "uris" out altogether, as in the cancelled and failed
            // rows.
            if (!answerFolder.isEmpty())
                results.insert("uris", QStringList{QUrl::fromLocalFile(answerFolder).toString()});
            // The order and types give the signal its signature ua{sv}; a uint must come first,
            // then the map.
            signal << answerCode << results;
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection m_bus;
};

// QCoro::waitFor never returns when the task throws, so failures are caught
// inside and handed back as the error's code ("-" for no PlatformError).
template <typename T>
static QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task, T *value = nullptr)
{
    try {
        // A void task has no result to store. For any other type, value must not be null, because
        // the result is written through it.
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            *value = co_await std::move(task);
    } catch (const PlatformError &e) {
        co_return e.code();
    }
    // An empty optional means the task ended without throwing, so callers test has_value() to
    // learn of a failure.
    co_return std::nullopt;
}

static bool pipeClosed(int readEnd)
{
    // Non-blocking: 0 once every write end is gone, -1 while one is open.
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

// The cases that need a bus start a daemon of their own and skip when it is not available. A fake
// is registered on one connection before the class under test, on another, makes its call, so
// messages pass through a real daemon. The waits turn the event loop, which lets both sides run in
// this one thread.
class TestDesktopBus : public QObject {
    Q_OBJECT

private slots:
    void notificationsSetUpOnceAndNameTheEntry()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeNotificationServer server;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));

        QTemporaryDir dir;
        const QString entry = dir.filePath("kestro-download.desktop");
        FreedesktopNotifications notes(bus.connect(), entry, "/opt/kestro/kestro");
        QCoro::waitFor(notes.showNotification("Kestro Download", "clip.mp4"));
        QVERIFY(QFile::exists(entry));
        // A second notification must not rewrite the entry: set-up runs once.
        QFile::remove(entry);
        QCoro::waitFor(notes.showNotification("Kestro Download", "song.mp3"));
        QVERIFY(!QFile::exists(entry));

        QCOMPARE(server.shown.size(), 2);
        QCOMPARE(server.shown[0].app, QString("Kestro Download"));
        QCOMPARE(server.shown[0].summary, QString("Kestro Download"));
        QCOMPARE(server.shown[1].body, QString("song.mp3"));
        // 0 asks for a new notification, so the second one does not take the place of the first.
        QCOMPARE(server.shown[1].replaces, 0u);
        // The hint is the entry's file name without its suffix: "kestro-download.desktop" gives
        // "kestro-download".
        QCOMPARE(server.shown[0].hints.value("desktop-entry").toString(), QString("kestro-download"));
    }

    void markupIsEscapedWhereTheServerRendersIt_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        // Both rows are sent the same text, so the announced capability alone decides the outcome.
        // With body-markup the summary is expected escaped as well, not just the body.
        QTest::newRow("body-markup") << QStringList{"body", "body-markup"} << "Tom &amp; Jerry &lt;b&gt;"
                                     << "&lt;a href=x&gt;clip&lt;/a&gt; &gt; 2";
        QTest::newRow("plain text") << QStringList{"body"} << "Tom & Jerry <b>"
                                    << "<a href=x>clip</a> > 2";
    }
    void markupIsEscapedWhereTheServerRendersIt()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeNotificationServer server;
        server.capabilities = capabilities;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
        QTemporaryDir dir;
        FreedesktopNotifications notes(bus.connect(), dir.filePath("k.desktop"), "/opt/kestro/kestro");
        QCoro::waitFor(notes.showNotification("Tom & Jerry <b>", "<a href=x>clip</a> > 2"));
        QCOMPARE(server.shown.size(), 1);
        QCOMPARE(server.shown[0].summary, summary);
        QCOMPARE(server.shown[0].body, body);
    }

    void notificationWithoutServerThrows()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        QTemporaryDir dir;
        FreedesktopNotifications notes(bus.connect(), dir.filePath("k.desktop"), "/opt/kestro/kestro");
        // No fake is registered here, so the call has no receiver and must end in a PlatformError.
        QVERIFY(QCoro::waitFor(failureOf(notes.showNotification("t", "b"))).has_value());
    }

    void keepAwakeHoldsTheInhibitorUntilReleased()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeLogin login;
        QVERIFY(service.registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.login1"));

        LogindKeepAwake awake(bus.connect());
        awake.hold();
        awake.hold(); // already on its way: no second request
        // The descriptor comes with an asynchronous reply, so the event loop has to turn before
        // the lock counts as held.
        QTRY_VERIFY(awake.isHeld());
        // A single entry although hold() ran twice.
        QCOMPARE(login.what, QStringList{"sleep/block"});
        QVERIFY(!pipeClosed(login.readEnd));
        awake.release();
        QVERIFY(!awake.isHeld());
        // Polled, because read() returns 0 only when the last copy of the write end is gone, while
        // isHeld() must change at once.
        QTRY_VERIFY(pipeClosed(login.readEnd));
    }

    void keepAwakeReleasedBeforeTheAnswerDropsIt()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeLogin login;
        service.registerObject("/org/freedesktop/login1", &login, QDBusConnection::ExportAllSlots);
        service.registerService("org.freedesktop.login1");

        LogindKeepAwake awake(bus.connect());
        awake.hold();
        // Nothing turns the event loop between the two calls, so the release comes while the
        // request is still unanswered.
        awake.release();
        QTRY_VERIFY(!awake.isPending());
        QVERIFY(!awake.isHeld());
        // Also proves that the request reached the fake: with readEnd still at -1 this could not
        // become true. The late descriptor must be closed, not kept.
        QTRY_VERIFY(pipeClosed(login.readEnd));
    }

    void keepAwakeWithoutBusLogsOnce()
    {
        // Static because the message handler is a plain function pointer, so its lambda cannot
        // capture. Cleared since a static outlives a single run of the test.
        static QStringList lines;
        lines.clear();
        auto old =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) { lines << msg; });
        // No connection was opened under this name, so the object is a disconnected one and no
        // daemon is needed.
        LogindKeepAwake awake(QDBusConnection(QStringLiteral("no-bus")));
        for (int i = 0; i < 3; ++i) {
            awake.hold();
            awake.release();
        }
        // Restored before the checks, as a failing QCOMPARE returns early and would leave the
        // handler installed for later tests.
        qInstallMessageHandler(old);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("Keep-awake unavailable:"));
    }

    void folderPicker_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected"); // "!" for a thrown error, "" for none
        QTest::newRow("chosen") << 0u << "/home/u/My Downloads"
                                << "/home/u/My Downloads";
        QTest::newRow("cancelled") << 1u << ""
                                   << "";
        QTest::newRow("failed") << 2u << ""
                                << "!";
    }
    void folderPicker()
    {
        QFETCH(uint, code);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeFileChooser chooser(service);
        chooser.answerCode = code;
        chooser.answerFolder = folder;
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &chooser, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));

        PortalFolderPicker picker(bus.connect());
        std::optional<QString> got;
        const auto failure = QCoro::waitFor(failureOf(picker.pickFolderDialog("Choose save folder"), &got));
        const bool threw = failure.has_value();
        // The error's code is the portal's response number as text: answer 2 gives "2".
        if (threw)
            QCOMPARE(*failure, QString::number(code));
        QCOMPARE(chooser.title, QString("Choose save folder"));
        QCOMPARE(chooser.options.value("directory").toBool(), true);
        if (expected == "!") {
            QVERIFY(threw);
        } else {
            QVERIFY(!threw);
            QCOMPARE(got.value_or(QString()), expected);
            // Tells a cancelled dialog, which yields no value, from an empty path; value_or()
            // above makes the two look alike.
            QCOMPARE(got.has_value(), !expected.isEmpty());
        }
    }

    // One .torrent file: a glob filter in the portal's own signature, no folder mode.
    void filePicker()
    {
        test::PrivateBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon is not available");
        auto service = bus.connect();
        FakeFileChooser chooser(service);
        // The fake puts this path into "uris" as it is, so it serves for a file as well as for a
        // folder.
        chooser.answerFolder = "/home/u/Downloads/season one.torrent";
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", &chooser, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));

        PortalFilePicker picker(bus.connect());
        std::optional<QString> got;
        QCOMPARE(QCoro::waitFor(failureOf(picker.pickFile("Browse File", "Torrent files", "torrent"), &got)),
                 std::nullopt);
        QCOMPARE(got, std::optional<QString>("/home/u/Downloads/season one.torrent"));
        QCOMPARE(chooser.title, QString("Browse File"));
        QVERIFY(!chooser.options.value("directory").toBool());
        // A nested container inside the options map arrives still packed as a QDBusArgument. It
        // must be const, since the const overloads of beginArray() and beginStructure() read and
        // the others write.
        const auto filters = chooser.options.value("filters").value<QDBusArgument>();
        QCOMPARE(filters.currentSignature(), QString("a(sa(us))"));
        QString name;
        // Starts at a value other than the expected 0, so the check below passes only if the
        // number was really read.
        uint kind = 9;
        QString pattern;
        // The calls follow the signature a(sa(us)) from the outside in: array, structure, name,
        // then the inner array and its first (kind, pattern) pair.
        filters.beginArray();
        filters.beginStructure();
        filters >> name;
        filters.beginArray();
        filters.beginStructure();
        filters >> kind >> pattern;
        QCOMPARE(name, QString("Torrent files"));
        // 0 marks a glob pattern in the portal's filters; 1 would mark a MIME type.
        QCOMPARE(kind, 0u);
        QCOMPARE(pattern, QString("*.torrent"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopBus)
#include "tst_DesktopBus.moc"
