#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// Reading and building ISO base media boxes in byte buffers. Boxes inside a
// buffer are understood only in the 8-byte header form; files are scanned with
// readBoxHeader, which also knows the 64-bit and to-end-of-file forms.
namespace kestro {

// A box found in a buffer: [start, end) includes its header.
struct BoxRef {
    QByteArray type;
    qsizetype start = 0;
    qsizetype end = 0;

    qsizetype size() const { return end - start; }
};

// Big-endian readers and writers. The offset must leave room for the value:
// callers check with fieldFits (boxes) or the buffer length first.
quint32 readUint32BE(QByteArrayView buf, qsizetype offset);
quint64 readUint64BE(QByteArrayView buf, qsizetype offset);
void writeUint32BE(QByteArray &buf, qsizetype offset, quint32 value);
void writeUint64BE(QByteArray &buf, qsizetype offset, quint64 value);

// Whether `width` bytes at `offset` (counted from the box start) lie inside the box.
bool fieldFits(const BoxRef &box, qint64 offset, qint64 width);

// The version byte of a full box (offset 8), or none when the box is too short.
std::optional<quint8> boxVersion(QByteArrayView buf, const BoxRef &box);

// Walks the boxes of buf[start, end) in order. Stops at the first box whose
// size field is below 8 or that would run past `end`, and when fewer than
// 8 bytes remain.
class ChildBoxes {
public:
    class Iterator {
    public:
        Iterator(QByteArrayView buf, qsizetype pos, qsizetype end);
        const BoxRef &operator*() const { return m_box; }
        const BoxRef *operator->() const { return &m_box; }
        Iterator &operator++();
        bool operator==(const Iterator &other) const
        {
            return m_done == other.m_done && (m_done || m_box.start == other.m_box.start);
        }

    private:
        void load(qsizetype pos);
        QByteArrayView m_buf;
        qsizetype m_end;
        BoxRef m_box;
        bool m_done = false;
    };

    ChildBoxes(QByteArrayView buf, qsizetype start, qsizetype end);
    Iterator begin() const { return Iterator(m_buf, m_start, m_end); }
    Iterator end() const { return Iterator(m_buf, m_end, -1); }

private:
    QByteArrayView m_buf;
    qsizetype m_start;
    qsizetype m_end;
};

ChildBoxes childBoxes(QByteArrayView buf, qsizetype start, qsizetype end);

// The box that fills the whole buffer (its type is bytes 4 to 7).
BoxRef wholeBox(QByteArrayView buf);

// The first child of `parent` (children from its start + 8) with the type.
std::optional<BoxRef> findChild(QByteArrayView buf, const BoxRef &parent, QByteArrayView type);

// Applies findChild for each type in turn, from the whole-buffer box or from `from`.
std::optional<BoxRef> findPath(QByteArrayView buf, const QList<QByteArray> &types);
std::optional<BoxRef> findPath(QByteArrayView buf, const BoxRef &from, const QList<QByteArray> &types);

// The bytes of the first direct child of the whole-buffer box with that type.
std::optional<QByteArray> childBoxBytes(QByteArrayView buf, QByteArrayView type);

// A new box: 32-bit size, the type, then the children back to back.
QByteArray buildBox(QByteArrayView type, const QList<QByteArray> &children);

// Rebuilds the whole-buffer box with the box reached by `path` replaced.
// Throws M4aExtractException "lost the box path" when a step is missing.
QByteArray replaceOnPath(QByteArrayView buf, const QList<QByteArray> &path, const QByteArray &replacement);

// A box header as read from a file.
struct FileBoxHeader {
    QByteArray type;
    int headerLength = 8;
    quint64 size = 0;
};

// Reads the header in `head` (up to 16 bytes at the box start); `remaining` is
// the file length from the box start, used for the size 0 form. None when fewer
// bytes than the header needs were given or the size is below the header length.
std::optional<FileBoxHeader> readBoxHeader(QByteArrayView head, quint64 remaining);

} // namespace kestro
