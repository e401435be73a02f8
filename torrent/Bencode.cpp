/*
 * Reads and writes bencode, the format of torrent files and DHT messages. readAt() builds a tree
 * of BValue, while skipAt() walks the same grammar just to find where a value ends; both rely on
 * readStringAt() and parseNumber() and report bad input as FormatError. A byte string that is read
 * keeps the input buffer and a range in it instead of its own copy. encodeInto() writes a tree
 * back with sorted keys, and bencodeText() turns one into text for display.
 */
#include "torrent/Bencode.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <limits>

namespace kestro {

namespace {

const BValue &nullValue()
{
    // Static, so a reference returned for a missing value stays valid after the call.
    static const BValue v;
    return v;
}

const BList &emptyList()
{
    static const BList l;
    return l;
}

const BDict &emptyDict()
{
    static const BDict d;
    return d;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal with an optional sign, leading zeros and surrounding white space,
// as a lenient integer parser reads it; anything else, or a value outside
// 64 bits, is refused.
[[noreturn]] void badNumber(QByteArrayView text)
{
    // The text may reach as far as the next colon or 'e' in the input, so the message shows at
    // most 32 bytes of it.
    const QByteArrayView shown = text.first(std::min<qsizetype>(text.size(), 32));
    throw FormatError(
        QStringLiteral("bencode: bad number \"%1\"").arg(QString::fromLatin1(shown.data(), shown.size())));
}

qint64 parseNumber(QByteArrayView text)
{
    // b and e bound the part still to be read, e exclusive; the loops below trim white space from
    // both ends.
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    bool negative = false;
    if (b < e && (text[b] == '+' || text[b] == '-')) {
        negative = text[b] == '-';
        ++b;
    }
    // Nothing is left when the text was empty, blank or a lone sign.
    if (b == e)
        badNumber(text);
    // Accumulate towards the negative side, which holds one more value.
    qint64 value = 0;
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    for (qsizetype i = b; i < e; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            badNumber(text);
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, digit 8 gives a bound of exactly that value and passes, reaching
        // the minimum; digit 9 gives a bound ending in 579, and the number is refused.
        if (value < (minValue + digit) / 10)
            throw FormatError(QStringLiteral("bencode: number out of range"));
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: -9223372036854775808 is accepted, the same
        // digits without the sign are not.
        if (value == minValue)
            throw FormatError(QStringLiteral("bencode: number out of range"));
        value = -value;
    }
    return value;
}

BDecoded readAt(const QByteArray &bytes, qsizetype pos, int depth);

BDecoded readStringAt(const QByteArray &bytes, qsizetype pos)
{
    // For "4:spam" at 0 the colon is at 1, the text runs from 2, and the end returned is 6. The
    // caller must have checked that pos lies inside the buffer.
    const qsizetype colon = bytes.indexOf(':', pos);
    if (colon < 0)
        throw FormatError(QStringLiteral("bencode: missing colon"));
    const qint64 len = parseNumber(QByteArrayView(bytes).sliced(pos, colon - pos));
    if (len < 0)
        throw FormatError(QStringLiteral("bencode: negative string length"));
    const qsizetype start = colon + 1;
    // Compared against what is left, so a huge length cannot overflow.
    if (len > bytes.size() - start)
        throw FormatError(QStringLiteral("bencode: string overrun"));
    return {BValue::view(bytes, start, qsizetype(len)), start + qsizetype(len)};
}

BDecoded readAt(const QByteArray &bytes, qsizetype pos, int depth)
{
    if (pos < 0 || pos >= bytes.size())
        throw FormatError(QStringLiteral("bencode: unexpected end"));
    const char c = bytes[pos];
    if (c >= '0' && c <= '9')
        return readStringAt(bytes, pos);
    if (c == 'i') {
        // For "i-42e" at 0, end is 4, the three bytes "-42" go to parseNumber(), and reading goes
        // on at 5.
        const qsizetype end = bytes.indexOf('e', pos + 1);
        if (end < 0)
            throw FormatError(QStringLiteral("bencode: unterminated int"));
        return {BValue(parseNumber(QByteArrayView(bytes).sliced(pos + 1, end - pos - 1))), end + 1};
    }
    if (c == 'l' || c == 'd') {
        // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted
        // stack. The outermost container has depth 0, so exactly maxDepth levels are accepted.
        if (depth >= Bencode::maxDepth)
            throw FormatError(QStringLiteral("bencode: nesting deeper than %1 levels").arg(Bencode::maxDepth));
        qsizetype at = pos + 1;
        if (c == 'l') {
            BList list;
            while (at < bytes.size() && bytes[at] != 'e') {
                BDecoded item = readAt(bytes, at, depth + 1);
                list.push_back(std::move(item.value));
                at = item.end;
            }
            // The extra 1 steps over the closing 'e'. Input that stops before it is accepted as it
            // stands, and min() keeps the end inside the buffer: "li1e" gives a list of one item
            // and the end 4.
            return {BValue(std::move(list)), std::min<qsizetype>(at + 1, bytes.size())};
        }
        BDict dict;
        while (at < bytes.size() && bytes[at] != 'e') {
            // A key must be a string, so it goes straight to readStringAt(), which refuses
            // anything without a length and a colon.
            BDecoded key = readStringAt(bytes, at);
            // An 'e' or the end of the input right after a key is refused here, so no key is left
            // without a value.
            BDecoded value = readAt(bytes, key.end, depth + 1);
            const QByteArrayView k = key.value.bytes();
            // Latin-1 turns each byte into one character, so a key that is not valid text is kept
            // too. For a repeated key the later value wins.
            dict.insert(QString::fromLatin1(k.data(), k.size()), std::move(value.value));
            at = value.end;
        }
        return {BValue(std::move(dict)), std::min<qsizetype>(at + 1, bytes.size())};
    }
    throw FormatError(QStringLiteral("bencode: bad type 0x%1 at %2").arg(uint(uchar(c)), 0, 16).arg(pos));
}

// Where the value at pos ends, checked as readAt checks it, building nothing.
qsizetype skipAt(const QByteArray &bytes, qsizetype pos, int depth)
{
    if (pos < 0 || pos >= bytes.size())
        throw FormatError(QStringLiteral("bencode: unexpected end"));
    const char c = bytes[pos];
    if (c >= '0' && c <= '9')
        return readStringAt(bytes, pos).end; // a view: nothing is copied
    if (c == 'i') {
        const qsizetype end = bytes.indexOf('e', pos + 1);
        if (end < 0)
            throw FormatError(QStringLiteral("bencode: unterminated int"));
        // The number is dropped; the call is there to throw on a bad one, so that skipping and
        // reading refuse the same input.
        parseNumber(QByteArrayView(bytes).sliced(pos + 1, end - pos - 1));
        return end + 1;
    }
    if (c == 'l' || c == 'd') {
        if (depth >= Bencode::maxDepth)
            throw FormatError(QStringLiteral("bencode: nesting deeper than %1 levels").arg(Bencode::maxDepth));
        qsizetype at = pos + 1;
        while (at < bytes.size() && bytes[at] != 'e') {
            if (c == 'd')
                at = readStringAt(bytes, at).end; // a key, read as readAt reads it
            at = skipAt(bytes, at, depth + 1);
        }
        // Must treat a missing 'e' as readAt() does, or the two would disagree on where a value
        // ends.
        return std::min<qsizetype>(at + 1, bytes.size());
    }
    throw FormatError(QStringLiteral("bencode: bad type 0x%1 at %2").arg(uint(uchar(c)), 0, 16).arg(pos));
}

void encodeInto(QByteArray &out, const BValue &value)
{
    switch (value.kind()) {
    case BValue::Kind::Integer:
        out += 'i';
        out += QByteArray::number(value.toInt());
        out += 'e';
        return;
    case BValue::Kind::Bytes: {
        const QByteArrayView b = value.bytes();
        out += QByteArray::number(b.size());
        out += ':';
        out.append(b);
        return;
    }
    case BValue::Kind::List:
        out += 'l';
        for (const BValue &item : value.list())
            encodeInto(out, item);
        out += 'e';
        return;
    case BValue::Kind::Dict: {
        // Sorts pointers, because the dictionary is const and keeps its items in the order of
        // insertion. They stay valid as long as nothing is inserted meanwhile.
        std::vector<const BDict::Item *> items;
        items.reserve(size_t(value.dict().size()));
        for (const BDict::Item &item : value.dict())
            items.push_back(&item);
        // QString's operator< compares code units one by one: raw byte
        // order for the ASCII keys of the protocol.
        std::sort(items.begin(), items.end(),
                  [](const BDict::Item *a, const BDict::Item *b) { return a->first < b->first; });
        out += 'd';
        for (const BDict::Item *item : items) {
            encodeInto(out, BValue(item->first));
            encodeInto(out, item->second);
        }
        out += 'e';
        return;
    }
    // Null has no form in bencode, so a null anywhere in the tree makes the whole encoding fail.
    case BValue::Kind::Null:
        break;
    }
    throw FormatError(QStringLiteral("bencode: cannot encode %1").arg(QLatin1String(BValue::kindName(value.kind()))));
}

} // namespace

// Held as shared and const, so values that share one list cannot change it for each other.
BValue::BValue(BList list) : m_kind(Kind::List), m_list(std::make_shared<const BList>(std::move(list))) { }

BValue::BValue(BDict dict) : m_kind(Kind::Dict), m_dict(std::make_shared<const BDict>(std::move(dict))) { }

// Checks nothing: off and len must lie inside buf, as readStringAt() makes sure before it calls
// this.
BValue BValue::view(const QByteArray &buf, qsizetype off, qsizetype len)
{
    BValue v;
    v.m_kind = Kind::Bytes;
    v.m_buf = buf;
    v.m_off = off;
    v.m_len = len;
    return v;
}

QByteArrayView BValue::bytes() const
{
    if (m_kind != Kind::Bytes)
        return {};
    // The view points into the buffer this value holds, so it must not be used after the last
    // holder of that buffer is gone.
    return QByteArrayView(m_buf).sliced(m_off, m_len);
}

const BList &BValue::list() const
{
    // A value of another kind gives an empty list, so a caller can loop without asking for the
    // kind first.
    return m_list ? *m_list : emptyList();
}

const BDict &BValue::dict() const
{
    return m_dict ? *m_dict : emptyDict();
}

const BValue &BValue::operator[](QStringView key) const
{
    // A missing key and a value that is no dictionary both lead to the shared null, so lookups can
    // be chained without a check at each step.
    if (!m_dict)
        return nullValue();
    const BValue *v = m_dict->find(key);
    return v ? *v : nullValue();
}

const char *BValue::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Integer:
        return "integer";
    case Kind::Bytes:
        return "bytes";
    case Kind::List:
        return "list";
    case Kind::Dict:
        return "dict";
    }
    return "unknown";
}

