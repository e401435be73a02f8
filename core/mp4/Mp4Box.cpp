/*
 * Decodes big-endian fields, walks the boxes inside a byte buffer and builds changed copies of
 * them. The lookups rest on ChildBoxes: findChild runs it over one parent, findPath chains
 * findChild, and replaceOnPath combines the walk with buildBox so that the enclosing boxes get new
 * sizes. A BoxRef holds positions and no data, so it means something only together with the buffer
 * it was found in. readBoxHeader stands apart and handles headers read from a file.
 */
#include "core/mp4/Mp4Box.h"

#include "core/mp4/Mp4Errors.h"

namespace kestro {

quint32 readUint32BE(QByteArrayView buf, qsizetype offset)
{
    Q_ASSERT(offset >= 0 && offset + 4 <= buf.size());
    // The bytes go through uchar because a plain char may be signed, and a byte such as 0xFF would
    // then set the higher bits too. The bytes 00 00 01 02 give 258.
    const auto *p = reinterpret_cast<const uchar *>(buf.data() + offset);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint64 readUint64BE(QByteArrayView buf, qsizetype offset)
{
    return quint64(readUint32BE(buf, offset)) << 32 | readUint32BE(buf, offset + 4);
}

void writeUint32BE(QByteArray &buf, qsizetype offset, quint32 value)
{
    Q_ASSERT(offset >= 0 && offset + 4 <= buf.size());
    // data() detaches a QByteArray that shares its bytes, so other copies of it keep the old
    // value.
    char *p = buf.data() + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = char(value >> (24 - 8 * i));
}

void writeUint64BE(QByteArray &buf, qsizetype offset, quint64 value)
{
    writeUint32BE(buf, offset, quint32(value >> 32));
    writeUint32BE(buf, offset + 4, quint32(value));
}

bool fieldFits(const BoxRef &box, qint64 offset, qint64 width)
{
    // The end is exclusive: in a 16-byte box, 4 bytes at offset 12 fit and at offset 13 they do
    // not.
    return offset >= 0 && width >= 0 && offset + width <= box.size();
}

std::optional<quint8> boxVersion(QByteArrayView buf, const BoxRef &box)
{
    if (!fieldFits(box, 8, 1))
        return std::nullopt;
    return quint8(buf[box.start + 8]);
}

ChildBoxes::Iterator::Iterator(QByteArrayView buf, qsizetype pos, qsizetype end) : m_buf(buf), m_end(end)
{
    // A negative end marks the past-the-end iterator made by ChildBoxes::end(). Two finished
    // iterators compare equal wherever they stopped.
    if (end < 0)
        m_done = true;
    else
        load(pos);
}

void ChildBoxes::Iterator::load(qsizetype pos)
{
    if (pos < 0 || pos + 8 > m_end || m_end > m_buf.size()) {
        m_done = true;
        return;
    }
    const quint32 size = readUint32BE(m_buf, pos);
    // The sizes 0 and 1, which stand for other header forms in a file, end the walk here. The
    // minimum of 8 also makes each step move forward, so the walk terminates.
    if (size < 8 || qint64(size) > m_end - pos) {
        m_done = true;
        return;
    }
    m_box.type = m_buf.sliced(pos + 4, 4).toByteArray();
    m_box.start = pos;
    m_box.end = pos + size;
}

ChildBoxes::Iterator &ChildBoxes::Iterator::operator++()
{
    if (!m_done)
        load(m_box.end);
    return *this;
}

ChildBoxes::ChildBoxes(QByteArrayView buf, qsizetype start, qsizetype end) : m_buf(buf), m_start(start), m_end(end) { }

ChildBoxes childBoxes(QByteArrayView buf, qsizetype start, qsizetype end)
{
    return ChildBoxes(buf, start, end);
}

BoxRef wholeBox(QByteArrayView buf)
{
    return BoxRef{buf.size() >= 8 ? buf.sliced(4, 4).toByteArray() : QByteArray(), 0, buf.size()};
}

std::optional<BoxRef> findChild(QByteArrayView buf, const BoxRef &parent, QByteArrayView type)
{
    for (const BoxRef &child : childBoxes(buf, parent.start + 8, parent.end)) {
        if (child.type == type)
            return child;
    }
    return std::nullopt;
}

std::optional<BoxRef> findPath(QByteArrayView buf, const BoxRef &from, const QList<QByteArray> &types)
{
    BoxRef at = from;
    for (const QByteArray &type : types) {
        auto next = findChild(buf, at, type);
        if (!next)
            return std::nullopt;
        at = *next;
    }
    return at;
}

std::optional<BoxRef> findPath(QByteArrayView buf, const QList<QByteArray> &types)
{
    return findPath(buf, wholeBox(buf), types);
}

std::optional<QByteArray> childBoxBytes(QByteArrayView buf, QByteArrayView type)
{
    auto child = findChild(buf, wholeBox(buf), type);
    if (!child)
        return std::nullopt;
    return buf.sliced(child->start, child->size()).toByteArray();
}

QByteArray buildBox(QByteArrayView type, const QList<QByteArray> &children)
{
    qsizetype total = 8;
    for (const QByteArray &child : children)
        total += child.size();
    QByteArray box(8, '\0');
    box.reserve(total);
    writeUint32BE(box, 0, quint32(total));
    box.replace(4, 4, type.first(4).toByteArray());
    for (const QByteArray &child : children)
        box.append(child);
    return box;
}

QByteArray replaceOnPath(QByteArrayView buf, const QList<QByteArray> &path, const QByteArray &replacement)
{
    if (path.isEmpty())
        return replacement;
    const BoxRef outer = wholeBox(buf);
    auto target = findChild(buf, outer, path.first());
    if (!target)
        throw M4aExtractException(QStringLiteral("lost the box path"));
    // The work goes from the inside out: for the path mdia, minf on a trak, the inner call returns
    // a new mdia, which then takes the old one's place in a new trak.
    QByteArray replaced = replacement;
    if (path.size() > 1)
        replaced = replaceOnPath(buf.sliced(target->start, target->size()), path.mid(1), replacement);
    QList<QByteArray> children;
    for (const BoxRef &child : childBoxes(buf, outer.start + 8, outer.end)) {
        if (child.type == path.first())
            children.append(replaced);
        else
            children.append(buf.sliced(child.start, child.size()).toByteArray());
    }
    return buildBox(outer.type, children);
}

std::optional<FileBoxHeader> readBoxHeader(QByteArrayView head, quint64 remaining)
{
    if (head.size() < 8)
        return std::nullopt;
    FileBoxHeader header;
    header.type = head.sliced(4, 4).toByteArray();
    const quint32 size32 = readUint32BE(head, 0);
    if (size32 == 1) {
        if (head.size() < 16)
            return std::nullopt;
        header.headerLength = 16;
        header.size = readUint64BE(head, 8);
    } else if (size32 == 0) {
        header.size = remaining;
    } else {
        header.size = size32;
    }
    // A scan that steps by this size must get past the header. A 64-bit form that states 12 is
    // refused, since its header alone takes 16 bytes.
    if (header.size < quint64(header.headerLength))
        return std::nullopt;
    return header;
}

} // namespace kestro
