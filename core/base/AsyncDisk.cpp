#include "core/base/AsyncDisk.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <liburing.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/base/Log.h"

#include <qcoro/qcorotimer.h>

namespace kestro {

struct AsyncDisk::Ring {
    io_uring ring;
};

namespace {

// Room for the writes of the pieces in flight and a few reads; more wait in
// the kernel's completion list, which does not drop them.
constexpr unsigned kRingEntries = 64;
// Requests with the kernel at once besides the files' write chains (one per
// file, kMaxChain long at most); more wait here for their turn. Each one
// under way may hold a worker of the kernel's (reads, and writes to a pipe,
// run side by side). With eight, a busy loop let the next pieces wait a turn for each completion,
// and a fast swarm's verified pieces piled up in memory.
constexpr size_t kMaxInKernel = 32;
// Writes of one file handed to the kernel in one chain, at most.
constexpr size_t kMaxChain = 16;
// One request moves at most this much; a longer one goes on in further requests.
constexpr qint64 kMaxRequest = 1 << 30;
constexpr qint64 kPlainReadSlice = 1 << 20;

bool ringSupports(io_uring *ring)
{
    io_uring_probe *probe = io_uring_get_probe_ring(ring);
    if (!probe)
        return false;
    const bool ok = io_uring_opcode_supported(probe, IORING_OP_READ)
        && io_uring_opcode_supported(probe, IORING_OP_WRITE) && io_uring_opcode_supported(probe, IORING_OP_FADVISE);
    io_uring_free_probe(probe);
    return ok;
}

bool ringHasFileCalls(io_uring *ring)
{
    io_uring_probe *probe = io_uring_get_probe_ring(ring);
    if (!probe)
        return false;
    const bool ok = io_uring_opcode_supported(probe, IORING_OP_OPENAT)
        && io_uring_opcode_supported(probe, IORING_OP_CLOSE) && io_uring_opcode_supported(probe, IORING_OP_RENAMEAT)
        && io_uring_opcode_supported(probe, IORING_OP_UNLINKAT);
    io_uring_free_probe(probe);
    return ok;
}

} // namespace

AsyncDisk &AsyncDisk::shared()
{
    if (!s_forcePlain && qEnvironmentVariableIntValue("KESTRO_PLAIN_DISK") == 0) {
        if (!s_ring)
            s_ring = new AsyncDisk(true);
        if (s_ring->usesRing())
            return *s_ring;
    }
    if (!s_plain)
        s_plain = new AsyncDisk(false);
    return *s_plain;
}

void AsyncDisk::forcePlain(bool plain)
{
    s_forcePlain = plain;
}

AsyncDisk::AsyncDisk(bool tryRing) : QObject(QCoreApplication::instance())
{
    if (!tryRing || !QCoreApplication::instance())
        return;
    auto ring = std::make_unique<Ring>();
    if (const int code = io_uring_queue_init(kRingEntries, &ring->ring, 0); code < 0) {
        logFailure(QStringLiteral("AsyncDisk"), QStringLiteral("no io_uring (%1), plain calls").arg(-code));
        return;
    }
    m_eventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_eventFd < 0 || !ringSupports(&ring->ring) || io_uring_register_eventfd(&ring->ring, m_eventFd) < 0) {
        logFailure(QStringLiteral("AsyncDisk"), QStringLiteral("io_uring lacks what is needed, plain calls"));
        io_uring_queue_exit(&ring->ring);
        if (m_eventFd >= 0)
            ::close(m_eventFd);
        m_eventFd = -1;
        return;
    }
    m_hasFileCalls = ringHasFileCalls(&ring->ring);
    m_ring = ring.release();
    m_notifier = new QSocketNotifier(m_eventFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { onCompletions(); });
}

AsyncDisk::~AsyncDisk()
{
    if (!m_ring)
        return;
    // The application is ending. The kernel may still read from or write
    // into the buffers of what is under way: they are left to it, never freed.
    for (auto &[key, op] : m_pending)
        new std::shared_ptr<Op>(op);
    io_uring_queue_exit(&m_ring->ring);
    delete m_ring;
    ::close(m_eventFd);
}

