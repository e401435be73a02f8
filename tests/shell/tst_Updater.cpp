// The updater: versions, manifests, the product page, the check's outcomes
// and the package download against a local server standing in for the
// makers' https hosts.

#include "platform/PlatformFakes.h"
#include "shell/Updater.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kestro;
using namespace kestro::test;
using namespace std::chrono_literals;

namespace {

// Has the form of a SHA-256 digest, 64 hex digits, but belongs to none of the bodies served here.
// It serves where a digest must be well formed and its value is either wrong on purpose or
// irrelevant.
const QString kHash(64, QLatin1Char('a'));

// Gives the digest as 64 lower-case hex digits, the form in which the manifest reader also returns
// it.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A site with a name, as a release names its makers' (answered here by local servers).
const UpdateSite kMakers{QStringLiteral("https://kestro.app/updates/latest.json"), QStringLiteral("https://kestro.app"),
                         QStringLiteral("kestro.app")};

// The makers' hosts answered by one local server.
struct UpdateRig {
    // Members are destroyed in reverse order, so the updater goes first, while the fake shell it
    // points to, the server and the folder still exist. Keep the updater last.
    QTemporaryDir dir;
    FixtureServer server;
    FakeShellOperations shell;
    std::unique_ptr<Updater> updater;

    // The default stall limit is long enough not to interfere. The stall test passes 300 ms to
    // fail quickly.
    explicit UpdateRig(std::chrono::milliseconds stall = 30s)
    {
        QVERIFY(server.listen());
        // Maps the host of an https address to the local server. The addresses in manifests and
        // offers stay https, so the updater's rules on schemes and hosts still apply while the
        // bytes come from the fixture. RemovePath leaves scheme, host and port.
        QHash<QString, QUrl> standIns;
        standIns.insert(QStringLiteral("kestro.app"), server.url().adjusted(QUrl::RemovePath));
        standIns.insert(QStringLiteral("cdn.kestro.app"), server.url().adjusted(QUrl::RemovePath));
        Updater::Options options;
        options.site = kMakers;
        // The installed version for the checks made through the rig: 1.5.0 counts as newer, 1.4.0
        // as the latest.
        options.currentVersion = QStringLiteral("1.4.0");
        options.standIns = standIns;
        // This path is not created here. The downloader has to make the folder itself, with its
        // own permissions.
        options.downloads.folder = folder();
        options.downloads.shell = &shell;
        options.downloads.stall = stall;
        options.downloads.head = 5s;
        updater = std::make_unique<Updater>(options);
    }
    QString folder() const { return dir.filePath(QStringLiteral("updates")); }
    UpdateDownloader &downloader() { return updater->downloader(); }

