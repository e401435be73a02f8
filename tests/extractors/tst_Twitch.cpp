/*
 * Runs Twitch extraction against a local server that answers for gql.twitch.tv, then checks both
 * the media result and the requests that led to it. A video link causes two POSTs, first for the
 * playback token and then for the details, while a clip link needs one. All of them go to the same
 * path, so the route made by gql() picks its answer from the request body. The server starts once;
 * each test then gets its own site setup, must add its route before extracting, and gives the
 * hosts back at the end.
 */
#include "extractors/ExtractorConfig.h"
#include "extractors/JsonReader.h"
#include "extractors/Toolkit.h"
#include "tests/extractors/ExtractorFixtures.h"

#include <QTest>

using namespace kestro;
using namespace kestro::test;

namespace {

// The GraphQL host answers by what the body asks for.
Route gql(QByteArray token, int tokenStatus, QByteArray meta, int metaStatus)
{
    Route r;
    r.method = "POST";
    r.host = "gql.twitch.tv";
    r.path = QStringLiteral("/gql");
    // The handler runs after gql() has returned, so it captures the bodies and statuses by value.
    // References to the parameters would dangle.
    r.handler = [=](const FixtureRequest &request) {
        FixtureResponse resp;
        resp.headers = {{"Content-Type", "application/json"}};
        // The details request starts with the key "query", while the token request starts with
        // "operationName". Changing the key order in either body would make this route give the
        // wrong answer.
        const bool isMeta = request.body.startsWith(R"({"query":)");
        resp.status = isMeta ? metaStatus : tokenStatus;
        resp.body = isMeta ? meta : token;
        return resp;
    };
    return r;
}

} // namespace

// QObject has to stay the first base, as moc requires it. SiteServer supplies the server, the
// scope and the extract and failure helpers.
class TwitchTest : public QObject, SiteServer {
    Q_OBJECT
private slots:
    // If this check fails, Qt Test skips all the test functions, so none of them runs without a
    // server.
    void initTestCase() { QVERIFY(startServer()); }
    void init()
    {
        // Has to come before the next line, which uses the scope to set the client id. The tests
        // then look for that same id in the request headers.
        startSite({QStringLiteral("gql.twitch.tv")});
        scope->config().clientValues.twitchClientId = QStringLiteral("testclientid");
    }
    // Qt Test calls this after each test function or row, also when a check failed and the
    // function returned early.
    void cleanup() { releaseHosts(); }

    // The details are optional: with status 500 the video must still be extracted, only with less
    // information.
    void vod_data()
    {
        QTest::addColumn<int>("metaStatus");
        QTest::newRow("with details") << 200;
        QTest::newRow("details refused") << 500;
    }
    void vod()
    {
        QFETCH(int, metaStatus);
        server.addRoute(gql(fixture(QStringLiteral("twitch/vod_token.json")), 200,
                            fixture(QStringLiteral("twitch/vod_meta.json")), metaStatus));
        // A login cookie is passed in so that the test can prove below that it is absent from the
        // token request.
        const MediaInfo info =
            extract(QStringLiteral("https://www.twitch.tv/videos/123456"), QStringLiteral("auth-token=secret"));
        QCOMPARE(formatIds(info), QStringList{"twitch_vod"});
        QCOMPARE(info.formats[0].ext, QStringLiteral("ts"));
        // The token value is encoded, the signature is not.
        QCOMPARE(info.formats[0].stream_url,
                 QStringLiteral(
                     "https://usher.ttvnw.net/vod/123456.m3u8?nauth=%7B%22a%22%3A%22b%2Bc%2Fd%3D%22%7D&nauthsig=abc123"
                     "&allow_source=true&player=twitchweb"));
        QCOMPARE(info.id, QStringLiteral("123456"));
        // The stream comes from the token answer alone. Without details the title falls back to a
        // fixed text, and the thumbnail and duration stay unset instead of becoming empty or zero.
        if (metaStatus == 200) {
            QCOMPARE(info.title, QStringLiteral("Speedrun"));
            QCOMPARE(info.thumbnail, QStringLiteral("https://static-cdn.jtvnw.net/t.jpg"));
            QCOMPARE(info.duration, 3600);
            QCOMPARE(info.uploader, QStringLiteral("Runner"));
        } else {
            QCOMPARE(info.title, QStringLiteral("Twitch Video"));
            QCOMPARE(info.thumbnail, std::nullopt);
            QCOMPARE(info.duration, std::nullopt);
        }
        const auto log = server.requests();
        // The count is two in both rows, because a refused details request is neither repeated nor
        // left out. Entry 0 is the token request and entry 1 the details.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].header("client-id"), QByteArray("testclientid"));
        QCOMPARE(log[0].header("content-type"), QByteArray("application/json"));
        QVERIFY(!log[0].hasHeader("cookie"));
        const auto body = JsonNode::parse(QByteArrayView(log[0].body));
        QVERIFY(body);
        QCOMPARE((*body)["operationName"].text(), QStringLiteral("PlaybackAccessToken"));
        QCOMPARE((*body)["variables"]["vodID"].text(), QStringLiteral("123456"));
        QCOMPARE((*body)["variables"]["isVod"].boolean(), true);
        // The lookups by key above would pass in any order. This comparison of the raw bytes also
        // fixes the order and spacing of the keys up to the query text.
        QVERIFY(log[0].body.startsWith(
            R"({"operationName":"PlaybackAccessToken","variables":{"isVod":true,"vodID":"123456","playerType":"site"},"query":)"));
        // trimmed() removes the line break at the end of the fixture file, which is not part of
        // the request.
        QCOMPARE(log[1].body, fixture(QStringLiteral("twitch/vod_meta_request.json")).trimmed());
    }

