/*
 * Reads single keys out of stored JSON objects and turns missing or mistyped values into
 * RecordFormatError. The optional readers rest on find: they look the key up, check the JSON type
 * and only then convert. The required readers call their optional counterpart and throw when it
 * gives nothing. Callers run requireObject first, because find on a value that is not an object
 * reports the key as absent.
 */
#include "core/records/Json.h"

#include <limits>

namespace kestro::json {

namespace {
[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw RecordFormatError(std::string("\"") + key + "\" must be " + expected);
}
} // namespace

const Json &requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        throw RecordFormatError(std::string(what) + " must be an object");
    return value;
}

const Json *find(const Json &obj, const char *key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    // Points into obj, so it must not be used once obj is changed or destroyed.
    return &*it;
}

QString requireString(const Json &obj, const char *key)
{
    auto value = optString(obj, key);
    if (!value)
        throw RecordFormatError(std::string("missing \"") + key + "\"");
    return *value;
}

qint64 requireInt(const Json &obj, const char *key)
{
    auto value = optInt(obj, key);
    if (!value)
        throw RecordFormatError(std::string("missing \"") + key + "\"");
    return *value;
}

std::optional<QString> optString(const Json &obj, const char *key)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        wrongType(key, "a string");
    return jsonText(*v);
}

std::optional<qint64> optInt(const Json &obj, const char *key)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_unsigned()) {
        // A parsed non-negative number is held as unsigned and may exceed qint64:
        // 9223372036854775808 is refused here, since the cast would turn it negative.
        if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            wrongType(key, "a 64-bit integer");
        return qint64(v->get<std::uint64_t>());
    }
    // A number written with a fraction, even 3.0, is a float to the library and is refused.
    if (!v->is_number_integer())
        wrongType(key, "an integer");
    return v->get<qint64>();
}

std::optional<int> optInt32(const Json &obj, const char *key)
{
    auto value = optInt(obj, key);
    // Tested on the 64-bit value, because the cast below would turn 4294967297 into 1.
    if (value && (*value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()))
        wrongType(key, "a 32-bit integer");
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

std::optional<double> optNumber(const Json &obj, const char *key)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    // Whole numbers pass too, so a stored 5 reads as 5.0.
    if (!v->is_number())
        wrongType(key, "a number");
    return v->get<double>();
}

std::optional<bool> optBool(const Json &obj, const char *key)
{
    const Json *v = find(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        wrongType(key, "a bool");
    return v->get<bool>();
}

const Json *optArray(const Json &obj, const char *key)
{
    const Json *v = find(obj, key);
    if (v && !v->is_array())
        wrongType(key, "an array");
    return v;
}

} // namespace kestro::json
