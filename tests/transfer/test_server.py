#!/usr/bin/env python3
"""Scriptable HTTP server for the transfer tests: what nginx will not do on request.

The first two path segments pick the behaviour: /<scenario>/<size>/<any name>. The body of a
file of size N is bytes i % 251 for i in 0..N-1. Every request line and its headers are
recorded; GET /_log returns them, GET /_reset clears them. A second port accepts connections
and never answers. Ports are written to --port-file as "HTTP_PORT HANG_PORT".
"""
import argparse
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOG_LOCK = threading.Lock()
SEEN = {}  # path -> number of GETs, for scenarios that change after the first


def body(size, start=0):
    return bytes((i % 251) for i in range(start, size))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        lines = [f"{self.command} {self.path}"]
        lines += [f"{k}: {v}" for k, v in self.headers.items()]
        with LOG_LOCK:
            LOG.append("\n".join(lines) + "\n\n")

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        self.record()
        reply = f'{{"status":0,"received":{len(data)}}}'.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def simple(self, code, text, head, extra=()):
        data = text.encode()
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head:
            self.wfile.write(data)

    def full(self, size, head, ranges):
        self.send_response(200)
        if ranges:
            self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if not head:
            self.wfile.write(body(size))

    def partial(self, size, start, head):
        if start >= size:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(206)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        if not head:
            self.wfile.write(body(size, start))

    def range_start(self):
        value = self.headers.get("Range")
        if not value or not value.startswith("bytes=") or not value.endswith("-"):
            return None
        return int(value[6:-1])

    def handle_any(self, head):
        path = self.path.split("?", 1)[0]
        if path.startswith("http://"):  # asked as a proxy: the absolute form
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"

        if path == "/_log":
            with LOG_LOCK:
                text = "".join(LOG)
            return self.simple(200, text, head)
        if path == "/_reset":
            with LOG_LOCK:
                LOG.clear()
                SEEN.clear()
            return self.simple(200, "ok", head)
        self.record()
        parts = path.split("/")
        scenario = parts[1] if len(parts) > 1 else ""
        try:
            size = int(parts[2]) if len(parts) > 2 else 0
        except ValueError:
            size = 0
        count = 0
        if not head:
            with LOG_LOCK:
                count = SEEN.get(path, 0) + 1
                SEEN[path] = count
        start = self.range_start()

        if scenario in ("ranges", "zero"):
            if start is not None and not head:
                return self.partial(size, start, head)
            return self.full(size, head, True)
        if scenario == "norange":
            return self.full(size, head, False)
        if scenario == "range200":
            return self.full(size, head, True)
        if scenario == "rangefromzero":
            if start is not None and not head:
                return self.partial(size, 0, head)
            return self.full(size, head, True)
        if scenario == "rangeahead":
            if start is not None and not head:
                return self.partial(size, min(start + 10, size - 1), head)
            return self.full(size, head, True)
        if scenario == "head404":
            if head:
                return self.simple(404, "no", head)
            return self.full(size, head, False)
        if scenario == "status404":
            return self.simple(404, "not here", head)
        if scenario == "dropfirst" and not head and count == 1 or scenario == "drop" and not head:
            # Announce the whole file, send half, cut the connection.
            self.send_response(200)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(body(size // 2))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if scenario in ("dropfirst", "drop"):
            if start is not None and not head:
                return self.partial(size, start, head)
            return self.full(size, head, True)
        if scenario == "long":
            # Announces the close: wine's WinHTTP pools connections across sessions and would
            # otherwise read the surplus as the start of the next response.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if not head:
                self.wfile.write(body(size + 100))
                self.wfile.flush()
            self.close_connection = True
            return
        if scenario == "chunked":
            self.send_response(200)
            if head:
                self.end_headers()
                self.close_connection = True
                return
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            data = body(size)
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        if scenario == "slow":
            # Headers and a little of the body, then silence.
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if head:
                return
            self.wfile.write(body(min(size, 10)))
            self.wfile.flush()
            time.sleep(8)
            self.close_connection = True
            return
        if scenario == "trickle":
            # The body in 16 KiB blocks, 100 ms apart; ranges honoured.
            if start is None or head:
                start = 0
                self.send_response(200)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", str(size))
            else:
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
                self.send_header("Content-Length", str(size - start))
            self.end_headers()
            if head:
                return
            data = body(size, start)
            try:
                for i in range(0, len(data), 16384):
                    self.wfile.write(data[i:i + 16384])
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                self.close_connection = True
            return
        if scenario == "redirect":
            # /redirect/<size>/<hops>/name: hops 302s, then the file (ranges honoured).
            hops = int(parts[3]) if len(parts) > 3 else 0
            if hops > 0:
                rest = "/".join(parts[4:])
                location = f"/redirect/{size}/{hops - 1}/{rest}"
                return self.simple(302, "moved", head, [("Location", location)])
            if start is not None and not head:
                return self.partial(size, start, head)
            return self.full(size, head, True)
        if scenario == "redirectftp":
            return self.simple(302, "moved", head, [("Location", "ftp://127.0.0.1/file")])
        if scenario == "setcookie":
            return self.simple(200, "set", head, [("Set-Cookie", "qvsession=abc; Path=/")])
        if scenario == "latin1":
            data = "caf\xe9".encode("latin-1")
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=ISO-8859-1")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if not head:
                self.wfile.write(data)
            return
        return self.simple(404, "unknown scenario", head)


def hang_forever(sock):
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)  # never read, never answered


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    hang = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    hang.bind(("127.0.0.1", 0))
    hang.listen(16)
    threading.Thread(target=hang_forever, args=(hang,), daemon=True).start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]} {hang.getsockname()[1]}\n")
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
