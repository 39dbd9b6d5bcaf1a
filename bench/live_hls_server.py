#!/usr/bin/env python3
"""A live HLS playlist on 127.0.0.1 that brings SEGMENTS new segments at every reload.

    live_hls_server.py [SEGMENTS] [TARGET_DURATION]

Prints the port, then serves /live.m3u8 (no end tag; the media sequence moves on by SEGMENTS
at each request, so every reload holds only segments never listed before) and any /seg*.ts (a
few transport-stream packets). Serves until killed.
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SEGMENTS = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
TARGET = int(sys.argv[2]) if len(sys.argv) > 2 else 2
PACKET = b"\x47\x1f\xff\x10" + b"\xff" * 184
BODY = PACKET * 7


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    reloads = 0

    def log_message(self, *args):
        pass

    def send(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/live.m3u8"):
            first = Handler.reloads * SEGMENTS
            Handler.reloads += 1
            lines = [
                "#EXTM3U",
                "#EXT-X-VERSION:3",
                "#EXT-X-TARGETDURATION:%d" % TARGET,
                "#EXT-X-MEDIA-SEQUENCE:%d" % first,
            ]
            for n in range(first, first + SEGMENTS):
                lines.append("#EXTINF:1.000,")
                lines.append("seg%d.ts" % n)
            self.send(("\n".join(lines) + "\n").encode(), "application/vnd.apple.mpegurl")
        elif self.path.startswith("/seg") and self.path.endswith(".ts"):
            self.send(BODY, "video/mp2t")
        else:
            self.send_error(404)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The recorder drops its connections when it ends: nothing to report.
        pass


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
