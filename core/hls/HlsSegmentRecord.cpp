#include "core/hls/HlsSegmentRecord.h"

#include "core/hls/HlsPlaylist.h"

#include <QCryptographicHash>

namespace kestro {

namespace {

constexpr QByteArrayView kMagic = "kestro-hls-segments 1 ";

// A record longer than this names no stream we would write (a million
// segments take some 20 MB): it is not read.
constexpr qint64 kReadCap = 64 * 1024 * 1024;

bool parseLine(QByteArrayView line, qsizetype &index, qint64 &end)
{
    const qsizetype space = line.indexOf(' ');
    if (space <= 0)
        return false;
    bool okIndex = false;
    bool okEnd = false;
    index = qsizetype(line.first(space).toLongLong(&okIndex));
    end = line.sliced(space + 1).toLongLong(&okEnd);
    return okIndex && okEnd;
}

} // namespace

QString HlsSegmentRecord::pathFor(const QString &dataPath)
{
    return dataPath + QStringLiteral(".segments");
}

void HlsSegmentRecord::remove(const QString &dataPath)
{
    QFile::remove(pathFor(dataPath));
}

QByteArray HlsSegmentRecord::identity(const HlsPlaylist &playlist)
{
    // One pass over the text, not a segment built for each of 100,000.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(playlist.fragmentedMp4 ? "fmp4\n" : "ts\n");
    hash.addData(playlist.url().toUtf8() + '\n');
    hash.addData(playlist.text());
    return hash.result().toHex();
}

HlsSegmentRecord::Kept HlsSegmentRecord::read(const QString &dataPath, const QByteArray &identity, qint64 fileSize)
{
    Kept kept;
    QFile file(pathFor(dataPath));
    if (file.size() > kReadCap || !file.open(QIODevice::ReadOnly))
        return kept;
    const QByteArray text = file.readAll();
    const QByteArray header = kMagic.toByteArray() + identity + '\n';
    if (!text.startsWith(header))
        return kept;
    qsizetype at = header.size();
    qint64 lastEnd = 0;
    for (;;) {
        const qsizetype newline = text.indexOf('\n', at);
        if (newline < 0)
            break; // a line the disk cut short
        qsizetype index = 0;
        qint64 end = 0;
        // In order, never backwards, and held by the file: anything else ends what is trusted.
        if (!parseLine(QByteArrayView(text).sliced(at, newline - at), index, end) || index != kept.segments
            || end < lastEnd || end > fileSize)
            break;
        lastEnd = end;
        if (index == 0)
            kept.firstEnd = end;
        kept.segments = index + 1;
        kept.end = end;
        at = newline + 1;
        kept.recordBytes = at;
    }
    if (kept.segments == 0)
        kept.recordBytes = 0;
    return kept;
}

void HlsSegmentRecord::open(const QString &dataPath, const QByteArray &identity, const Kept &kept)
{
    m_file.close();
    m_file.setFileName(pathFor(dataPath));
    m_pending.clear();
    m_sinceWrite.start();
    if (kept.segments > 0) {
        // What follows the last trusted line is dropped before anything is added.
        if (m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && m_file.resize(kept.recordBytes)
            && m_file.seek(kept.recordBytes)) {
            m_size = kept.recordBytes;
            return;
        }
        m_file.close();
    }
    m_size = 0;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    const QByteArray header = kMagic.toByteArray() + identity + '\n';
    if (m_file.write(header) == header.size())
        m_size = header.size();
    else
        m_file.close(); // no room even for this: the download goes on without a record
}

void HlsSegmentRecord::write(qint64 onDisk)
{
    m_sinceWrite.start();
    if (!m_file.isOpen() || m_size == 0)
        return;
    QByteArray lines;
    qsizetype taken = 0;
    for (; taken < m_pending.size() && m_pending[taken].end <= onDisk; ++taken) {
        lines += QByteArray::number(qint64(m_pending[taken].index));
        lines += ' ';
        lines += QByteArray::number(m_pending[taken].end);
        lines += '\n';
    }
    if (lines.isEmpty())
        return;
    if (m_file.write(lines) == lines.size()) {
        m_size += lines.size();
        m_pending.remove(0, taken);
        return;
    }
    // A piece of a line would end what a later read trusts: back to the last whole one.
    if (!m_file.resize(m_size) || !m_file.seek(m_size))
        m_file.close();
}

} // namespace kestro
