/*
 * Checks how CookieStore reduces a host to a site key, keeps one cookie header per key, and
 * mirrors that map as JSON text in the "site_cookies" preference. Headers go in through setForSite
 * and come back through cookieForUrl, and hosts with the same key meet in one entry. load() links
 * a store to the preferences: a header set before it stays in memory, while one set after it is
 * stored as well. Tests that look at storage therefore create a temporary home first and then a
 * store loaded from it.
 */
#include "TempHome.h"
#include "core/stores/CookieStore.h"
#include "core/stores/Preferences.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace kestro;

namespace {

// Blocks until the load coroutine has ended, so the store comes back already linked to the
// preferences. The tests declare the home before the store, so it is destroyed after it.
CookieStore loadedStore(test::TempHome &home)
{
    CookieStore store;
    QCoro::waitFor(store.load(home.preferences()));
    return store;
}

// A preference that is not there reads as an empty string, which is how a test sees that nothing
// was stored.
QString storedMap(test::TempHome &home)
{
    return home.preferences().string("site_cookies").value_or(QString());
}

} // namespace

class TestCookieStore : public QObject {
    Q_OBJECT

private slots:
    void siteKey_data()
    {
        // Columns have to be added before the first row, with the types that QFETCH later asks for
        // by name.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("key");
        QTest::newRow("case and prefix") << "M.Shop.Example"
                                         << "shop.example";
        QTest::newRow("m prefix") << "m.video.example"
                                  << "video.example";
        QTest::newRow("mbasic prefix") << "mbasic.video.example"
                                       << "video.example";
        QTest::newRow("mobile prefix") << "mobile.video.example"
                                       << "video.example";
        QTest::newRow("web prefix") << "web.chat.example"
                                    << "chat.example";
        QTest::newRow("www then m") << "www.m.video.example"
                                    << "video.example";
        QTest::newRow("blanks around") << "  WWW.Example.COM "
                                       << "example.com";
        // Under a one-label suffix the last two labels make the key, so "img" and "cdn" both go.
        QTest::newRow("deep sub-domain") << "img.cdn.shop.example"
                                         << "shop.example";
        QTest::newRow("single label") << "localhost"
                                      << "localhost";
        // Sites under a shared public suffix keep apart.
        QTest::newRow("co.uk site a") << "a.example.co.uk"
                                      << "example.co.uk";
        QTest::newRow("co.uk site b") << "b.example.co.uk"
                                      << "example.co.uk";
        // With the two-label suffix co.uk the key is the suffix plus one label. Taking the last
        // two labels would give "co.uk" here and mix this site's cookies with those of
        // example.co.uk.
        QTest::newRow("another co.uk site") << "shop.co.uk"
                                            << "shop.co.uk";
        QTest::newRow("hosted page") << "alice.github.io"
                                     << "alice.github.io";
        QTest::newRow("other hosted page") << "www.bob.github.io"
                                           << "bob.github.io";
        // There is no label left of the suffix, so the host itself is the key.
        QTest::newRow("bare public suffix") << "co.uk"
                                            << "co.uk";
        // An address has no sub-domains. Cut like a name, it would become "1.20", shared with
        // unrelated machines.
        QTest::newRow("IPv4 is its own site") << "192.168.1.20"
                                              << "192.168.1.20";
        QTest::newRow("IPv6 is its own site") << "::1"
                                              << "::1";
        // The brackets go, the hex digits become lower case and the zero group folds into "::", so
        // different spellings of one address meet in one key.
        QTest::newRow("IPv6 in brackets") << "[2001:DB8:0::1]"
                                          << "2001:db8::1";
        // In the short form the last number fills the remaining three bytes, so 1.5 means 1.0.0.5.
        QTest::newRow("short IPv4 form") << "1.5"
                                         << "1.0.0.5";
    }

    void siteKey()
    {
        QFETCH(QString, host);
        QFETCH(QString, key);
        QCOMPARE(CookieStore::siteKey(host), key);
    }

    void mobileAndDesktopHostsShareTheHeader()
    {
        CookieStore store;
        // The blanks at both ends are trimmed; the one after the semicolon stays, as the
        // comparisons below show.
        store.setForSite("https://mobile.video.example/watch?v=1", "  sid=abc; lang=en  ");
        QCOMPARE(store.cookieForUrl("https://m.video.example/other"), std::optional<QString>("sid=abc; lang=en"));
        QCOMPARE(store.cookieForUrl("https://video.example/"), std::optional<QString>("sid=abc; lang=en"));
        QCOMPARE(store.cookieForUrl("https://other.example/"), std::nullopt);
    }