void AsyncDisk::runPlain(Op &op, qint64 limit)
{
    const qint64 size = op.buffer.size();
    const qint64 stop = size - op.done > limit ? op.done + limit : size;
    while (op.done < stop) {
        const size_t chunk = size_t(std::min(stop - op.done, kMaxRequest));
        char *at = const_cast<char *>(op.buffer.constData()) + op.done;
        ssize_t n;
        if (op.reading)
            n = ::pread(op.fd, at, chunk, op.offset);
        else if (op.offset < 0)
            n = ::write(op.fd, at, chunk);
        else
            n = ::pwrite(op.fd, at, chunk, op.offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            op.error = errno;
            break;
        }
        if (n == 0) {
            if (!op.reading)
                op.error = EIO;
            op.finished = true;
            return; // the end of the file
        }
        op.done += n;
        if (op.offset >= 0)
            op.offset += n;
    }
    op.finished = op.error != 0 || op.done >= size;
}

bool AsyncDisk::own(Op &op)
{
    // A descriptor of the op's own: the caller may close its file (or have the
    // number reused) before the rest of a short transfer is handed over.
    const int own = ::fcntl(op.fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    op.fd = own;
    op.ownsFd = true;
    return true;
}

io_uring_sqe *AsyncDisk::nextSqe()
{
    io_uring_sqe *sqe = io_uring_get_sqe(&m_ring->ring);
    if (!sqe) {
        io_uring_submit(&m_ring->ring);
        sqe = io_uring_get_sqe(&m_ring->ring);
    }
    return sqe;
}

bool AsyncDisk::push(io_uring_sqe *sqe, Op *op)
{
    io_uring_sqe_set_data(sqe, op);
    int code;
    do
        code = io_uring_submit(&m_ring->ring);
    while (code == -EINTR);
    if (code >= 0)
        return true;
    // Should the kernel take the entry later, it does nothing with our buffer.
    io_uring_prep_nop(sqe);
    io_uring_sqe_set_data(sqe, nullptr);
    return false;
}

bool AsyncDisk::submit(Op *op)
{
    io_uring_sqe *sqe = nextSqe();
    if (!sqe)
        return false;
    const unsigned chunk = unsigned(std::min(op->buffer.size() - op->done, kMaxRequest));
    // constData: a write's buffer is shared with its owner and must not be copied.
    char *at = const_cast<char *>(op->buffer.constData()) + op->done;
    const __u64 offset = op->offset < 0 ? __u64(-1) : __u64(op->offset);
    if (op->reading) {
        io_uring_prep_read(sqe, op->fd, at, chunk, offset);
    } else {
        io_uring_prep_write(sqe, op->fd, at, chunk, offset);
        // Straight to the kernel's workers: a first try on this thread may
        // wait for the file system's journal even when told not to wait.
        io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
    }
    return push(sqe, op);
}

QCoro::Task<int> AsyncDisk::call(std::function<void(io_uring_sqe *)> prepare, std::function<int()> plain)
{
    if (m_ring && m_hasFileCalls) {
        if (io_uring_sqe *sqe = nextSqe()) {
            auto op = std::make_shared<Op>();
            op->single = true;
            prepare(sqe);
            io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
            if (push(sqe, op.get())) {
                m_pending.emplace(op.get(), op);
                co_await Awaiter{op.get()};
                co_return op->result;
            }
        }
    }
    co_return plain();
}

QCoro::Task<int> AsyncDisk::openFile(QByteArray path, int flags, int mode)
{
    const int fd = co_await call(
        [&](io_uring_sqe *sqe) { io_uring_prep_openat(sqe, AT_FDCWD, path.constData(), flags, mode_t(mode)); },
        [&] {
            const int r = ::open(path.constData(), flags, mode_t(mode));
            return r < 0 ? -errno : r;
        });
    co_return fd;
}

QCoro::Task<int> AsyncDisk::removeFile(QByteArray path)
{
    const int code =
        co_await call([&](io_uring_sqe *sqe) { io_uring_prep_unlinkat(sqe, AT_FDCWD, path.constData(), 0); },
                      [&] { return ::unlink(path.constData()) < 0 ? -errno : 0; });
    co_return code < 0 ? -code : 0;
}

QCoro::Task<int> AsyncDisk::saveFile(QString path, QByteArray bytes, bool flush, mode_t mode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray part = target + ".part";
    const auto minusErrno = [](int r) { return r < 0 ? -errno : r; };
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (mode != 0666) {
        // open(2) gives the mode only to a file it makes.
        co_await call([&](io_uring_sqe *sqe) { io_uring_prep_unlinkat(sqe, AT_FDCWD, part.constData(), 0); },
                      [&] { return minusErrno(::unlink(part.constData())); });
        flags |= O_EXCL;
    }
    const int fd =
        co_await call([&](io_uring_sqe *sqe) { io_uring_prep_openat(sqe, AT_FDCWD, part.constData(), flags, mode); },
                      [&] { return minusErrno(::open(part.constData(), flags, mode)); });
    if (fd < 0)
        co_return -fd;
    int code = co_await write(fd, bytes, 0);
    if (code == 0 && flush) {
        const int synced =
            co_await call([&](io_uring_sqe *sqe) { io_uring_prep_fsync(sqe, fd, IORING_FSYNC_DATASYNC); },
                          [&] { return minusErrno(::fdatasync(fd)); });
        if (synced < 0)
            code = -synced;
    }
    const int closed = co_await call([&](io_uring_sqe *sqe) { io_uring_prep_close(sqe, fd); },
                                     [&] { return minusErrno(::close(fd)); });
    if (code == 0 && closed < 0)
        code = -closed;
    if (code == 0) {
        // rename(2) replaces the old file in one step.
        const int renamed = co_await call(
            [&](io_uring_sqe *sqe) {
                io_uring_prep_renameat(sqe, AT_FDCWD, part.constData(), AT_FDCWD, target.constData(), 0);
            },
            [&] { return minusErrno(::rename(part.constData(), target.constData())); });
        if (renamed == 0)
            co_return 0;
        code = -renamed;
    }
    co_await call([&](io_uring_sqe *sqe) { io_uring_prep_unlinkat(sqe, AT_FDCWD, part.constData(), 0); },
                  [&] { return minusErrno(::unlink(part.constData())); });
    co_return code;
}

bool AsyncDisk::finishUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (!m_ring || deadline.hasExpired())
            return false;
        __kernel_timespec wait{};
        const qint64 left = std::max<qint64>(1, deadline.remainingTime());
        wait.tv_sec = left / 1000;
        wait.tv_nsec = (left % 1000) * 1000000;
        io_uring_cqe *cqe = nullptr;
        const int code = io_uring_wait_cqe_timeout(&m_ring->ring, &cqe, &wait);
        if (code < 0 && code != -ETIME && code != -EINTR)
            return done();
        onCompletions();
    }
    return true;
}

