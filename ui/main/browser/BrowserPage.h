#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// The in-app browser as the home screen opens it.
class BrowserPage {
public:
    // What the browser hands back: the address and the name the page suggested.
    struct Link {
        QString url;
        std::optional<QString> fileName;
    };
    virtual ~BrowserPage() = default;
    // Opens the browser at `startUrl` (empty: its home page) and completes
    // when it closes; none when it closed without a link.
    virtual QCoro::Task<std::optional<Link>> open(QString startUrl) = 0;
};

} // namespace kestro
