#include "TempHome.h"
#include "core/base/AsyncDisk.h"
#include "core/stores/Preferences.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <variant>

using namespace kestro;

namespace {

// The program's store; a new one after the last is gone is a restart.
std::unique_ptr<Preferences> openStore()
{
    return std::make_unique<Preferences>(Preferences::defaultFilePath());
}

// The file as it stands: a rewrite makes a new one in its place.
struct FileState {
    ino_t inode = 0;
    QByteArray bytes;
    bool operator==(const FileState &) const = default;
};

FileState fileState(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, test::readFile(path)};
}

// What a store saves, typed as its callers hand it over.
using Value = std::variant<QString, qint64, bool, double, QStringList>;

void setIn(Preferences &prefs, const QString &key, const Value &value)
{
    std::visit(
        [&](const auto &v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>)
                prefs.setString(key, v);
            else if constexpr (std::is_same_v<V, qint64>)
                prefs.setInteger(key, v);
            else if constexpr (std::is_same_v<V, bool>)
                prefs.setBoolean(key, v);
            else if constexpr (std::is_same_v<V, double>)
                prefs.setReal(key, v);
            else
                prefs.setStringList(key, v);
        },
        value);
}

QVariant variantOf(const Value &value)
{
    return std::visit([](const auto &v) { return QVariant::fromValue(v); }, value);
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

    // A start that changes nothing (the settings saved back as they were
    // read, a value changed and changed back) leaves the file as it was: no
    // write, no flush to the disk held the loop.
    void unchangedValuesWriteNothing_data()
    {
        QTest::addColumn<bool>("setAgain");
        QTest::addColumn<bool>("changeBack");
        QTest::newRow("nothing set") << false << false;
        QTest::newRow("the same values set again") << true << false;
        QTest::newRow("changed and changed back") << true << true;
    }

    void unchangedValuesWriteNothing()
    {
        QFETCH(bool, setAgain);
        QFETCH(bool, changeBack);
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        const auto fill = [&](Preferences &prefs) {
            prefs.setString("downloadDir", "/home/u/Downloads/Kestro");
            prefs.setInteger("maxConcurrent", 3);
            prefs.setBoolean("isDark", true);
            prefs.setReal("winW", 1100.5);
            prefs.setStringList("browser_bridge_approved", {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"});
        };
        {
            auto first = openStore();
            fill(*first);
        }
        const FileState before = fileState(path);
        QVERIFY(!before.bytes.isEmpty());
        {
            auto again = openStore();
            if (changeBack)
                again->setInteger("maxConcurrent", 5);
            if (setAgain)
                fill(*again);
            QTest::qWait(50);
            QVERIFY(fileState(path) == before);
        }
        QVERIFY(fileState(path) == before);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.ini"});
    }

    // The write, flush and rename of a save are the kernel's workers': the
    // turn that hands a change over has not written it yet. Changes made
    // meanwhile are written next, the newest only.
    void savesLeaveTheLoopFree()
    {
        if (!AsyncDisk::shared().usesRing())
            QSKIP("no io_uring here: saves are plain calls");
        test::TempHome home;
        const QString path = Preferences::defaultFilePath();
        const auto prefs = openStore();
        prefs->setString("k", "first");
        QCoreApplication::processEvents();
        QVERIFY2(!test::readFile(path).contains("k=first"), "written by the loop's turn");
        prefs->setString("k", "second");
        prefs->setString("k", "third");
        QTRY_VERIFY_WITH_TIMEOUT(test::readFile(path).contains("k=third"), 5000);
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.ini"});
    }

    // A store that goes (the end of the process) lets the save under way end
    // and writes what came after it.
    void lastChangesReachTheFileAtTheEnd_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::newRow("ring") << false;
        QTest::newRow("plain calls") << true;
    }

    void lastChangesReachTheFileAtTheEnd()
    {
        QFETCH(bool, plain);
        AsyncDisk::forcePlain(plain);
        const auto restore = qScopeGuard([] { AsyncDisk::forcePlain(false); });
        test::TempHome home;
        {
            const auto prefs = openStore();
            prefs->setString("a", "1");
            QCoreApplication::processEvents();
            prefs->setString("b", "2");
        }
        const auto again = openStore();
        QCOMPARE(again->string("a"), std::optional(QStringLiteral("1")));
        QCOMPARE(again->string("b"), std::optional(QStringLiteral("2")));
    }

    // The file stays the one Qt's own INI writer makes, byte for byte, so
    // files of earlier runs read and later ones read as before.
    void fileIsQtsIni()
    {
        const QList<std::pair<QString, Value>> values{
            {"cookies", QString(R"({"video.example":"a=1; b=2"})")},
            {"at", QString("@Variant(junk)")},
            {"unicode", QString::fromUtf8("مرحبا — café \xF0\x9F\x98\x80 \x7f")},
            {"controls",
             QString::fromUtf8("tab\tnew\nline\x01"
                               "1f \"q\" \\ end")},
            {"nul", QString(QChar(0)) + "a"},
            {"spaces", QString("  both ends ")},
            {"list-like", QString("a, b, c")},
            {"equals", QString("[section]=x")},
            {"empty", QString()},
            {"n", qint64(-1700000000123)},
            {"yes", true},
            {"no", false},
            {"x", 0.1},
            {"big", 1e20},
            {"whole", 1234567.0},
            {"tiny", -2.5e-7},
            {"none", QStringList{}},
            {"one", QStringList{"a"}},
            {"one empty", QStringList{""}},
            {"many", QStringList{"@a", "b, c", "", "d"}},
            {QString::fromUtf8("key with space%\xc3\xa9"), QString("v")},
            {"Upper", QString("v")},
            {"group/sub/key", qint64(1)},
            {"General/x", qint64(2)},
        };
        // A file a user or an older run left, with kinds this store never writes.
        const QByteArray old = "[zeta]\nq=1\n\n[General]\nb=2\nr=@Rect(1 2 3 4)\nba=@ByteArray(x\\0y)\n"
                               "s=@Size(5 6)\nlst=a, b\n";
        QTemporaryDir dir;
        const QString theirs = dir.filePath("theirs.ini");
        const QString ours = dir.filePath("ours.ini");
        test::writeFile(theirs, old);
        test::writeFile(ours, old);
        {
            QSettings qt(theirs, QSettings::IniFormat);
            for (const auto &[key, value] : values)
                qt.setValue(key, variantOf(value));
            qt.remove("zeta");
        }
        {
            Preferences prefs(ours);
            for (const auto &[key, value] : values)
                setIn(prefs, key, value);
            prefs.remove("zeta");
        }
        QCOMPARE(test::readFile(ours), test::readFile(theirs));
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
            prefs->flush();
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
        store->flush();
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

    // A save that cannot reach the disk says why, once per failed write, and
    // the next save tries it again.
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
        store->flush();
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.first().first().toString().contains("space", Qt::CaseInsensitive),
                 qPrintable(failed.first().first().toString()));
        QVERIFY(QFile::remove(QFileInfo(path).absolutePath() + "/.filler"));
        store->flush();
        QCOMPARE(failed.count(), 1);
        QVERIFY(test::readFile(path).contains("site_cookies=cccc"));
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
        prefs->flush(); // the file is replaced by a new one here
        QCOMPARE(QFile(path).permissions() & others, QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_Preferences.moc"
