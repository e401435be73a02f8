/*
 * Checks the bencode decoder, the encoder and the conversion to text against literal byte strings.
 * Most tests come in pairs: a _data method fills a table and the method of the same name runs once
 * for each row. Decoded values pass through show(), which gives a short text to compare, and
 * failures are compared by the message that decodeError() takes out of the FormatError. The other
 * tests cover what such a table holds badly: addresses inside the input, end offsets, and values
 * that have no encoding.
 */
#include "torrent/Bencode.h"

#include <QtTest>

using namespace kestro;

// Lets a table column hold a BValue, as encodes_data() needs for its input.
Q_DECLARE_METATYPE(BValue)

namespace {

// Compact, unambiguous form of a decoded value for comparing in tables.
QByteArray show(const BValue &v)
{
    switch (v.kind()) {
    case BValue::Kind::Null:
        return "null";
    case BValue::Kind::Integer:
        return QByteArray::number(v.toInt());
    case BValue::Kind::Bytes:
        // The quotes keep a string apart from a number with the same digits: "1" is bytes, 1 is an
        // integer. Quotes inside the bytes are not escaped.
        return '"' + v.toByteArray() + '"';
    case BValue::Kind::List: {
        QByteArray out = "[";
        // The opening bracket is the one byte already in the result, so a size above 1 means an
        // item came before and a comma is due.
        for (const BValue &item : v.list())
            out += (out.size() > 1 ? "," : "") + show(item);
        return out + "]";
    }
    case BValue::Kind::Dict: {
        QByteArray out = "{";
        // Entries are shown in the order the dictionary holds them, without sorting. The rows
        // about key order and repeated keys depend on that.
        for (const auto &[key, item] : v.dict())
            out += (out.size() > 1 ? "," : "") + key.toLatin1() + ":" + show(item);
        return out + "}";
    }
    }
    return {};
}

// Gives an empty string when decoding succeeds, so a row in refuses() also fails if its input is
// accepted. Exceptions of other types pass through.
QString decodeError(const QByteArray &input)
{
    try {
        bencodeDecode(input);
    } catch (const FormatError &e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestBencode : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void stringsAreViewsIntoTheInput();
    void prefixReportsEndOffset();
    void encodes_data();
    void encodes();
    void encodeRefusesMissingValue();
    void roundTripsNonAscii();
    void text_data();
    void text();
};

void TestBencode::decodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero") << QByteArray("i0e") << QByteArray("0");
    QTest::newRow("negative zero") << QByteArray("i-0e") << QByteArray("0");
    // Sloppy digits are accepted here but would not survive a round trip: i007e decodes to 7,
    // which encodes as i7e. Such rows therefore have no place in encodes_data().
    QTest::newRow("leading zeros") << QByteArray("i007e") << QByteArray("7");
    QTest::newRow("spaces around digits") << QByteArray("i 42 e") << QByteArray("42");
    QTest::newRow("int64 max") << QByteArray("i9223372036854775807e") << QByteArray("9223372036854775807");
    QTest::newRow("int64 min") << QByteArray("i-9223372036854775808e") << QByteArray("-9223372036854775808");
    QTest::newRow("string") << QByteArray("4:spam") << QByteArray("\"spam\"");
    QTest::newRow("empty string") << QByteArray("0:") << QByteArray("\"\"");
    // Both lengths are given because the literals hold a NUL. Without them the QByteArray would
    // stop there, and the input would become a string of 3 bytes with 2 present.
    QTest::newRow("string with colon and nul") << QByteArray("3:a:\0", 5) << QByteArray("\"a:\0\"", 5);
    QTest::newRow("list") << QByteArray("li1e3:abce") << QByteArray("[1,\"abc\"]");
    // The end of the input closes a list just as its e would. A dictionary cut off after a key is
    // refused instead, see refuses_data().
    QTest::newRow("unterminated list") << QByteArray("li1ei2e") << QByteArray("[1,2]");
    QTest::newRow("nested") << QByteArray("d1:ald1:bi1eeee") << QByteArray("{a:[{b:1}]}");
    QTest::newRow("unsorted keys keep their order") << QByteArray("d1:zi1e1:ai2ee") << QByteArray("{z:1,a:2}");
    QTest::newRow("repeated key keeps first place, later value")
        << QByteArray("d3:keyi1e1:ai0e3:keyi2ee") << QByteArray("{key:2,a:0}");
    // Eleven entries with ten different keys: b comes as 1 and later as 9, so it stays second and
    // shows 9.
    QTest::newRow("repeated key among ten")
        << QByteArray("d1:ai0e1:bi1e1:ci2e1:di3e1:ei4e1:fi5e1:gi6e1:hi7e1:ii8e1:bi9e1:ji10ee")
        << QByteArray("{a:0,b:9,c:2,d:3,e:4,f:5,g:6,h:7,i:8,j:10}");
    QTest::newRow("trailing bytes ignored") << QByteArray("i1ei2e") << QByteArray("1");
    // The deepest nesting accepted; one more level is refused in refuses_data().
    QTest::newRow("64 levels") << QByteArray(64, 'l') + QByteArray(64, 'e')
                               << QByteArray(64, '[') + QByteArray(64, ']');
}

void TestBencode::decodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(show(bencodeDecode(input)), expected);
}

