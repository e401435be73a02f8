#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestro {

// A file of the MP4 processing. Reads go through one bounded window and writes
// through one bounded buffer, so that many small samples cost few system calls
// and memory stays the same whatever the file size. Failures throw Mp4FileError.
class Mp4File {
public:
    static constexpr qsizetype kBufferSize = 1024 * 1024;

    Mp4File() = default;
    ~Mp4File();
    Mp4File(const Mp4File &) = delete;
    Mp4File &operator=(const Mp4File &) = delete;

    void openForReading(const QString &path);
    void openForWriting(const QString &path);
    bool isOpen() const { return m_file.isOpen(); }
    qint64 length() const { return m_length; }
    const QString &path() const { return m_path; }

    // Up to `length` bytes at `offset`; fewer only at the end of the file.
    // Read straight from the file, not through the window.
    QByteArray readAt(qint64 offset, qint64 length);

    // A view of up to `maxLength` bytes at `offset` through the read window;
    // valid until the next read. Empty at or past the end of the file.
    QByteArrayView peek(qint64 offset, qint64 maxLength);

    // Appends to the output; returns the output length so far.
    qint64 write(QByteArrayView bytes);

    // Writes what is buffered and closes; a failure to write throws.
    void close();
    // Closes without throwing, keeping what can be written (used on failure).
    void closeQuietly() noexcept;

private:
    [[noreturn]] void fail(const QString &what) const;
    void flushPending();
    void writeRaw(const char *data, qsizetype length);
    qint64 readInto(char *data, qint64 offset, qint64 length);

    QFile m_file;
    QString m_path;
    qint64 m_length = 0;
    QByteArray m_window;
    qint64 m_windowStart = 0;
    qint64 m_windowLength = 0;
    QByteArray m_pending;
    qint64 m_written = 0;
};

// Lets the event loop run between steps of a long copy.
QCoro::Task<void> yieldToEventLoop();

} // namespace kestro
