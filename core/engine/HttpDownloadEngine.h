#pragma once

#include "core/engine/ChunkRange.h"
#include "core/engine/DownloadProgress.h"
#include "core/engine/DownloadRequest.h"
#include "core/engine/HttpClient.h"
#include "core/engine/RetryPolicy.h"
#include "core/engine/TransferHandle.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcoroasyncgenerator.h>

namespace kestro {

// The engine's waits; tests shorten them.
struct EngineTimings {
    int tickMs = 250;
    int pausePollMs = 200;
    int workerStaggerMs = 12;
    int probeGetDelayMs = 400;
    int probeLimitMs = 10000;
    int planSaveIntervalMs = 1000;
    int stallTimeoutMs = 60000;         // no byte for this long while not paused fails the attempt
    qint64 stallFloorBytes = 16 * 1024; // nor fewer bytes than this over that long (a trickle)
    int rateWindowMs = 2000;            // a connection's rate is measured over this much of its recent past
    int handBackAfterMs = 10000; // a connection under a quarter of the median rate this long gives its range back
    int retryAfterCapMs = 5 * 60 * 1000; // the longest pause a server's Retry-After gets
    std::function<int(int attempt)> retryDelayMs = &RetryPolicy::rangeDelayMs;
};

// Moves the bytes behind one plain web address into one file: a size probe,
// one stream for small or unsized files, otherwise ranges fetched in parallel
// into one file of the full size, with a plan on disk to resume from.
class HttpDownloadEngine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSingleStreamBelow = 2 * 1024 * 1024;
    static constexpr qint64 kMinRangeSize = 8 * 1024 * 1024;
    static constexpr int kMaxConnections = 32;

    explicit HttpDownloadEngine(QObject *parent = nullptr);
    ~HttpDownloadEngine() override;

    void setTimings(EngineTimings timings) { m_timings = std::move(timings); }
    const EngineTimings &timings() const { return m_timings; }

    // The transfer; its stream ends after the last event, with an error, or
    // (cancelled) without a last event. The handle's cancel closes its connections at once.
    TransferHandle downloadChunked(DownloadRequest request);

    bool isActive(const QString &taskId) const { return m_tasks.contains(taskId); }

    // Request headers of a transfer, in order: User-Agent, Cookie, Referer, Origin.
    static HeaderList requestHeaders(const QString &cookie, const QString &referer);

    static std::vector<ChunkRange> planChunks(qint64 size, int connections, std::optional<qint64> maxChunkSize);
    // The validator (ETag or Last-Modified of the version being fetched) and
    // the id of the task that writes the plan are kept when given, and so is
    // the identity (fileIdentity) of the data file the ranges are written into.
    static void writeMeta(const QString &planPath, const QString &url, qint64 size,
                          const std::vector<ChunkRange> &ranges, const QByteArray &validator = {},
                          const QString &taskId = {}, const QByteArray &dataFile = {});
    // The plan's text, as writeMeta saves it.
    static QByteArray planText(const QString &planPath, const QString &url, qint64 size,
                               const std::vector<ChunkRange> &ranges, const QByteArray &validator = {},
                               const QString &taskId = {}, const QByteArray &dataFile = {});
    // The saved plan when it can be trusted, else a fresh one after deleting the old sidecars.
    // A saved plan counts when the same task wrote it and it has the fresh plan's
    // ranges, or those ranges split further. With a validator: a plan saved for
    // another version is not trusted, and an empty validator takes the saved one.
    // Sidecars that are not the task's own (ownsWorkingFiles) are left alone.
    // A trusted plan's counts are cut to what the data file holds: nothing past
    // its end, nothing at all when it is not the file the plan was made for.
    static std::vector<ChunkRange> loadOrPlanChunks(const QString &planPath, const QString &dataPath, qint64 size,
                                                    int connections, std::optional<qint64> maxChunkSize,
                                                    QByteArray *validator = nullptr, const QString &taskId = {});
    // Whether the working files beside `path` may be used, and deleted, by the
    // task: there are none, or a plan names it as their writer. A data file
    // without a plan is somebody else's. A plan that names no writer (written
    // before plans named one) is the task's when it was saved for `url`; it
    // then names the task.
    static bool ownsWorkingFiles(const QString &path, const QString &taskId, const QString &url = {});
    // The task id a plan file names ("" for a plan without one), or none when
    // it is missing or cannot be read.
    static std::optional<QString> planWriter(const QString &planPath);
    // Makes the data file exactly size bytes long, keeping what it holds. Throws
    // FileTooLarge when the file system refuses that size, else FileError.
    static void preallocate(const QString &dataPath, qint64 size);
    // Tells one file from another that later takes its name (device and
    // inode); empty when there is no such file.
    static QByteArray fileIdentity(const QString &path);
    // Deletes the engine's working files beside `path` (data and plan), never anything else.
    static void deleteSidecars(const QString &path);
    // The files this engine keeps beside a download while it runs.
    static QStringList sidecars(const QString &path);

    static std::optional<QString> fileNameFromDisposition(const ResponseHeaders &headers);
    static QString finalPath(const QString &path, const std::optional<ResponseHeaders> &headers, bool keepName);
    // Throws CorruptFileError (after deleting the file) when it is empty or off
    // the expected size by more than 1024 bytes.
    static void verifyFile(const QString &path, qint64 expectedSize);

    struct TaskState;
    struct Transfer;

private:
    friend struct Transfer;
    std::shared_ptr<TaskState> stateFor(const QString &taskId) const { return m_tasks.value(taskId); }

    EngineTimings m_timings;
    QHash<QString, std::shared_ptr<TaskState>> m_tasks;
};

} // namespace kestro
