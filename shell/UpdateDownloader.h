#pragma once

// Downloads the package of a newer version into a private folder, checks its
// size and SHA-256, and shows it in the file manager. Nothing downloaded is
// ever run: "ready" means verified and shown.

#include "shell/UpdateManifest.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace kestro {

class HttpClient;
class ShellOperations;

enum class UpdateStage {
    idle,
    downloading,
    verifying,
    ready,
    failed
};

struct UpdateProgress {
    UpdateStage stage = UpdateStage::idle;
    qint64 received = 0; // bytes
    qint64 total = 0;    // bytes; below 1: unknown
    // With failed only: "no-file", "http-" and the status, "size", "checksum", "network".
    std::optional<QString> error;
    // With ready only: whether the package's folder was opened for the user.
    bool shown = true;
    bool operator==(const UpdateProgress &) const = default;
};

class UpdateDownloader : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString folder;                          // empty: "kestro-download/updates" in the user's cache folder
        ShellOperations *shell = nullptr;        // shows the verified package; none: not shown
        std::chrono::milliseconds head{30'000};  // the answer's head
        std::chrono::milliseconds stall{30'000}; // this long without a byte fails ("network")
        qint64 unknownSizeCap = qint64(1) << 30; // a package of no stated size stops here ("size")
        QHash<QString, QUrl> standIns{};         // see HttpClient::Policy
    };

    UpdateDownloader();
    explicit UpdateDownloader(Options options, QObject *parent = nullptr);
    ~UpdateDownloader() override;

    const UpdateProgress &progress() const { return m_progress; }
    bool isBusy() const;
    // The verified package of the last download that reached ready.
    const std::optional<QString> &packagePath() const { return m_packagePath; }

    // Downloads the offer's package (https only, redirects too). True when it
    // was verified and shown. False at once while a download runs; a missing
    // package fails with "no-file". Never throws.
    QCoro::Task<bool> download(UpdateInfo info);

    // A new progress value without an error.
    void setProgress(UpdateStage stage, qint64 received, qint64 total, bool shown = true);
    // (failed, 0, 0, kind).
    void fail(const QString &kind);

    // The folder packages go to, created private (0700) when missing; throws
    // FileError when it cannot be had or is not ours alone.
    QString privateFolder() const;

signals:
    void progressChanged();

private:
    void publish(UpdateProgress progress);

    Options m_options;
    UpdateProgress m_progress;
    std::unique_ptr<HttpClient> m_client; // of the running download
    std::optional<QString> m_packagePath;
};

} // namespace kestro