BDict::BDict(std::initializer_list<Item> items)
{
    for (const Item &item : items)
        insert(item.first, item.second);
}

void BDict::insert(const QString &key, BValue value)
{
    // Most dictionaries (a file of a torrent, a DHT message) hold a few keys:
    // they are scanned, and an index costs more than the rest of the dictionary.
    if (m_items.size() < kSmallSize) {
        for (Item &item : m_items)
            if (item.first == key) {
                // An existing key keeps its place in the order; only its value changes.
                item.second = std::move(value);
                return;
            }
        m_items.emplace_back(key, std::move(value));
        return;
    }
    // The first insert that finds kSmallSize items enters them all into the index, and later
    // inserts keep it up to date. A dictionary with more than kSmallSize items therefore always
    // has a complete index.
    if (m_index.isEmpty())
        for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i)
            m_index.insert(m_items[size_t(i)].first, i);
    auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) {
        m_items[size_t(*it)].second = std::move(value);
        return;
    }
    // The size before the append is the position the new item will get, so the index entry has to
    // be made first.
    m_index.insert(key, qsizetype(m_items.size()));
    m_items.emplace_back(key, std::move(value));
}

const BValue *BDict::find(QStringView key) const
{
    // The bound is <= where insert() has <: with exactly kSmallSize items the index may not exist
    // yet, so they must still be scanned.
    if (m_items.size() <= kSmallSize) {
        for (const Item &item : m_items)
            if (item.first == key)
                return &item.second;
        return nullptr;
    }
    // The index has QString keys, so this lookup needs a copy of the key, which the scan above
    // avoids.
    auto it = m_index.constFind(key.toString());
    return it == m_index.constEnd() ? nullptr : &m_items[size_t(*it)].second;
}

