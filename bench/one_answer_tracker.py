# An HTTP tracker whose every announce answers with one peer: the seed on
# 127.0.0.1 at the port given.
#   one_answer_tracker.py LISTEN_PORT SEED_PORT
import http.server, socket, struct, sys
seed_port = int(sys.argv[2])
body = b"d8:intervali600e5:peers6:" + socket.inet_aton("127.0.0.1") + struct.pack(">H", seed_port) + b"e"
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
