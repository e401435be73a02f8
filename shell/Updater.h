#pragma once

// The updater as the screens use it: the check (at start-up, where a failure
// reads as "nothing new", and on demand, where it does not) and the package
// download with its observable progress.

#include "shell/UpdateDownloader.h"
#include "shell/UpdateManifest.h"

#include <QHash>
#include <QUrl>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class UpdateSource {
public:
    virtual ~UpdateSource() = default;
    // One look at the manifest: newer (with the offer), latest, or failed.
    virtual QCoro::Task<UpdateCheck> checkNow() = 0;
    // Downloads, checks and shows the package; true when it was.
    virtual QCoro::Task<bool> download(UpdateInfo info) = 0;
    // The progress both update views follow.
    virtual UpdateDownloader &downloader() = 0;

    // The start-up check: the offer, or none for "latest" and for a failure.
    QCoro::Task<std::optional<UpdateInfo>> checkForUpdate();
};

class Updater : public UpdateSource {
public:
    struct Options {
        UpdateSite site;
        QString currentVersion;                         // the version as built
        std::chrono::milliseconds manifestLimit{6'000}; // the whole exchange
        qint64 manifestCap = 64 * 1024;                 // a longer manifest fails
        UpdateDownloader::Options downloads;
        QHash<QString, QUrl> standIns; // see HttpClient::Policy; also given to the downloads
    };

    explicit Updater(Options options);

    // GET of the manifest (https only) with "?t=" and the time in ms since the
    // epoch. Failed without any request while the site is the placeholder.
    QCoro::Task<UpdateCheck> checkNow() override;
    QCoro::Task<bool> download(UpdateInfo info) override;
    UpdateDownloader &downloader() override { return m_downloader; }

private:
    Options m_options;
    UpdateDownloader m_downloader;
};

} // namespace kestro
