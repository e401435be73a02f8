// Final names from the server's headers, the content-type tables, the move to
// a free name and the final check.
#include "core/engine/EngineErrors.h"
#include "core/engine/FinalMove.h"
#include "core/engine/HttpDownloadEngine.h"
#include "core/engine/MimeExtensions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestro;

namespace {

// A null argument leaves its header out, while an empty but non-null one would still be added with
// an empty value. Data rows therefore write QByteArray() for a header the server did not send;
// with isEmpty() here the two cases could not be told apart.
ResponseHeaders headers(const QByteArray &disposition, const QByteArray &contentType = {})
{
    HeaderList h;
    if (!disposition.isNull())
        h.append({"Content-Disposition", disposition});
    if (!contentType.isNull())
        h.append({"Content-Type", contentType});
    return ResponseHeaders(h);
}

std::optional<QString> moveToFree(const QString &from, const QString &target)
{
    // waitFor() runs a nested event loop until the coroutine has finished, which needs the
    // application object that QTEST_GUILESS_MAIN creates.
    return QCoro::waitFor(moveToFreeName(from, target));
}

void writeFile(const QString &path, qint64 size, char fill = 'x')
{
    // Leaving the function closes and flushes f, so callers can check the size on disk straight
    // after the call.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(size, fill));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name, which then runs once per row; moveNeverReplaces() has no
// rows and runs once.
class TestNaming : public QObject {
    Q_OBJECT
private slots:
    void disposition_data();
    void disposition();
    void finalPath_data();
    void finalPath();
    void mimeTables_data();
    void mimeTables();
    void verifyFile_data();
    void verifyFile();
    void moveNeverReplaces();
};

void TestNaming::disposition_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("name"); // null: no name

    QTest::newRow("quoted") << QByteArray("attachment; filename=\"report.pdf\"") << "report.pdf";
    QTest::newRow("capital parameter, unquoted") << QByteArray("attachment; FILENAME=report.pdf") << "report.pdf";
    // The charset before the first apostrophe says how the escaped bytes are read: here the two
    // bytes C3 A9 make one é, while in the ISO-8859-1 row below the single byte EF makes ï.
    QTest::newRow("extended utf-8") << QByteArray("attachment; filename*=UTF-8''my%20r%C3%A9sum%C3%A9.pdf")
                                    << "my résumé.pdf";
    QTest::newRow("plus sign stays") << QByteArray("attachment; filename=\"a+b.zip\"") << "a+b.zip";
    QTest::newRow("slash and colon replaced") << QByteArray("attachment; filename=\"a/b:c.txt\"") << "a_b_c.txt";
    QTest::newRow("extended iso-8859-1 with a language")
        << QByteArray("attachment; filename*=iso-8859-1'en'na%EFve.txt") << "naïve.txt";
    QTest::newRow("extended, charset in lower case")
        << QByteArray("attachment; filename*=utf-8''%E6%9D%B1.txt") << "東.txt";
    QTest::newRow("extended wins over the plain name")
        << QByteArray("attachment; filename=\"plain.txt\"; filename*=UTF-8''r%C3%A9el.txt") << "réel.txt";
    // The extended form comes first in this header and would normally win, so the row proves that
    // its charset, not its position, rules it out.
    QTest::newRow("unknown charset falls back to the plain name")
        << QByteArray("attachment; filename*=x-unknown'en'a%20b.txt; filename=\"fallback.txt\"") << "fallback.txt";
    QTest::newRow("apostrophe inside quotes")
        << QByteArray("attachment; filename=\"it's here.txt\"") << "it's here.txt";
    QTest::newRow("semicolon inside quotes") << QByteArray("attachment; filename=\"a;b.txt\"; size=3") << "a;b.txt";
    // The backslash pairs stand for plain quotes, so the value is say "hi".txt; each quote is then
    // replaced by an underscore, as slash and colon are.
    QTest::newRow("escaped quote inside quotes")
        << QByteArray(R"(attachment; filename="say \"hi\".txt")") << "say _hi_.txt";
    QTest::newRow("unquoted with a blank") << QByteArray("attachment; filename=my file.txt; size=3") << "my file.txt";
    // %E2%80%AE is U+202E. Left in, it would make the name show as photohs.jpg although the file
    // is a .sh.
    QTest::newRow("right-to-left override goes")
        << QByteArray("attachment; filename*=UTF-8''photo%E2%80%AEgpj.sh") << "photogpj.sh";
    // The escapes are U+2066, U+200F and U+2069: invisible characters that must vanish without
    // leaving a blank or an underscore.
    QTest::newRow("bidi isolates and marks go")
        << QByteArray("attachment; filename*=UTF-8''%E2%81%A6a%E2%80%8Fb%E2%81%A9.txt") << "ab.txt";
    // 130 letters plus .pdf are 134 characters; 116 plus 4 make 120. The cut has to fall on the
    // stem, or the file would lose its type.
    QTest::newRow("long name keeps its extension")
        << QByteArray("attachment; filename=\"" + QByteArray(130, 'a') + ".pdf\"") << QString(116, 'a') + ".pdf";
    QTest::newRow("malformed escape kept as text") << QByteArray("attachment; filename=\"100%.txt\"") << "100%.txt";
    // The byte E9 followed by a dot is no complete UTF-8 sequence, so the name keeps the escape as
    // the server wrote it.
    QTest::newRow("not utf-8 after decoding") << QByteArray("attachment; filename=\"caf%E9.txt\"") << "caf%E9.txt";
    // Separators must be replaced after decoding: the raw value holds no slash, the decoded one is
    // ../../evil.sh.
    QTest::newRow("encoded slash replaced")
        << QByteArray("attachment; filename*=UTF-8''..%2F..%2Fevil.sh") << ".._.._evil.sh";
    QTest::newRow("encoded NUL goes") << QByteArray("attachment; filename*=UTF-8''run.sh%00.txt") << "run.sh.txt";
    // The line break turns into a blank, while ESC and BEL vanish. What followed ESC, [31m, is
    // printable text and stays.
    QTest::newRow("line break, ESC and BEL go")
        << QByteArray("attachment; filename*=UTF-8''a%0Ab%1B[31m%07c.txt") << "a b[31mc.txt";
    QTest::newRow("tab becomes a blank") << QByteArray("attachment; filename=\"a\tb.txt\"") << "a b.txt";
    // Nothing is left once the control characters are gone, and that must count as no name, not as
    // an empty one.
    QTest::newRow("only control characters") << QByteArray("attachment; filename*=UTF-8''%01%02") << QString();
    QTest::newRow("parent folder is no name") << QByteArray("attachment; filename=\"..\"") << QString();
    QTest::newRow("inline without name") << QByteArray("inline") << QString();
    QTest::newRow("no header") << QByteArray() << QString();
}

void TestNaming::disposition()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, name);
    const auto got = HttpDownloadEngine::fileNameFromDisposition(headers(value));
    // A mismatch returns from the test here, so the name is compared only when both sides agree
    // that there is one.
    QCOMPARE(got.has_value(), !name.isNull());
    if (got)
        QCOMPARE(*got, name);
}

