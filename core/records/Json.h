#pragma once

#include "core/base/AppError.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kestro {

// Stored files keep their key order, so every record maps to an ordered object.
using Json = nlohmann::ordered_json;

// A stored object that a record cannot be read from: a required key is
// missing or a value has the wrong JSON type.
class RecordFormatError : public Error {
public:
    using Error::Error;
};

inline Json toJson(const QString &text)
{
    return text.toStdString();
}

inline QString jsonText(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// Typed reads of one key. A missing key and a null value both count as absent;
// any other value of the wrong type throws RecordFormatError.
namespace json {

const Json &requireObject(const Json &value, const char *what);
const Json *find(const Json &obj, const char *key);

QString requireString(const Json &obj, const char *key);
qint64 requireInt(const Json &obj, const char *key);

std::optional<QString> optString(const Json &obj, const char *key);
std::optional<qint64> optInt(const Json &obj, const char *key);
std::optional<int> optInt32(const Json &obj, const char *key);
std::optional<double> optNumber(const Json &obj, const char *key);
std::optional<bool> optBool(const Json &obj, const char *key);
// The array under `key`, or nullptr when absent.
const Json *optArray(const Json &obj, const char *key);

} // namespace json

} // namespace kestro
