// The chunk plan read back on resume. Input: 8 bytes of announced size, one
// byte of connections, then the plan file. Whatever plan comes out must cover
// the size exactly with sane progress.

#include "core/engine/HttpDownloadEngine.h"
#include "fuzz/FuzzSupport.h"

#include <QtEndian>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const qint64 total = qFromBigEndian<qint64>(data);
    const int connections = data[8] % 40 - 4;
    const QString plan = fuzz::scratchFile(QStringLiteral("f.bin.download.meta"), fuzz::bytesOf(data + 9, size - 9));
    const QString part = fuzz::scratchFile(QStringLiteral("f.bin.download"), {});
    try {
        const std::vector<ChunkRange> ranges =
            HttpDownloadEngine::loadOrPlanChunks(plan, part, total, connections, std::nullopt);
        qint64 next = 0;
        for (const ChunkRange &r : ranges) {
            FUZZ_CHECK(r.start == next && r.end >= r.start && r.written >= 0 && r.written <= r.length());
            next = r.end + 1;
        }
        FUZZ_CHECK(ranges.empty() || next == total);
    } catch (const std::exception &) {
        // A size no file can have is refused.
    }
    return 0;
}
