// The transfer client's reading of answers off the wire, fed byte by byte and
// in larger pieces: what each answer's body is, whether its connection may be
// kept, and which answers are errors.
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpWire.h"

#include <QtTest>

using namespace kestro;
using kestro::http::ResponseParser;

namespace {

// Reads the answers in `raw` one after the other, as a kept connection brings
// them, `step` bytes at a time, then the connection's end. Each answer reads as
// "<status> <body> keep|close"; one that fails as "malformed" or "cut".
QStringList readAnswers(const QByteArray &raw, qsizetype step, bool headRequest)
{
    QStringList out;
    QByteArray rest = raw; // bytes not yet given to a parser
    // An empty input still passes through one parser and its end of stream, because this flag lets
    // the loop run once with nothing in rest.
    bool first = true;
    while (first || !rest.isEmpty()) {
        first = false;
        // A parser reads one answer only here, so each answer on the connection gets a new one
        // with the same HEAD setting.
        ResponseParser parser(headRequest);
        QByteArray head, body;
        try {
            QByteArray after; // bytes past this answer's end
            qsizetype pos = 0;
            while (!parser.done() && pos < rest.size()) {
                // The last piece may be shorter than step, so pos moves by the size the piece
                // really has. A step of 0 on a non-empty input would never move on.
                QByteArray piece = rest.mid(pos, step);
                pos += piece.size();
                if (!parser.hasHead()) {
                    head += piece;
                    if (!parser.takeHead(head))
                        continue;
                    // Once the head is complete, takeHead has cut it off the front of the buffer,
                    // and what is left there is the body's beginning. It may be empty when the
                    // head ended exactly at the piece's end.
                    piece = std::exchange(head, {});
                }
                qint64 used = 0;
                // The piece is decoded in place: n body bytes end up at its front, while used
                // counts the raw bytes consumed, chunk framing included. The two counts differ for
                // chunked answers.
                const qint64 n = parser.decode(piece.data(), piece.size(), &used);
                body.append(piece.constData(), n);
                after = piece.mid(used);
            }
            // A body without a length is completed by the connection's end; for one that still
            // waits for bytes this call throws, which gives the "cut" entries.
            if (!parser.done())
                parser.endOfStream();
            // What the last piece held past the answer comes first, then what was not yet cut into
            // pieces, which keeps the wire's order. With length 3 and "hello", "lo" becomes the
            // next answer's input.
            rest = after + rest.mid(pos);
            // An empty body leaves two spaces in a row, as in "200  keep". The arg calls are
            // chained, so a sample body must not contain place markers such as %3.
            out << QStringLiteral("%1 %2 %3").arg(parser.status()).arg(QString::fromLatin1(body))
                       .arg(parser.keepAlive() ? "keep" : "close");
            // Nothing more can be read from a connection that closes, so bytes left over after
            // such an answer give no entry.
            if (!parser.keepAlive())
                break;
        } catch (const NetworkError &e) {
            out << (e.code() == QNetworkReply::ProtocolFailure ? "malformed" : "cut");
            // After an error nobody knows where a next answer would start, so a failure is the
            // last entry of its list.
            break;
        }
    }
    return out;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has added.
class TestHttpWire : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void headerLimits_data();
    void headerLimits();
    void repeatedHeadersJoined();
    void confirmedBytes_data();
    void confirmedBytes();
};

void TestHttpWire::answers_data()
{
    // Column names and types must match the QFETCH lines in answers(), since the values are looked
    // up by name at run time.
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("headRequest");
    QTest::addColumn<QStringList>("expected");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // This one already holds the blank line that ends the head, while ok stops after the status
    // line and lets a row add its own headers.
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    using L = QStringList;

    // Status lines.
    QTest::newRow("no reason phrase") << QByteArray("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi") << false << L{"200 hi keep"};
    // A lone LF ends a line in the head, whereas the row "chunk ended by LF only" shows that it is
    // refused after chunk data.
    QTest::newRow("bare LF lines") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nhi") << false << L{"200 hi keep"};
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2 200 OK\r\n\r\n") << false << L{"malformed"};
    QTest::newRow("two-digit status") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << L{"malformed"};
    QTest::newRow("four-digit status") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << false << L{"malformed"};
    QTest::newRow("no space after status") << QByteArray("HTTP/1.1 200OK\r\n\r\n") << false << L{"malformed"};
    QTest::newRow("not HTTP") << QByteArray("ICY 200 OK\r\n\r\nhi") << false << L{"malformed"};
    // What came is well formed as far as it goes, so the missing rest counts as a lost connection
    // and not as a bad answer.
    QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << false << L{"cut"};
    // The interim answer leaves no entry of its own: the same parser goes on to the head of the
    // final one.
    QTest::newRow("100 Continue first") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi")
                                        << false << L{"200 hi keep"};

    // Header lines.
    QTest::newRow("line without colon") << ok + "Content-Length 2\r\n\r\nhi" << false << L{"malformed"};
    QTest::newRow("space before colon") << ok + "Content-Length : 2\r\n\r\nhi" << false << L{"malformed"};
    QTest::newRow("folded line") << ok + "X-A: 1\r\n  2\r\nContent-Length: 2\r\n\r\nhi" << false << L{"malformed"};
    QTest::newRow("stray CR in a value") << ok + "X-A: 1\r2\r\nContent-Length: 2\r\n\r\nhi" << false << L{"malformed"};

    // Content-Length.
    QTest::newRow("length") << ok + "Content-Length: 5\r\n\r\nhello" << false << L{"200 hello keep"};
    QTest::newRow("length, two answers on one connection")
        << ok + "Content-Length: 5\r\n\r\nhello" + "HTTP/1.1 206 Partial\r\nContent-Length: 3\r\n\r\nabc" << false
        << L{"200 hello keep", "206 abc keep"};
    QTest::newRow("length longer than the body") << ok + "Content-Length: 10\r\n\r\nhello" << false << L{"cut"};
    // Three bytes complete the answer and keep the connection; the remaining "lo" is then read as
    // the start of a head that never ends, hence the second entry.
    QTest::newRow("length shorter than the body") << ok + "Content-Length: 3\r\n\r\nhello" << false << L{"200 hel keep", "cut"};
    QTest::newRow("length zero, then the next") << ok + "Content-Length: 0\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx"
                                                << false << L{"200  keep", "200 x keep"};
    QTest::newRow("length repeated alike") << ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nhi" << false << L{"200 hi keep"};
    QTest::newRow("length repeated unlike") << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nhi!" << false << L{"malformed"};
    QTest::newRow("length list unlike") << ok + "Content-Length: 2, 3\r\n\r\nhi!" << false << L{"malformed"};
    QTest::newRow("length not a number") << ok + "Content-Length: 2x\r\n\r\nhi" << false << L{"malformed"};
    QTest::newRow("length negative") << ok + "Content-Length: -1\r\n\r\nhi" << false << L{"malformed"};
    // The number, 1 with 18 zeros, would still fit a qint64, so the refusal comes from a limit
    // below overflow.
    QTest::newRow("length of 19 digits") << ok + "Content-Length: 1000000000000000000\r\n\r\nhi" << false << L{"malformed"};

    // Bodies without a length, and none at all.
    QTest::newRow("to the connection's end") << ok + "\r\nhello" << false << L{"200 hello close"};
    QTest::newRow("HTTP/1.0 with a length") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi") << false << L{"200 hi close"};
    QTest::newRow("HTTP/1.0 keep-alive") << QByteArray("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi")
                                         << false << L{"200 hi keep"};
    QTest::newRow("Connection: close") << ok + "Connection: close\r\nContent-Length: 2\r\n\r\nhi" << false << L{"200 hi close"};
    // A 204 has no body even without a length. Reading it to the connection's end instead would
    // swallow the 200 that follows.
    QTest::newRow("204, then the next") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") + ok + "Content-Length: 1\r\n\r\nx"
                                        << false << L{"204  keep", "200 x keep"};
    // For a HEAD request the length describes a body that is not sent, so the next answer starts
    // right after the blank line and not 99 bytes later.
    QTest::newRow("HEAD answer with a length") << ok + "Content-Length: 99\r\n\r\n" + ok + "Content-Length: 5\r\n\r\n"
                                               << true << L{"200  keep", "200  keep"};

    // Chunks.
    QTest::newRow("chunked") << chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" << false << L{"200 hello world keep"};
    // Hex B is 11, the length of " and more!!" with its leading space. The extension is skipped,
    // with or without spaces around the semicolon.
    QTest::newRow("chunk extensions, upper-case hex") << chunked + "5;a=b\r\nhello\r\nB ; c\r\n and more!!\r\n0\r\n\r\n"
                                                      << false << L{"200 hello and more!! keep"};
    QTest::newRow("trailers") << chunked + "2\r\nhi\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n" << false << L{"200 hi keep"};
    QTest::newRow("chunked, two answers on one connection")
        << chunked + "2\r\nhi\r\n0\r\n\r\n" + chunked + "3\r\nyes\r\n0\r\n\r\n" << false << L{"200 hi keep", "200 yes keep"};
    QTest::newRow("chunk size zz") << chunked + "2\r\nhi\r\nzz\r\nhello\r\n0\r\n\r\n" << false << L{"malformed"};
    QTest::newRow("chunk size -10") << chunked + "2\r\nhi\r\n-10\r\nhello\r\n0\r\n\r\n" << false << L{"malformed"};
    // The value would be 5, which fits "hello", so it is the count of digits that is refused here.
    QTest::newRow("chunk size of 17 hex digits") << chunked + "2\r\nhi\r\n00000000000000005\r\nhello\r\n0\r\n\r\n" << false
                                                 << L{"malformed"};
    QTest::newRow("chunk size of 18 hex digits") << chunked + "123456789abcdef012\r\nhello\r\n0\r\n\r\n" << false << L{"malformed"};
    QTest::newRow("empty chunk size line") << chunked + "\r\nhello\r\n0\r\n\r\n" << false << L{"malformed"};
    // After "he" the parser needs a CRLF and finds "ll", so the wrong size shows at once.
    QTest::newRow("chunk longer than its size") << chunked + "2\r\nhello\r\n0\r\n\r\n" << false << L{"malformed"};
    QTest::newRow("chunk ended by LF only") << chunked + "2\r\nhi\n0\r\n\r\n" << false << L{"malformed"};
    // The size is hexadecimal: 10 means 16 bytes, and 5 came.
    QTest::newRow("chunk cut short") << chunked + "10\r\nhello" << false << L{"cut"};
    // The end of the connection between two chunks does not end the body; that takes the chunk of
    // size 0.
    QTest::newRow("no last chunk") << chunked + "2\r\nhi\r\n" << false << L{"cut"};
    QTest::newRow("trailers cut") << chunked + "2\r\nhi\r\n0\r\nX-Sum: 1\r\n" << false << L{"cut"};
    // chopped(2) takes away the blank line so that one more header fits in. The chunks decide the
    // body, not the length of 2, and the connection is not kept after such an answer.
    QTest::newRow("chunked beside a length") << chunked.chopped(2) + "Content-Length: 2\r\n\r\n2\r\nhi\r\n0\r\n\r\n" << false
                                             << L{"200 hi close"};
    QTest::newRow("coding other than chunked") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n" << false
                                               << L{"malformed"};
}

// How the bytes were split must not change the outcome, so one expected list serves single bytes,
// pieces of three and the whole input at once.
void TestHttpWire::answers()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, headRequest);
    QFETCH(QStringList, expected);
    // Every place a piece can end at: inside lines, sizes and CRLFs alike.
    for (const qsizetype step : {qsizetype(1), qsizetype(3), raw.size()})
        QCOMPARE(readAnswers(raw, step, headRequest), expected);
}

