# Peers that take a slot and give nothing: each listens on its own loopback
# address, answers the handshake with the asker's info-hash, claims every
# piece, then either unchokes and never answers a request (unchoke) or never
# unchokes (choke). Prints "Listening" once every address is bound and writes
# the addresses, one a line, to ADDRESSES.
#   silent_peers.py COUNT PIECES MODE ADDRESSES
import asyncio, os, struct, sys

count, pieces, mode, listing = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
bitfield = bytearray(b"\xff" * ((pieces + 7) // 8))
if pieces % 8:
    bitfield[-1] = (0xff << (8 - pieces % 8)) & 0xff
bitfield_message = struct.pack(">IB", 1 + len(bitfield), 5) + bytes(bitfield)


async def serve(reader, writer):
    try:
        hello = await reader.readexactly(68)
        writer.write(b"\x13BitTorrent protocol" + bytes(8) + hello[28:48] + b"-SI0001-" + os.urandom(12))
        writer.write(bitfield_message)
        if mode == "unchoke":
            writer.write(struct.pack(">IB", 1, 1))
        await writer.drain()
        while await reader.read(65536):
            pass
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    writer.close()


async def main():
    servers, addresses = [], []
    for k in range(count):
        host = "127.0.%d.%d" % (2 + k // 200, 10 + k % 200)
        server = await asyncio.start_server(serve, host, 0)
        servers.append(server)
        addresses.append("%s:%d" % (host, server.sockets[0].getsockname()[1]))
    with open(listing, "w") as f:
        f.write("\n".join(addresses) + "\n")
    print("Listening", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))

asyncio.run(main())
