/*
 * Times the download of one address and turns the byte count into a rate as text. The clock starts
 * once the reply's head is in, so connecting does not lower the figure. The body is then read into
 * one reused buffer until it ends, the cap is reached or the time runs out.
 */
#include "shell/SpeedTest.h"

#include "core/base/AppError.h"
#include "core/engine/EngineErrors.h"
#include "core/engine/HttpClient.h"
#include "core/records/SizeText.h"
#include "core/texts/Localisation.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kestro {

QString speedRateText(double rate)
{
    return formatSize(rate, SizeStyle::speedTest) + QStringLiteral("/s");
}

QCoro::Task<QString> runSpeedTest(QString address, SpeedTestLimits limits)
{
    if (address.isEmpty())
        throw AppError(uiText("errSpeedTestEmpty"));
    HttpClient client;
    auto closing = qScopeGuard([&client] { client.close(); });
    auto sending = client.send("GET", QUrl(address), {}, int(limits.head.count()));
    Reply reply = co_await std::move(sending);

    QElapsedTimer clock;
    clock.start();
    std::vector<char> block(HttpClient::kBlockSize);
    qint64 counted = 0;
    bool capped = false;
    for (;;) {
        const qint64 left = limits.total.count() - clock.elapsed();
        if (left <= 0)
            break;
        // A read never waits past the overall limit: with the defaults, 18 s into the body the
        // next one may take 2 s, not 30.
        const int wait = int(std::min<qint64>(limits.stall.count(), left));
        qint64 n = 0;
        std::optional<NetworkError> failure;
        try {
            n = co_await reply.readBlock(block.data(), qint64(block.size()), wait);
        } catch (const NetworkError &e) {
            failure = e;
        }
        if (failure) {
            // The overall limit ran out while waiting: what came is measured.
            if (failure->code() == NetFailure::timedOut && clock.elapsed() >= limits.total.count())
                break;
            throw *failure;
        }
        if (n == 0)
            break;
        counted += n;
        if (counted >= limits.cap) {
            capped = true;
            break;
        }
    }
    reply.abort();

    const qint64 ms = clock.elapsed();
    // Reaching the cap lifts the minimum duration, so 10 MiB in 200 ms still gives a rate.
    const bool tooShort = !capped && ms < limits.shortest.count();
    if (tooShort || counted < limits.fewestBytes)
        throw AppError(uiText("errInsufficientData"));
    // The clock counts whole milliseconds, so a capped run may show 0; max() then avoids a
    // division by zero. 5,242,880 bytes in 2,000 ms become 2,621,440 per second, "2.5 MB/s".
    co_return speedRateText(double(counted) * 1000.0 / double(std::max<qint64>(ms, 1)));
}

} // namespace kestro
