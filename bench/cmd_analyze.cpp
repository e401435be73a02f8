#include "bench/BenchCommand.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/LinkAnalysis.h"

#include <QUrl>
#include <cstdio>

using namespace kestro;

namespace {

// "host=http://127.0.0.1:8080,other.example=http://127.0.0.1:8081"
bool parseHostMap(const QString &text, HostMap &map)
{
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return false;
        QString target = entry.mid(eq + 1).trimmed();
        if (!target.contains(QLatin1String("://")))
            target.prepend(QLatin1String("http://"));
        const QUrl url(target);
        if (!url.isValid() || url.host().isEmpty())
            return false;
        map.insert(entry.left(eq).trimmed().toLower(), url.adjusted(QUrl::RemovePath));
    }
    return true;
}

QCoro::Task<int> runAnalyze(QStringList args)
{
    ExtractorConfig &config = ExtractorConfig::current();
    if (args.size() == 3 && args[0] == QLatin1String("--host-map")) {
        if (!parseHostMap(args[1], config.hostMap)) {
            std::fprintf(stderr, "bad host map: %s\n", qPrintable(args[1]));
            co_return 2;
        }
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kestro-bench analyze [--host-map HOST=ADDR,...] URL\n");
        co_return 2;
    }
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
        std::printf("%s\n", qPrintable(kestro::tr("errInvalidScheme")));
        co_return 1;
    case LinkTarget::Kind::badUrl:
        std::printf("%s\n", qPrintable(kestro::tr("errInvalidUrl")));
        co_return 1;
    case LinkTarget::Kind::address:
        break;
    }
    LinkAnalysis analysis;
    auto analysing = analysis.analyze(target, std::nullopt);
    const AnalysisOutcome outcome = co_await std::move(analysing);
    if (!outcome.info) {
        std::printf("%s\n", qPrintable(outcome.error.value_or(QStringLiteral("no result"))));
        if (outcome.loginUrl)
            std::printf("sign in at: %s\n", qPrintable(*outcome.loginUrl));
        co_return 1;
    }
    std::printf("%s\n", outcome.info->toJson().dump(2).c_str());
    if (outcome.pendingDirectUrl)
        std::printf("download address: %s\n", qPrintable(*outcome.pendingDirectUrl));
    co_return 0;
}

bench::RegisterCommand reg("analyze", "analyze [--host-map H] URL   print the MediaInfo JSON of a link or its error text",
                           runAnalyze);

} // namespace
