// The real program on a display: it starts, reaches the home screen and ends
// through the quit path, leaving its history written, however the session
// ends it: a signal, or the display going away (a logout).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

enum class Ending {
    sigterm,
    sighup,
    displayGone
};

// An X server of the test's own, so that it can be taken away.
class OwnDisplay {
public:
    // Passing -displayfd 1 lets Xvfb pick a free display number itself and write it, ended by a
    // newline, to its standard output. Returns false if the server does not start within 5 s or no
    // full number arrives in the next 10 s.
    bool start()
    {
        // Standard output carries only the display number; server messages on standard error must
        // not mix with it.
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        if (!m_server.waitForStarted(5000))
            return false;
        QByteArray number;
        QElapsedTimer clock;
        clock.start();
        // The newline marks the number as complete: without it, a first read of "1" out of "12\n"
        // would give the wrong display.
        while (!number.contains('\n') && clock.elapsed() < 10000) {
            m_server.waitForReadyRead(200);
            number += m_server.readAllStandardOutput();
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return number.contains('\n');
    }
    QString display() const { return m_display; }
    void stop()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    // A failed check returns from the test before stop() is reached, so a server still running is
    // killed here.
    ~OwnDisplay()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

private:
    QProcess m_server;
    QString m_display;
};

} // namespace

// Lets the enum travel through the QVariant-based test table, for addColumn and QFETCH.
Q_DECLARE_METATYPE(Ending)

class TestAppSmoke : public QObject {
    Q_OBJECT

private slots:
    void startsShowsHomeAndQuitsCleanly_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("SIGTERM") << Ending::sigterm;
        QTest::newRow("SIGHUP") << Ending::sighup;
        QTest::newRow("the display goes away") << Ending::displayGone;
    }

    void startsShowsHomeAndQuitsCleanly()
    {
        QFETCH(Ending, ending);
        const QString program = qEnvironmentVariable("KESTRO_APP");
        QVERIFY2(QFile::exists(program), "KESTRO_APP names the program");
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, config, data and runtime directories all lie in the temporary directory, so the
        // run starts without a history and leaves the user's own files alone.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // a real window on the X display
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // Declared before the app's process, so on an early return the app is destroyed first and
        // the server after it.
        OwnDisplay ownDisplay;
        if (ending == Ending::displayGone) {
            QVERIFY2(ownDisplay.start(), "an X server of the test's own starts");
            env.insert(QStringLiteral("DISPLAY"), ownDisplay.display());
        }

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, {});
        QVERIFY(app.waitForStarted(5000));

        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        // Output is gathered across reads because the awaited line may arrive in pieces; the loop
        // also ends early if the program exits.
        while (!output.contains("AppShell: home screen shown") && clock.elapsed() < 20000
               && app.state() == QProcess::Running) {
            app.waitForReadyRead(200);
            output += app.readAll();
        }
        QVERIFY2(output.contains("AppShell: home screen shown"), output.constData());
        QVERIFY2(!output.contains("MainWindow.startUi"), output.constData()); // no QML errors

        const QString historyPath = home.filePath(QStringLiteral("Documents/download_history.json"));
        // With no file here, the one read at the end must have been written while the program was
        // ending.
        QVERIFY2(!QFile::exists(historyPath), "nothing to save before the end");
        switch (ending) {
        case Ending::sigterm:
            ::kill(pid_t(app.processId()), SIGTERM);
            break;
        case Ending::sighup:
            ::kill(pid_t(app.processId()), SIGHUP);
            break;
        case Ending::displayGone:
            ownDisplay.stop();
            break;
        }
        QVERIFY(app.waitForFinished(10000));
        output += app.readAll();
        // A signal left to its default action would count as CrashExit, so this passes only if the
        // program handles SIGTERM and SIGHUP itself.
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, output.constData());
        if (ending != Ending::displayGone) // the toolkit ends the process itself then
            QVERIFY2(app.exitCode() == 0, output.constData());

        QFile history(historyPath);
        QVERIFY2(history.open(QIODevice::ReadOnly), output.constData());
        // No download was made, so the saved history is an empty JSON array.
        QCOMPARE(history.readAll().trimmed(), QByteArray("[]"));
    }
};

// The test itself needs no display; only the program it launches opens a window.
QTEST_GUILESS_MAIN(TestAppSmoke)
#include "tst_AppSmoke.moc"