    // Builds an offer whose digest always matches the body. The size is passed separately so that
    // a test can state a wrong one, and the path so that a test can point at a redirect.
    UpdateInfo offer(const QByteArray &body, qint64 size, const QString &path = QStringLiteral("/pkg/kestro.deb"))
    {
        return {QStringLiteral("1.5.0"), QStringLiteral("https://kestro.app/apps/kestro/"),
                UpdateFile{QStringLiteral("https://cdn.kestro.app") + path, size, sha256(body)}};
    }
};

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setCurrentLang(AppLang::en); }

    void versions_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("newer");
        // clang-format off
        QTest::newRow("1.4.0 vs 1.4") << "1.4.0" << "1.4" << false;
        // A missing piece counts as 0, so 1.4 is compared as 1.4.0 and 1.4.1 is newer.
        QTest::newRow("1.4.1 vs 1.4") << "1.4.1" << "1.4" << true;
        // Pieces compare as numbers: 10 is above 9, although as text "10" sorts before "9".
        QTest::newRow("1.10.0 vs 1.9.9") << "1.10.0" << "1.9.9" << true;
        QTest::newRow("1.9.9 vs 1.10.0") << "1.9.9" << "1.10.0" << false;
        // What follows the digits of a piece is dropped, so "3-beta" reads as 3. A beta and its
        // release are equal, and neither is offered as an update to the other.
        QTest::newRow("beta equals its release") << "1.2.3-beta" << "1.2.3" << false;
        QTest::newRow("build mark ignored") << "1.2.4+7" << "1.2.3" << true;
        QTest::newRow("fourth number never compared") << "1.2.3.9" << "1.2.3" << false;
        // "v2" does not start with a digit and reads as 0, which makes the candidate 0.0.0, below
        // 0.0.1.
        QTest::newRow("leading letter reads as 0") << "v2.0.0" << "0.0.1" << false;
        QTest::newRow("blanks around pieces") << " 2 . 0 " << "1.9" << true;
        // clang-format on
    }
    void versions()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, current);
        QFETCH(bool, newer);
        QCOMPARE(isNewerVersion(candidate, current), newer);
    }

    void manifests_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("setup");
        // The blanks around the address and digest and the upper-case digits are deliberate:
        // manifests() expects both trimmed and the digest in lower case.
        const QByteArray pkg = "\"files\": {\"setup\": {\"url\": \" https://cdn.kestro.app/k.deb \", \"sha256\": \" "
            + QByteArray(64, 'A') + " \", \"size\": 10}}";
        using O = UpdateCheck::Outcome;
        // clang-format off
        QTest::newRow("linux with package") << "{\"linux\": {\"latest\": \" 1.5.0 \", " + pkg + "}}" << int(O::newer) << "1.5.0" << true;
        // The linux section wins by its name, not by its position or its higher version: the 9.0.0
        // under windows comes first and is ignored.
        QTest::newRow("linux before windows") << QByteArray("{\"windows\": {\"latest\": \"9.0.0\"}, \"linux\": {\"latest\": \"1.4.1\"}}") << int(O::newer) << "1.4.1" << false;
        // Without a linux section the windows one still supplies the version, but its package is
        // not offered, even though it is well formed.
        QTest::newRow("windows only: no package") << "{\"windows\": {\"latest\": \"1.5.0\", " + pkg + "}}" << int(O::newer) << "1.5.0" << false;
        // 1.4 equals the installed 1.4.0. The answer is then "latest" and carries no version text.
        QTest::newRow("same version") << QByteArray("{\"linux\": {\"latest\": \"1.4\"}}") << int(O::latest) << "" << false;
        QTest::newRow("older") << QByteArray("{\"linux\": {\"latest\": \"1.3.9\"}}") << int(O::latest) << "" << false;
        // An unusable digest costs only the package. The new version is still reported, without
        // anything to download.
        QTest::newRow("63-character digest") << "{\"linux\": {\"latest\": \"1.5\", \"files\": {\"setup\": {\"url\": \"https://x/k\", \"sha256\": \"" + QByteArray(63, 'a') + "\"}}}}" << int(O::newer) << "1.5" << false;
        QTest::newRow("package without url") << "{\"linux\": {\"latest\": \"1.5\", \"files\": {\"setup\": {\"sha256\": \"" + QByteArray(64, 'a') + "\"}}}}" << int(O::newer) << "1.5" << false;
        QTest::newRow("not json") << QByteArray("<html>") << int(O::failed) << "" << false;
        QTest::newRow("an array") << QByteArray("[1]") << int(O::failed) << "" << false;
        // Neither a linux nor a windows section is a failure, not "latest": the manifest says
        // nothing about this platform.
        QTest::newRow("no section") << QByteArray("{\"mac\": {\"latest\": \"2.0\"}}") << int(O::failed) << "" << false;
        QTest::newRow("section not an object") << QByteArray("{\"linux\": \"2.0\"}") << int(O::failed) << "" << false;
        // The version is trimmed before the test for emptiness, so blanks alone count as none.
        QTest::newRow("empty version") << QByteArray("{\"linux\": {\"latest\": \"  \"}}") << int(O::failed) << "" << false;
        QTest::newRow("version a number") << QByteArray("{\"linux\": {\"latest\": 2}}") << int(O::failed) << "" << false;
        // A wrong type fails the whole manifest even in a field that may be absent. Compare the
        // row without a package address, which loses only the package.
        QTest::newRow("page a number") << QByteArray("{\"linux\": {\"latest\": \"2.0\", \"url\": 5}}") << int(O::failed) << "" << false;
        QTest::newRow("package url a number") << QByteArray("{\"linux\": {\"latest\": \"2.0\", \"files\": {\"setup\": {\"url\": 1}}}}") << int(O::failed) << "" << false;
        // clang-format on
    }
    void manifests()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, latest);
        QFETCH(bool, setup);
        const UpdateCheck check = readUpdateManifest(body, QStringLiteral("1.4.0"), AppLang::en, kMakers);
        // The outcome travels through the data table as an int, so both sides are compared as
        // numbers.
        QCOMPARE(int(check.outcome), outcome);
        // Release details exist exactly when the version is newer. The two other outcomes have
        // nothing more to check, hence the early return below.
        QCOMPARE(check.info.has_value(), outcome == int(UpdateCheck::Outcome::newer));
        if (!check.info)
            return;
        QCOMPARE(check.info->latest, latest);
        QCOMPARE(check.info->setup.has_value(), setup);
        if (setup) {
            QCOMPARE(check.info->setup->url, QStringLiteral("https://cdn.kestro.app/k.deb"));
            // The manifest has 64 capital letters; the reader gives them back in lower case, ready
            // to compare with a computed digest.
            QCOMPARE(check.info->setup->sha256, QString(64, QLatin1Char('a')));
            QCOMPARE(check.info->setup->size, 10);
        }
    }

    // An unreadable size counts as 0 and does not reject the package, unlike a wrong type in the
    // version or in an address.
    void packageSizeForms_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<qint64>("read");
        QTest::newRow("whole number") << QByteArray("\"size\": 123,") << qint64(123);
        QTest::newRow("missing") << QByteArray() << qint64(0);
        // A fraction is not cut to 12; it counts as no usable number.
        QTest::newRow("fraction counts 0") << QByteArray("\"size\": 12.5,") << qint64(0);
        QTest::newRow("text counts 0") << QByteArray("\"size\": \"12\",") << qint64(0);
    }
    void packageSizeForms()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, read);
        // Each size fragment brings its own comma, so the empty one of the "missing" row still
        // leaves valid JSON.
        const QByteArray body = "{\"linux\": {\"latest\": \"2.0\", \"files\": {\"setup\": {" + size
            + "\"url\": \"https://x/k.deb\", \"sha256\": \"" + QByteArray(64, 'b') + "\"}}}}";
        const UpdateCheck check = readUpdateManifest(body, QStringLiteral("1.0"), AppLang::en, kMakers);
        QVERIFY(check.info && check.info->setup);
        QCOMPARE(check.info->setup->size, read);
    }

    void productPage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("lang");
        QTest::addColumn<QString>("page");
        // clang-format off
        QTest::newRow("none, English") << "" << int(AppLang::en) << "https://kestro.app/apps/kestro/";
        // The language becomes the first part of the path; English has none.
        QTest::newRow("none, Arabic") << "" << int(AppLang::ar) << "https://kestro.app/ar/apps/kestro/";
        QTest::newRow("makers' page, English") << "https://kestro.app/apps/kestro/v2" << int(AppLang::en) << "https://kestro.app/apps/kestro/v2";
        // The language is inserted before the path given, and the rest of it, here v2, is kept.
        QTest::newRow("makers' page, French") << "https://kestro.app/apps/kestro/v2" << int(AppLang::fr) << "https://kestro.app/fr/apps/kestro/v2";
        // A page on another host is returned unchanged, since the language paths belong to the
        // makers' site.
        QTest::newRow("other host kept") << "https://mirror.example/apps/k" << int(AppLang::fr) << "https://mirror.example/apps/k";
        // The host alone is not enough: any scheme but https falls back to the default page.
        QTest::newRow("http gives the default") << "http://kestro.app/apps/kestro/" << int(AppLang::en) << "https://kestro.app/apps/kestro/";
        // The fallback page is localised as well, so a French user gets the /fr/ address.
        QTest::newRow("script gives the default") << "javascript:alert(1)" << int(AppLang::fr) << "https://kestro.app/fr/apps/kestro/";
        // clang-format on
    }
    void productPage()
    {
        QFETCH(QString, address);
        QFETCH(int, lang);
        QFETCH(QString, page);
        // An empty column stands for a manifest without a page address, which is passed as nullopt
        // rather than as an empty text.
        QCOMPARE(
            localizedProductPage(address.isEmpty() ? std::nullopt : std::optional(address), AppLang(lang), kMakers),
            page);
    }

    // The file name is rebuilt from the three version numbers and a known extension. Neither the
    // version text nor the name in the address is copied into it, so neither can steer where the
    // file is written.
    void packageNameComesFromTheNumbers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("deb") << "1.5.2-beta"
                             << "https://x/p/kestro_1.5.2_amd64.deb"
                             << "kestro-1.5.2.deb";
        // Only the numbers survive: 2, 0 and a missing third piece counted as 0. The slashes and
        // dots never reach the file name.
        QTest::newRow("path in the version") << "2.0/../../x"
                                             << "https://x/a.AppImage"
                                             << "kestro-2.0.0.AppImage";
        // An extension that is not recognised is left out, not carried over, and the version 3 is
        // filled up to 3.0.0.
        QTest::newRow("unknown kind") << "3"
                                      << "https://x/a.sh"
                                      << "kestro-3.0.0";
    }
    void packageNameComesFromTheNumbers()
    {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(updatePackageName({version, QString(), UpdateFile{url, 0, kHash}}), name);
    }

    // The on-demand check tells a failure apart from "latest"; the start-up
    // check reads both as nothing.
    void checkOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        using O = UpdateCheck::Outcome;
        QTest::newRow("newer") << 200 << QByteArray("{\"linux\": {\"latest\": \"1.5.0\"}}") << int(O::newer);
        QTest::newRow("latest") << 200 << QByteArray("{\"linux\": {\"latest\": \"1.4.0\"}}") << int(O::latest);
        // The body is a valid offer, so it is the status alone that makes this check fail.
        QTest::newRow("server error") << 500 << QByteArray("{\"linux\": {\"latest\": \"1.5.0\"}}") << int(O::failed);
        QTest::newRow("malformed") << 200 << QByteArray("{\"linux\": ") << int(O::failed);
        // The padding by itself is 65536 bytes, so the whole is just over the limit. It is valid
        // JSON with a newer version, which leaves the size as the only reason to fail.
        QTest::newRow("over 64 KiB") << 200
                                     << QByteArray("{\"linux\": {\"latest\": \"1.5.0\"}, \"pad\": \"")
                + QByteArray(65536, 'x') + "\"}"
                                     << int(O::failed);
    }
    void checkOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        UpdateRig rig;
        Route route;
        route.path = QStringLiteral("/updates/latest.json");
        // The handler refers to the status and body above. They are declared before the rig and so
        // outlive its server.
        route.handler = [&](const FixtureRequest &) { return FixtureResponse{status, {}, body}; };
        rig.server.addRoute(route);
        const UpdateCheck check = runTask(rig.updater->checkNow());
        QCOMPARE(int(check.outcome), outcome);
        const auto asked = rig.server.requestsFor(QStringLiteral("/updates/latest.json"));
        // Exactly one request, also for the failing rows: a failed check is not repeated by
        // itself. The list is taken before checkForUpdate() below sends its own request.
        QCOMPARE(asked.size(), 1);
        // The query's value is not compared. The fixture finds the route by its path, without the
        // query.
        QVERIFY(asked[0].target.startsWith("/updates/latest.json?t="));
        // The request still names the real host although a local server answers it.
        QCOMPARE(asked[0].host, QByteArray("kestro.app"));
        const auto offer = runTask(rig.updater->checkForUpdate());
        // A failed check and an up-to-date one both give an empty result here, so a start-up
        // without a network stays silent.
        QCOMPARE(offer.has_value(), outcome == int(UpdateCheck::Outcome::newer));
    }

    void checkFailsWhenNothingAnswers()
    {
        Updater::Options options;
        options.currentVersion = QStringLiteral("1.0");
        options.site.manifestUrl = QStringLiteral("https://kestro.app/latest.json");
        // Nothing is expected to listen on port 1, so the connection is refused at once and no
        // time limit has to run out.
        options.standIns.insert(QStringLiteral("kestro.app"), QUrl(QStringLiteral("http://127.0.0.1:1")));
        Updater updater(options);
        QCOMPARE(runTask(updater.checkNow()).outcome, UpdateCheck::Outcome::failed);

        // A plain-http manifest is never asked for.
        FixtureServer server;
        QVERIFY(server.listen());
        server.get(QStringLiteral("/latest.json"), "{\"linux\": {\"latest\": \"2.0\"}}");
        options.site.manifestUrl = server.url(QStringLiteral("/latest.json")).toString();
        // The http address leads straight to the server, which has a newer version to offer. Had
        // the updater asked, the outcome would be "newer" and the request list would not be empty.
        options.standIns.clear();
        Updater plain(options);
        QCOMPARE(runTask(plain.checkNow()).outcome, UpdateCheck::Outcome::failed);
        QVERIFY(server.requests().isEmpty());
    }

    // As built, the site is a placeholder: no request at all, and the check cannot tell.
    void placeholderSiteIsNeverAsked()
    {
        const UpdateSite built;
        const QString host = QUrl(built.manifestUrl).host();
        // .example and .invalid are reserved names that no real site can have, so a build with
        // this default cannot reach a stranger's host.
        QVERIFY2(host.endsWith(QLatin1String(".example")) || host.endsWith(QLatin1String(".invalid")),
                 qPrintable(host));
        FixtureServer server;
        QVERIFY(server.listen());
        server.get(QUrl(built.manifestUrl).path(), "{\"linux\": {\"latest\": \"9.0\"}}");
        Updater::Options options;
        options.currentVersion = QStringLiteral("1.0");
        options.standIns.insert(host, server.url().adjusted(QUrl::RemovePath));
        Updater updater(options);
        QCOMPARE(runTask(updater.checkNow()).outcome, UpdateCheck::Outcome::failed);
        QVERIFY(!runTask(updater.checkForUpdate()));
        QVERIFY(server.requests().isEmpty());
    }

    void checkHasOneLimitForTheWholeExchange()
    {
        UpdateRig rig;
        Route route;
        route.path = QStringLiteral("/updates/latest.json");
        route.body = "{\"linux\": {\"latest\": \"1.5.0\"}}";
        // The answer starts and then stops after four bytes. A limit that covered just the wait
        // for the headers would not end this check.
        route.stallAfterBytes = 4;
        rig.server.addRoute(route);
        // A second updater with its own short limit; from the rig only the server is used.
        Updater::Options options;
        options.site = kMakers;
        options.currentVersion = QStringLiteral("1.0");
        options.manifestLimit = 300ms;
        options.standIns.insert(QStringLiteral("kestro.app"), rig.server.url().adjusted(QUrl::RemovePath));
        Updater updater(options);
        QCOMPARE(runTask(updater.checkNow(), 20000).outcome, UpdateCheck::Outcome::failed);
    }

    void goodPackageIsKeptPrivateAndShownNeverRun_data()
    {
        QTest::addColumn<bool>("folderOpens");
        QTest::newRow("folder opens") << true;
        QTest::newRow("no file manager") << false;
    }
    void goodPackageIsKeptPrivateAndShownNeverRun()
    {
        QFETCH(bool, folderOpens);
        UpdateRig rig;
        // Sets what the fake shell answers when asked to show the file in its folder.
        rig.shell.reveals = folderOpens;
        const QByteArray body = FixtureServer::patternBytes(0, 300 * 1024, 7);
        rig.server.get(QStringLiteral("/pkg/kestro.deb"), body);
        // Has to be attached before the download starts, or the first changes would be missed.
        QSignalSpy spy(&rig.downloader(), &UpdateDownloader::progressChanged);

        // The download counts as a success whether or not the folder could be shown.
        QVERIFY(runTask(rig.updater->download(rig.offer(body, body.size()))));

        const QString path = rig.folder() + QStringLiteral("/kestro-1.5.0.deb");
        QCOMPARE(readFile(path), body);
        // At the end the bytes received equal the total, there is no error, and the last field
        // tells the interface whether the folder opened. If it did not, the user has to be told
        // where the file is.
        QCOMPARE(rig.downloader().progress(),
                 (UpdateProgress{UpdateStage::ready, body.size(), body.size(), std::nullopt, folderOpens}));
        // The shell is asked exactly once to show the file, also in the row where it cannot.
        QCOMPARE(rig.shell.revealed, QStringList{path});
        // The package is never opened, neither directly nor through a dialog. Installing it is
        // left to the user.
        QVERIFY(rig.shell.opened.isEmpty() && rig.shell.withDialog.isEmpty());
        // Qt's flags use one hex digit each for owner, current user, group and others. The current
        // user is the owner here, so both pairs are set, and the result is mode 0600: readable and
        // writable by the owner and not executable.
        QCOMPARE(QFileInfo(path).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // 0x0077 selects the group and the others, who must have no access to the folder at all.
        QCOMPARE(QFileInfo(rig.folder()).permissions() & 0x0077, QFileDevice::Permissions());
        // The package is the only file left, so no partial file stays beside it.
        QCOMPARE(QDir(rig.folder()).entryList(QDir::Files), QStringList{QStringLiteral("kestro-1.5.0.deb")});
        // downloading from 0, growing, verifying, then ready
        QVERIFY(spy.size() >= 4);
    }

    void failedDownloads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("statedSize"); // -1: the body's size
        QTest::addColumn<bool>("wrongHash");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        // clang-format off
        QTest::newRow("server error") << 500 << qint64(-1) << false << "/pkg/kestro.deb" << "http-500";
        QTest::newRow("checksum") << 200 << qint64(-1) << true << "/pkg/kestro.deb" << "checksum";
        // One byte more than the 307200 that are sent. The digest is correct, so the stated size
        // is checked in its own right.
        QTest::newRow("shorter than stated") << 200 << qint64(300 * 1024 + 1) << false << "/pkg/kestro.deb" << "size";
        // The body passes the stated 1000 bytes. This too is reported as a wrong size, not as a
        // wrong digest.
        QTest::newRow("longer than stated") << 200 << qint64(1000) << false << "/pkg/kestro.deb" << "size";
        // The first address is https, but its redirect leads to plain http, which is refused and
        // reported like a network failure.
        QTest::newRow("redirect to http") << 200 << qint64(-1) << false << "/pkg/moved" << "network";
        // clang-format on
    }
    void failedDownloads()
    {
        QFETCH(int, status);
        QFETCH(qint64, statedSize);
        QFETCH(bool, wrongHash);
        QFETCH(QString, path);
        QFETCH(QString, error);
        UpdateRig rig;
        const QByteArray body = FixtureServer::patternBytes(0, 300 * 1024, 3);
        Route route;
        route.path = QStringLiteral("/pkg/kestro.deb");
        route.handler = [&](const FixtureRequest &) { return FixtureResponse{status, {}, body}; };
        rig.server.addRoute(route);
        Route moved;
        moved.path = QStringLiteral("/pkg/moved");
        // Points to the fixture's own http address. The good package waits there, so following the
        // redirect would succeed and give the fault away.
        moved.handler = [&](const FixtureRequest &) {
            return FixtureResponse{
                302, {{"Location", rig.server.url(QStringLiteral("/pkg/kestro.deb")).toEncoded()}}, {}};
        };
        rig.server.addRoute(moved);

        // -1 is replaced by the true size; the other rows state their wrong size on purpose.
        UpdateInfo info = rig.offer(body, statedSize < 0 ? body.size() : statedSize, path);
        if (wrongHash)
            info.setup->sha256 = kHash;
        // A failure is a false result and a stage with an error code, not an exception.
        QVERIFY(!runTask(rig.updater->download(info)));
        // Both byte counts go back to 0 on failure, whatever had arrived by then.
        QCOMPARE(rig.downloader().progress(), (UpdateProgress{UpdateStage::failed, 0, 0, error}));
        // Nothing may remain, neither a partial file nor a complete one that failed its check.
        QVERIFY(QDir(rig.folder()).entryList(QDir::Files).isEmpty());
        QVERIFY(rig.shell.revealed.isEmpty());
        // The target was never requested, so the scheme is checked before the redirect is
        // followed.
        if (path == QLatin1String("/pkg/moved"))
            QVERIFY(rig.server.requestsFor(QStringLiteral("/pkg/kestro.deb")).isEmpty());
    }

    void noPackageFailsAtOnce()
    {
        UpdateRig rig;
        // An offer may lack a package, as the manifest rows above show. The download then ends
        // with its own code before anything is sent.
        QVERIFY(!runTask(
            rig.updater->download({QStringLiteral("1.5.0"), QStringLiteral("https://kestro.app/"), std::nullopt})));
        QCOMPARE(rig.downloader().progress().error, std::optional<QString>(QStringLiteral("no-file")));
        QVERIFY(rig.server.requests().isEmpty());
    }

    // A stall fails with "network" and frees the updater for another try.
    void stallFailsAndAllowsAnotherTry()
    {
        UpdateRig rig(300ms);
        const QByteArray body = FixtureServer::patternBytes(0, 200 * 1024, 5);
        Route route;
        route.path = QStringLiteral("/pkg/kestro.deb");
        route.body = body;
        route.stallAfterBytes = 1000;
        // Only the first request stalls. The second gets the whole body, so the last line can
        // succeed only if the failed try released the updater.
        route.stallTimes = 1;
        rig.server.addRoute(route);
        const UpdateInfo info = rig.offer(body, body.size());
        QVERIFY(!runTask(rig.updater->download(info), 20000));
        QCOMPARE(rig.downloader().progress().error, std::optional<QString>(QStringLiteral("network")));
        // The thousand bytes that arrived before the stall are removed, so the second try starts
        // from an empty folder.
        QVERIFY(QDir(rig.folder()).entryList(QDir::Files).isEmpty());
        QVERIFY(runTask(rig.updater->download(info), 20000));
    }

    void secondDownloadIsRefusedWhileOneRuns()
    {
        UpdateRig rig;
        const QByteArray body = FixtureServer::patternBytes(0, 256 * 1024, 9);
        Route route;
        route.path = QStringLiteral("/pkg/kestro.deb");
        route.body = body;
        // 256 KiB at 512 KiB per second take about half a second, which leaves time for the second
        // call while the first still runs.
        route.throttleBytesPerSecond = 512 * 1024;
        rig.server.addRoute(route);
        const UpdateInfo info = rig.offer(body, body.size());
        bool firstDone = false, firstResult = false;
        // The lambda is a coroutine and its captures live in the lambda object. It needs a name
        // and must stay in scope until the download ends; called as a temporary, it would leave
        // the suspended coroutine with dangling references.
        auto runFirst = [&]() -> QCoro::Task<void> {
            auto downloading = rig.updater->download(info);
            firstResult = co_await std::move(downloading);
            firstDone = true;
        };
        auto first = runFirst();
        // Wait for the stage to change first: a second call made too early would not show that a
        // running download blocks it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.downloader().progress().stage == UpdateStage::downloading, 10000);
        // The second call returns false at once instead of waiting its turn.
        QVERIFY(!runTask(rig.updater->download(info)));
        QVERIFY(waitUntil([&] { return firstDone; }, 30000));
        QVERIFY(firstResult);
        // A single request proves that the refused call did not reach the server, and the first
        // result shows that it did not disturb the running download.
        QCOMPARE(rig.server.requestsFor(QStringLiteral("/pkg/kestro.deb")).size(), 1);
    }

    void aFolderOfOthersIsNotUsed()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(target));
        const QString link = dir.filePath(QStringLiteral("updates"));
        // A link at the folder's place is refused even though its target is an ordinary folder:
        // the files would land somewhere other than the path says.
        QVERIFY(QFile::link(target, link));
        UpdateDownloader downloader({.folder = link});
        QVERIFY_THROWS_EXCEPTION(std::exception, downloader.privateFolder());

        const QString open = dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        // Opens the folder to everyone. Unlike a link, a real folder is kept and its permissions
        // are narrowed, so an existing folder goes on working.
        QVERIFY(QFile::setPermissions(open, QFileDevice::Permissions(0x7777)));
        UpdateDownloader fixing({.folder = open});
        QCOMPARE(fixing.privateFolder(), open);
        QCOMPARE(QFileInfo(open).permissions() & 0x0077, QFileDevice::Permissions());
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_Updater.moc"
