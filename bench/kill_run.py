#!/usr/bin/python3
# The real program in a window (Xvfb), a mixed list of downloads from servers
# on 127.0.0.1 (HTTP files of several sizes and a torrent from a libtorrent
# seed), killed with SIGKILL at KILLS random moments and started again after
# each. After every kill: both lists must read as JSON and hold every item, a
# file under its final name must hold exactly its bytes, and no file finished
# before the kill may be fetched again afterwards (the server's bytes per run,
# the seed's upload). At the end the program runs until everything is done.
#   kill_run.py PROGRAM [KILLS=20] [SEED=n]
# Prints one line per kill and a summary; exits 1 on any loss.
import hashlib, http.server, json, os, random, shutil, signal, socket, socketserver, struct, subprocess, sys
import tempfile, threading, time

program = sys.argv[1]
kills = int(sys.argv[2]) if len(sys.argv) > 2 else 20
seed = int(sys.argv[3]) if len(sys.argv) > 3 else int(time.time())
rng = random.Random(seed)
work = tempfile.mkdtemp(prefix="kestro-kill-")
home = os.path.join(work, "home")
docs = os.path.join(home, "Documents")
downloads = os.path.join(home, "Downloads", "Kestro")
served = os.path.join(work, "served")
for d in (docs, downloads, served):
    os.makedirs(d)

MIB = 1024 * 1024
SIZES = {"a.bin": 1 * MIB, "b.bin": 4 * MIB, "c.bin": 8 * MIB, "d.bin": 16 * MIB, "e.bin": 32 * MIB}
RATE = 64 * 1024  # bytes per second per connection: the run lasts across the kills
content = {}
for name, size in SIZES.items():
    data = random.Random(name).randbytes(size)
    content[name] = data
    with open(os.path.join(served, name), "wb") as f:
        f.write(data)
digest = {n: hashlib.sha256(b).hexdigest() for n, b in content.items()}

run_no = 0
log_lock = threading.Lock()
sent = {}  # (run, name) -> body bytes


