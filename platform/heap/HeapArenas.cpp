#include "platform/heap/HeapArenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestro {

void limitHeapArenas()
{
#if defined(__GLIBC__)
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    // Four: with eight a throttled 1 GiB transfer under load still reached
    // 43-46 MiB (against 42-50 with glibc's 64 and 30-35 with four); with one
    // the network threads queue on its lock (15 % more wall time on an
    // unthrottled loopback transfer, where four cost about 10 % more processor
    // time and no wall time a throttled server shows).
    mallopt(M_ARENA_MAX, 4);
#endif
}

} // namespace kestro