    void clip()
    {
        // The clip answer takes the token place because its request does not start with "query". A
        // details request would get status 500, and the request count below shows that none is
        // made.
        server.addRoute(gql(fixture(QStringLiteral("twitch/clip.json")), 200, {}, 500));
        const MediaInfo info = extract(QStringLiteral("https://www.twitch.tv/caster/clip/NiceShot-abc_1"));
        // The id keeps the whole quality label, so "720p60" stays in it while the height is just
        // 720. The last quality has no height, and its id ends in "q".
        QCOMPARE(formatIds(info), (QStringList{"twitch_1080", "twitch_720p60", "twitch_480", "twitch_q"}));
        QCOMPARE(info.formats[0].height, 1080);
        QCOMPARE(info.formats[1].height, 720);
        QCOMPARE(info.formats[3].height, std::nullopt);
        // This address has no query yet, so the signature starts one with "?". The "+", "/" and
        // "=" in the token are escaped, since a server may read a bare "+" as a blank.
        QCOMPARE(info.formats[2].stream_url,
                 QStringLiteral("https://production.assets.clips.twitchcdn.net/"
                                "480.mp4?sig=sig9&token=%7B%22x%22%3A%22y%2Bz%2F%3D%22%7D"));
        // Here the source address already has "a=1", so the signature is joined with "&".
        QCOMPARE(info.formats[1].stream_url,
                 QStringLiteral("https://production.assets.clips.twitchcdn.net/"
                                "720.mp4?a=1&sig=sig9&token=%7B%22x%22%3A%22y%2Bz%2F%3D%22%7D"));
        QCOMPARE(info.id, QStringLiteral("NiceShot-abc_1"));
        QCOMPARE(info.title, QStringLiteral("Nice shot"));
        QCOMPARE(info.duration, 28);
        QCOMPARE(info.uploader, QStringLiteral("Caster"));
        const auto log = server.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].header("client-id"), QByteArray("testclientid"));
        QCOMPARE(log[0].header("user-agent"), UserAgent::DESKTOP);
        QCOMPARE(log[0].body, fixture(QStringLiteral("twitch/clip_request.json")).trimmed());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("link");
        // An empty token marks the rows whose link must be refused before anything is sent;
        // failures() relies on this.
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString clipsOnly = QStringLiteral("Unsupported URL (Twitch: Clips only)");
        QTest::newRow("channel link") << "https://www.twitch.tv/caster" << QByteArray() << 200 << clipsOnly;
        QTest::newRow("no clip segment") << "https://www.twitch.tv/caster/about" << QByteArray() << 200 << clipsOnly;
        QTest::newRow("vod token refused")
            << "https://www.twitch.tv/videos/9" << QByteArray("{}") << 401 << "Failed to extract video";
        // The answer has status 200 and a token value but no signature. A stream address cannot be
        // built from half of the pair, so this counts as a failure.
        QTest::newRow("vod without signature")
            << "https://www.twitch.tv/videos/9" << QByteArray(R"({"data":{"videoPlaybackAccessToken":{"value":"v"}}})")
            << 200 << "Failed to extract video";
        // A clip answer has to be an array. An object gives a message with a detail behind the
        // colon, unlike the clip without qualities in the next row.
        QTest::newRow("clip not an array") << "https://www.twitch.tv/clip/abc" << QByteArray(R"({"data":{}})") << 200
                                           << "Failed to extract video: Unexpected clip answer";
        QTest::newRow("clip without qualities")
            << "https://www.twitch.tv/clip/abc"
            << QByteArray(
                   R"([{"data":{"clip":{"playbackAccessToken":{"signature":"s","value":"v"},"videoQualities":[]}}}])")
            << 200 << "Failed to extract video";
    }
    void failures()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        QFETCH(QString, message);
        server.addRoute(gql(token, status, {}, 500));
        QCOMPARE(failure(link), message);
        if (token.isEmpty())
            QCOMPARE(server.requests().size(), 0);
    }

    void clipsOnlyInArabic()
    {
        setCurrentLang(AppLang::ar);
        const QString message = failure(QStringLiteral("https://www.twitch.tv/caster"));
        // The language is global, so it is put back before the check. A failing QVERIFY2 returns
        // at once and would leave Arabic set for whatever runs next.
        setCurrentLang(AppLang::en);
        QVERIFY2(message.endsWith(QStringLiteral(" (Twitch: Clips فقط)")), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TwitchTest)
#include "tst_Twitch.moc"
