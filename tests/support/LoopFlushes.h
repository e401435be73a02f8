#pragma once

// Counts the flushes to the disk (fsync, fdatasync) that the
// main thread, the event loop's, asks of the C library: work that must leave
// them to the kernel's workers shows here whatever the disk's speed. The test
// program's own definitions come before the C library's for every library it
// loads; each forwards to the real call. Include it in one file of a test.

#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestro::test {

inline std::atomic<int> g_loopFlushes{0};

inline int loopFlushes()
{
    return g_loopFlushes.load();
}

inline void noteFlush()
{
    if (::syscall(SYS_gettid) == ::getpid())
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
