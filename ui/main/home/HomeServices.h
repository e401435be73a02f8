#pragma once

// The services the home screen calls that live in other layers: the in-app
// browser, the updater (UpdateSource, shell/Updater.h) and the text
// clipboard. Each is a small interface the composition root fills.

#include "shell/Updater.h"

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
