// M4A extraction from an MP4 written to a temporary file. Refusals
// (M4aExtractException, Mp4FileError) are expected.

#include "core/mp4/M4aExtract.h"
#include "core/mp4/Mp4Errors.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/RunTask.h"

using namespace kestro;

// Writes the whole input as the source file and runs the extraction to its end. The file names are
// fixed, so each run overwrites the previous in.mp4.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::app();
    const QString in = fuzz::scratchFile(QStringLiteral("in.mp4"), fuzz::bytesOf(data, size));
    const QString out = fuzz::scratch().filePath(QStringLiteral("out.m4a"));
    qint64 last = 0;
    try {
        test::runTask(extractAudioTrack(in, out,
                                        [&](qint64 done, qint64 total) {
                                            // Progress may repeat a value but not fall or pass the
                                            // total: 5 after 3 is fine, 3 after 5 aborts.
                                            FUZZ_CHECK(done >= last && done <= total);
                                            last = done;
                                        },
                                        {}));
    } catch (const M4aExtractException &) {
    } catch (const Mp4FileError &) {
    }
    return 0;
}
