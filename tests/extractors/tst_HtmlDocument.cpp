/*
 * Exercises an HTML parser and its selector matching against one fixed page held in memory. The
 * table-driven select() compares the texts of all matches, in order, with an expected list, while
 * the other tests cover attribute lookup, raw script text, searches below one element and
 * selectors that must be refused. Each test parses the page again, so they share no parsed state
 * and can run in any order.
 */
#include "extractors/HtmlDocument.h"

#include <QTest>

using namespace kestro;

namespace {

// The expected values below depend on details here: an unquoted attribute value, an entity, a
// closing div tag inside a script string, and a b element placed before the second span. Changing
// one means checking the rows that use it.
const QByteArray page =
    "<!DOCTYPE html>\n"
    "<html><head>\n"
    "<meta property=\"og:url\" content=\"https://video.example/watch?v=1\">\n"
    "<meta itemprop=\"uploadDate\" content=\"2024-01-02\">\n"
    "<meta name=description content=\"a, b &amp; c\">\n"
    "<script>var a = {\"x\": \"</div>\"};</script>\n"
    "</head>\n"
    "<body class=\"page dark\">\n"
    "<div id=\"player\" class=\"box main\"><span class=\"title\">First</span></div>\n"
    "<div class=\"box\"><p>One <b>two</b> three</p><span class=\"title extra\">Second</span></div>\n"
    "<custom-tag data-k=\"v1\">custom</custom-tag>\n"
    "<a href=\"https://cdn.example/file.mp4?x=1\">link</a>\n"
    "<script type=\"application/json\">{\"y\": 1}</script>\n"
    "</body></html>\n";

} // namespace

class TestHtmlDocument : public QObject {
    Q_OBJECT
private slots:
    void select_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QStringList>("texts"); // of the matches, in document order

        // The selector doubles as the row name, so a failing row reports which selector broke.
        auto row = [](const char *sel, QStringList texts) { QTest::newRow(sel) << QString::fromUtf8(sel) << texts; };
        row("span", {"First", "Second"});
        row("#player", {"First"});
        row("div#player", {"First"});
        // Tag and id must hold for the same element. The id sits on a div, so the span inside it
        // does not count and the list is empty.
        row("span#player", {});
        row(".title", {"First", "Second"});
        row(".title.extra", {"Second"});
        row("div.box.main span", {"First"});
        row("body div p b", {"two"});
        row("html body #player", {"First"});
        row("head #player", {});
        row("[data-k]", {"custom"});
        row("custom-tag[data-k=v1]", {"custom"});
        row("[data-k='v2']", {});
        row("a[href*=\"cdn.example\"]", {"link"});
        row("a[href*=nothere]", {});
        // A selector list yields document order, not one group per part: "two" comes before
        // "Second" because the b precedes that span. The next row swaps the parts and expects the
        // same result.
        row("span, b", {"First", "two", "Second"});
        row("b, span", {"First", "two", "Second"});
        // The p gives its whole nested text and the b inside it matches again on its own. The two
        // divs are absent, as neither lies within another div.
        row("div *", {"First", "One two three", "two", "Second"});
    }
    void select()
    {
        QFETCH(QString, selector);
        QFETCH(QStringList, texts);
        const HtmlDocument doc = HtmlDocument::parse(page);
        QStringList got;
        for (const HtmlElement &e : doc.select(selector))
            got.append(e.text());
        QCOMPARE(got, texts);
    }

    void attributesAreDecodedAndQuotedValuesMatchExactly()
    {
        const HtmlDocument doc = HtmlDocument::parse(page);
        const auto og = doc.selectFirst(QStringLiteral("meta[property=\"og:url\"]"));
        QVERIFY(og);
        QCOMPARE(og->attribute(QStringLiteral("content")), QStringLiteral("https://video.example/watch?v=1"));
        // The name is asked for in capitals though the page has it in lower case, so lookup must
        // ignore case.
        QCOMPARE(doc.selectFirst(QStringLiteral("meta[itemprop=uploadDate]"))->attribute(QStringLiteral("CONTENT")),
                 QStringLiteral("2024-01-02"));
        QCOMPARE(doc.selectFirst(QStringLiteral("meta[name=description]"))->attribute(QStringLiteral("content")),
                 QStringLiteral("a, b & c"));
        QVERIFY(!og->attribute(QStringLiteral("missing")));
        QCOMPARE(doc.selectFirst(QStringLiteral("#player"))->tagName(), QStringLiteral("div"));
        QCOMPARE(doc.selectFirst(QStringLiteral("custom-tag"))->tagName(), QStringLiteral("custom-tag"));
    }

    void scriptsKeepTheirRawText()
    {
        const QStringList scripts = HtmlDocument::parse(page).scriptTexts();
        // The tag inside the string must neither end the script nor be dropped, and the typed JSON
        // script in the body counts too.
        QCOMPARE(scripts, (QStringList{R"(var a = {"x": "</div>"};)", R"({"y": 1})"}));
    }

    void scopedSelectLooksBelowTheElement()
    {
        const HtmlDocument doc = HtmlDocument::parse(page);
        const auto player = doc.selectFirst(QStringLiteral("#player"));
        // The page has two spans and one b, but a single span lies under this element, so a search
        // of the whole document would fail both checks.
        QCOMPARE(player->select(QStringLiteral("span")).size(), 1);
        QVERIFY(!player->selectFirst(QStringLiteral("b")));
    }

    void badSelectorsThrow_data()
    {
        QTest::addColumn<QString>("selector");
        // Malformed or unsupported selectors must throw, unlike a valid one without matches, which
        // gives an empty list. The child combinator, "~=" and pseudo-classes count as unsupported.
        for (const char *s : {"", "  ", "div >", "a > b", "[href", "[href~=x]", "a[href=\"x]", "div,", ":hover", "#"})
            QTest::newRow(s) << QString::fromUtf8(s);
    }
    void badSelectorsThrow()
    {
        QFETCH(QString, selector);
        QVERIFY_THROWS_EXCEPTION(SelectorError, HtmlDocument::parse(page).select(selector));
    }
};

QTEST_GUILESS_MAIN(TestHtmlDocument)
#include "tst_HtmlDocument.moc"
