#pragma once

// The services the home screen calls that live in other layers: the in-app
// browser, the updater and the text clipboard. Each is a small interface the
// composition root fills.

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

// The updater as the home screen uses it.
class UpdateSource {
public:
    struct Offer {
        QString version;
        QString pageUrl;    // never empty
        bool hasSetup = false; // an installer file is published
        bool operator==(const Offer &) const = default;
    };
    virtual ~UpdateSource() = default;
    // The newer version published, or none; never fails.
    virtual QCoro::Task<std::optional<Offer>> checkForUpdate() = 0;
    // Downloads, checks and starts the installer; true when it was started.
    virtual QCoro::Task<bool> download(Offer offer) = 0;
};

// Plain-text clipboard writing.
class TextClipboard {
public:
    virtual ~TextClipboard() = default;
    virtual void setText(const QString &text) = 0;
};

// The system clipboard.
class SystemClipboard : public TextClipboard {
public:
    void setText(const QString &text) override;
};


} // namespace kestro
