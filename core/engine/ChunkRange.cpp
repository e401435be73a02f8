#include "core/engine/ChunkRange.h"

namespace kestro {

nlohmann::ordered_json ChunkRange::toJson() const
{
    nlohmann::ordered_json j;
    j["start"] = start;
    j["end"] = end;
    j["written"] = written;
    return j;
}

ChunkRange ChunkRange::fromJson(const nlohmann::ordered_json &json)
{
    ChunkRange r;
    r.start = json.at("start").get<qint64>();
    r.end = json.at("end").get<qint64>();
    if (auto it = json.find("written"); it != json.end())
        r.written = it->get<qint64>();
    return r;
}

} // namespace kestro