void TestHttpWire::headerLimits_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lineBytes");
    QTest::addColumn<bool>("taken");
    // The test adds a status line and a Content-Length line, so the head comes to exactly
    // kMaxHeaderLines lines.
    QTest::newRow("many short lines") << ResponseParser::kMaxHeaderLines - 2 << 10 << true;
    QTest::newRow("too many lines") << ResponseParser::kMaxHeaderLines + 1 << 10 << false;
    QTest::newRow("a long line") << 1 << 60 * 1024 << true;
    // Each line is shorter than the 60 KB line accepted above, so it is the sum of 80 KB that is
    // refused.
    QTest::newRow("a head too large") << 2 << 40 * 1024 << false;
}

void TestHttpWire::headerLimits()
{
    QFETCH(int, lines);
    QFETCH(int, lineBytes);
    QFETCH(bool, taken);
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i)
        head += "X-" + QByteArray::number(i) + ": " + QByteArray(lineBytes, 'v') + "\r\n";
    head += "Content-Length: 0\r\n\r\n";
    ResponseParser parser;
    // A head can fail in two ways, by an exception or by takeHead asking for more bytes; both end
    // as false.
    bool ok = false;
    try {
        ok = parser.takeHead(head);
    } catch (const NetworkError &) {
        ok = false;
    }
    QCOMPARE(ok, taken);

    // A server that sends header bytes without end is refused once past the limit.
    if (!taken) {
        ResponseParser endless;
        // No line end ever comes here, so the parser has to refuse by size and may not go on
        // waiting for the blank line.
        QByteArray flood = "HTTP/1.1 200 OK\r\nX-A: " + QByteArray(ResponseParser::kMaxHeadBytes + 1, 'v');
        QVERIFY_THROWS_EXCEPTION(NetworkError, endless.takeHead(flood));
    }
}

