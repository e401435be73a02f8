/*
 * Checks the text, JSON, URL, cookie and page-decoding helpers that the site extractors share,
 * without starting a server. Most checks are tables: Qt Test runs a slot such as entities() once
 * for each row that entities_data() added, and QFETCH takes the columns of that row by name.
 * Helpers that return an optional text go through orNone(), so one QString column can hold both a
 * value and "no value". The application language is global state, so it is set once before the
 * first test and left alone afterwards.
 */
#include "core/texts/Localisation.h"
#include "extractors/JsonReader.h"
#include "extractors/SiteExtractor.h"
#include "extractors/Toolkit.h"
#include "tests/support/CpuClock.h"

#include <QTest>

using namespace kestro;

namespace {
// Marks "no value" in the expected columns. It differs from the empty string on purpose: a helper
// that returns an empty text where it should return none still fails its row.
const QString kNone = QStringLiteral("<none>");
QString orNone(const std::optional<QString> &s)
{
    return s.value_or(kNone);
}
} // namespace

class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before every other slot, so any text that depends on the language
    // has the same wording on each machine.
    void initTestCase() { setCurrentLang(AppLang::en); }

    // QFETCH looks a column up by its name and exact type, so a renamed or retyped column must
    // also be changed in entities().
    void entities_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("named") << "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;&nbsp;f"
                               << "a & b <c> \"d\" 'e' f";
        // U+1F600 does not fit one UTF-16 unit, so the decoder must store the pair D83D DE00.
        // Casting the number to a single QChar would lose the upper bits.
        QTest::newRow("hex above BMP") << "&#x1F600;" << QString::fromUtf8("\xF0\x9F\x98\x80");
        // 233 and 0xE9 are the same code point, é, so this row covers the decimal and the
        // hexadecimal form together.
        QTest::newRow("decimal") << "&#233;t&#xE9;" << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
        // 55296 is 0xD800, half of a surrogate pair and no character by itself. Both spellings
        // must come back as they were written.
        QTest::newRow("surrogate stays") << "&#xD800;&#55296;"
                                         << "&#xD800;&#55296;";
        // The last Unicode code point is 0x10FFFF, so this number is one past the end and stays as
        // text.
        QTest::newRow("above range stays") << "&#x110000;"
                                           << "&#x110000;";
        // Decoded text must not be decoded again. Replacing &amp; first and &lt; afterwards would
        // turn this input into "<" and change what the page really said.
        QTest::newRow("one pass: &amp;lt;") << "&amp;lt;"
                                            << "&lt;";
        QTest::newRow("one pass: &amp;quot;") << "&amp;quot;"
                                              << "&quot;";
        QTest::newRow("one pass: &amp;#39;") << "&amp;#39;"
                                             << "&#39;";
        // Two cases in one row: a name outside the supported set, and a known name without its
        // closing semicolon. Neither is touched.
        QTest::newRow("unknown stays") << "&copy; &amp"
                                       << "&copy; &amp";
    }
    void entities()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(decodeHtmlEntities(in), out);
    }

    void jsonEscapes_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // The inputs are raw string literals, so each backslash reaches the helper as a character
        // and is not consumed by the C++ compiler.
        QTest::newRow("slashes") << R"(https:\/\/a.example\/v.mp4)"
                                 << "https://a.example/v.mp4";
        QTest::newRow("unicode") << R"(caf\u00e9 \u0026)" << QString::fromUtf8("caf\xC3\xA9 &");
        // The two escapes are the UTF-16 halves of one emoji. They must end up next to each other
        // in the result to form U+1F600.
        QTest::newRow("surrogate pair") << R"(\ud83d\ude00)" << QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("double backslash") << R"(a\\b)"
                                          << R"(a\b)";
        // One pass: an escaped backslash followed by "u0041" is a backslash and the text.
        QTest::newRow("one pass: \\\\u") << R"(\\u0041)"
                                         << R"(\u0041)";
        QTest::newRow("short escape stays") << R"(\u12)"
                                            << R"(\u12)";
    }
    void jsonEscapes()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(unescapeJsonString(in), out);
    }

    void cleanTitle_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Everything up to and including "jane.doe: " is removed, and the entity in the remaining
        // caption is decoded as well.
        QTest::newRow("instagram lead-in") << "1,234 likes, 56 comments - jane.doe: Sunset &amp; sea"
                                           << "Sunset & sea";
        // Both counters go, along with the "·" between them and the "|" after them. The next row
        // has a single counter that ends with a bullet.
        QTest::newRow("facebook counters") << "12K views · 1.2K reactions | My clip"
                                           << "My clip";
        QTest::newRow("counters with bullet") << "3 views • My clip"
                                              << "My clip";
        // The marks are U+200B, U+200F and U+2066. The literal is split before "B" because a \x
        // escape takes every hexadecimal digit that follows, so "\x8FB" would be read as one
        // number.
        QTest::newRow("invisible marks") << QString::fromUtf8("A\xE2\x80\x8B\xE2\x80\x8F"
                                                              "B\xE2\x81\xA6")
                                         << "AB";
        // In this raw literal \n and \t are a backslash and a letter, as found in text lifted from
        // a script. The next row has the real control characters.
        QTest::newRow("escaped breaks") << R"(line\nnext\tend)"
                                        << "line next end";
        QTest::newRow("white space runs") << "  a \n\t b  "
                                          << "a b";
        // The counter pattern is tied to the start of the title, so a real title that mentions
        // views further on is left whole.
        QTest::newRow("lead-in only at start") << "Clip: 3 views · x"
                                               << "Clip: 3 views · x";
        // A title that is empty after trimming becomes none, so callers can tell that there is no
        // title without a separate check for an empty text.
        QTest::newRow("blanks only") << "   " << kNone;
    }
    void cleanTitle()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(orNone(SiteExtractor::cleanTitle(in)), out);
    }

    void viewCount_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("out");
        QTest::newRow("0") << qint64(0) << "0 views";
        QTest::newRow("999") << qint64(999) << "999 views";
        QTest::newRow("1000") << qint64(1000) << "1K views";
        // Thousands are shown without decimals and rounded: 1500 / 1000 = 1.5 gives "2K".
        QTest::newRow("1500") << qint64(1500) << "2K views";
        // The unit is chosen from the count before rounding. 999999 is below a million, so it is
        // divided by 1000, and 999.999 rounds to "1000K" rather than moving up to "1.0M".
        QTest::newRow("999999") << qint64(999'999) << "1000K views";
        // Millions have one decimal even when it is zero. In the next row 2.345678 becomes "2.3M".
        QTest::newRow("1000000") << qint64(1'000'000) << "1.0M views";
        QTest::newRow("2345678") << qint64(2'345'678) << "2.3M views";
    }
    void viewCount()
    {
        QFETCH(qint64, n);
        QFETCH(QString, out);
        QCOMPARE(SiteExtractor::formatViewCount(n), out);
    }

    void unusableTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("unusable");
        // The name matches after trimming and without regard to case, since entities in the list
        // passed by unusableTitle() are lower case.
        QTest::newRow("site name") << " Instagram " << true;
        QTest::newRow("log in") << "Log in to see this" << true;
        QTest::newRow("error") << "Page error" << true;
        QTest::newRow("arabic sign-in") << QStringLiteral("تسجيل الدخول إلى فيسبوك") << true;
        // Emptiness is not what this helper detects, so a caller that cannot use an empty title
        // has to test for that itself.
        QTest::newRow("empty") << "" << false;
        // A site name counts only when it is the whole title. A longer title that starts with it
        // is kept.
        QTest::newRow("real title") << "Instagram tips" << false;
    }
    void unusableTitle()
    {
        QFETCH(QString, title);
        QFETCH(bool, unusable);
        QCOMPARE(isUnusableTitle(title, {QStringLiteral("instagram"), QStringLiteral("facebook")}), unusable);
    }

    void smallHelpers()
    {
        QCOMPARE(orNone(httpUrlOrNull(QStringLiteral("https://a/b"))), QStringLiteral("https://a/b"));
        QCOMPARE(orNone(httpUrlOrNull(QStringLiteral("HTTP://a"))), kNone);
        QCOMPARE(orNone(httpUrlOrNull(std::nullopt)), kNone);
        // The result is the text of the capture group, "2", and not the whole match "b=2". The
        // match is on the second line, so the search is not bound to the start of the text.
        QCOMPARE(orNone(SiteExtractor::firstMatch(QStringLiteral("a=1\nb=2"), QStringLiteral("b=(\\d)"))),
                 QStringLiteral("2"));
        // "." stops at a line break and patterns keep letter case.
        QCOMPARE(orNone(SiteExtractor::firstMatch(QStringLiteral("x\ny"), QStringLiteral("(x.y)"))), kNone);
        QCOMPARE(orNone(SiteExtractor::firstMatch(QStringLiteral("ABC"), QStringLiteral("(abc)"))), kNone);
        // Compared byte for byte, because a site that recognises a crawler does so by this exact
        // string.
        QCOMPARE(UserAgent::CRAWLER,
                 QByteArray("facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)"));
        // Only the leading prefix is removed. The same word later in the message belongs to the
        // text and stays.
        QCOMPARE(withoutExceptionPrefix(QStringLiteral("Exception: a Exception: b")), QStringLiteral("a Exception: b"));
    }

    // The ids of stored history entries must not change between runs or versions.
    void stableIds()
    {
        // The value follows from h = 31 * h + unit, starting at 0. For "abc" that is 97 * 961 + 98
        // * 31 + 99 = 93217 + 3038 + 99 = 96354.
        QCOMPARE(stableHash(QStringLiteral("abc")), 96354);
        QCOMPARE(fallbackId(QStringLiteral("abc")), QStringLiteral("96354"));
        // A negative hash gives its absolute value.
        QCOMPARE(stableHash(QStringLiteral("https://example.com/video/1")), -1285948580);
        QCOMPARE(fallbackId(QStringLiteral("https://example.com/video/1")), QStringLiteral("1285948580"));
    }

    // Decoding is all or nothing: one bad escape gives none for the whole text, never a partly
    // decoded name.
    void uriComponent_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("blank") << "a%20b"
                               << "a b";
        QTest::newRow("utf-8") << "%C3%A9t%C3%A9.pdf" << QString::fromUtf8("\xC3\xA9t\xC3\xA9.pdf");
        // "%" is followed by ".t", which is not a pair of hexadecimal digits.
        QTest::newRow("lone percent") << "100%.txt" << kNone;
        QTest::newRow("short escape") << "a%2" << kNone;
        // Both escapes are well formed, but the bytes FF and FE never occur in UTF-8. The check
        // therefore has to run on the decoded bytes too.
        QTest::newRow("not utf-8") << "%FF%FE" << kNone;
    }
    void uriComponent()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(orNone(http::decodeUriComponent(in)), out);
    }

    void siteCookies_data()
    {
        QTest::addColumn<QString>("runCookie");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("ownCookie"); // empty: the map has none
        QTest::addColumn<QString>("sent");      // empty: no Cookie header
        // One header results, with the request's own cookie first and "; " between the two. The
        // www host belongs to the same site as the link.
        QTest::newRow("joined after own") << "sid=1"
                                          << "https://www.vimeo.com/x"
                                          << "a=b"
                                          << "a=b; sid=1";
        QTest::newRow("alone") << "sid=1"
                               << "https://player.vimeo.com/x"
                               << ""
                               << "sid=1";
        QTest::newRow("no run cookie") << ""
                                       << "https://vimeo.com/x"
                                       << "a=b"
                                       << "a=b";
        QTest::newRow("other site") << "sid=1"
                                    << "https://cdn.example.net/x"
                                    << ""
                                    << "";
        // The host is right but the scheme is not: over plain http the cookie would cross the
        // network unencrypted, so it is held back.
        QTest::newRow("plain http") << "sid=1"
                                    << "http://vimeo.com/x"
                                    << ""
                                    << "";
        // vimeo.co.uk shares the label "vimeo" with vimeo.com but is a different registered
        // domain, so comparing that label alone would leak the cookie.
        QTest::newRow("same public suffix only") << "sid=1"
                                                 << "https://vimeo.co.uk/x"
                                                 << ""
                                                 << "";
    }
    void siteCookies()
    {
        QFETCH(QString, runCookie);
        QFETCH(QString, target);
        QFETCH(QString, ownCookie);
        QFETCH(QString, sent);
        // These three are built in this order and destroyed in reverse, so the config and the
        // extractor both outlive the run made from them.
        const ExtractorConfig config;
        SiteExtractor sites(config);
        const ExtractionRun run(sites, QStringLiteral("https://vimeo.com/123"),
                                runCookie.isEmpty() ? std::nullopt : std::optional<QString>(runCookie));
        HeaderList headers = {{"Accept", "*/*"}};
        if (!ownCookie.isEmpty())
            headers.append({QByteArray("Cookie"), ownCookie.toUtf8()});
        const HeaderList out = run.withSiteCookies(headers, QUrl(target));
        QString got;
        // The last Cookie header wins here. If the run cookie were appended as a second header,
        // "joined after own" would read "sid=1" and fail instead of passing unnoticed.
        for (const auto &[name, value] : out)
            if (name == "Cookie")
                got = QString::fromUtf8(value);
        QCOMPARE(got, sent);
        // Adding the cookie must not disturb the headers already there; the first one keeps its
        // place.
        QCOMPARE(out.first().first, QByteArray("Accept"));
    }

    // Site answers are read through checked steps: wrong types, missing keys,
    // empty arrays and out-of-range numbers give none.
    void jsonReader_data()
    {
        // The last three columns are three readings of the same node, so each row also shows which
        // of the readings must refuse it.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("integer");
        QTest::addColumn<QString>("int32");
        QTest::newRow("text") << QByteArray(R"({"a":{"b":"x"}})") << "a.b"
                              << "x" << kNone << kNone;
        QTest::newRow("missing key") << QByteArray(R"({"a":{}})") << "a.b.c" << kNone << kNone << kNone;
        QTest::newRow("empty array") << QByteArray(R"({"a":[]})") << "a.0.b" << kNone << kNone << kNone;
        // The step "0" is all digits, so jsonReader() calls at(0). An object has no positions, and
        // its key "0" must not be used instead.
        QTest::newRow("index on object") << QByteArray(R"({"a":{"0":1}})") << "a.0" << kNone << kNone << kNone;
        QTest::newRow("key on array") << QByteArray(R"([{"b":1}])") << "b" << kNone << kNone << kNone;
        QTest::newRow("array element") << QByteArray(R"([{"b":7}])") << "0.b" << kNone << "7"
                                       << "7";
        QTest::newRow("1e300") << QByteArray(R"({"n":1e300})") << "n" << kNone << kNone << kNone;
        QTest::newRow("-1e300") << QByteArray(R"({"n":-1e300})") << "n" << kNone << kNone << kNone;
        // One more than the largest qint64, 9223372036854775807. A double cannot tell these two
        // apart, so a range check done on doubles has to exclude 2^63 itself.
        QTest::newRow("2^63") << QByteArray(R"({"n":9223372036854775808})") << "n" << kNone << kNone << kNone;
        // The fraction is cut off and not rounded, which would give 32.
        QTest::newRow("fraction dropped") << QByteArray(R"({"n":31.9})") << "n" << kNone << "31"
                                          << "31";
        // This fits 64 bits but is above 2147483647, so integer() has a value while int32() has
        // none instead of a wrapped number.
        QTest::newRow("above int") << QByteArray(R"({"n":3000000000})") << "n" << kNone << "3000000000" << kNone;
        // Digits inside quotes stay a text. The numeric readings do not convert them.
        QTest::newRow("number text") << QByteArray(R"({"n":"12"})") << "n"
                                     << "12" << kNone << kNone;
        QTest::newRow("null") << QByteArray(R"({"n":null})") << "n" << kNone << kNone << kNone;
        QTest::newRow("bool") << QByteArray(R"({"n":true})") << "n" << kNone << kNone << kNone;
    }
    void jsonReader()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        QFETCH(QString, text);
        QFETCH(QString, integer);
        QFETCH(QString, int32);
        auto parsed = JsonNode::parse(QByteArrayView(json));
        // QVERIFY leaves the function when it fails, so the optional is dereferenced below only
        // when it holds a node.
        QVERIFY(parsed);
        JsonNode node = *parsed;
        // Path "a.0.b" becomes ["a"], at(0), ["b"]. The loop has no check between steps because a
        // missing step yields a node that can still be stepped into and that reads as none at the
        // end.
        for (const QString &step : path.split(QLatin1Char('.'))) {
            bool isIndex = false;
            const int index = step.toInt(&isIndex);
            // The temporary from toUtf8() lives until the end of this statement, so the pointer is
            // valid during the lookup but must not be stored.
            node = isIndex ? node.at(index) : node[step.toUtf8().constData()];
        }
        QCOMPARE(orNone(node.text()), text);
        const auto i64 = node.integer();
        const auto i32 = node.int32();
        QCOMPARE(i64 ? QString::number(*i64) : kNone, integer);
        QCOMPARE(i32 ? QString::number(*i32) : kNone, int32);
    }

    void jsonReaderKeepsOrderAndRefusesGarbage()
    {
        // The keys are deliberately not alphabetical: a reader that sorts them would give a, m, z.
        const auto parsed = JsonNode::parse(QStringLiteral(R"({"z":1,"a":2,"m":3})"));
        QVERIFY(parsed);
        QStringList keys;
        for (const auto &[key, value] : parsed->members())
            keys << key;
        QCOMPARE(keys, (QStringList{"z", "a", "m"}));
        QVERIFY(!JsonNode::parse(QStringLiteral("{\"a\":")));
        QVERIFY(!JsonNode::parse(QStringLiteral("<html>")));
        // A node keeps its answer alive.
        JsonNode inner;
        {
            // The parsed root is a temporary that is gone after this statement. The read below
            // works only if the inner node shares ownership of the data.
            inner = (*JsonNode::parse(QStringLiteral(R"({"a":{"b":"kept"}})")))["a"];
        }
        QCOMPARE(inner["b"].text(), QStringLiteral("kept"));
    }

    void uriComponentsAndQueries()
    {
        // Blank, +, /, =, & and ? are escaped, while the marks !~*'()-_. pass unchanged. The blank
        // becomes %20 and not "+".
        QCOMPARE(encodeUriComponent(QStringLiteral("a b+c/d=e&f?!~*'()-_.")),
                 QStringLiteral("a%20b%2Bc%2Fd%3De%26f%3F!~*'()-_."));
        // Escaping works on UTF-8 bytes, so one Arabic letter, U+0645, gives two escapes.
        QCOMPARE(encodeUriComponent(QString::fromUtf8("\xD9\x85")), QStringLiteral("%D9%85"));
        // The four calls cover the choice of separator: "?" when there is no query, "&" after an
        // existing one, and nothing when the address already ends in "?". A fragment stays last,
        // because anything behind "#" is not sent to the server.
        QCOMPARE(withQueryItem(QStringLiteral("https://a.example/x"), QStringLiteral("k=1")),
                 QStringLiteral("https://a.example/x?k=1"));
        QCOMPARE(withQueryItem(QStringLiteral("https://a.example/x?t=2"), QStringLiteral("k=1")),
                 QStringLiteral("https://a.example/x?t=2&k=1"));
        QCOMPARE(withQueryItem(QStringLiteral("https://a.example/x?"), QStringLiteral("k=1")),
                 QStringLiteral("https://a.example/x?k=1"));
        QCOMPARE(withQueryItem(QStringLiteral("https://a.example/x#f"), QStringLiteral("k=1")),
                 QStringLiteral("https://a.example/x?k=1#f"));
    }

    void webAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("https") << "https://cdn.example/v.mp4"
                               << "https://cdn.example/v.mp4";
        QTest::newRow("http") << "http://cdn.example/v.mp4"
                              << "http://cdn.example/v.mp4";
        // An address without a scheme gets https, whereas the path-only address in the next row
        // has no host to complete it with and is refused.
        QTest::newRow("protocol-relative") << "//cdn.example/v.mp4"
                                           << "https://cdn.example/v.mp4";
        QTest::newRow("relative") << "/v.mp4" << kNone;
        QTest::newRow("javascript") << "javascript:alert(1)" << kNone;
        QTest::newRow("data") << "data:video/mp4;base64,AAAA" << kNone;
        QTest::newRow("file") << "file:///etc/passwd" << kNone;
        // The scheme alone is not enough: the three slashes leave the host empty.
        QTest::newRow("no host") << "https:///v.mp4" << kNone;
        QTest::newRow("blank") << "  " << kNone;
    }
    void webAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QCOMPARE(orNone(webUrl(text)), address);
        // The same text is also sent through the two places that store addresses, the format list
        // and the thumbnail, so neither can accept something that webUrl() refuses.
        SocialResult result;
        QCOMPARE(result.add(avFormat(QStringLiteral("f"), QStringLiteral("mp4")), text), address != kNone);
        const MediaInfo info =
            result.build(QStringLiteral("1"), QStringLiteral("p"), QStringLiteral("t"),
                         MediaInfo::SocialExtras{.thumbnail = text, .duration = {}, .uploader = {}, .viewCount = {}});
        QCOMPARE(orNone(info.thumbnail), address);
        // A refused address adds no format, so first() may only be called on the list when the
        // address was accepted.
        if (address != kNone)
            QCOMPARE(info.formats.first().stream_url, address);
    }

    void escapedTitles()
    {
        QCOMPARE(orNone(cleanEscapedTitle(QStringLiteral(R"(\u0645\u0631\u062d\u0628\u0627 &amp; hi\n)"))),
                 QString::fromUtf8("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 & hi"));
    }

    void pageCharset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("text");
        // A lone E9 byte is é in ISO-8859-1 but invalid in UTF-8, so the row passes only if the
        // declared charset is really used.
        const QByteArray latin1 = "<meta charset=\"iso-8859-1\"><p>caf\xE9</p>";
        QTest::newRow("header charset") << QByteArray("caf\xE9") << "text/html; charset=ISO-8859-1"
                                        << QString::fromUtf8("caf\xC3\xA9");
        QTest::newRow("meta charset") << latin1 << "text/html"
                                      << QString::fromUtf8("<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>");
        // Byte 93 is a curly opening quote in windows-1252 and a control character in strict
        // ISO-8859-1. The content type is empty here, so the meta tag is the only source.
        QTest::newRow("http-equiv meta")
            << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\x93") << ""
            << QString::fromUtf8(
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\xE2\x80\x9C");
        QTest::newRow("default utf-8") << QByteArray("caf\xC3\xA9") << "text/html" << QString::fromUtf8("caf\xC3\xA9");
        QTest::newRow("json utf-8") << QByteArray("{\"t\":\"\xC3\xA9\"}") << "application/json"
                                    << QString::fromUtf8("{\"t\":\"\xC3\xA9\"}");
        // A charset name that no decoder knows falls back to UTF-8 instead of giving an empty
        // page.
        QTest::newRow("unknown charset") << QByteArray("\xC3\xA9") << "text/html; charset=x-nonsense"
                                         << QString::fromUtf8("\xC3\xA9");
    }
    void pageCharset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, text);
        QCOMPARE(SiteExtractor::decodePage(body, contentType.isEmpty() ? std::nullopt : std::optional(contentType)),
                 text);
    }

    // Unclosed meta tags and charsets without a value through the first 60 KB,
    // then the real declaration: found, and the head scanned once, not once per tag.
    void hostilePageHead_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("unclosed meta") << QByteArray("<meta ");
        QTest::newRow("charset without value") << QByteArray("<meta charset charset ");
        QTest::newRow("meta in meta") << QByteArray("<meta<meta x=");
        QTest::newRow("charset with an empty value") << QByteArray("<meta charset= ");
    }
    void hostilePageHead()
    {
        QFETCH(QByteArray, unit);
        QByteArray body;
        // Repeats the unit until the body has at least 61440 bytes. For "<meta " that is 10240
        // tags, enough for a rescan per tag to show up in the time.
        while (body.size() < 60 * 1024)
            body += unit;
        body += "<meta charset=\"iso-8859-1\">caf\xE9!";
        // Started after the body is built, so that only the decoding is measured.
        test::CpuClock clock;
        const QString text = SiteExtractor::decodePage(body, QStringLiteral("text/html"));
        QVERIFY2(clock.elapsed() < 50, qPrintable(QString::number(clock.elapsed())));
        // The ending proves that the late declaration was found: read as UTF-8, the E9 byte would
        // have become a replacement character.
        QVERIFY(text.endsWith(QStringLiteral("caf\u00E9!")));
    }
};

// Supplies main() without needing a display. The .moc include below is required because a class
// with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(ToolkitTest)
#include "tst_Toolkit.moc"
