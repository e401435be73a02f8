#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>

namespace kestro {

class HlsPlaylist;

// What of a stream's data file is whole, kept beside it as
// "<file>.segments": the playlist it is written from, then the segments
// written in order and the byte offset where each ends. Lines are only ever
// appended, in batches, and only for bytes already handed to the file, so a
// retry (after a full disk, a crash or a restart) trusts the last segment the
// file is long enough to hold and goes on after it.
class HlsSegmentRecord {
public:
    static QString pathFor(const QString &dataPath);
    static void remove(const QString &dataPath);

    // Names the playlist by its address and text: another list, or the same
    // one changed, starts the file afresh.
    static QByteArray identity(const HlsPlaylist &playlist);

    struct Kept {
        qsizetype segments = 0; // the first `segments` are whole in the file
        qint64 end = 0;         // where the last of them ends
        qint64 firstEnd = 0;    // where the first ends
        qint64 recordBytes = 0; // the record's length up to the last one's line
    };
    // What the record beside `dataPath` vouches for, given the data file's size.
    static Kept read(const QString &dataPath, const QByteArray &identity, qint64 fileSize);

    // Opens the record to go on after `kept` (afresh when it keeps nothing).
    // A record that cannot be opened is no error: the stream downloads, only
    // without a retry that continues.
    void open(const QString &dataPath, const QByteArray &identity, const Kept &kept);
    // The segment ends at `end` in the data file; nothing is written yet.
    void segmentDone(qsizetype index, qint64 end) { m_pending.append({index, end}); }
    // Time to write what is pending: once per `intervalMs` at most.
    bool due(int intervalMs) const { return !m_pending.isEmpty() && m_sinceWrite.elapsed() >= intervalMs; }
    // Appends the pending segments that end within the first `onDisk` bytes
    // of the data file. A write the disk refuses is taken back and tried later.
    void write(qint64 onDisk);

private:
    struct Entry {
        qsizetype index;
        qint64 end;
    };
    QFile m_file;
    qint64 m_size = 0; // the record's length as last written whole
    QList<Entry> m_pending;
    QElapsedTimer m_sinceWrite;
};

} // namespace kestro
