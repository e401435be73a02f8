/*
 * Walks parsed JSON by path or key and checks the type of what it finds. Absence and a wrong type
 * are kept apart: a missing or null value gives a null pointer or empty optional, while a present
 * value of another type throws JsonTypeError. Path and key lookups share one step function and one
 * check, so both follow the same rules. Returned pointers point into the caller's Json and last no
 * longer than that value stays alive and unchanged.
 */
#include "youtube/clipforge/JsonRead.h"

#include "youtube/clipforge/ClipforgeErrors.h"

namespace kestro::clipforge {

namespace {

// Words for the expected side of a type error. The found side comes from jsonTypeName, which tells
// "int" from "double" where this has the wider "num".
QString expectedName(JsonType type)
{
    switch (type) {
    case JsonType::string:
        return QStringLiteral("String");
    case JsonType::integer:
        return QStringLiteral("int");
    case JsonType::number:
        return QStringLiteral("num");
    case JsonType::boolean:
        return QStringLiteral("bool");
    case JsonType::object:
        return QStringLiteral("Map");
    case JsonType::array:
        return QStringLiteral("List");
    }
    return {};
}

bool isOfType(const Json &v, JsonType type)
{
    switch (type) {
    case JsonType::string:
        return v.is_string();
    case JsonType::integer:
        // True for signed and unsigned integers alike, but not for 1.0, which is stored as a
        // float.
        return v.is_number_integer();
    case JsonType::number:
        return v.is_number();
    case JsonType::boolean:
        return v.is_boolean();
    case JsonType::object:
        return v.is_object();
    case JsonType::array:
        return v.is_array();
    }
    return false;
}

const Json *checked(const Json *found, JsonType expected)
{
    // An explicit null passes as absent for every expected type, so it never raises a type error.
    if (!found || found->is_null())
        return nullptr;
    if (!isOfType(*found, expected))
        throw JsonTypeError(QStringLiteral("Invalid type: ") + jsonTypeName(*found) + QStringLiteral(" should be ")
                            + expectedName(expected));
    return found;
}

const Json *step(const Json &current, const QString &segment)
{
    if (current.is_object()) {
        // In an object the segment is a member name even when it is all digits.
        const auto it = current.find(segment.toStdString());
        return it == current.end() ? nullptr : &*it;
    }
    if (current.is_array()) {
        bool ok = false;
        // The number parser accepts a leading plus sign, so "+1" is refused separately. The range
        // check must come before the indexing below, which does not check bounds.
        const qulonglong index = segment.toULongLong(&ok);
        if (!ok || segment.startsWith(QLatin1Char('+')) || index >= current.size())
            return nullptr;
        return &current[size_t(index)];
    }
    // A scalar or null has no children, so a path that continues past one counts as missing, not
    // as a type error.
    return nullptr;
}

} // namespace

QString jsonTypeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("Null");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    case Json::value_t::number_float:
        return QStringLiteral("double");
    case Json::value_t::string:
        return QStringLiteral("String");
    case Json::value_t::array:
        return QStringLiteral("List");
    case Json::value_t::object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("Object");
    }
}

const Json *findJsonPath(const Json &value, const QString &path)
{
    const Json *current = &value;
    // The split keeps empty parts: an empty path looks for a member named "" and does not return
    // the root.
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        current = step(*current, segment);
        if (!current)
            return nullptr;
    }
    return current->is_null() ? nullptr : current;
}

const Json *readJsonPath(const Json &value, const QString &path, JsonType expected)
{
    return checked(findJsonPath(value, path), expected);
}

const Json *readJsonKey(const Json &object, const QString &key, JsonType expected)
{
    // The key is not split, so a member name that contains "/" can be reached here but not through
    // a path.
    return checked(step(object, key), expected);
}

std::optional<QString> readJsonString(const Json &value, const QString &path)
{
    if (const Json *v = readJsonPath(value, path, JsonType::string))
        return QString::fromStdString(v->get<std::string>());
    return std::nullopt;
}

std::optional<qint64> readJsonInt(const Json &value, const QString &path)
{
    if (const Json *v = readJsonPath(value, path, JsonType::integer))
        return v->get<qint64>();
    return std::nullopt;
}

std::optional<bool> readJsonBool(const Json &value, const QString &path)
{
    if (const Json *v = readJsonPath(value, path, JsonType::boolean))
        return v->get<bool>();
    return std::nullopt;
}

} // namespace kestro::clipforge
