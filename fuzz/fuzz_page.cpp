// The generic page extractor: Open Graph tags read from any page. The page is
// served by the in-process fixture server; the input's first byte picks the
// Content-Type, the rest is the body.

#include "core/base/AppError.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RunTask.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    static test::FixtureServer server;
    static ExtractorConfig config;
    static SiteExtractor sites(config);
    static const bool listening = [] {
        FUZZ_CHECK(server.listen());
        config.hostMap.insert(QStringLiteral("video.example"),
                              server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath));
        return true;
    }();
    (void)listening;
    if (size < 1)
        return 0;
    static const QByteArray types[] = {"text/html", "text/html; charset=windows-1252", "text/html; charset=utf-16",
                                       "application/json", "text/html; charset=bogus"};
    const QByteArray body = fuzz::bytesOf(data + 1, size - 1);
    SiteExtractor::decodePage(body, QString::fromLatin1(types[data[0] % 5]));
    server.clearRoutes();
    server.clearLog();
    test::Route &page = server.get(QStringLiteral("/watch"), body);
    page.headers = {{"Content-Type", types[data[0] % 5]}};
    try {
        const MediaInfo info = test::runTask(
            sites.extractOpenGraph(QStringLiteral("https://video.example/watch"), QStringLiteral("generic")));
        FUZZ_CHECK(!info.formats.isEmpty());
    } catch (const AppError &) {
    } catch (const std::exception &) {
        // Transport errors of a page the fixture could not serve.
    }
    return 0;
}
