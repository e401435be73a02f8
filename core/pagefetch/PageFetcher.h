#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Runs the requests of one HLS transfer from inside a page, so that they carry
// that page's context. The web-view implementation lives in its own library
// and installs its factory on the HlsDownloader.
class PageFetcher {
public:
    virtual ~PageFetcher() = default;
    // Loads the page; throws when the page cannot be created or loaded.
    virtual QCoro::Task<> open(QString pageUrl) = 0;
    // Both throw EngineError: the page's error text, then " [host]".
    virtual QCoro::Task<QByteArray> fetchBytes(QString url, std::optional<QString> range) = 0;
    virtual QCoro::Task<QString> fetchText(QString url) = 0;
    // Never throws.
    virtual QCoro::Task<> close() = 0;
};

using PageFetcherFactory = std::function<std::unique_ptr<PageFetcher>()>;

} // namespace kestro
