#pragma once

// The flushes to the disk (fsync, fdatasync) and the removals (unlink) that
// the main thread, the event loop's, asks of the C library: work that must
// leave them to the kernel's workers shows here whatever the disk's speed. The test
// program's own definitions come before the C library's for every library it
// loads; each forwards to the real call. Include it in one file of a test.

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kestro::test {

inline std::atomic<int> g_loopFlushes{0};

inline std::vector<std::string> g_loopRemovals; // written by the main thread only

inline bool onMainThread()
{
    return ::syscall(SYS_gettid) == ::getpid();
}

inline int loopFlushes()
{
    return g_loopFlushes.load();
}

// The files the main thread removed so far.
inline const std::vector<std::string> &loopRemovals()
{
    return g_loopRemovals;
}

inline void noteFlush()
{
    if (onMainThread())
        ++g_loopFlushes;
}

} // namespace kestro::test

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    kestro::test::noteFlush();
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    kestro::test::noteFlush();
    return real(fd);
}

extern "C" int unlink(const char *path) noexcept
{
    static const auto real = reinterpret_cast<int (*)(const char *)>(::dlsym(RTLD_NEXT, "unlink"));
    const int code = real(path);
    if (code == 0 && kestro::test::onMainThread()) // a missing file costs no journal
        kestro::test::g_loopRemovals.emplace_back(path);
    return code;
}
