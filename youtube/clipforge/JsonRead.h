#pragma once

#include "core/records/Json.h"

#include <QString>
#include <optional>

namespace kestro::clipforge {

// The JSON types a reader may expect; their names appear in type errors.
enum class JsonType {
    string,
    integer,
    number,
    boolean,
    object,
    array
};

// The value at a "/"-separated path: object members by name, array elements by
// a decimal index. Null when any step is missing (or is null at the end).
const Json *findJsonPath(const Json &value, const QString &path);

// The value at the path when it is of the expected type, none when it is
// absent; JsonTypeError ("Invalid type: int should be String") otherwise.
const Json *readJsonPath(const Json &value, const QString &path, JsonType expected);
const Json *readJsonKey(const Json &object, const QString &key, JsonType expected);

std::optional<QString> readJsonString(const Json &value, const QString &path);
std::optional<qint64> readJsonInt(const Json &value, const QString &path);
std::optional<bool> readJsonBool(const Json &value, const QString &path);

QString jsonTypeName(const Json &value);

} // namespace kestro::clipforge
