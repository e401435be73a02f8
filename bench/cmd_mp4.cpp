/*
 * Times two MP4 jobs on local files: joining a video and an audio file, and taking the sound track
 * out of one file. Each command checks its argument count, awaits a single task and prints the
 * elapsed milliseconds.
 */
#include "bench/BenchCommand.h"
#include "core/mp4/M4aExtract.h"
#include "core/mp4/Mp4Mux.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace kestro;

static QCoro::Task<int> runMux(QStringList args)
{
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: kestro-bench mux VIDEO AUDIO OUT\n");
        co_return 2;
    }
    QElapsedTimer timer;
    // Started before the task is made, so the figure is wall time and includes reading and writing
    // the files.
    timer.start();
    // Tasks are made before the co_await: GCC 12 may destroy argument temporaries there twice.
    auto muxing = muxFragmentedMp4(args[0], args[1], args[2], std::nullopt, {}, {});
    co_await std::move(muxing);
    std::printf("mux: %lld ms\n", static_cast<long long>(timer.elapsed()));
    co_return 0;
}

static QCoro::Task<int> runM4a(QStringList args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kestro-bench m4a IN OUT\n");
        co_return 2;
    }
    QElapsedTimer timer;
    timer.start();
    // Named before the await for the same reason as the task in runMux.
    auto extracting = extractAudioTrack(args[0], args[1], {}, {});
    co_await std::move(extracting);
    std::printf("m4a: %lld ms\n", static_cast<long long>(timer.elapsed()));
    co_return 0;
}

static bench::RegisterCommand regMux("mux", "mux VIDEO AUDIO OUT   join fragmented video and audio MP4", runMux);
static bench::RegisterCommand regM4a("m4a", "m4a IN OUT            extract the first sound track into M4A", runM4a);
