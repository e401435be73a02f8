// The settings page's speed test, run by the shell's tester.

#include "controller/DownloadController.h"

#include "core/base/AppError.h"
#include "core/texts/Localisation.h"

namespace kestro {

QCoro::Task<QString> DownloadController::runSpeedTest()
{
    const QString address = m_settings.speedTestUrl;
    if (address.isEmpty())
        co_return QString();
    // Copied: the test may outlive a later setSpeedTester.
    const SpeedTestFn test = m_speedTest;
    std::exception_ptr failure;
    try {
        if (!test)
            throw Error(QStringLiteral("no speed tester installed"));
        auto running = test(address);
        co_return co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return uiText("errFailed") + QStringLiteral(": ") + userMessage(failure);
}

} // namespace kestro
