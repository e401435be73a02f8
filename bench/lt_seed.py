# A libtorrent seed of one torrent on one address (127.0.0.1 unless given);
# prints "Seeding" once it serves.
#   lt_seed.py TORRENT FOLDER PORT [ADDRESS]
import sys, time, libtorrent as lt
torrent, folder, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
address = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
s = lt.session({"listen_interfaces": "%s:%d" % (address, port), "enable_dht": False, "enable_lsd": False,
                "enable_upnp": False, "enable_natpmp": False, "outgoing_interfaces": address,
                "allow_multiple_connections_per_ip": True})
h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder, "flags": lt.torrent_flags.seed_mode})
while not h.status().is_seeding:
    time.sleep(0.1)
print("Seeding", flush=True)
while True:
    time.sleep(1)
