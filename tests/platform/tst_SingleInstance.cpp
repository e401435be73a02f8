// One instance per user: the message format, and the hand-over between two
// real processes over the socket in the runtime folder.

#include "platform/SingleInstance.h"
#include "tests/support/LoopDiskCalls.h"
#include "tests/support/ProcessWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestro;

namespace {

QString probe()
{
    return qEnvironmentVariable("KESTRO_INSTANCE_PROBE");
}

// A later launch: its exit code and what it wrote on stderr.
std::pair<int, QByteArray> forwardFrom(const QString &folder, const QStringList &args, const QString &cwd = {},
                                       int connectMs = 3000)
{
    QProcess p;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRO_CONNECT_MS"), QString::number(connectMs));
    p.setProcessEnvironment(env);
    p.start(probe(), QStringList{folder} + args);
    // A first instance in this process answers on this loop.
    if (!test::waitForEndWhileLooping(p, 15000))
        return {-1, "did not finish"};
    return {p.exitCode(), p.readAllStandardError()};
}

// A running instance's folder as another process holds it: the lock taken by
// the test, the socket listened on once the test says so.
struct HeldInstance {
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("kestro"));
    QLockFile lock{folder + QStringLiteral("/kestro_single_instance.lock")};
    QLocalServer server;

    HeldInstance() { QDir().mkpath(folder); }
    bool listen() { return server.listen(folder + QStringLiteral("/kestro_single_instance")); }
    // The next launch's connection; null when none comes within 5 s.
    QLocalSocket *nextSender() { return server.waitForNewConnection(5000) ? server.nextPendingConnection() : nullptr; }
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(probe()), "KESTRO_INSTANCE_PROBE names the probe"); }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("args");
        // clang-format off
        QTest::newRow("array") << QByteArray("[\" magnet:?xt=1 \",\"--x\"]") << true << QStringList{" magnet:?xt=1 ", "--x"};
        QTest::newRow("empty array") << QByteArray("[]") << true << QStringList{};
        QTest::newRow("not an array") << QByteArray("{\"a\":\"b\"}") << false << QStringList{};
        QTest::newRow("truncated") << QByteArray("[\"https:\x2f/a.example/a.zi") << false << QStringList{};
        QTest::newRow("number element") << QByteArray("[\"a\",1]") << false << QStringList{};
        QTest::newRow("nothing") << QByteArray() << false << QStringList{};
        const QString long20k = "https://a.example/" + QString(20 * 1024, u'x');
        QTest::newRow("over 16 KiB") << InstanceMessage::encode({long20k}) << true << QStringList{long20k};
        QTest::newRow("over 1 MiB") << InstanceMessage::encode({QString(1024 * 1024, u'x')}) << false << QStringList{};
        // clang-format on
    }
    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QStringList, args);
        const auto decoded = InstanceMessage::decode(bytes);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, args);
    }

    void laterLaunchHandsOverAndExits()
    {
        QTemporaryDir runtime;
        const QString folder = runtime.filePath(QStringLiteral("kestro"));
        SingleInstance first(folder);
        QCOMPARE(first.claim({}), SingleInstance::Role::first);
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);

        // The folder is the user's alone.
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);

        // A relative file name means the sender's working folder.
        QTemporaryDir elsewhere;
        QFile torrent(elsewhere.filePath(QStringLiteral("a.torrent")));
        QVERIFY(torrent.open(QIODevice::WriteOnly));
        torrent.close();
        const QString big = "https://a.example/" + QString(40 * 1024, u'y'); // more than one read
        const auto [code, err] =
            forwardFrom(folder, {"https://a.example/a.zip", "a.torrent", big, " "}, elsewhere.path());
        QVERIFY2(code == 0, err.constData());
        QVERIFY(received.count() == 1 || received.wait(5000));
        QCOMPARE(received.first().first().toStringList(),
                 (QStringList{"https://a.example/a.zip", elsewhere.filePath("a.torrent"), big, " "}));
    }

    // Deciding who is first writes and flushes nothing (a flush of the lock
    // file on a busy disk once held the start most of a second), and the lock
    // is held all the same until the instance goes.
    void claimLeavesTheDiskAlone()
    {
        QTemporaryDir runtime;
        const QString folder = runtime.filePath(QStringLiteral("kestro"));
        const int flushes = test::loopFlushes();
        auto first = std::make_unique<SingleInstance>(folder);
        QCOMPARE(first->claim({}), SingleInstance::Role::first);
        QCOMPARE(test::loopFlushes() - flushes, 0);
        const QString lockPath = first->socketPath() + QStringLiteral(".lock");
        QCOMPARE(QFileInfo(lockPath).size(), 0);

        const auto lockable = [&lockPath] {
            const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
            const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0)
                ::close(fd);
            return taken;
        };
        QVERIFY(!lockable());
        first.reset();
        QVERIFY(lockable());
    }

    void otherUsersCannotConnect()
    {
        if (::getuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir runtime;
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
        SingleInstance first(runtime.filePath(QStringLiteral("kestro")));
        QCOMPARE(first.claim({}), SingleInstance::Role::first);
        const QByteArray path = QFile::encodeName(first.socketPath());
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
            const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
            ::_exit(rc == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1); // refused
    }

    void staleInstanceIsTakenOver()
    {
        QTemporaryDir runtime;
        const QString folder = runtime.filePath(QStringLiteral("kestro"));
        QProcess dead;
        dead.start(probe(), {folder});
        QVERIFY(dead.waitForReadyRead(10000));
        QCOMPARE(dead.readLine().trimmed(), QByteArray("first"));
        ::kill(pid_t(dead.processId()), SIGKILL);
        QVERIFY(dead.waitForFinished(5000));
        QVERIFY(QFile::exists(folder + QStringLiteral("/kestro_single_instance")));

        SingleInstance next(folder);
        QCOMPARE(next.claim({}), SingleInstance::Role::first);
        QSignalSpy received(&next, &SingleInstance::argumentsReceived);
        const auto [code, err] = forwardFrom(folder, {"magnet:?xt=1"});
        QVERIFY2(code == 0, err.constData());
        QVERIFY(received.count() == 1 || received.wait(5000));
    }

    void lockHeldWithoutASocket()
    {
        HeldInstance held;
        QVERIFY(held.lock.tryLock());

        // Never comes up: the sender gives up, says so, and fails.
        QElapsedTimer clock;
        clock.start();
        const auto [code, err] = forwardFrom(held.folder, {"https://a.example/lost"}, {}, 400);
        QCOMPARE(code, 1);
        QVERIFY(clock.elapsed() >= 400);
        QVERIFY(err.startsWith("instance_probe: the running instance does not answer"));

        // Comes up late: the sender waits for it.
        QProcess sender;
        sender.start(probe(), {held.folder, "https://a.example/late"});
        QVERIFY(sender.waitForStarted());
        QTest::qWait(300);
        QVERIFY(held.listen());
        QLocalSocket *socket = held.nextSender();
        QVERIFY(socket);
        QByteArray bytes;
        while (!InstanceMessage::decode(bytes) && socket->waitForReadyRead(2000))
            bytes += socket->readAll();
        QCOMPARE(InstanceMessage::decode(bytes), QStringList{"https://a.example/late"});
        socket->write("ok");
        QVERIFY(socket->waitForBytesWritten(2000));
        QVERIFY(sender.waitForFinished(5000));
        QCOMPARE(sender.exitCode(), 0);
    }

    // A running instance that takes the connection but never confirms (it
    // hung, or lost the message): the launch says it failed.
    void unconfirmedHandOverFails()
    {
        HeldInstance held;
        QVERIFY(held.lock.tryLock());
        QVERIFY(held.listen());
        QProcess sender;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRO_CONFIRM_MS"), QStringLiteral("500"));
        sender.setProcessEnvironment(env);
        sender.start(probe(), {held.folder, "https://a.example/lost"});
        QLocalSocket *socket = held.nextSender();
        QVERIFY(socket);
        QVERIFY(socket->waitForReadyRead(5000));
        QVERIFY(sender.waitForFinished(5000));
        QCOMPARE(sender.exitCode(), 1);
        QVERIFY2(sender.readAllStandardError().contains("did not confirm"), "the launch says why");
    }

    // The running instance's loop held up past the read limit just after it
    // took a connection in: the message that waits by then is taken, not
    // dropped, and the sender hears so.
    void messageWaitingWhenTheLimitPasses()
    {
        QTemporaryDir runtime;
        const QString folder = runtime.filePath(QStringLiteral("kestro"));
        SingleInstance first(folder, QStringLiteral("kestro_single_instance"),
                             SingleInstance::Limits{.readFor = std::chrono::milliseconds(100)});
        QCOMPARE(first.claim({}), SingleInstance::Role::first);
        auto *server = first.findChild<QLocalServer *>();
        QVERIFY(server);
        connect(server, &QLocalServer::newConnection, this, [] { QThread::msleep(500); });
        QSignalSpy received(&first, &SingleInstance::argumentsReceived);
        QProcess sender;
        sender.start(probe(), {folder, "https://a.example/busy"});
        QVERIFY(received.wait(10000));
        QCOMPARE(received.first().first().toStringList(), QStringList{"https://a.example/busy"});
        QVERIFY(sender.waitForFinished(10000));
        QCOMPARE(sender.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
