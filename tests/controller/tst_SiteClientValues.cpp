// The site client values the extractors send: built in, replaced by their
// settings when these are set, back to built in when they are cleared.

#include "ControllerHarness.h"

#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"

#include <QTest>

using namespace kestro;
using test::ControllerHarness;

class SiteClientValuesTest : public QObject {
    Q_OBJECT
private slots:
    // Works on withSettings() alone. Default settings give the built-in values; a value that is
    // set gets trimmed, so " sc-id " becomes "sc-id", and fields left alone keep what is built in.
    void fromSettings()
    {
        AppSettings settings;
        const SiteClientValues builtIn = SiteClientValues::builtIn();
        QCOMPARE(SiteClientValues::withSettings(settings).twitchClientId, builtIn.twitchClientId);
        QVERIFY(builtIn.soundCloudClientId.isEmpty());
        settings.soundCloudClientId = QStringLiteral(" sc-id ");
        // Three blanks trim to nothing, which counts as not set: the built-in bearer stays instead
        // of a blank one taking its place.
        settings.xGuestBearer = QStringLiteral("   ");
        const SiteClientValues v = SiteClientValues::withSettings(settings);
        QCOMPARE(v.soundCloudClientId, QStringLiteral("sc-id"));
        QCOMPARE(v.xGuestBearer, builtIn.xGuestBearer);
        QCOMPARE(v.bilibiliPlayQuery, builtIn.bilibiliPlayQuery);
    }

    void setSettingReachesTheExtractors()
    {
        ExtractorConfig config;
        SiteExtractor sites(config);
        // The harness gets the same config the extractor was built on, so what setSetting()
        // changes can be read from config directly.
        ControllerHarness h(true, &sites, &config);
        h.c().setSetting(&AppSettings::twitchClientId, QStringLiteral("own-client"));
        QCOMPARE(config.clientValues.twitchClientId, QStringLiteral("own-client"));
        h.c().setSetting(&AppSettings::bilibiliPlayQuery, QStringLiteral("&qn=64"));
        QCOMPARE(config.clientValues.bilibiliPlayQuery, QStringLiteral("&qn=64"));
        // Setting a second value must not put the first one back to built in.
        QCOMPARE(config.clientValues.twitchClientId, QStringLiteral("own-client"));
        h.c().setSetting(&AppSettings::twitchClientId, QString());
        QCOMPARE(config.clientValues.twitchClientId, SiteClientValues::builtIn().twitchClientId);
    }
};

QTEST_GUILESS_MAIN(SiteClientValuesTest)
#include "tst_SiteClientValues.moc"
