#pragma once

#include <QtGlobal>
#include <nlohmann/json.hpp>

namespace kestro {

// One byte range of a chunked download.
struct ChunkRange {
    qint64 start = 0;   // first byte
    qint64 end = 0;     // last byte, inclusive
    qint64 written = 0; // bytes of this range already in the data file

    qint64 length() const { return end - start + 1; }
    bool isComplete() const { return written >= length(); }

    nlohmann::ordered_json toJson() const;
    // A missing "written" reads as 0; wrong types, numbers that are not whole or
    // do not fit in 64 bits, and negative ones throw.
    static ChunkRange fromJson(const nlohmann::ordered_json &json);
    // The named whole number of an object, 0 or more, checked as above.
    static qint64 integerField(const nlohmann::ordered_json &json, const char *key);

    bool operator==(const ChunkRange &) const = default;
};

} // namespace kestro
