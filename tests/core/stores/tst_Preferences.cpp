#include "TempHome.h"
#include "core/stores/Preferences.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

using namespace kestro;

namespace {

// The program's store; a new one after the last is gone is a restart.
std::unique_ptr<Preferences> openStore()
{
    return std::make_unique<Preferences>(Preferences::defaultFilePath());
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT

private slots:
    void textsSurviveARestart_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("cookie header") << "sid=a1; theme=dark; path=/x";
        QTest::newRow("JSON with commas and quotes") << R"({"video.example":"a=1; b=2","shop.example":"c=3"})";
        QTest::newRow("leading at sign") << "@Variant(junk)";
        QTest::newRow("unicode") << QString::fromUtf8("مرحبا — café");
        QTest::newRow("looks like a list") << "a, b, c";
        QTest::newRow("equals and brackets") << "[section]=x";
        QTest::newRow("empty") << "";
    }

    void textsSurviveARestart()
    {
        QFETCH(QString, value);
        test::TempHome home;
        openStore()->setString("k", value);
        QCOMPARE(openStore()->string("k"), std::optional(value));
    }

    void typedValuesSurviveARestart()
    {
        test::TempHome home;
        auto first = openStore();
        first->setInteger("n", 1700000000123);
        first->setBoolean("b", false);
        first->setStringList("l", {"one", "two, three"});
        first.reset();
        auto again = openStore();
        QCOMPARE(again->integer("n"), std::optional<qint64>(1700000000123));
        QCOMPARE(again->boolean("b"), std::optional(false));
        QCOMPARE(again->stringList("l"), std::optional(QStringList{"one", "two, three"}));
        // The wrong kind reads as absent, so callers fall back to their default.
        QCOMPARE(again->integer("b"), std::nullopt);
        QCOMPARE(again->boolean("n"), std::nullopt);
        QCOMPARE(again->string("missing"), std::nullopt);
        again->remove("n");
        again.reset();
        QVERIFY(!openStore()->contains("n"));
    }

    void writesReachTheDiskOnTheNextLoopTurn()
    {
        test::TempHome home;
        const auto prefs = openStore();
        prefs->setString("k", "v");
        const auto onDisk = [] {
            QFile file(Preferences::defaultFilePath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("k=v");
        };
        QVERIFY(!onDisk());
        QTRY_VERIFY_WITH_TIMEOUT(onDisk(), 2000);
    }

    // A garbled line costs no value that reads on its own (the approved
    // extensions among them), the damaged file is kept, and a write that
    // succeeds is not logged as failed.
    void garbledFileKeepsWhatReads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("stray quote before the values") << QByteArray(
            "[General]\n\"unterminated\nbrowser_bridge_approved=aaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbb\nlanguage=en\n");
        QTest::newRow("a broken section after them") << QByteArray(
            "[General]\nlanguage=en\nbrowser_bridge_approved=aaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbb\n[Gen\nx=1\n");
    }

    void garbledFileKeepsWhatReads()
    {
        QFETCH(QByteArray, content);
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        QDir().mkpath(QFileInfo(path).path());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        test::LogCapture log;
        {
            const auto prefs = openStore();
            QCOMPARE(prefs->stringList("browser_bridge_approved"),
                     std::optional(QStringList{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
            QCOMPARE(prefs->string("language"), std::optional(QStringLiteral("en")));
            prefs->setString("k", "v");
            prefs->sync();
        }
        QVERIFY2(log.startingWith("Preferences.sync: ").isEmpty(), qPrintable(log.lines.join('\n')));
        QFile bad(path + ".bad");
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), content);
        const auto again = openStore();
        QCOMPARE(again->stringList("browser_bridge_approved"),
                 std::optional(QStringList{"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}));
        QCOMPARE(again->string("k"), std::optional(QStringLiteral("v")));
    }

    // A file that is there but cannot be read is never replaced by this
    // run's values: they would cost every setting it holds.
    void unreadableFileIsNeverWrittenOver_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a folder in its place") << "folder";
        QTest::newRow("no read permission") << "mode 000";
    }

    void unreadableFileIsNeverWrittenOver()
    {
        QFETCH(QString, damage);
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        if (damage == "folder") {
            QVERIFY(QDir().mkpath(path + "/inside"));
        } else {
            if (::geteuid() == 0)
                QSKIP("root reads any file");
            test::writeFile(path, "[General]\nkestro_guide_seen=true\n");
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        auto store = openStore();
        QVERIFY(!store->readProblem().isEmpty());
        QSignalSpy failed(store.get(), &Preferences::saveFailed);
        store->setBoolean("kestro_guide_seen", false);
        QCOMPARE(store->boolean("kestro_guide_seen"), std::optional(false)); // this run has it
        store->sync();
        store.reset();
        QCOMPARE(failed.count(), 0); // nothing was tried
        if (damage == "folder") {
            QVERIFY(QFileInfo(path).isDir());
            QVERIFY(QFileInfo::exists(path + "/inside"));
        } else {
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            QCOMPARE(test::readFile(path), QByteArray("[General]\nkestro_guide_seen=true\n"));
        }
    }

    // A save that cannot reach the disk says why, once per failed write.
    void failedSaveIsSignalled()
    {
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        test::SmallDisk disk(QFileInfo(path).absolutePath(), 64 * 1024);
        if (!disk.mounted())
            QSKIP("needs a small disk of its own (root)");
        auto store = openStore();
        QVERIFY(store->readProblem().isEmpty());
        disk.fill();
        QSignalSpy failed(store.get(), &Preferences::saveFailed);
        store->setString("site_cookies", QString(8192, 'c'));
        store->sync();
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains("space", Qt::CaseInsensitive),
                 qPrintable(failed.first().first().toString()));
    }

    void fileIsReadableByTheOwnerOnly()
    {
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        // A file left readable by everyone (an older run, a copy) is closed down too.
        QDir().mkpath(QFileInfo(path).path());
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QVERIFY(old.setPermissions(old.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup));

        const auto others =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        const auto prefs = openStore();
        QCOMPARE(QFile(path).permissions() & others, QFileDevice::Permissions());
        prefs->setString("site_cookies", "{}");
        prefs->sync(); // the file is replaced by a new one here
        QCOMPARE(QFile(path).permissions() & others, QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_Preferences.moc"
