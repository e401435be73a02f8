#!/usr/bin/env bash
# Fuzzes the bencode reader, the metainfo parser and the magnet parser; the
# shared script builds and runs it.
#   bash torrent/fuzz/run.sh [SECONDS]     (default 60)
exec bash "$(dirname "$0")/../../fuzz/run.sh" "${1:-60}" fuzz_torrent
