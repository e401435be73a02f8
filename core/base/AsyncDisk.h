#pragma once

// Reads and writes of files that never hold the event loop: they go to the
// kernel's io_uring, whose own workers wait for the disk (a buffered write the
// kernel throttles while it catches up on dirty pages, a read of cold data);
// the completion wakes the loop through an eventfd and the task resumes then.
// Where the ring cannot be set up (an old kernel, a sandbox that forbids it)
// or KESTRO_PLAIN_DISK=1 is set, the same calls are made plainly and are done
// before the task first returns.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

class QSocketNotifier;
struct io_uring_sqe;

namespace kestro {

class AsyncDisk : public QObject {
public:
    // The one of this process (the application runs one event loop).
    static AsyncDisk &shared();
    // Makes shared() answer with plain calls (true) or with the ring again
    // when it could be set up (false); tests run both.
    static void forcePlain(bool plain);

    ~AsyncDisk() override;

    bool usesRing() const { return m_ring != nullptr; }
    // Bytes handed to the kernel whose write or read has not completed yet.
    qint64 bytesInFlight() const { return m_bytesInFlight; }

    // Writes all of `bytes` at `offset` of `fd`; a negative offset writes at
    // the file's position (a pipe). Returns 0, or the errno of the failure.
    QCoro::Task<int> write(int fd, QByteArray bytes, qint64 offset);
    struct ReadResult {
        QByteArray bytes; // shorter than asked at the end of the file
        int error = 0;    // errno
    };
    QCoro::Task<ReadResult> read(int fd, qint64 offset, qint64 length);
    // Replaces the file at `path` with `bytes` in one step (a ".part" file
    // beside it renamed over it), flushed to the disk before the rename when
    // `flush` holds; the creating, flushing and renaming, which may wait for
    // the file system's journal, are the kernel's workers' too. `mode` is the
    // new file's (less the umask); with any other than 0666 a ".part" left
    // from before is removed first, so its own mode is not the one kept.
    // Returns 0, or the errno of the failure.
    QCoro::Task<int> saveFile(QString path, QByteArray bytes, bool flush = false, mode_t mode = 0666);
    // open(2) of `path` by the kernel's workers (creating a file may wait for
    // the file system's journal): the descriptor, or minus the errno.
    QCoro::Task<int> openFile(QByteArray path, int flags, int mode);
    // unlink(2) of `path` by the kernel's workers (a removal may wait for the
    // file system's journal): 0, or the errno.
    QCoro::Task<int> removeFile(QByteArray path);
    // Asks the system to read the range into its cache; never waits.
    void adviseWillNeed(int fd, qint64 offset, qint64 length);
    // Blocks, taking completions and resuming what awaited them, until `done`
    // holds or `limit` has passed; for the last saves as the process ends.
    // Returns whether `done` held.
    bool finishUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

private:
    struct Ring;
    struct Op {
        QByteArray buffer; // kept until the kernel is done with it
        int fd = -1;
        qint64 offset = 0; // of the first byte still to go; negative: the file's position
        qint64 done = 0;
        bool reading = false;
        bool ownsFd = false;
        bool single = false;       // one call, its result as the kernel gives it
        bool queuedByFile = false; // a write that holds its file's turn (fileKey)
        std::pair<dev_t, ino_t> fileKey{};
        int result = 0;
        bool finished = false;
        int error = 0;
        std::coroutine_handle<> waiter;
        void release()
        {
            if (ownsFd)
                ::close(fd);
            ownsFd = false;
        }
    };
    struct Awaiter {
        Op *op;
        bool await_ready() const noexcept { return op->finished; }
        void await_suspend(std::coroutine_handle<> h) noexcept { op->waiter = h; }
        void await_resume() const noexcept { }
    };

    explicit AsyncDisk(bool tryRing);
    // Up to `limit` bytes more; `finished` once all are done, or it failed.
    static void runPlain(Op &op, qint64 limit = std::numeric_limits<qint64>::max());
    static bool own(Op &op);
    QCoro::Task<void> run(std::shared_ptr<Op> op);
    // Hands the op to the kernel, or to the queue for a free place; runs it
    // here when the ring refuses it (finished on return then).
    void begin(const std::shared_ptr<Op> &op);
    struct FileTurn;
    using FileKey = std::pair<dev_t, ino_t>;
    // Hands the file's queued writes to the kernel as one chain, which one
    // worker of the kernel's takes in order, one after the other. Ops the
    // ring refused are run here and added to `resume`.
    void startTurn(const FileKey &key, std::vector<std::shared_ptr<Op>> &resume);
    // A write of the file's chain came back: done, or queued again (cut
    // short, or cancelled with the rest of a chain after one failed).
    void chainedDone(const std::shared_ptr<Op> &op, bool over, std::vector<std::shared_ptr<Op>> &resume);
    // After an op finished: its descriptor closed, and the op added to `resume`.
    void settle(const std::shared_ptr<Op> &op, std::vector<std::shared_ptr<Op>> &resume);
    // Hands the rest of the op to the kernel; false when the ring refused it.
    bool submit(Op *op);
    io_uring_sqe *nextSqe();
    // Submits the entry for `op`; false (and the entry made harmless) when the ring refused it.
    bool push(io_uring_sqe *sqe, Op *op);
    // One call prepared by `prepare`, by the kernel's workers; `plain` makes
    // it here instead. Its result, negative errno on failure.
    QCoro::Task<int> call(std::function<void(io_uring_sqe *)> prepare, std::function<int()> plain);
    void onCompletions();

    Ring *m_ring = nullptr;
    bool m_hasFileCalls = false; // opening, closing and renaming by the ring
    QSocketNotifier *m_notifier = nullptr;
    int m_eventFd = -1;
    std::unordered_map<Op *, std::shared_ptr<Op>> m_pending; // with the kernel
    std::deque<std::shared_ptr<Op>> m_waiting;               // for their turn
    // Writes to regular files, per file: one chain with the kernel at a time,
    // the rest queued for the next. The kernel would hand separate writes of
    // one file to as many workers, which spin on the file's lock and the page
    // allocator, and its workers would wait for us between writes.
    struct FileTurn {
        std::deque<std::shared_ptr<Op>> queued;
        std::vector<std::shared_ptr<Op>> again; // of the chain under way, in order
        int inKernel = 0;
    };
    std::map<FileKey, FileTurn> m_fileTurns;
    qint64 m_bytesInFlight = 0;

    static inline QPointer<AsyncDisk> s_ring;
    static inline QPointer<AsyncDisk> s_plain;
    static inline bool s_forcePlain = false;
};

} // namespace kestro