namespace Bencode {

BDecoded readValue(const QByteArray &bytes, qsizetype pos)
{
    return readAt(bytes, pos, 0);
}

qsizetype skipValue(const QByteArray &bytes, qsizetype pos)
{
    return skipAt(bytes, pos, 0);
}

BDecoded readString(const QByteArray &bytes, qsizetype pos)
{
    // readStringAt() does not check pos itself, so the check has to be made here.
    if (pos < 0 || pos >= bytes.size())
        throw FormatError(QStringLiteral("bencode: unexpected end"));
    return readStringAt(bytes, pos);
}

} // namespace Bencode

BValue bencodeDecode(const QByteArray &bytes)
{
    // Bytes after the first value are ignored; bencodeDecodePrefix() also returns where that value
    // ended.
    return Bencode::readValue(bytes, 0).value;
}

BDecoded bencodeDecodePrefix(const QByteArray &bytes)
{
    return Bencode::readValue(bytes, 0);
}

QByteArray bencodeEncode(const BValue &value)
{
    QByteArray out;
    encodeInto(out, value);
    return out;
}

QString bencodeText(const BValue &value)
{
    switch (value.kind()) {
    case BValue::Kind::Null:
        return QStringLiteral("null");
    case BValue::Kind::Integer:
        return QString::number(value.toInt());
    case BValue::Kind::Bytes: {
        const QByteArrayView b = value.bytes();
        // Keep a leading byte-order mark: names are shown byte for byte.
        QStringDecoder utf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString text = utf8(b);
        if (!utf8.hasError())
            return text;
        // One byte that is not valid UTF-8 turns the whole string to Latin-1, where each byte has
        // a character: a lone 0xE9 shows as "é".
        return QString::fromLatin1(b.data(), b.size());
    }
    case BValue::Kind::List: {
        QStringList parts;
        for (const BValue &item : value.list())
            parts << bencodeText(item);
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case BValue::Kind::Dict: {
        QStringList parts;
        // Items appear in the order of insertion, not sorted as in the encoded form.
        for (const auto &[key, item] : value.dict())
            parts << key + QLatin1String(": ") + bencodeText(item);
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

} // namespace kestro
