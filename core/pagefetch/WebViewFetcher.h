#pragma once

#include "core/engine/Await.h"
#include "core/pagefetch/PageFetcher.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QWebChannel;
class QWebEnginePage;

namespace kestro {

class HlsDownloader;

// A hidden web page, opened on a referer, that runs each playlist, key and
// segment request from inside that page. Our script runs in an isolated
// world and answers over a web channel that only that world can reach, and
// request ids are unguessable, so the page's own scripts can neither read
// nor forge the answers.
class WebViewFetcher : public QObject, public PageFetcher {
    Q_OBJECT
public:
    struct Timings {
        int loadLimitMs = 20000;   // the page's navigation; after it the fetches are tried anyway
        int answerLimitMs = 30000; // one fetch's answer
    };

    explicit WebViewFetcher(QObject *parent = nullptr);
    ~WebViewFetcher() override;

    void setTimings(Timings timings) { m_timings = timings; }

    // Throws EngineError when the address is not http(s) or the page fails to load.
    QCoro::Task<> open(QString pageUrl) override;
    QCoro::Task<QByteArray> fetchBytes(QString url, std::optional<QString> range) override;
    QCoro::Task<QString> fetchText(QString url) override;
    QCoro::Task<> close() override;

    // An answer posted from the page: {"__kestro": true, "id": …, "b64"|"text"|"error": …}.
    // Anything else, and an id nobody waits for, is ignored.
    void onMessage(const QString &json);

    // The HLS downloader opens one of these for every transfer with a referer.
    static void install(HlsDownloader &downloader);

private:
    struct Slot {
        engine::AsyncEvent answered;
        QJsonObject answer;
    };

    QCoro::Task<QJsonObject> fetch(QString url, bool asBase64, std::optional<QString> range);
    QString nextRequestId();
    void release();

    Timings m_timings;
    QPointer<QWebEnginePage> m_page;
    QPointer<QWebChannel> m_channel;
    QPointer<QObject> m_host;
    QHash<QString, std::shared_ptr<Slot>> m_pending;
    quint64 m_nextId = 0;
};

} // namespace kestro
