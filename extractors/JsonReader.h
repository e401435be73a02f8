#pragma once

#include "core/records/Json.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <optional>

namespace kestro {

// A read-only place in a parsed JSON answer of a site. Every step is checked:
// a missing key, an index past the end or a value of another type gives an
// absent node, and the getters give none instead of reading a value of the
// wrong type or a number out of range.
class JsonNode {
public:
    JsonNode() = default;

    // None when the text is not JSON.
    static std::optional<JsonNode> parse(QByteArrayView text);
    static std::optional<JsonNode> parse(const QString &text);

    JsonNode operator[](const char *key) const; // a member of an object
    JsonNode at(qsizetype index) const;         // an element of an array
    JsonNode operator[](int) const = delete;    // 0 would pass as a null key

    bool exists() const { return m_value && !m_value->is_null(); }
    bool isObject() const { return m_value && m_value->is_object(); }
    bool isArray() const { return m_value && m_value->is_array(); }
    // Elements of an array, members of an object, else 0.
    qsizetype size() const;
    QList<JsonNode> elements() const;                // empty unless an array
    QList<QPair<QString, JsonNode>> members() const; // in the object's own order

    std::optional<QString> text() const;          // a string only
    std::optional<QString> textOrInteger() const; // a string, or an integer written out
    std::optional<double> number() const;         // a finite number
    std::optional<qint64> integer() const;        // a number within range, its fraction dropped
    std::optional<int> int32() const;
    std::optional<bool> boolean() const;

private:
    JsonNode(std::shared_ptr<const Json> root, const Json *value) : m_root(std::move(root)), m_value(value) { }

    std::shared_ptr<const Json> m_root; // keeps the answer alive as long as a node of it
    const Json *m_value = nullptr;
};

} // namespace kestro
