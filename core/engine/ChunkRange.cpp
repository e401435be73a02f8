#include "core/engine/ChunkRange.h"

#include <limits>
#include <stdexcept>

namespace kestro {

nlohmann::ordered_json ChunkRange::toJson() const
{
    nlohmann::ordered_json j;
    j["start"] = start;
    j["end"] = end;
    j["written"] = written;
    return j;
}

qint64 ChunkRange::integerField(const nlohmann::ordered_json &json, const char *key)
{
    const auto &value = json.at(key);
    // A number written with a fraction or an exponent, or beyond 64 bits, is
    // not a byte count: converting it would be undefined.
    if (value.is_number_unsigned() && value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
        return value.get<qint64>();
    if (value.is_number_integer() && value.get<qint64>() >= 0)
        return value.get<qint64>();
    throw std::out_of_range(std::string("not a byte count: ") + key);
}

ChunkRange ChunkRange::fromJson(const nlohmann::ordered_json &json)
{
    ChunkRange r;
    r.start = integerField(json, "start");
    r.end = integerField(json, "end");
    if (json.contains("written"))
        r.written = integerField(json, "written");
    return r;
}

} // namespace kestro
