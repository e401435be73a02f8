// The HLS playlist reader: master and media playlists from any server.
// Refusals (AppError) are expected; crashes, sanitizer reports and ranges
// that do not read back are findings.

#include "core/base/AppError.h"
#include "core/hls/HlsPlaylist.h"
#include "fuzz/FuzzSupport.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const QString base = QStringLiteral("https://cdn.example/v/index.m3u8");
    if (HlsPlaylist::isMaster(text)) {
        if (const auto variant = HlsPlaylist::pickVariant(text, base))
            FUZZ_CHECK(variant->startsWith(QLatin1String("http")));
    }
    try {
        const HlsPlaylist playlist = HlsPlaylist::parse(text, base);
        for (const HlsSegment &segment : playlist.segments()) {
            FUZZ_CHECK(segment.url.startsWith(QLatin1String("http")));
            if (segment.range)
                FUZZ_CHECK(byteRangeLength(*segment.range).value_or(0) > 0);
            if (segment.iv)
                FUZZ_CHECK(segment.iv->size() == 16);
        }
    } catch (const AppError &) {
    }
    return 0;
}
