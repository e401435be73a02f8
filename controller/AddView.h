#pragma once

#include "controller/AddService.h"

#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

// Where magnet links go, installed by the torrent layer.
class MagnetLinkSink {
public:
    virtual ~MagnetLinkSink() = default;
    virtual void addMagnet(const QString &link) = 0;
};

// The add view as the controller's hand-overs reach it: the bridge's quick
// add, the clipboard's offer, and the links and .torrent files handed to the
// program. The screens keep its state and install it; a controller without
// one (no screens) quick-adds the bridge's requests through its service and
// takes none of the others.
class AddView {
public:
    virtual ~AddView() = default;
    // An analysis runs or analysed media is on show.
    virtual bool isBusy() const = 0;
    virtual QCoro::Task<void> analyzeLink(QString link, std::optional<QString> suggestedName = {}) = 0;
    virtual QCoro::Task<AddOutcome> quickAdd(QString url, std::optional<QString> suggestedName = {}) = 0;
    virtual AddOutcome addMagnet(const QString &link) = 0;
    virtual AddOutcome addMagnetAndStart(const QString &link) = 0;
    virtual QCoro::Task<AddOutcome> addTorrentFile(QString path) = 0;
};

} // namespace kestro
