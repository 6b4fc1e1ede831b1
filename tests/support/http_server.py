#!/usr/bin/env python3
"""Loopback build server for tests and benchmarks.

Serves the files below --root on 127.0.0.1 at an ephemeral port and prints the port as its first
line of standard output. With --cert and --key it speaks HTTPS. Every request path is appended to
--log, one per line, and every request target (path and query as sent) to the same name followed by
".targets".

A path may start with /m/<mode>/ to misbehave for the rest of the path (texts ending in ".toml"
are still served whole, so that an index can lead to a misbehaving build file):
  truncate  announce the file's full length, send all but its last byte, then close
  stall     announce the full length, send the first half, then hang without closing
  slow      send the file in 8 pieces, 0.4 s apart
  silent    accept the request and never answer
  CODE-N    (e.g. 302-3) answer CODE with a Location one hop shorter, down to 0: then serve
  bare-CODE answer CODE without a Location header
  latin1    answer 404 with a reason phrase that is not UTF-8
  endless   answer 200 with a chunked body that does not end (64 MiB at most, then close)
  huge      answer 200 announcing a length of 2^63 (64 MiB sent at most, then close)
Anything else is served as a plain file (404 when missing).
"""
import argparse
import http.server
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        # The target is a path and perhaps a query; a path starting with "//" is still a path.
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        if self.log_path:
            with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log, \
                    open(self.log_path + ".targets", "a", encoding="utf-8") as targets:
                log.write(path + "\n")
                # The target as it came, its bytes read as Latin-1 (so anything past ASCII shows).
                targets.write(self.path + "\n")
        mode = None
        if path.startswith("/m/"):
            parts = path.split("/", 3)
            mode = parts[2]
            path = "/" + (parts[3] if len(parts) > 3 else "")
            if path.endswith(".toml"):
                mode = None
        if mode and self.misbehave_before_reply(mode, path):
            return
        full = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not full.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(full):
            body = b"not found\n"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        size = os.path.getsize(full)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        with open(full, "rb") as f:
            if mode == "truncate":
                self.wfile.write(f.read(max(size - 1, 0)))
                self.wfile.flush()
                self.close_connection = True
            elif mode == "slow":
                data = f.read()
                step = max(len(data) // 8, 1)
                for at in range(0, len(data), step):
                    self.wfile.write(data[at:at + step])
                    self.wfile.flush()
                    time.sleep(0.4)
            elif mode == "stall":
                self.wfile.write(f.read(size // 2))
                self.wfile.flush()
                while True:
                    time.sleep(60)
            else:
                self.connection.sendfile(f)


    def reply_empty(self, code, message=None, headers=()):
        self.send_response(code, message)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def misbehave_before_reply(self, mode, path):
        """Answers the modes that never reach the file; True when the request is done."""
        hops = re.fullmatch(r"(\d{3})-(\d+)", mode)
        if hops:
            code, left = hops.group(1), int(hops.group(2))
            if left == 0:
                return False
            self.reply_empty(int(code), headers=[("Location", "/m/%s-%d%s" % (code, left - 1, path))])
            return True
        if mode.startswith("bare-"):
            self.reply_empty(int(mode[5:]))
            return True
        if mode == "latin1":
            self.reply_empty(404, "Kh\xf4ng th\xe2y")
            return True
        if mode == "silent":
            while True:
                time.sleep(60)
        if mode in ("endless", "huge"):
            self.send_without_end(chunked=mode == "endless")
            return True
        return False

    def send_without_end(self, chunked):
        """A body that passes any announced size; stops when the client leaves, or at 64 MiB."""
        piece = b"\0" * 65536
        if chunked:
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(2 ** 63))
        self.end_headers()
        self.close_connection = True
        try:
            for _ in range(1024):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def end_with_parent(parent):
    # A test that is killed outright cannot stop its server; the server stops itself once the
    # process that started it is gone, so that an interrupted run leaves none behind. The caller
    # names itself: it may already be gone by the time this starts.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--parent", type=int, help="process id of the caller (default: the parent now)")
    args = ap.parse_args()
    threading.Thread(target=end_with_parent, args=(args.parent or os.getppid(),), daemon=True).start()
    Handler.root = args.root
    Handler.log_path = args.log
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