void AsyncDisk::onCompletions()
{
    eventfd_t count;
    ::eventfd_read(m_eventFd, &count);
    std::vector<std::shared_ptr<Op>> finished;
    std::vector<std::shared_ptr<Op>> resume;
    io_uring_cqe *cqe = nullptr;
    while (io_uring_peek_cqe(&m_ring->ring, &cqe) == 0) {
        auto *key = static_cast<Op *>(io_uring_cqe_get_data(cqe));
        const int res = cqe->res;
        io_uring_cqe_seen(&m_ring->ring, cqe);
        const auto it = key ? m_pending.find(key) : m_pending.end();
        if (it == m_pending.end())
            continue; // an entry made harmless after a refused submission
        Op *op = key;
        bool over = true;
        if (op->single) {
            op->result = res;
        } else if (res == -EINTR || res == -EAGAIN || (res == -ECANCELED && op->queuedByFile)) {
            over = false;
        } else if (res < 0) {
            op->error = -res;
        } else if (res == 0) {
            if (!op->reading)
                op->error = EIO;
        } else {
            op->done += res;
            if (op->offset >= 0)
                op->offset += res;
            over = op->done >= op->buffer.size();
        }
        std::shared_ptr<Op> held = std::move(it->second);
        m_pending.erase(it);
        if (op->queuedByFile) {
            chainedDone(held, over, resume);
            continue;
        }
        if (!over) {
            if (submit(op)) {
                m_pending.emplace(op, std::move(held));
                continue;
            }
            runPlain(*op); // the ring refused more: finish it here
        }
        op->finished = true;
        finished.push_back(std::move(held));
    }
    for (const auto &op : finished)
        settle(op, resume);
    while (!m_waiting.empty() && m_pending.size() < kMaxInKernel) {
        std::shared_ptr<Op> op = std::move(m_waiting.front());
        m_waiting.pop_front();
        begin(op);
        if (op->finished)
            settle(op, resume);
    }
    // Resumed only after the completion list is drained: a resumed task may submit again.
    for (const auto &op : resume) {
        if (op->waiter)
            op->waiter.resume();
    }
}