    void ignoresWhatCarriesNoCookie_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("header");
        QTest::newRow("blank header") << "https://video.example/"
                                      << "   ";
        QTest::newRow("not an address") << "not a url at all"
                                        << "sid=1";
        QTest::newRow("no host") << "file:///tmp/x"
                                 << "sid=1";
    }

    void ignoresWhatCarriesNoCookie()
    {
        QFETCH(QString, url);
        QFETCH(QString, header);
        test::TempHome home;
        test::LogCapture log;
        CookieStore store = loadedStore(home);
        store.setForSite(url, header);
        // A refused header leaves no trace: no entry in the map, no log line and no stored text.
        QVERIFY(store.cookies().empty());
        QVERIFY(log.lines.isEmpty());
        QVERIFY(storedMap(home).isEmpty());
        QCOMPARE(store.cookieForUrl(url), std::nullopt);
    }

    void newHeaderReplacesTheOldAndPersists()
    {
        test::TempHome home;
        test::LogCapture log;
        {
            CookieStore store = loadedStore(home);
            store.setForSite("https://www.shop.example/a", "sid=old");
            store.setForSite("https://shop.example/b", "sid=new; cart=3");
            store.setForSite("http://127.0.0.1:8080/", "local=1");
            QCOMPARE(storedMap(home), QString(R"({"shop.example":"sid=new; cart=3","127.0.0.1":"local=1"})"));
        }
        // Only the site key reaches the log, never a value.
        QCOMPARE(
            log.lines,
            (QStringList{"CookieStore: saved cookies for shop.example", "CookieStore: saved cookies for shop.example",
                         "CookieStore: saved cookies for 127.0.0.1"}));
        // The first store went out of scope above, so the header found below has to come from the
        // stored preference.
        home.restartPreferences();
        const CookieStore again = loadedStore(home);
        QCOMPARE(again.cookieForUrl("https://m.shop.example/"), std::optional<QString>("sid=new; cart=3"));
    }

    void loadKeepsTheReadablePart_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("sites"); // after load; "kept" stands for the header set before
        // The copy starts from an empty map and stops at the number 2: a.example is in, c.example
        // is never reached, and kept.example is gone.
        QTest::newRow("value not a text ends the copy")
            << R"({"a.example":"x=1","b.example":2,"c.example":"z=3"})" << QStringList{"a.example"};
        QTest::newRow("invalid JSON leaves the map") << "{broken" << QStringList{"kept.example"};
        QTest::newRow("not an object leaves the map") << R"(["a.example"])" << QStringList{"kept.example"};
        QTest::newRow("empty leaves the map") << "" << QStringList{"kept.example"};
        // The stored map is not merged with the one in memory, so kept.example disappears.
        QTest::newRow("stored map replaces memory") << R"({"b.example":"y=2"})" << QStringList{"b.example"};
    }

    void loadKeepsTheReadablePart()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, sites);
        test::TempHome home;
        home.preferences().setString("site_cookies", stored);
        CookieStore store;
        store.setForSite("https://kept.example/", "k=1"); // before load: memory only
        // The store is not linked yet, so setting a header must not overwrite the stored text that
        // load() is about to read.
        QCOMPARE(storedMap(home), stored);
        QCoro::waitFor(store.load(home.preferences()));
        QStringList loaded;
        for (const auto &[site, header] : store.cookies().items())
            loaded << QString::fromStdString(site);
        QCOMPARE(loaded, sites);
    }

    void clearAllEmptiesTheStore()
    {
        test::TempHome home;
        CookieStore store = loadedStore(home);
        store.setForSite("https://video.example/", "sid=1");
        store.clearAll();
        QCOMPARE(store.cookieForUrl("https://video.example/"), std::nullopt);
        // Clearing stores an empty object rather than leaving the old map behind, so a later load
        // finds no cookies.
        QCOMPARE(storedMap(home), QString("{}"));
    }
};

// Runs without a display but still creates the core application, whose event loop the waits need.
// The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCookieStore)
#include "tst_CookieStore.moc"
