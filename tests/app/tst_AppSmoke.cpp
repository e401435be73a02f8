// The real program on a display: it starts, reaches the home screen and
// ends through the quit path on SIGTERM, leaving its history written.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestAppSmoke : public QObject {
    Q_OBJECT

private slots:
    void startsShowsHomeAndQuitsCleanly()
    {
        const QString program = qEnvironmentVariable("KESTRO_APP");
        QVERIFY2(QFile::exists(program), "KESTRO_APP names the program");
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // a real window on the X display
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program, {});
        QVERIFY(app.waitForStarted(5000));

        QByteArray output;
        QElapsedTimer clock;
        clock.start();
        while (!output.contains("AppShell: home screen shown") && clock.elapsed() < 20000
               && app.state() == QProcess::Running) {
            app.waitForReadyRead(200);
            output += app.readAll();
        }
        QVERIFY2(output.contains("AppShell: home screen shown"), output.constData());
        QVERIFY2(!output.contains("MainWindow.startUi"), output.constData()); // no QML errors

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(10000));
        output += app.readAll();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, output.constData());

        QFile history(home.filePath(QStringLiteral("Documents/download_history.json")));
        QVERIFY2(history.open(QIODevice::ReadOnly), output.constData());
        QCOMPARE(history.readAll().trimmed(), QByteArray("[]"));
    }
};

QTEST_GUILESS_MAIN(TestAppSmoke)
#include "tst_AppSmoke.moc"
