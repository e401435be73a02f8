#pragma once

// Bencoding (BEP 3): the reader and writer behind .torrent files, tracker
// answers, DHT messages and the peer wire's extension messages.

#include "core/base/AppError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <concepts>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestro {

// A parse failure of the torrent engine; the message says where it comes
// from ("bencode: ", "torrent: ", "metadata: ").
class FormatError : public Error {
public:
    explicit FormatError(const QString &message) : Error(message) { }
    QString message() const { return text(); }
};

class BValue;
using BList = std::vector<BValue>;
class BDict;

// One bencoded value. Decoded byte strings are views: they keep a shared
// reference to the input buffer and never copy it.
class BValue {
public:
    enum class Kind {
        Null,
        Integer,
        Bytes,
        List,
        Dict
    };

    BValue() = default; // the missing value
    template <std::integral T>
    requires(!std::same_as<T, bool>) BValue(T v) : m_kind(Kind::Integer), m_int(static_cast<qint64>(v)) { }
    BValue(const QByteArray &bytes) : m_kind(Kind::Bytes), m_buf(bytes), m_len(bytes.size()) { }
    BValue(QByteArrayView bytes) : BValue(bytes.toByteArray()) { }
    BValue(const QString &text) : BValue(text.toUtf8()) { }
    BValue(const char *text) : BValue(QByteArray(text)) { }
    BValue(BList list);
    BValue(BDict dict);
    // Booleans and floating-point numbers have no bencoding.
    BValue(bool) = delete;
    BValue(double) = delete;

    // A view of len bytes of buf from off (no copy).
    static BValue view(const QByteArray &buf, qsizetype off, qsizetype len);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isInt() const { return m_kind == Kind::Integer; }
    bool isBytes() const { return m_kind == Kind::Bytes; }
    bool isList() const { return m_kind == Kind::List; }
    bool isDict() const { return m_kind == Kind::Dict; }

    qint64 toInt() const { return m_int; } // 0 unless an integer
    QByteArrayView bytes() const;          // empty unless a byte string
    QByteArray toByteArray() const { return bytes().toByteArray(); }
    const BList &list() const; // empty unless a list
    const BDict &dict() const; // empty unless a dictionary

    // The value under key of a dictionary; the missing value otherwise.
    const BValue &operator[](QStringView key) const;
    const BValue &operator[](const char *key) const { return (*this)[QString::fromLatin1(key)]; }

    static const char *kindName(Kind kind);

private:
    Kind m_kind = Kind::Null;
    qint64 m_int = 0;
    QByteArray m_buf;
    qsizetype m_off = 0;
    qsizetype m_len = 0;
    std::shared_ptr<const BList> m_list;
    std::shared_ptr<const BDict> m_dict;
};

// A dictionary iterated in the order in which each key first appeared.
class BDict {
public:
    using Item = std::pair<QString, BValue>;

    BDict() = default;
    BDict(std::initializer_list<Item> items);

    // A key seen before keeps its position and takes the new value.
    void insert(const QString &key, BValue value);
    const BValue *find(QStringView key) const;
    bool contains(QStringView key) const { return find(key) != nullptr; }
    qsizetype size() const { return qsizetype(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    std::vector<Item>::const_iterator begin() const { return m_items.begin(); }
    std::vector<Item>::const_iterator end() const { return m_items.end(); }

private:
    // Up to this many keys, no index.
    static constexpr size_t kSmallSize = 8;
    std::vector<Item> m_items;
    QHash<QString, qsizetype> m_index;
};

// A value and the offset just past it.
struct BDecoded {
    BValue value;
    qsizetype end = 0;
};

namespace Bencode {
// Lists and dictionaries nested deeper than this are refused, so a hostile
// datagram cannot exhaust the stack.
constexpr int maxDepth = 64;

BDecoded readValue(const QByteArray &bytes, qsizetype pos);
// Where the value at pos ends, with readValue's checks, building no value.
qsizetype skipValue(const QByteArray &bytes, qsizetype pos);
BDecoded readString(const QByteArray &bytes, qsizetype pos);
} // namespace Bencode

// The value at offset 0; bytes after it are ignored.
BValue bencodeDecode(const QByteArray &bytes);
// The value at offset 0 and the offset just past it (for a dictionary
// followed by raw bytes, as in ut_metadata data messages). A list or
// dictionary cut off by the end of the input ends at the input's size.
BDecoded bencodeDecodePrefix(const QByteArray &bytes);

// Throws FormatError "bencode: cannot encode null" for the missing value.
QByteArray bencodeEncode(const BValue &value);

// Text of a value: byte strings as strict UTF-8, else ISO 8859-1; integers
// as decimal; the missing value as "null".
QString bencodeText(const BValue &value);

} // namespace kestro