void TestBencode::refuses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << "bencode: unexpected end";
    QTest::newRow("bad type") << QByteArray("x") << "bencode: bad type 0x78 at 0";
    // The offset in the message counts from the start of the whole input: l is at 0, i1e fills 1
    // to 3, and the bad byte is at 4.
    QTest::newRow("bad type inside list") << QByteArray("li1e\x01") << "bencode: bad type 0x1 at 4";
    // The byte has to be printed as unsigned. Widened from a signed char it would be -1 and show
    // more digits than 0xff.
    QTest::newRow("bad type high byte") << QByteArray("l\xff") << "bencode: bad type 0xff at 1";
    QTest::newRow("string overrun") << QByteArray("5:spam") << "bencode: string overrun";
    // This length fits in 64 bits, but adding it to the offset of the text would overflow, so the
    // bounds check must not depend on that sum.
    QTest::newRow("huge length") << QByteArray("9223372036854775807:x") << "bencode: string overrun";
    QTest::newRow("length beyond 64 bits") << QByteArray("99999999999999999999:x") << "bencode: number out of range";
    QTest::newRow("missing colon") << QByteArray("4spam") << "bencode: missing colon";
    QTest::newRow("unterminated int") << QByteArray("i42") << "bencode: unterminated int";
    QTest::newRow("empty int") << QByteArray("ie") << "bencode: bad number \"\"";
    QTest::newRow("int with letters") << QByteArray("i4x2e") << "bencode: bad number \"4x2\"";
    QTest::newRow("int beyond 64 bits") << QByteArray("i9223372036854775808e") << "bencode: number out of range";
    QTest::newRow("sign only") << QByteArray("i-e") << "bencode: bad number \"-\"";
    QTest::newRow("key not a string") << QByteArray("di1ei2ee") << "bencode: missing colon";
    // A key is read as a string whatever it starts with, and the text up to the next colon is
    // taken as its length. Here that text is i1e1; the row before has no colon at all, hence its
    // other message.
    QTest::newRow("int key before a colon") << QByteArray("di1e1:ae") << "bencode: bad number \"i1e1\"";
    QTest::newRow("key without colon") << QByteArray("di1e") << "bencode: missing colon";
    QTest::newRow("dict cut after key") << QByteArray("d1:a") << "bencode: unexpected end";
    QTest::newRow("65 levels") << QByteArray(65, 'l') + QByteArray(65, 'e') << "bencode: nesting deeper than 64 levels";
    // A datagram of nested lists must fail cleanly rather than recurse away.
    QTest::newRow("100000 levels") << QByteArray(100000, 'l') << "bencode: nesting deeper than 64 levels";
    // The value of each dictionary is the next dictionary, so 70 repeats go 70 deep. The depth
    // limit is hit before the missing last value is noticed.
    QTest::newRow("deep dicts") << QByteArray("d1:a").repeated(70) << "bencode: nesting deeper than 64 levels";
}

void TestBencode::refuses()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    QCOMPARE(decodeError(input), message);
}

void TestBencode::stringsAreViewsIntoTheInput()
{
    // The text spam starts at offset 3 and egg at 9. A copy would have other addresses, and
    // because the values point into this array it has to outlive them.
    const QByteArray input("l4:spam3:egge");
    const BValue v = bencodeDecode(input);
    QCOMPARE(v.list().size(), size_t(2));
    QCOMPARE(v.list()[0].bytes().data(), input.constData() + 3);
    QCOMPARE(v.list()[1].bytes().data(), input.constData() + 9);

    // Reading starts at the length digit at offset 1, and the end is the offset after the last
    // letter, counted from the start of the input: 1 + 2 + 4 = 7.
    const BDecoded s = Bencode::readString(input, 1);
    QCOMPARE(s.value.toByteArray(), QByteArray("spam"));
    QCOMPARE(s.end, qsizetype(7));

    // Reached only by reading a string where a caller expects one.
    QVERIFY_THROWS_EXCEPTION(FormatError, Bencode::readString("-1:ab", 0));
}

