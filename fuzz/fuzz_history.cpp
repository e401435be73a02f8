// The history files' elements: downloads and torrents as stored. Whatever
// reads must write and read back.

#include "core/records/DownloadTask.h"
#include "core/records/Json.h"
#include "core/records/TorrentItem.h"
#include "fuzz/FuzzSupport.h"

using namespace kestro;

namespace {

template <typename Item>
void readBack(const Json &element)
{
    try {
        const Item item = Item::fromJson(element);
        const Item again = Item::fromJson(Json::parse(item.toJson().dump()));
        FUZZ_CHECK(again.toJson() == item.toJson());
    } catch (const std::exception &) {
        // A bad element is skipped by the store.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Json doc = Json::parse(data, data + size, nullptr, false);
    if (!doc.is_array())
        return 0;
    for (const Json &element : doc) {
        readBack<DownloadTask>(element);
        readBack<TorrentItem>(element);
    }
    return 0;
}
