// A download request of the browser extension read from its JSON body, and
// the file name it suggests made safe.

#include "core/records/BridgeDownloadRequest.h"

#include <QtTest>

using namespace kestro;

// Name rows call sanitizeBridgeFileName directly; the rest go through
// BridgeDownloadRequest::parse. The parser refuses in two ways: a url that is null, blank,
// relative or of a refused scheme gives an empty result, while a url or size of the wrong JSON
// type throws RecordFormatError.
class TestBridgeDownloadRequest : public QObject {
    Q_OBJECT
private slots:
    void fileNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("kept"); // "<none>": no name
        // The marker cannot clash with a kept name, since the sanitizer turns < and > into
        // underscores.
        const QString none = QStringLiteral("<none>");
        const QString smile = QStringLiteral("\U0001F600");
        // clang-format off
        QTest::newRow("windows path") << "C:\\Users\\me\\report.pdf" << "report.pdf";
        // Blanks are trimmed from the last path part, not just from the whole text, so " c.zip "
        // loses both of its own.
        QTest::newRow("unix path") << "a/b/ c.zip " << "c.zip";
        // The control character becomes an underscore here, while sanitizeFileName removes it.
        QTest::newRow("forbidden characters") << "a<b>c:d\"e|f?g*h\x01i.txt" << "a_b_c_d_e_f_g_h_i.txt";
        // Leading dots go, but the dot left at the end after trimming stays.
        QTest::newRow("leading dots") << "..hidden. " << "hidden.";
        QTest::newRow("dots only") << "...." << none;
        QTest::newRow("blanks only") << "   " << none;
        QTest::newRow("trailing dots and blanks stay") << "name. ." << "name. .";
        QTest::newRow("200 characters") << QString(200, u'n') << QString(180, u'n');
        // A pair across the cut goes whole.
        QTest::newRow("surrogate pair at the cut") << QString(179, u'n') + smile + "tail" << QString(179, u'n');
        // 178 letters plus the two units of the pair make exactly 180, so the pair still fits.
        QTest::newRow("surrogate pair before the cut") << QString(178, u'n') + smile + "tail" << QString(178, u'n') + smile;
        // clang-format on
    }
    void fileNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, kept);
        QCOMPARE(sanitizeBridgeFileName(given).value_or(QStringLiteral("<none>")), kept);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("url"); // empty: none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cookie");
        // clang-format off
        QTest::newRow("all") << QByteArray("{\"url\":\" https://a.example/f?x=1 \",\"filename\":\" f.zip \",\"cookie\":\" s=1 \"}") << "https://a.example/f?x=1" << "f.zip" << "s=1";
        QTest::newRow("capital scheme") << QByteArray("{\"url\":\"HTTP://a.example/\"}") << "HTTP://a.example/" << "" << "";
        QTest::newRow("empty name and cookie") << QByteArray("{\"url\":\"http://a.example/\",\"filename\":\"  \",\"cookie\":\"\"}") << "http://a.example/" << "" << "";
        // A name or cookie of the wrong type is dropped and the request still stands, unlike a url
        // that is a number.
        QTest::newRow("name not text") << QByteArray("{\"url\":\"http://a.example/\",\"filename\":3,\"cookie\":true}") << "http://a.example/" << "" << "";
        // Null counts as no url, not as a wrong type, so nothing is thrown.
        QTest::newRow("null url") << QByteArray("{\"url\":null}") << "" << "" << "";
        QTest::newRow("empty url") << QByteArray("{\"url\":\"  \"}") << "" << "" << "";
        QTest::newRow("relative") << QByteArray("{\"url\":\"/f.zip\"}") << "" << "" << "";
        QTest::newRow("javascript") << QByteArray("{\"url\":\"javascript:alert(1)\"}") << "" << "" << "";
        QTest::newRow("file") << QByteArray("{\"url\":\"file:///etc/passwd\"}") << "" << "" << "";
        // clang-format on
    }
    void parse()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, cookie);
        const auto request = BridgeDownloadRequest::parse(Json::parse(body.toStdString()));
        // An empty url column means that no request is expected, so such rows end after this
        // check.
        QCOMPARE(request.has_value(), !url.isEmpty());
        if (!request)
            return;
        QCOMPARE(request->url, url);
        // An absent name and an empty one look the same here, as both compare equal to an empty
        // text.
        QCOMPARE(request->fileName.value_or(QString()), name);
        QCOMPARE(request->cookie.value_or(QString()), cookie);
    }

    void wrongTypesThrow()
    {
        // Parsed ahead of the checks, so that an exception inside them can come only from the
        // record reader.
        const Json urlNumber = Json::parse("{\"url\":5}");
        const Json sizeText = Json::parse("{\"url\":\"http://a.example/\",\"size\":\"5\"}");
        // A size with a fraction is accepted; the type must be a number, not a whole one.
        const Json sizeNumber = Json::parse("{\"url\":\"http://a.example/\",\"size\":5.5}");
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, BridgeDownloadRequest::parse(urlNumber));
        QVERIFY_THROWS_EXCEPTION(RecordFormatError, BridgeDownloadRequest::parse(sizeText));
        QVERIFY(BridgeDownloadRequest::parse(sizeNumber));
    }
};

QTEST_GUILESS_MAIN(TestBridgeDownloadRequest)
#include "tst_BridgeDownloadRequest.moc"