void TestBencode::prefixReportsEndOffset()
{
    // An ut_metadata data message: a dictionary followed by raw piece bytes.
    const QByteArray message = QByteArray("d8:msg_typei1e5:piecei0ee") + QByteArray("RAWBYTES");
    // The dictionary takes 25 bytes, so the end offset must be 25 for mid() to give exactly the
    // raw bytes that follow it.
    const BDecoded d = bencodeDecodePrefix(message);
    QCOMPARE(d.value["piece"].toInt(), 0);
    QCOMPARE(message.mid(d.end), QByteArray("RAWBYTES"));

    // Cut off by the end of the input: never past it.
    QCOMPARE(bencodeDecodePrefix("li1ei2e").end, qsizetype(7));
    // The end is an offset into the whole input and not a count of bytes read: starting at 2, the
    // three bytes of i5e end at 5.
    QCOMPARE(Bencode::readValue("xxi5e", 2).end, qsizetype(5));
}

void TestBencode::encodes_data()
{
    QTest::addColumn<BValue>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("int") << BValue(42) << QByteArray("i42e");
    QTest::newRow("negative int") << BValue(qint64(-7)) << QByteArray("i-7e");
    QTest::newRow("bytes") << BValue(QByteArray("spam")) << QByteArray("4:spam");
    QTest::newRow("empty bytes") << BValue(QByteArray()) << QByteArray("0:");
    // The length prefix counts UTF-8 bytes, not characters: one letter gives 2.
    QTest::newRow("text as utf-8") << BValue(QStringLiteral("é")) << QByteArray("2:\xc3\xa9");
    QTest::newRow("list") << BValue(BList{1, "a", BList{}}) << QByteArray("li1e1:alee");
    QTest::newRow("dict keys sorted") << BValue(BDict{{"y", "q"}, {"a", BDict{}}, {"t", "aa"}, {"q", "ping"}})
                                      << QByteArray("d1:ade1:q4:ping1:t2:aa1:y1:qe");
    QTest::newRow("bytes never as a list") << BValue(QByteArray("\x01\x02", 2)) << QByteArray("2:\x01\x02");
}

void TestBencode::encodes()
{
    QFETCH(BValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(bencodeEncode(value), expected);
    // The round trip holds because the expected bytes are already in the encoder's own form, with
    // sorted keys and plain numbers.
    QCOMPARE(bencodeEncode(bencodeDecode(expected)), expected);
}

void TestBencode::encodeRefusesMissingValue()
{
    // The null sits at the top, inside a list and inside a dictionary, so the encoder has to check
    // nested values too.
    for (const BValue &v : {BValue(), BValue(BList{1, BValue()}), BValue(BDict{{"a", BValue()}})}) {
        try {
            bencodeEncode(v);
            QFAIL("encoded a missing value");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("bencode: cannot encode null"));
        }
    }
}

void TestBencode::roundTripsNonAscii()
{
    const QByteArray encoded = bencodeEncode(BValue(QStringLiteral("é")));
    const BValue back = bencodeDecode(encoded);
    QCOMPARE(back.bytes().size(), 2);
    QCOMPARE(bencodeText(back), QStringLiteral("é"));
    // A text and a byte array with the same bytes encode alike.
    QCOMPARE(bencodeEncode(BValue(QByteArray("\xc3\xa9"))), encoded);
}

void TestBencode::text_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("4:spam") << "spam";
    QTest::newRow("utf-8") << QByteArray("6:\xe6\x97\xa5\xe6\x9c\xac") << QString::fromUtf8("日本");
    QTest::newRow("latin-1 fallback") << QByteArray("1:\xe9") << "é";
    // These two bytes are an overlong form of a slash. Strict UTF-8 decoding rejects them, so they
    // become two Latin-1 characters and no slash appears.
    QTest::newRow("overlong utf-8 falls back") << QByteArray("2:\xc0\xaf") << QString::fromLatin1("\xc0\xaf");
    // The literal is split because a hex escape takes in following hex digits, and the letter a is
    // one.
    QTest::newRow("byte-order mark kept") << QByteArray("4:\xef\xbb\xbf"
                                                        "a")
                                          << QString(QChar(0xFEFF)) + QLatin1Char('a');
    QTest::newRow("integer") << QByteArray("i-12e") << "-12";
    QTest::newRow("list") << QByteArray("li1e1:ae") << "[1, a]";
}

void TestBencode::text()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(bencodeText(bencodeDecode(input)), expected);
    // Null has no bencoded form, so it cannot be a row of the table and is checked here beside
    // each one.
    QCOMPARE(bencodeText(BValue()), QStringLiteral("null"));
}

QTEST_GUILESS_MAIN(TestBencode)
#include "tst_Bencode.moc"