void TestHttpWire::repeatedHeadersJoined()
{
    QByteArray head = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nVary: x\r\nset-cookie: b=2\r\nVary: y\r\n\r\n";
    ResponseParser parser;
    QVERIFY(parser.takeHead(head));
    const ResponseHeaders h(parser.headers());
    // Header names are matched without regard to case. Cookies are joined by a line feed because a
    // cookie's own text may contain commas, the separator used for other headers.
    QCOMPARE(h.value("set-cookie"), QByteArray("a=1\nb=2"));
    QCOMPARE(h.value("vary"), QByteArray("x, y"));
    QCOMPARE(h.pairs().size(), 2);
}

void TestHttpWire::confirmedBytes_data()
{
    QTest::addColumn<QByteArray>("raw");
    // handedOut is what decode returns, confirmed what the framing has proved: bytes of a chunk
    // count once the chunk is complete.
    QTest::addColumn<qint64>("handedOut");
    QTest::addColumn<qint64>("confirmed");
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk says 16 bytes; what follows (2 bytes, then 7 of the last chunk's framing) is no sure file.
    QTest::newRow("chunk longer than what came") << chunked + "4\r\nabcd\r\n10\r\nxy\r\n0\r\n\r\n" << 13ll << 4ll;
    // The bad size does not make decode throw: it first returns the 6 bytes of the two whole
    // chunks, and the error comes with a later call.
    QTest::newRow("bad size after whole chunks") << chunked + "4\r\nabcd\r\n2\r\nef\r\nzz\r\n" << 6ll << 6ll;
    // With a length there is no framing that could be wrong, so each byte that came is confirmed
    // although 5 are missing.
    QTest::newRow("length body cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabcd") << 4ll << 4ll;
}

// What a broken body hands out before it fails, and how much of that is sure.
void TestHttpWire::confirmedBytes()
{
    QFETCH(QByteArray, raw);
    QFETCH(qint64, handedOut);
    QFETCH(qint64, confirmed);
    ResponseParser parser;
    // takeHead removes the head from raw, so the decode below starts at the first byte of the
    // body.
    QVERIFY(parser.takeHead(raw));
    qint64 used = 0;
    QCOMPARE(parser.decode(raw.data(), raw.size(), &used), handedOut);
    QCOMPARE(parser.confirmedBytes(), confirmed);
    QVERIFY_THROWS_EXCEPTION(NetworkError, parser.endOfStream());
}

// The test needs an application object but no display, which the guiless main provides.
QTEST_GUILESS_MAIN(TestHttpWire)
#include "tst_httpwire.moc"
