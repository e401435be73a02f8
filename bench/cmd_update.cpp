// update-check [--host-map H] [--current V] URL: what the updater finds in a manifest.
// speedtest URL: the speed test's rate text for an address.

#include "bench/BenchCommand.h"
#include "bench/HostMapArg.h"
#include "core/base/AppError.h"
#include "shell/SpeedTest.h"
#include "shell/Updater.h"

#include <cstdio>

#include <nlohmann/json.hpp>

using kestro::bench::RegisterCommand;
using Json = nlohmann::ordered_json;

namespace {

QCoro::Task<int> updateCheck(QStringList args)
{
    kestro::Updater::Options options;
    options.currentVersion = QStringLiteral(KESTRO_BUILT_VERSION);
    // Options come in pairs ahead of the URL, so one is read only while at least three arguments
    // are left: its name, its value and the URL. "--current 1.2 URL" is cut down to "URL", while
    // "--current 1.2" alone never enters the loop and fails the count below.
    while (args.size() >= 3 && args[0].startsWith(QLatin1String("--"))) {
        if (args[0] == QLatin1String("--host-map")) {
            // Starts empty for each --host-map, so a second one replaces the first instead of
            // adding to it.
            kestro::HostMap map;
            if (!kestro::bench::parseHostMap(args[1], map)) {
                std::fprintf(stderr, "bad host map: %s\n", qPrintable(args[1]));
                co_return 2;
            }
            options.standIns = map;
        } else if (args[0] == QLatin1String("--current")) {
            options.currentVersion = args[1];
        } else {
            // An unknown option stays in the list, which then holds more than one argument and
            // ends in the usage text.
            break;
        }
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kestro-bench update-check [--host-map HOST=ADDR,...] [--current V] URL\n");
        co_return 2;
    }
    options.site.manifestUrl = args[0];
    kestro::Updater updater(options);
    auto checking = updater.checkNow();
    const kestro::UpdateCheck check = co_await std::move(checking);
    using Outcome = kestro::UpdateCheck::Outcome;
    // Whatever is neither newer nor latest is written as "failed", in line with the exit code
    // below.
    Json out{{"current", options.currentVersion.toStdString()},
             {"outcome",
              check.outcome == Outcome::newer        ? "newer"
                  : check.outcome == Outcome::latest ? "latest"
                                                     : "failed"}};
    if (check.info) {
        out["latest"] = check.info->latest.toStdString();
        out["page"] = check.info->pageUrl.toStdString();
        // Set to null first, so that a manifest without a setup package still has the key. When
        // the check brought no info at all, "latest", "page" and "package" are all absent.
        out["package"] = nullptr;
        if (const auto &p = check.info->setup)
            out["package"] = {{"url", p->url.toStdString()},
                              {"size", p->size},
                              {"sha256", p->sha256.toStdString()},
                              {"name", kestro::updatePackageName(*check.info).toStdString()}};
    }
    std::printf("%s\n", out.dump(2).c_str());
    // Being up to date is a success like finding a newer version; a script has to read "outcome"
    // to tell the two apart.
    co_return check.outcome == Outcome::failed ? 1 : 0;
}

QCoro::Task<int> speedTest(QStringList args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: kestro-bench speedtest URL\n");
        co_return 2;
    }
    // An exception thrown inside the running test comes out at the co_await, so the await has to
    // stay within this block.
    try {
        auto running = kestro::runSpeedTest(args[0]);
        const QString rate = co_await std::move(running);
        std::printf("%s\n", qPrintable(rate));
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "speed test failed: %s\n", qPrintable(kestro::userMessage(e)));
    }
    // Reached only after the catch, since success returns from inside the try.
    co_return 1;
}

RegisterCommand regUpdate("update-check",
                          "update-check [--host-map HOST=ADDR,...] [--current V] URL   (the manifest's offer as JSON)",
                          updateCheck);
RegisterCommand regSpeed("speedtest", "speedtest URL   (the speed test's rate)", speedTest);

} // namespace
