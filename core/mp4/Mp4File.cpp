/*
 * Carries file bytes through a read window and a write buffer of kBufferSize each, over a QFile
 * opened unbuffered. Reads name their offset and are clamped to the length taken at opening, while
 * writes only append. Written bytes may wait in m_pending until the buffer fills or the file is
 * closed, so a write error can surface as late as close().
 */
#include "core/mp4/Mp4File.h"

#include "core/mp4/Mp4Errors.h"

#include <chrono>

#include <qcoro/qcorotimer.h>

namespace kestro {

Mp4File::~Mp4File()
{
    closeQuietly();
}

void Mp4File::fail(const QString &what) const
{
    throw Mp4FileError(what + QStringLiteral(" ") + m_path + QStringLiteral(": ") + m_file.errorString());
}

void Mp4File::openForReading(const QString &path)
{
    m_path = path;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot open"));
    m_length = m_file.size();
}

void Mp4File::openForWriting(const QString &path)
{
    m_path = path;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot create"));
    m_pending.reserve(kBufferSize);
}

qint64 Mp4File::readInto(char *data, qint64 offset, qint64 length)
{
    if (offset < 0 || offset >= m_length || length <= 0)
        return 0;
    length = std::min(length, m_length - offset);
    if (!m_file.seek(offset))
        fail(QStringLiteral("cannot read"));
    qint64 got = 0;
    while (got < length) {
        const qint64 n = m_file.read(data + got, length - got);
        if (n < 0)
            fail(QStringLiteral("cannot read"));
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

QByteArray Mp4File::readAt(qint64 offset, qint64 length)
{
    if (offset < 0 || offset >= m_length || length <= 0)
        return {};
    // The allocation is limited by what the file still holds, so a huge length asked for costs no
    // more memory than that.
    QByteArray bytes(std::min(length, m_length - offset), Qt::Uninitialized);
    bytes.truncate(readInto(bytes.data(), offset, bytes.size()));
    return bytes;
}

QByteArrayView Mp4File::peek(qint64 offset, qint64 maxLength)
{
    if (offset < 0 || maxLength <= 0)
        return {};
    // A miss reloads the window from `offset` on; a hit may return less than asked even before the
    // end of the file. With the window at 0, 2000 bytes asked at 1048000 yield 576, so callers
    // must loop.
    if (offset < m_windowStart || offset >= m_windowStart + m_windowLength) {
        if (m_window.isEmpty())
            m_window.resize(kBufferSize);
        m_windowLength = readInto(m_window.data(), offset, kBufferSize);
        m_windowStart = offset;
    }
    const qint64 inWindow = m_windowStart + m_windowLength - offset;
    if (inWindow <= 0)
        return {};
    return QByteArrayView(m_window).sliced(offset - m_windowStart, std::min(inWindow, maxLength));
}

void Mp4File::writeRaw(const char *data, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        const qint64 n = m_file.write(data + done, length - done);
        // Zero counts as failure too, or the loop would never end.
        if (n <= 0)
            fail(QStringLiteral("cannot write"));
        done += n;
    }
}

void Mp4File::flushPending()
{
    writeRaw(m_pending.constData(), m_pending.size());
    m_pending.clear();
}

qint64 Mp4File::write(QByteArrayView bytes)
{
    // Older bytes go out first, which keeps the order when a large piece then bypasses the buffer.
    // With 700 KiB pending, a 400 KiB piece flushes the 700 and is buffered itself.
    if (m_pending.size() + bytes.size() > kBufferSize)
        flushPending();
    if (bytes.size() >= kBufferSize)
        writeRaw(bytes.data(), bytes.size());
    else
        m_pending.append(bytes);
    m_written += bytes.size();
    return m_written;
}

void Mp4File::close()
{
    if (!m_file.isOpen())
        return;
    flushPending();
    if (!m_file.flush())
        fail(QStringLiteral("cannot write"));
    m_file.close();
}

void Mp4File::closeQuietly() noexcept
{
    if (!m_file.isOpen())
        return;
    try {
        flushPending();
    } catch (...) {
    }
    m_file.close();
}

QCoro::Task<void> yieldToEventLoop()
{
    // Even a wait of zero suspends the coroutine, and a timer event resumes it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace kestro
