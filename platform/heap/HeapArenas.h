#pragma once

namespace kestro {

// Every HTTP connection of a transfer has its own client, and every client its
// own network thread. glibc gives each thread a heap arena of its own, and the
// buffers freed in each stay resident: 16 connections kept 10-20 MiB beyond the
// live data that way. A few shared arenas keep a transfer near its live size.
// Call first thing in main(), before any thread exists. A MALLOC_ARENA_MAX in
// the environment wins; elsewhere than glibc this does nothing.
void limitHeapArenas();

} // namespace kestro