class Files(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    def answer(self, body):
        name = self.path.lstrip("/")
        if name not in content:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = content[name]
        start, end = 0, len(data) - 1
        rng_header = self.headers.get("Range")
        if rng_header and rng_header.startswith("bytes="):
            a, _, b = rng_header[6:].partition("-")
            start = int(a) if a else 0
            end = min(int(b), len(data) - 1) if b else len(data) - 1
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        if not body:
            return
        run = run_no
        at = start
        try:
            while at <= end:
                piece = data[at:min(at + 16384, end + 1)]
                self.wfile.write(piece)
                at += len(piece)
                with log_lock:
                    sent[(run, name)] = sent.get((run, name), 0) + len(piece)
                time.sleep(len(piece) / RATE)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a killed program drops its connections: expected


files = Server(("127.0.0.1", 0), Files)
threading.Thread(target=files.serve_forever, daemon=True).start()
port = files.server_address[1]

# The torrent: one file, its seed in this process, a tracker that names it.
torrent_lt = None
try:
    import libtorrent as lt
    torrent_lt = lt
except ImportError:
    pass
torrent = None
if torrent_lt:
    lt = torrent_lt
    tname = "t.bin"
    tsize = 12 * MIB
    seed_dir = os.path.join(work, "seed")
    os.makedirs(seed_dir)
    content[tname] = random.Random(tname).randbytes(tsize)
    digest[tname] = hashlib.sha256(content[tname]).hexdigest()
    with open(os.path.join(seed_dir, tname), "wb") as f:
        f.write(content[tname])
    seed_port = socket.socket()
    seed_port.bind(("127.0.0.1", 0))
    sport = seed_port.getsockname()[1]
    seed_port.close()
    peers = socket.inet_aton("127.0.0.1") + struct.pack(">H", sport)

    class Tracker(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"d8:intervali600e5:peers6:" + peers + b"e"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    tracker = Server(("127.0.0.1", 0), Tracker)
    threading.Thread(target=tracker.serve_forever, daemon=True).start()
    announce = "http://127.0.0.1:%d/announce" % tracker.server_address[1]
    tpath = os.path.join(work, "t.torrent")
    subprocess.run(["mktorrent", "-l", "18", "-a", announce, "-o", tpath, os.path.join(seed_dir, tname)],
                   check=True, stdout=subprocess.DEVNULL)
    info = lt.torrent_info(tpath)
    session = lt.session({"listen_interfaces": "127.0.0.1:%d" % sport, "enable_dht": False, "enable_lsd": False,
                          "enable_upnp": False, "enable_natpmp": False, "upload_rate_limit": 256 * 1024,
                          "allow_multiple_connections_per_ip": True})
    seed_handle = session.add_torrent({"ti": info, "save_path": seed_dir, "flags": lt.torrent_flags.seed_mode})
    torrent = {"id": str(info.info_hash()), "name": tname, "size": tsize}


def uploaded():
    return seed_handle.status().total_payload_upload if torrent else 0


def write_lists():
    tasks = []
    for i, name in enumerate(SIZES):
        tasks.append({"id": "task_%d" % (i + 1), "url": "http://127.0.0.1:%d/%s" % (port, name),
                      "info": {"id": name, "title": name[:-4], "isDirect": True, "isYouTube": False,
                               "isSocialMedia": False, "formats": [{"format_id": "direct", "ext": "bin"}]},
                      "formatSelector": "direct", "qualityLabel": "", "isAudioOnly": False, "outputDir": downloads,
                      "addedAt": "2026-01-01T10:00:0%d.000" % i, "status": "downloading", "progress": 0,
                      "totalSize": "", "priority": 5, "type": "http"})
    with open(os.path.join(docs, "download_history.json"), "w") as f:
        json.dump(tasks, f)
    if torrent:
        with open(os.path.join(docs, "torrent_history.json"), "w") as f:
            json.dump([{"id": torrent["id"], "name": torrent["name"], "totalSize": torrent["size"],
                        "files": [{"path": torrent["name"], "size": torrent["size"], "selected": True}],
                        "trackers": [announce], "outputDir": downloads, "torrentFilePath": tpath,
                        "addedAt": "2026-01-01T10:00:00.000", "status": "downloading", "progress": 0}], f)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


problems = []


def check(label):
    """The lists and the files as the kill left them; returns the finished names."""
    try:
        with open(os.path.join(docs, "download_history.json")) as f:
            listed = json.load(f)
        ids = {t["id"] for t in listed}
        missing = {"task_%d" % (i + 1) for i in range(len(SIZES))} - ids
        if missing:
            problems.append("%s: download list lost %s" % (label, sorted(missing)))
    except Exception as e:  # noqa: BLE001
        problems.append("%s: download list unreadable: %s" % (label, e))
        listed = []
    if torrent:
        try:
            with open(os.path.join(docs, "torrent_history.json")) as f:
                tlisted = json.load(f)
            if torrent["id"] not in {t["id"] for t in tlisted}:
                problems.append("%s: torrent list lost the torrent" % label)
        except Exception as e:  # noqa: BLE001
            problems.append("%s: torrent list unreadable: %s" % (label, e))
    finished = set()
    expected = set(digest)
    found = []
    for folder, _, names in os.walk(downloads):  # category folders too
        found += [(n, os.path.join(folder, n)) for n in names]
    for entry, path in found:
        if entry in expected:
            if entry in finished:
                problems.append("%s: %s twice" % (label, entry))
            if os.path.getsize(path) == len(content[entry]):
                if sha(path) == digest[entry]:
                    finished.add(entry)
                elif entry != (torrent or {}).get("name"):  # a torrent's file fills in any order
                    problems.append("%s: %s holds wrong bytes" % (label, entry))
            elif entry != (torrent or {}).get("name"):
                # An HTTP file appears under its name only when whole.
                problems.append("%s: %s is %d of %d bytes" % (label, entry, os.path.getsize(path),
                                                              len(content[entry])))
        elif not entry.endswith((".download", ".download.meta", ".segments", ".part")) \
                and not entry.startswith("."):
            problems.append("%s: unexpected file %s (a file fetched again under another name?)" % (label, path))
    for t in listed:
        if t.get("status") == "completed" and not os.path.isfile(t.get("filePath") or ""):
            problems.append("%s: %s listed completed at %s, not there" % (label, t["info"]["id"], t.get("filePath")))
    return finished


procs = []


def end_all():
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()


import atexit  # noqa: E402
atexit.register(end_all)
display = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
procs.append(display)
number = display.stdout.readline().decode().strip()
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
           XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=home, DISPLAY=":" + number)
env.pop("QT_QPA_PLATFORM", None)
env.pop("DBUS_SESSION_BUS_ADDRESS", None)

write_lists()
finished = set()
refetched_bytes = 0
refetches = []
run_log = open(os.path.join(work, "program.log"), "wb")


def launch():
    global run_no
    run_no += 1
    p = subprocess.Popen([program], env=env, stdout=run_log, stderr=subprocess.STDOUT)
    procs.insert(0, p)
    return p


def tally_refetch(label, before, up_before):
    global refetched_bytes
    for name in before:
        if name == (torrent or {}).get("name"):
            continue
        n = sent.get((run_no, name), 0)
        if n:
            refetched_bytes += n
            refetches.append("%s: %s fetched again (%d bytes)" % (label, name, n))
    if torrent and torrent["name"] in before:
        up = uploaded() - up_before
        if up > 64 * 1024:
            refetched_bytes += up
            refetches.append("%s: %s fetched again from the seed (%d bytes)" % (label, torrent["name"], up))


started = time.time()
for k in range(1, kills + 1):
    before = set(finished)
    up_before = uploaded()
    proc = launch()
    wait = rng.uniform(0.3, 7.0)
    time.sleep(wait)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    time.sleep(0.2)  # the server notices the closed connections
    label = "kill %d" % k
    tally_refetch(label, before, up_before)
    finished = check(label)
    http_bytes = sum(v for (r, _), v in sent.items() if r == run_no)
    print("%s at %.2f s: %d of %d finished (%s); %.1f MB served this run" %
          (label, wait, len(finished), len(digest), " ".join(sorted(finished)), http_bytes / MIB), flush=True)

# The last run: until everything is done, then a normal end.
before = set(finished)
up_before = uploaded()
proc = launch()
deadline = time.time() + 600
while time.time() < deadline:
    time.sleep(1)
    whole = set()
    for folder, _, names in os.walk(downloads):
        whole |= {n for n in names if n in digest and os.path.getsize(os.path.join(folder, n)) == len(content[n])}
    if len(whole) == len(digest):
        time.sleep(2)  # the list written after the last one
        break
proc.send_signal(signal.SIGTERM)
proc.wait(timeout=30)
tally_refetch("final run", before, up_before)
finished = check("final")
if finished != set(digest):
    problems.append("final: only %s finished" % sorted(finished))

total = sum(sent.values())
wanted = sum(SIZES.values())
print("seed %d; %d kills over %.0f s; served %.1f MB over HTTP for %.1f MB of files (%.2fx); torrent seed uploaded %.1f MB for %.1f MB"
      % (seed, kills, time.time() - started, total / MIB, wanted / MIB, total / wanted, uploaded() / MIB,
         (torrent or {"size": 0})["size"] / MIB))
print("finished files fetched again: %d (%d bytes)" % (len(refetches), refetched_bytes))
for line in refetches + problems:
    print("  " + line)
print("lists or files lost or wrong: %d" % len(problems))
display.terminate()
if problems or refetches:
    print("kept for a look: " + work)
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