void AsyncDisk::begin(const std::shared_ptr<Op> &op)
{
    if (m_pending.size() >= kMaxInKernel) {
        m_waiting.push_back(op);
        return;
    }
    if (submit(op.get()))
        m_pending.emplace(op.get(), op);
    else
        runPlain(*op);
}

void AsyncDisk::settle(const std::shared_ptr<Op> &op, std::vector<std::shared_ptr<Op>> &resume)
{
    m_bytesInFlight -= op->buffer.size();
    op->release();
    resume.push_back(op);
}

void AsyncDisk::startTurn(const FileKey &key, std::vector<std::shared_ptr<Op>> &resume)
{
    const auto found = m_fileTurns.find(key);
    if (found == m_fileTurns.end())
        return;
    FileTurn &turn = found->second;
    while (!turn.queued.empty() && turn.inKernel == 0) {
        // Room in the submission queue for the whole chain: a chain split over
        // two submissions would end at the first.
        size_t room = io_uring_sq_space_left(&m_ring->ring);
        if (room == 0) {
            io_uring_submit(&m_ring->ring);
            room = io_uring_sq_space_left(&m_ring->ring);
        }
        // Shorter while many requests are under way: at least one of each file's goes.
        const size_t free = m_pending.size() < kMaxInKernel ? kMaxInKernel - m_pending.size() : 1;
        const size_t n = std::min({turn.queued.size(), kMaxChain, room, free});
        std::vector<io_uring_sqe *> sqes;
        for (size_t i = 0; i < n; ++i) {
            Op *op = turn.queued[i].get();
            io_uring_sqe *sqe = io_uring_get_sqe(&m_ring->ring);
            if (!sqe)
                break;
            const unsigned chunk = unsigned(std::min(op->buffer.size() - op->done, kMaxRequest));
            io_uring_prep_write(sqe, op->fd, const_cast<char *>(op->buffer.constData()) + op->done, chunk,
                                __u64(op->offset));
            io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
            io_uring_sqe_set_data(sqe, op);
            sqes.push_back(sqe);
        }
        // Each waits for the one before it: one worker takes them in order.
        for (size_t i = 0; i + 1 < sqes.size(); ++i)
            sqes[i]->flags |= IOSQE_IO_LINK;
        int code;
        do
            code = sqes.empty() ? -EBUSY : io_uring_submit(&m_ring->ring);
        while (code == -EINTR);
        if (code >= 0) {
            for (size_t i = 0; i < sqes.size(); ++i) {
                std::shared_ptr<Op> op = std::move(turn.queued.front());
                turn.queued.pop_front();
                m_pending.emplace(op.get(), std::move(op));
            }
            turn.inKernel = int(sqes.size());
            return;
        }
        // Refused: should the kernel take the entries later, they do nothing.
        for (io_uring_sqe *sqe : sqes) {
            io_uring_prep_nop(sqe);
            io_uring_sqe_set_data(sqe, nullptr);
        }
        std::shared_ptr<Op> op = std::move(turn.queued.front());
        turn.queued.pop_front();
        runPlain(*op);
        settle(op, resume);
    }
    if (turn.queued.empty() && turn.inKernel == 0)
        m_fileTurns.erase(found);
}

