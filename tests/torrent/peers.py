#!/usr/bin/python3
"""Local BitTorrent peers for the real-peer tests, all on 127.0.0.1.

  peers.py dht-node                      a DHT node that bootstraps nowhere
  peers.py seed TORRENT DATA_DIR [--dht HOST:PORT]
                                         seeds the torrent, announcing to its
                                         trackers and, with --dht, into the DHT
  peers.py dial TORRENT DATA_DIR PORT    seeds the torrent with libtorrent's
                                         default settings (encryption, uTP
                                         first) and dials 127.0.0.1:PORT every
                                         2 s; no tracker, no DHT

Prints one JSON line {"port": N} once listening, then runs until stdin closes
or it is killed. Nothing is sent off the machine: no LSD, UPnP or NAT-PMP,
and no bootstrap node but the one given.
"""
import json
import sys
import threading
import time

import libtorrent as lt


def session(dht, bootstrap=""):
    s = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "outgoing_interfaces": "127.0.0.1",
        "enable_dht": dht,
        "dht_bootstrap_nodes": bootstrap,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_incoming_utp": True,
        "enable_outgoing_utp": True,
        "dht_restrict_routing_ips": False,
        "dht_restrict_search_ips": False,
        "dht_ignore_dark_internet": False,
        "dht_prefer_verified_node_ids": False,
        "allow_multiple_connections_per_ip": True,
        "announce_to_all_trackers": True,
        "announce_to_all_tiers": True,
        "alert_mask": lt.alert.category_t.status_notification | lt.alert.category_t.error_notification,
    })
    return s


def default_session():
    # Left as libtorrent ships them but for where it may talk: encryption
    # "enabled" both ways, uTP and TCP both on.
    return lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "outgoing_interfaces": "127.0.0.1",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "alert_mask": lt.alert.category_t.status_notification | lt.alert.category_t.error_notification
        | lt.alert.category_t.peer_notification | lt.alert.category_t.connect_notification,
    })


def main():
    mode = sys.argv[1]
    target = None
    if mode == "dial":
        s = default_session()
        info = lt.torrent_info(sys.argv[2])
        h = s.add_torrent({"ti": info, "save_path": sys.argv[3], "flags": lt.torrent_flags.seed_mode})
        h.replace_trackers([])  # it only dials
        target = ("127.0.0.1", int(sys.argv[4]))
    elif mode == "dht-node":
        s = session(True)
    elif mode == "seed":
        dht = ""
        if "--dht" in sys.argv:
            dht = sys.argv[sys.argv.index("--dht") + 1]
        s = session(bool(dht), dht)
        info = lt.torrent_info(sys.argv[2])
        h = s.add_torrent({"ti": info, "save_path": sys.argv[3], "flags": lt.torrent_flags.seed_mode})
    else:
        sys.exit("unknown mode " + mode)
    while s.listen_port() == 0:
        time.sleep(0.05)
    print(json.dumps({"port": s.listen_port()}), flush=True)

    # Re-announce often so that a test does not wait for libtorrent's schedule.
    stop = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    while not stop.wait(1.0 if mode != "dial" else 2.0):
        if mode == "dial":
            h.connect_peer(target)
            for a in s.pop_alerts():
                print(a.message(), file=sys.stderr, flush=True)
        if mode == "seed":
            h.force_reannounce()
            if dht:
                h.force_dht_announce()


main()
