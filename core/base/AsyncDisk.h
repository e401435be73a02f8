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
#include <coroutine>
#include <memory>
#include <unistd.h>
#include <unordered_map>

#include <qcoro/qcorotask.h>

class QSocketNotifier;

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
    // Asks the system to read the range into its cache; never waits.
    void adviseWillNeed(int fd, qint64 offset, qint64 length);

private:
    struct Ring;
    struct Op {
        QByteArray buffer; // kept until the kernel is done with it
        int fd = -1;
        qint64 offset = 0; // of the first byte still to go; negative: the file's position
        qint64 done = 0;
        bool reading = false;
        bool ownsFd = false;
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
    static void runPlain(Op &op);
    static bool own(Op &op);
    QCoro::Task<void> run(std::shared_ptr<Op> op);
    // Hands the rest of the op to the kernel; false when the ring refused it.
    bool submit(Op *op);
    void onCompletions();

    Ring *m_ring = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    int m_eventFd = -1;
    std::unordered_map<Op *, std::shared_ptr<Op>> m_pending;
    qint64 m_bytesInFlight = 0;

    static inline QPointer<AsyncDisk> s_ring;
    static inline QPointer<AsyncDisk> s_plain;
    static inline bool s_forcePlain = false;
};

} // namespace kestro