void TestNaming::finalPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("keepName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server name") << "/d/file" << QByteArray("attachment; filename=\"report.pdf\"") << QByteArray()
                                 << false << "/d/report.pdf";
    // Two steps in one row: clip replaces file, then, having no extension, takes mp4 from the
    // type, whose codecs parameter must not get in the way.
    QTest::newRow("server name gets type extension")
        << "/d/file" << QByteArray("attachment; filename=clip") << QByteArray("video/mp4; codecs=\"avc1\"") << false
        << "/d/clip.mp4";
    // keepName drops the server's name together with its mkv, but the content type may still add
    // an extension to the caller's own name.
    QTest::newRow("keep name ignores server name")
        << "/d/file" << QByteArray("attachment; filename=clip.mkv") << QByteArray("video/mp4") << true << "/d/file.mp4";
    QTest::newRow("path with dot stays") << "/d/a.bin" << QByteArray() << QByteArray("video/mp4") << false
                                         << "/d/a.bin";
    // The dot belongs to the folder d.x. A search for a dot in the whole path would take the file
    // to have an extension and leave out mp3.
    QTest::newRow("dot in folder only") << "/d.x/file" << QByteArray() << QByteArray("audio/mpeg") << false
                                        << "/d.x/file.mp3";
    QTest::newRow("unknown type") << "/d/file" << QByteArray() << QByteArray("application/octet-stream") << false
                                  << "/d/file";
    QTest::newRow("no headers at all") << "/d/file" << QByteArray() << QByteArray() << false << "/d/file";
}

void TestNaming::finalPath()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, keepName);
    QFETCH(QString, expected);
    // With both headers null the function gets no header set at all instead of an empty one, which
    // is the separate case of the last row.
    const bool none = disposition.isNull() && contentType.isNull();
    const auto h = none ? std::nullopt : std::optional(headers(disposition, contentType));
    QCOMPARE(HttpDownloadEngine::finalPath(path, h, keepName), expected);
}

