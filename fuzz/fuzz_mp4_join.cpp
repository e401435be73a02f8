// The join of a fragmented video and a fragmented audio MP4. The input is
// split in two files at the point its first two bytes name.

#include "core/mp4/Mp4Errors.h"
#include "core/mp4/Mp4Mux.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/RunTask.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    if (size < 2)
        return 0;
    const QByteArray bytes = fuzz::bytesOf(data + 2, size - 2);
    const qsizetype split = std::min<qsizetype>((data[0] << 8 | data[1]), bytes.size());
    const QString video = fuzz::scratchFile(QStringLiteral("video.mp4"), bytes.left(split));
    const QString audio = fuzz::scratchFile(QStringLiteral("audio.mp4"), bytes.mid(split));
    const QString out = fuzz::scratch().filePath(QStringLiteral("joined.mp4"));
    try {
        test::runTask(muxFragmentedMp4(video, audio, out, std::nullopt, {}, {}));
    } catch (const Mp4MuxException &) {
    } catch (const Mp4FileError &) {
    }
    return 0;
}
