/*
 * Walks a parsed JSON document without copying it. parse() puts the whole tree behind a shared
 * pointer, and a node is that pointer plus the place of its value in the tree, so even a small
 * node keeps the full document in memory. Steps from an absent node give absent nodes again, which
 * lets callers chain several steps and check once at the end.
 */
#include "extractors/JsonReader.h"

#include <cmath>
#include <limits>

namespace kestro {

std::optional<JsonNode> JsonNode::parse(QByteArrayView text)
{
    // With exceptions switched off, a syntax error comes back as a discarded value.
    auto root = std::make_shared<Json>(Json::parse(text.begin(), text.end(), nullptr, false));
    if (root->is_discarded())
        return std::nullopt;
    // Taken before the move below, which empties root.
    const Json *value = root.get();
    return JsonNode(std::move(root), value);
}

std::optional<JsonNode> JsonNode::parse(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return parse(QByteArrayView(utf8));
}

JsonNode JsonNode::operator[](const char *key) const
{
    if (!isObject())
        return {};
    const auto it = m_value->find(key);
    if (it == m_value->end())
        return {};
    return JsonNode(m_root, &*it);
}

JsonNode JsonNode::at(qsizetype index) const
{
    // The sign is tested before the cast, since -1 as size_t would be a huge index; the unchecked
    // operator[] below relies on this line.
    if (!isArray() || index < 0 || size_t(index) >= m_value->size())
        return {};
    return JsonNode(m_root, &(*m_value)[size_t(index)]);
}

qsizetype JsonNode::size() const
{
    // The library reports size 1 for a string or number, hence the type test.
    return isArray() || isObject() ? qsizetype(m_value->size()) : 0;
}

QList<JsonNode> JsonNode::elements() const
{
    QList<JsonNode> list;
    if (!isArray())
        return list;
    list.reserve(size());
    for (const Json &element : *m_value)
        list.append(JsonNode(m_root, &element));
    return list;
}

QList<QPair<QString, JsonNode>> JsonNode::members() const
{
    QList<QPair<QString, JsonNode>> list;
    if (!isObject())
        return list;
    for (auto it = m_value->begin(); it != m_value->end(); ++it)
        list.append({QString::fromStdString(it.key()), JsonNode(m_root, &it.value())});
    return list;
}

std::optional<QString> JsonNode::text() const
{
    if (!m_value || !m_value->is_string())
        return std::nullopt;
    return QString::fromStdString(m_value->get_ref<const std::string &>());
}

std::optional<QString> JsonNode::textOrInteger() const
{
    if (auto t = text())
        return t;
    // Floating-point values are left out: 12.0 gives none, not "12".
    if (m_value && (m_value->is_number_integer() || m_value->is_number_unsigned())) {
        if (const auto n = integer())
            return QString::number(*n);
    }
    return std::nullopt;
}

std::optional<double> JsonNode::number() const
{
    if (!m_value || !m_value->is_number())
        return std::nullopt;
    const double d = m_value->get<double>();
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<qint64> JsonNode::integer() const
{
    if (!m_value)
        return std::nullopt;
    // Must come before the signed test, which is true for unsigned values as well:
    // 9223372036854775808 would wrap to a negative number there.
    if (m_value->is_number_unsigned()) {
        const auto u = m_value->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (m_value->is_number_integer())
        return m_value->get<std::int64_t>();
    const auto d = number();
    // 2^63 is exactly representable; anything at or beyond it is out of range.
    if (!d || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0)
        return std::nullopt;
    // Cuts towards zero: 12.9 gives 12 and -12.9 gives -12.
    return qint64(std::trunc(*d));
}

std::optional<int> JsonNode::int32() const
{
    // Goes through integer(), so 720.0 gives 720, while 3000000000 gives none.
    const auto n = integer();
    if (!n || *n > std::numeric_limits<int>::max() || *n < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(*n);
}

std::optional<bool> JsonNode::boolean() const
{
    if (!m_value || !m_value->is_boolean())
        return std::nullopt;
    return m_value->get<bool>();
}

} // namespace kestro