void TestNaming::mimeTables_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("finalExt"); // empty: none
    QTest::addColumn<QString>("probedName");

    QTest::newRow("mp4 with parameters") << " Video/MP4 ; codecs=x"
                                         << "mp4"
                                         << "clip.mp4";
    // finalExt and probedName come from two lookups that differ on purpose in these rows: Matroska
    // gives mkv in the first but leaves clip bare in the second, and application/vnd.rar does the
    // reverse. Merging the tables would break such rows.
    QTest::newRow("matroska") << "video/x-matroska"
                              << "mkv"
                              << "clip";
    QTest::newRow("old rar") << "application/x-rar-compressed"
                             << "rar"
                             << "clip";
    QTest::newRow("new rar") << "application/vnd.rar"
                             << ""
                             << "clip.rar";
    QTest::newRow("windows program") << "application/x-msdownload"
                                     << "exe"
                                     << "clip";
    QTest::newRow("android package") << "application/vnd.android.package-archive"
                                     << "apk"
                                     << "clip.apk";
    QTest::newRow("webm audio") << "audio/webm"
                                << "weba"
                                << "clip.weba";
    QTest::newRow("plain text") << "text/plain"
                                << ""
                                << "clip.txt";
    QTest::newRow("unknown") << "application/octet-stream"
                             << ""
                             << "clip";
}

void TestNaming::mimeTables()
{
    QFETCH(QString, type);
    QFETCH(QString, finalExt);
    QFETCH(QString, probedName);
    // value_or() turns "no extension" into an empty string, to match the empty finalExt of the
    // rows.
    QCOMPARE(extensionForMimeType(type).value_or(QString()), finalExt);
    QCOMPARE(withMimeExtension("clip", type), probedName);
    // A name that already has an extension is kept whatever the type says, so this holds for every
    // row.
    QCOMPARE(withMimeExtension("clip.bin", type), QString("clip.bin"));
    QVERIFY(!extensionForMimeType(std::nullopt));
}

void TestNaming::verifyFile_data()
{
    QTest::addColumn<qint64>("size"); // -1: no file
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("passes");

    // The size may differ a little: 500 bytes pass, 1025 fail in either direction (10000000 -
    // 9998975 = 1025).
    QTest::newRow("500 bytes over") << 10000500ll << 10000000ll << true;
    QTest::newRow("1025 bytes over") << 10001025ll << 10000000ll << false;
    QTest::newRow("1025 bytes short") << 9998975ll << 10000000ll << false;
    // An expected size of 0 means unknown, so 123 bytes pass; an empty file fails even then, as
    // the next row shows.
    QTest::newRow("size unknown") << 123ll << 0ll << true;
    QTest::newRow("empty, nothing expected") << 0ll << 0ll << false;
    QTest::newRow("missing") << -1ll << 10ll << false;
}

void TestNaming::verifyFile()
{
    QFETCH(qint64, size);
    QFETCH(qint64, expected);
    QFETCH(bool, passes);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.bin");
    if (size >= 0)
        writeFile(path, size);
    bool threw = false;
    try {
        // Only CorruptFileError counts as a failed check. Another exception is not caught here and
        // fails the test itself.
        HttpDownloadEngine::verifyFile(path, expected);
    } catch (const CorruptFileError &) {
        threw = true;
    }
    QCOMPARE(!threw, passes);
    QCOMPARE(QFile::exists(path), passes); // a failed check leaves no corrupt file behind
}

void TestNaming::moveNeverReplaces()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("song.tar.mp3");
    // The sizes tell the files apart later: 3 bytes for those already there, 5 for the one being
    // moved.
    writeFile(target, 3, 'a');
    writeFile(dir.filePath("song.tar (1).mp3"), 3, 'b');

    const QString working = dir.filePath("w.download");
    writeFile(working, 5, 'n');
    // Both song.tar.mp3 and number 1 are taken, so number 2 is next. The number goes before the
    // last extension only, leaving song.tar whole.
    QCOMPARE(moveToFree(working, target), dir.filePath("song.tar (2).mp3"));
    QCOMPARE(QFileInfo(target).size(), 3);
    QCOMPARE(QFileInfo(dir.filePath("song.tar (2).mp3")).size(), 5);

    // The first move took the working file away, so it has to be written again.
    writeFile(working, 5, 'n');
    writeFile(dir.filePath("noext"), 1);
    QCOMPARE(moveToFree(working, dir.filePath("noext")), dir.filePath("noext (1)"));

    // Failing for another reason than a taken name: no endless numbering.
    QVERIFY(!moveToFree(dir.filePath("missing.download"), dir.filePath("x.bin")));
}

// Creates a QCoreApplication without a GUI. The moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNaming)
#include "tst_Naming.moc"
