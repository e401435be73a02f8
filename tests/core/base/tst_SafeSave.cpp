// Replacing a state file: the new bytes or the old file whole, never half of
// either and nothing left beside it, with and without the flush to disk.

#include "core/base/SafeSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <unistd.h>

using namespace kestro;

using Save = std::function<bool(const QString &, QByteArrayView, QString *)>;
// Runs the same two tests over saveFileSafely() and saveFileUnflushed(), held as one function type
// so that they fit a single data column. Each test works in its own temporary folder, saves
// through the fetched function, then reads the file back and lists the folder to find leftovers.
// The failure test borrows the rows of the success test, so a save function added there is covered
// by both.
Q_DECLARE_METATYPE(Save)

class TestSafeSave : public QObject {
    Q_OBJECT

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void replaces_data()
    {
        QTest::addColumn<Save>("save");
        // The column takes its type from the streamed value, so the function is wrapped in Save
        // first; a bare function pointer would not match the column.
        QTest::newRow("flushed") << Save(saveFileSafely);
        QTest::newRow("unflushed") << Save(saveFileUnflushed);
    }

    void replaces()
    {
        QFETCH(Save, save);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(save(path, "first", nullptr));
        QVERIFY(save(path, "second, longer", nullptr));
        QCOMPARE(read(path), QByteArray("second, longer"));
        QVERIFY(save(path, "", nullptr));
        // A missing file also has size 0; the listing on the next line is what proves that the
        // empty file is there.
        QCOMPARE(QFileInfo(path).size(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.json")});
    }

    void failureKeepsTheOldFile_data() { replaces_data(); }

    void failureKeepsTheOldFile()
    {
        QFETCH(Save, save);
        QTemporaryDir dir;
        QString error;
        // A folder that is gone: a reason, nothing made.
        QVERIFY(!save(dir.filePath(QStringLiteral("gone/state.json")), "new", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QDir(dir.filePath(QStringLiteral("gone"))).exists());
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString path = dir.filePath(QStringLiteral("state.json"));
        QVERIFY(save(path, "old", nullptr));
        // Without write permission on the folder no file can be created in it or renamed over
        // another, though state.json itself stays writable. Root is not held by this, hence the
        // skip above.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        error.clear();
        QVERIFY(!save(path, "new", &error));
        QVERIFY(!error.isEmpty());
        // Write permission returns before the checks, as a failed check leaves the function and
        // the temporary folder must still be removable.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(read(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.json")});
    }
};

QTEST_MAIN(TestSafeSave)
#include "tst_SafeSave.moc"
