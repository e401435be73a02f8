#pragma once

#include "core/engine/DownloadProgress.h"
#include "core/engine/HttpClient.h"
#include "core/engine/TransferRouter.h"
#include "core/pagefetch/PageFetcher.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

namespace kestro {

class ProgressChannel;

// The downloader's waits and limits; tests shorten them.
struct HlsTimings {
    int pausePollMs = 200;
    int retryStepMs = 500;       // the wait after the n-th failed try is n × this
    int segmentLimitMs = 45000;  // the head of a segment answer, a whole key answer
    int playlistLimitMs = 20000; // a whole playlist answer
    // A segment's body fails its try when fewer bytes than the floor come in
    // over a window (none at all included).
    int lowSpeedWindowMs = 30000;
    qint64 lowSpeedFloorBytes = 16 * 1024;
    // How often the record of whole segments is written at most: once per
    // segment would cost a write each on a stream of 100,000 tiny ones.
    int recordIntervalMs = 1000;
};

// Downloads an HLS stream into one file: the playlist (one variant of a master
// playlist), then the segments one after another with retries, AES-128
// segments decrypted, appended to "<path>.download", which is moved to the
// final name at the end ("name (n).ext" when a file stands there). A record
// beside each working file names the segments it holds whole: a start after a
// failure or a restart goes on after the last of them.
class HlsDownloader : public QObject, public HlsHandler {
    Q_OBJECT
public:
    static constexpr int kSegmentTries = 5;
    static constexpr int kKeyLength = 16;

    explicit HlsDownloader(QObject *parent = nullptr);
    ~HlsDownloader() override;

    void setTimings(HlsTimings timings) { m_timings = timings; }
    const HlsTimings &timings() const { return m_timings; }

    // Opens the page-context fetcher of transfers with a referer; without a
    // factory those transfers go through the HTTP client.
    void setPageFetcherFactory(PageFetcherFactory factory) { m_fetcherFactory = std::move(factory); }

    // The handle's cancel only sets the flag: a segment being fetched completes first.
    TransferHandle download(DownloadRequest request) override;
    bool isActive(const QString &taskId) const;

    // transferHeaders with the desktop User-Agent; a referer that is not an
    // absolute http(s) address throws EngineError ("errBadUrl").
    static HeaderList requestHeaders(const QString &cookie, const QString &referer);

    // Where a fragmented-MP4 stream is written: ".ts" becomes ".mp4", any
    // other name gets ".mp4" appended.
    static QString outputName(const QString &path);
    // The name the stream is saved under: a playlist's ".m3u8" (or ".m3u")
    // becomes ".ts", or ".mp4" for fragmented MP4; otherwise outputName for
    // fragmented MP4 and the path itself for MPEG-TS.
    static QString finalName(const QString &path, bool fragmentedMp4);

    // The record kept beside the working files of a stream downloaded to `path`.
    static void deleteSidecars(const QString &path);

    // One transfer's flags; its handle's controls.
    struct Flags : TransferControls {
        bool cancelled = false;
        bool paused = false;

        void pause() override { paused = true; }
        void resume() override { paused = false; }
        void cancel() override { cancelled = true; }
    };
    class Transfer;

private:
    QCoro::Task<> run(std::shared_ptr<ProgressChannel> channel, std::shared_ptr<Flags> flags, QString taskId,
                      QString url, QString path, QString cookie, QString referer);

    HlsTimings m_timings;
    PageFetcherFactory m_fetcherFactory;
    QHash<QString, std::shared_ptr<Flags>> m_tasks;
};

} // namespace kestro
