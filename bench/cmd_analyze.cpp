/*
 * Analyses one link and prints the media found as JSON, or an error text. The command reads its
 * options, classifies the link and ends with exit code 1 unless it is an ordinary address. It then
 * awaits a LinkAnalysis whose site extractors and YouTube service get the same host map. On
 * request the JSON is extended with stream details before printing. A static object enters the
 * command in the shared table.
 */
#include "bench/BenchCommand.h"
#include "bench/HostMapArg.h"
#include "core/stores/CookieStore.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/LinkAnalysis.h"
#include "extractors/SiteExtractor.h"
#include "youtube/service/YouTubeService.h"

#include <QUrl>
#include <cstdio>

using namespace kestro;

namespace {

// Where each format's download would go: its address, its referer and the
// names of the cookies it carries (their values stay out of the output).
void addStreams(Json &json, const MediaInfo &info)
{
    Json &formats = json["formats"];
    // Formats and their JSON entries are paired by index, so toJson has to keep their order. The
    // second bound keeps the index inside the JSON array.
    for (qsizetype i = 0; i < info.formats.size() && i < qsizetype(formats.size()); ++i) {
        const MediaFormat &f = info.formats[i];
        Json &out = formats[size_t(i)];
        // An absent value is written as null, so each format handled here has the same keys.
        out["stream_url"] = f.stream_url ? Json(f.stream_url->toStdString()) : Json();
        out["referer"] = f.referer ? Json(f.referer->toStdString()) : Json();
        Json names = Json::array();
        if (f.cookie) {
            for (const QString &piece : f.cookie->split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                // "a=1; b=x=y" gives the names a and b, because the section ends at the first "=".
                const QString name = piece.section(QLatin1Char('='), 0, 0).trimmed();
                if (!name.isEmpty())
                    names.push_back(name.toStdString());
            }
        }
        out["cookie_names"] = names;
    }
}

QCoro::Task<int> runAnalyze(QStringList args)
{
    ExtractorConfig config;
    bool streams = false;
    // The last argument is left alone as the link, which is why --host-map asks for three: itself,
    // its value and the link. An unknown option stops the loop, leaves more than one argument and
    // so leads to the usage text.
    while (args.size() > 1) {
        if (args[0] == QLatin1String("--streams")) {
            streams = true;
            args = args.mid(1);
        } else if (args.size() >= 3 && args[0] == QLatin1String("--host-map")) {
            if (!bench::parseHostMap(args[1], config.hostMap)) {
                std::fprintf(stderr, "bad host map: %s\n", qPrintable(args[1]));
                co_return 2;
            }
            args = args.mid(2);
        } else {
            break;
        }
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kestro-bench analyze [--host-map HOST=ADDR,...] [--streams] URL\n");
        co_return 2;
    }
    // Set before any text is looked up, so the messages below come out in English.
    setCurrentLang(AppLang::en);
    const LinkTarget target = classifyLink(args[0]);
    switch (target.kind) {
    case LinkTarget::Kind::empty:
        std::fprintf(stderr, "empty link\n");
        co_return 1;
    case LinkTarget::Kind::magnet:
        std::fprintf(stderr, "magnet link: goes to the torrent side\n");
        co_return 1;
    case LinkTarget::Kind::badScheme:
        std::printf("%s\n", qPrintable(kestro::uiText("errInvalidScheme")));
        co_return 1;
    case LinkTarget::Kind::badUrl:
        std::printf("%s\n", qPrintable(kestro::uiText("errInvalidUrl")));
        co_return 1;
    case LinkTarget::Kind::address:
        break;
    }
    SiteExtractor sites(config);
    CookieStore cookies;
    LinkAnalysis analysis(sites, cookies);
    YouTubeService::Services yt;
    yt.hostMap = config.hostMap;
    YouTubeService youTube(std::move(yt));
    analysis.setYouTubeService(&youTube);
    // The task gets a name before it is awaited; bench/cmd_mp4.cpp gives the reason.
    auto analysing = analysis.analyze(target, std::nullopt);
    const AnalysisOutcome outcome = co_await std::move(analysing);
    if (!outcome.info) {
        std::printf("%s\n", qPrintable(outcome.error.value_or(QStringLiteral("no result"))));
        if (outcome.loginUrl)
            std::printf("sign in at: %s\n", qPrintable(*outcome.loginUrl));
        co_return 1;
    }
    Json json = outcome.info->toJson();
    if (streams)
        addStreams(json, *outcome.info);
    std::printf("%s\n", json.dump(2).c_str());
    // Follows the JSON on the same stream, so a program that parses the output must stop at the
    // end of the object.
    if (outcome.pendingDirectUrl)
        std::printf("download address: %s\n", qPrintable(*outcome.pendingDirectUrl));
    co_return 0;
}

bench::RegisterCommand
    reg("analyze",
        "analyze [--host-map H] [--streams] URL   print the MediaInfo JSON of a link or its error text;\n"
        "      --streams adds each format's stream_url, referer and cookie names",
        runAnalyze);

} // namespace
