#pragma once

// What the extractor tests share: a fixture server standing in for real
// hosts through the host map, scaled-down limits, and a way to await a task.

#include "core/base/AppError.h"
#include "core/texts/Localisation.h"
#include "extractors/ExtractorConfig.h"
#include "extractors/SiteExtractor.h"
#include "tests/support/FixtureServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QUrlQuery>

#include <exception>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro::test {

// A test's own host map and limits, and the site extractor over them.
class ConfigScope {
public:
    ConfigScope() : m_sites(m_config) { }
    ConfigScope(const ConfigScope &) = delete;
    ConfigScope &operator=(const ConfigScope &) = delete;

    ExtractorConfig &config() { return m_config; }
    SiteExtractor &sites() { return m_sites; }
    // Every host in the list answers from the server.
    void map(const FixtureServer &server, const QStringList &hosts)
    {
        for (const QString &h : hosts)
            config().hostMap.insert(h, server.url(QStringLiteral("/")).adjusted(QUrl::RemovePath));
    }
    // The default limits, no host map.
    void reset() { m_config = ExtractorConfig(); }

private:
    ExtractorConfig m_config;
    SiteExtractor m_sites;
};

// The fixture server of a test case: listening for the whole case, emptied
// before each test and standing in for the hosts that test maps.
class MappedServer {
protected:
    FixtureServer server;
    // Kept for the whole case: a run left behind by a time limit may still
    // read it after its test.
    std::unique_ptr<ConfigScope> scope = std::make_unique<ConfigScope>();

    // For initTestCase: English texts, the server listening.
    bool startServer()
    {
        setCurrentLang(AppLang::en);
        return server.listen();
    }
    // For init: no routes, no log.
    void clearServer()
    {
        server.clearRoutes();
        server.clearLog();
    }
    // For init: clearServer, and the hosts answered by the server.
    void resetServer(const QStringList &hosts)
    {
        clearServer();
        scope->reset();
        scope->map(server, hosts);
    }
    // For cleanup: the default host map and limits.
    void releaseHosts() { scope->reset(); }
};

namespace detail {
template <typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error, bool &done)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}
} // namespace detail

// Runs the event loop until the task ends and gives its result or rethrows its error.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 20000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto running = detail::runInto(std::move(task), result, error, done);
    const QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    if (!done)
        qFatal("task did not finish in time");
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline QCoro::Task<bool> asTrue(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

inline void await(QCoro::Task<void> task, int timeoutMs = 20000)
{
    await(asTrue(std::move(task)), timeoutMs);
}

// An address on 127.0.0.1 where nothing listens any more.
inline QString refusedUrl(const QString &path = QStringLiteral("/"))
{
    auto server = std::make_unique<FixtureServer>();
    if (!server->listen())
        return {};
    return server->url(path).toString();
}

// Lets the event loop run for a while (late results, detached runs).
inline void spin(int ms)
{
    QTest::qWait(ms);
}

// A file of tests/extractors/fixtures/, such as "reddit/video.json".
inline QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("KESTRO_SOURCE_DIR") + QStringLiteral("/tests/extractors/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// One host and path answering with a status, a content type and a body.
inline Route answer(const QByteArray &host, const QString &path, const QByteArray &body, int status = 200,
                    const QByteArray &type = "application/json", const QByteArray &method = "*")
{
    Route r;
    r.method = method;
    r.host = host;
    r.path = path;
    r.handler = [=](const FixtureRequest &) {
        FixtureResponse resp;
        resp.status = status;
        resp.headers = {{"Content-Type", type}};
        resp.body = body;
        return resp;
    };
    return r;
}

// One host and path whose body depends on the request (its user agent, say).
inline Route answerBy(const QByteArray &host, const QString &path, const QByteArray &type,
                      std::function<QByteArray(const FixtureRequest &)> body)
{
    Route r;
    r.host = host;
    r.path = path;
    r.handler = [=](const FixtureRequest &req) {
        FixtureResponse resp;
        resp.headers = {{"Content-Type", type}};
        resp.body = body(req);
        return resp;
    };
    return r;
}

// A redirect to `location`, for any method.
inline Route redirect(const QByteArray &host, const QString &path, const QByteArray &location, int status = 302)
{
    Route r;
    r.method = "*";
    r.host = host;
    r.path = path;
    r.handler = [=](const FixtureRequest &) {
        FixtureResponse resp;
        resp.status = status;
        resp.headers = {{"Location", location}};
        return resp;
    };
    return r;
}

// One query value of a logged request.
inline QString queryValue(const FixtureRequest &request, const QString &name)
{
    return QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue(name, QUrl::FullyDecoded);
}

// The site tests: the hosts of one site answered by the server, limits scaled down.
class SiteServer : protected MappedServer {
protected:
    void startSite(const QStringList &hosts)
    {
        resetServer(hosts);
        // Limits of a second or more: a loaded machine answers a local page in time.
        scope->config().siteTimeScale = 0.1;
    }
    MediaInfo extract(const QString &url, std::optional<QString> cookie = {})
    {
        return await(scope->sites().extract(url, std::move(cookie)));
    }
    // The message of an extraction that has to fail.
    QString failure(const QString &url)
    {
        try {
            extract(url);
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }
    // The logged requests for one path, in order.
    QList<FixtureRequest> requestsTo(const QString &path) const
    {
        QList<FixtureRequest> found;
        for (const auto &r : server.requests())
            if (r.path == path)
                found << r;
        return found;
    }
    QStringList formatIds(const MediaInfo &info)
    {
        QStringList ids;
        for (const auto &f : info.formats)
            ids << f.format_id;
        return ids;
    }
};

} // namespace kestro::test
