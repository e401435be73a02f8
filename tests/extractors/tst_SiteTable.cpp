/*
 * Checks that a link is assigned to a site key by its host, and that Drive hosts are told apart
 * from their neighbours. platform_data() supplies one row per link with the key it should give,
 * and platform() runs once per row, putting the link through both platformForUrl() and
 * isSupportedSite() so that the two answers stay in step. driveHosts() stands apart and passes
 * bare host names instead of links. The tests share no state and need neither a server nor a GUI.
 */
#include "extractors/SiteTable.h"

#include <QTest>

using namespace kestro;

class SiteTableTest : public QObject {
    Q_OBJECT
private slots:
    void platform_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key"); // empty: none
        const QList<QPair<const char *, const char *>> rows = {
            {"https://facebook.com/watch?v=1", "facebook"},
            {"https://m.facebook.com/x", "facebook"},
            {"https://web.facebook.com/x", "facebook"},
            {"https://fb.watch/abc/", "facebook"},
            {"https://fb.com/x", "facebook"},
            {"https://tiktok.com/@a/video/1", "tiktok"},
            {"https://vm.tiktok.com/ZM1/", "tiktok"},
            {"https://vt.tiktok.com/ZS1/", "tiktok"},
            {"https://instagram.com/p/x/", "instagram"},
            {"https://instagr.am/p/x/", "instagram"},
            {"https://threads.net/@a/post/1", "threads"},
            {"https://threads.com/@a/post/1", "threads"},
            {"https://vimeo.com/1", "vimeo"},
            {"https://player.vimeo.com/video/1", "vimeo"},
            {"https://dailymotion.com/video/x1", "dailymotion"},
            {"https://dai.ly/x1", "dailymotion"},
            {"https://twitter.com/a/status/1", "twitter"},
            {"https://x.com/a/status/1", "twitter"},
            {"https://t.co/abc", "twitter"},
            {"https://reddit.com/r/a/comments/1", "reddit"},
            {"https://old.reddit.com/r/a", "reddit"},
            {"https://redd.it/abc", "reddit"},
            {"https://streamable.com/abc", "streamable"},
            {"https://rumble.com/v1-x.html", "rumble"},
            {"https://odysee.com/@a/b", "odysee"},
            {"https://lbry.tv/@a/b", "odysee"},
            {"https://bilibili.com/video/BV1", "bilibili"},
            {"https://b23.tv/abc", "bilibili"},
            {"https://twitch.tv/videos/123", "twitch"},
            {"https://clips.twitch.tv/Abc", "twitch"},
            {"https://ted.com/talks/x", "og"},
            {"https://ok.ru/video/1", "og"},
            {"https://vk.com/video1_2", "og"},
            {"https://coub.com/view/1", "og"},
            {"https://gfycat.com/abc", "og"},
            {"https://imgur.com/a/abc", "imgur"},
            {"https://medal.tv/clips/1", "og"},
            {"https://kick.com/a", "og"},
            {"https://trovo.live/s/a", "og"},
            {"https://pinterest.com/pin/1/", "pinterest"},
            {"https://pin.it/abc", "pinterest"},
            {"https://snapchat.com/spotlight/x", "snapchat"},
            {"https://t.me/chan/1", "telegram"},
            {"https://telegram.me/chan/1", "telegram"},
            {"https://soundcloud.com/a/b", "soundcloud"},
            {"https://m.soundcloud.com/a/b", "soundcloud"},
            {"https://on.soundcloud.com/abc", "soundcloud"},
        };
        // The link is the row name as well, so a failure report shows which link broke.
        for (const auto &[url, key] : rows)
            QTest::newRow(url) << QString::fromLatin1(url) << QString::fromLatin1(key);

        QTest::newRow("www") << "https://www.instagram.com/reel/x/"
                             << "instagram";
        QTest::newRow("www twice") << "https://www.www.vimeo.com/1"
                                   << "vimeo";
        QTest::newRow("upper-case host") << "https://WWW.TikTok.COM/@a"
                                         << "tiktok";
        // An extra label in front of a listed sub-domain must not hide the site: foo.vm.tiktok.com
        // still belongs to tiktok.com.
        QTest::newRow("label before vm.") << "https://foo.vm.tiktok.com/x"
                                          << "tiktok";
        QTest::newRow("sub-domain of t.co") << "https://a.t.co/x"
                                            << "twitter";
        // The host ends with the text "facebook.com" but not at a dot, so a plain endsWith() would
        // wrongly accept it.
        QTest::newRow("look-alike suffix") << "https://notfacebook.com/x"
                                           << "";
        // The same trap for the shortest name: "box.com" ends with "x.com".
        QTest::newRow("look-alike x.com") << "https://box.com/x"
                                          << "";
        // Here the known name stands at the front, while the domain is really evil.example. A
        // prefix or substring match would take it for Vimeo.
        QTest::newRow("host longer than row") << "https://vimeo.com.evil.example/x"
                                              << "";
        // A well-known video host can still have no key in this lookup, and isSupportedSite() must
        // then say false for it too.
        QTest::newRow("youtube is not here") << "https://www.youtube.com/watch?v=1"
                                             << "";
        // An empty host must match no entry, for instance by counting as a suffix of one.
        QTest::newRow("no host") << "https:///path"
                                 << "";
        // The space makes the host invalid, so there is no host to look up and the result has to
        // be "none", not an error.
        QTest::newRow("unparsable") << "https://exa mple.com/%zz"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void platform()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        const auto got = platformForUrl(url);
        // No match comes back as an empty optional; value_or() turns it into the empty string that
        // the rows use for "none".
        QCOMPARE(got.value_or(QString()), key);
        // Support is tied to having a key, so a link with a key that is reported as unsupported
        // fails here, and so does the reverse.
        QCOMPARE(isSupportedSite(url), !key.isEmpty());
    }

    void driveHosts()
    {
        QVERIFY(isDriveHost(QStringLiteral("drive.google.com")));
        // A bare name has not been through URL parsing, which would have lower-cased it, so the
        // function has to ignore case by itself.
        QVERIFY(isDriveHost(QStringLiteral("DOCS.google.com")));
        QVERIFY(isDriveHost(QStringLiteral("drive.usercontent.google.com")));
        // The parent domain alone does not count; only the Drive and Docs hosts beneath it do.
        QVERIFY(!isDriveHost(QStringLiteral("google.com")));
        // The match must reach the end of the name, or any domain could pass by putting a Drive
        // host in front.
        QVERIFY(!isDriveHost(QStringLiteral("drive.google.com.evil.example")));
    }
};

QTEST_GUILESS_MAIN(SiteTableTest)
#include "tst_SiteTable.moc"
