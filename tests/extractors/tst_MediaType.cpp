/*
 * Checks the parser for media types such as video/mp4 with parameters. Well-formed texts are split
 * into type, subtype and parameters, printed in a normal form and parsed again, which must give an
 * equal value; malformed ones must throw MediaTypeError.
 */
#include "extractors/MediaType.h"

#include <QTest>

using namespace kestro;

using Params = QList<QPair<QString, QString>>;

class TestMediaType : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subtype");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "video/mp4"
                               << "video"
                               << "mp4" << Params{} << "video/mp4";
        // Type, subtype and parameter names are lower-cased and outer blanks dropped. Values keep
        // their case, as avc1.42001E in the next row shows.
        QTest::newRow("case and space") << "  Audio/WebM ;  Codecs=opus "
                                        << "audio"
                                        << "webm" << Params{{"codecs", "opus"}} << "audio/webm; codecs=opus";
        // The comma and blank inside the value force quotes when it is printed; a plain value like
        // opus goes without.
        QTest::newRow("quoted list") << R"(video/mp4; codecs="avc1.42001E, mp4a.40.2")"
                                     << "video"
                                     << "mp4" << Params{{"codecs", "avc1.42001E, mp4a.40.2"}}
                                     << R"(video/mp4; codecs="avc1.42001E, mp4a.40.2")";
        // Parsing undoes the backslashes, and printing has to put them back before each quote and
        // backslash.
        QTest::newRow("escapes") << "text/plain; title=\"a \\\"b\\\" \\\\ c\"; charset=utf-8"
                                 << "text"
                                 << "plain" << Params{{"title", "a \"b\" \\ c"}, {"charset", "utf-8"}}
                                 << "text/plain; title=\"a \\\"b\\\" \\\\ c\"; charset=utf-8";
        QTest::newRow("semicolon in quotes") << R"(a/b; x="1;2")"
                                             << "a"
                                             << "b" << Params{{"x", "1;2"}} << R"(a/b; x="1;2")";
        // An empty value counts only in quotes; a bare "codecs=" is among the malformed texts.
        QTest::newRow("empty quoted") << R"(a/b; x="")"
                                      << "a"
                                      << "b" << Params{{"x", ""}} << R"(a/b; x="")";
        QTest::newRow("trailing semicolon") << "a/b;"
                                            << "a"
                                            << "b" << Params{} << "a/b";
        // Names are compared without case, so X replaces x and one entry with the value 2 remains.
        QTest::newRow("repeated name, last wins") << "a/b; x=1; X=2"
                                                  << "a"
                                                  << "b" << Params{{"x", "2"}} << "a/b; x=2";
        QTest::newRow("hls") << "application/vnd.apple.mpegurl"
                             << "application"
                             << "vnd.apple.mpegurl" << Params{} << "application/vnd.apple.mpegurl";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, subtype);
        QFETCH(Params, params);
        QFETCH(QString, shown);
        const MediaType mt = MediaType::parse(text);
        QCOMPARE(mt.type(), type);
        QCOMPARE(mt.subtype(), subtype);
        QCOMPARE(mt.parameters(), params);
        QCOMPARE(mt.toString(), shown);
        QCOMPARE(MediaType::parse(shown), mt);
        // Stored names are lower case; asking in capitals shows that the lookup ignores case.
        if (!params.isEmpty())
            QCOMPARE(mt.parameter(params.first().first.toUpper()), params.first().second);
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("text");
        // One semicolon at the end is accepted by parse(), but an empty parameter between two is
        // not. The accented row needs fromUtf8 to arrive as one non-ASCII letter.
        for (const char *t : {"", "video", "video/", "/mp4", "vi deo/mp4", "video/mp4 x", "video/mp4; codecs",
                              "video/mp4; codecs=", "video/mp4; =x", "video/mp4; codecs=\"avc1", "video/mp4;; a=b",
                              "video/mp4; a=b c", "vidéo/mp4"})
            QTest::newRow(t) << QString::fromUtf8(t);
    }
    void malformed()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(MediaTypeError, MediaType::parse(text));
    }
};

QTEST_GUILESS_MAIN(TestMediaType)
#include "tst_MediaType.moc"