void AsyncDisk::chainedDone(const std::shared_ptr<Op> &op, bool over, std::vector<std::shared_ptr<Op>> &resume)
{
    const FileKey key = op->fileKey;
    FileTurn &turn = m_fileTurns[key];
    if (over) {
        op->finished = true;
        settle(op, resume);
    } else {
        turn.again.push_back(op);
    }
    if (--turn.inKernel > 0)
        return;
    // The rest of those cut short or cancelled goes first, in the order given.
    turn.queued.insert(turn.queued.begin(), turn.again.begin(), turn.again.end());
    turn.again.clear();
    startTurn(key, resume);
}

QCoro::Task<void> AsyncDisk::run(std::shared_ptr<Op> op)
{
    if (m_ring && own(*op)) {
        m_bytesInFlight += op->buffer.size();
        struct stat st { };
        if (!op->reading && op->offset >= 0 && ::fstat(op->fd, &st) == 0 && S_ISREG(st.st_mode)) {
            op->queuedByFile = true;
            op->fileKey = {st.st_dev, st.st_ino};
            FileTurn &turn = m_fileTurns[op->fileKey];
            turn.queued.push_back(op);
            if (turn.inKernel == 0) {
                std::vector<std::shared_ptr<Op>> resume;
                startTurn(op->fileKey, resume);
                // Only this op can have been run here: the queue was idle.
            }
            if (!op->finished)
                co_await Awaiter{op.get()};
            co_return;
        }
        begin(op);
        if (op->finished) {
            std::vector<std::shared_ptr<Op>> resume;
            settle(op, resume); // refused by the ring: done here
            co_return;
        }
        co_await Awaiter{op.get()};
        co_return; // released on completion
    }
    // Here the calls are the loop's own: a long read goes a slice at a time,
    // with a turn of the loop between, so a cold disk holds the loop for one
    // slice and not for a whole piece.
    for (;;) {
        runPlain(*op, op->reading ? kPlainReadSlice : std::numeric_limits<qint64>::max());
        if (op->finished)
            break;
        // The caller may close its file (and the number be reused) meanwhile.
        if (!op->ownsFd && !own(*op)) {
            runPlain(*op);
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    op->release();
}

QCoro::Task<int> AsyncDisk::write(int fd, QByteArray bytes, qint64 offset)
{
    auto op = std::make_shared<Op>();
    op->buffer = std::move(bytes);
    op->fd = fd;
    op->offset = offset;
    if (op->buffer.isEmpty())
        co_return 0;
    co_await run(op);
    co_return op->error;
}

QCoro::Task<AsyncDisk::ReadResult> AsyncDisk::read(int fd, qint64 offset, qint64 length)
{
    auto op = std::make_shared<Op>();
    op->buffer = QByteArray(std::max<qint64>(0, length), Qt::Uninitialized);
    op->fd = fd;
    op->offset = offset;
    op->reading = true;
    if (length > 0)
        co_await run(op);
    op->buffer.truncate(op->done);
    co_return ReadResult{std::move(op->buffer), op->error};
}

void AsyncDisk::adviseWillNeed(int fd, qint64 offset, qint64 length)
{
    // On a descriptor of its own, like reads and writes: the kernel's worker
    // looks the number up when it gets to the advice, by which time the caller
    // may have closed the file and the number may name another one.
    auto op = std::make_shared<Op>();
    op->fd = fd;
    op->single = true;
    if (m_ring && own(*op)) {
        if (io_uring_sqe *sqe = io_uring_get_sqe(&m_ring->ring)) {
            io_uring_prep_fadvise(sqe, op->fd, __u64(offset), off_t(length), POSIX_FADV_WILLNEED);
            if (push(sqe, op.get())) {
                m_pending.emplace(op.get(), op); // the descriptor is closed when it completes
                return;
            }
        }
        op->release();
    }
    // Only advice: a refusal costs the later read its wait, nothing else.
    ::posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
}

} // namespace kestro
