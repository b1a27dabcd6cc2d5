#!/usr/bin/env python3
"""Scriptable HTTP server for the transfer tests: what nginx will not do on request.

The first two path segments pick the behaviour: /<scenario>/<size>/<any name>. The body of a
file of size N is bytes i % 251 for i in 0..N-1. Every request line and its headers are
recorded; GET /_log returns them, GET /_reset clears them. /changing/ files are replaced by
others of the same length on request (GET /_change/...), with their validators. A second port accepts connections
and never answers. With --tls-cert and --tls-key a third port is a TLS peer that counts the
request bytes each connection brought after its handshake (GET /_tlslog lists the counts) and
answers a request for /tohttp/... with a redirect to this server's plain port, and one for
/toother/... with a redirect to the same peer at another address (127.0.0.2). With
--client-ca too, a fourth port is the same peer but wants a client certificate that authority
signed. Ports are written to --port-file as "HTTP_PORT HANG_PORT TLS_PORT CLIENT_AUTH_PORT" (0
for a peer without its files).
"""
import argparse
import email.utils
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOG_LOCK = threading.Lock()
TLS_LOG = []  # request bytes received on each TLS connection, after its handshake
HTTP_PORT = [0]
OTHER_TLS_PORT = [0]  # the trusted peer at 127.0.0.2, another server to the clients
SEEN = {}  # path -> number of GETs, for scenarios that change after the first
VERSIONS = {}  # name of a /changing/ file -> {"version": n, "at_get": bool}


def changing_body(size, version, start=0):
    return bytes(((i + 17 * version) % 251) for i in range(start, size))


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
        if self.path.startswith("/announce"):
            # Records what the request announced, answers without reading the body.
            self.record()
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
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

    def changing(self, parts, size, start, head, count):
        """/changing/<size>/<validators>/<name>: a file that /_change/ replaces by another of
        the same length. Validators: strong (ETag and Last-Modified), weak (a weak ETag and
        Last-Modified), date (Last-Modified only), none, or ignore (strong, but If-Range is
        not honoured). The first GET without a range is cut after half the file."""
        kind = parts[3] if len(parts) > 3 else "strong"
        name = parts[4] if len(parts) > 4 else ""
        with LOG_LOCK:
            state = VERSIONS.setdefault(name, {"version": 0, "at_get": False})
            if not head and state["at_get"]:
                state["at_get"] = False
                state["version"] += 1
            version = state["version"]
        etag = {"strong": f'"v{version}"', "ignore": f'"v{version}"',
                "weak": f'W/"v{version}"'}.get(kind)
        modified = None
        if kind in ("strong", "ignore", "weak", "date"):
            modified = email.utils.formatdate(1600000000 + 3600 * version, usegmt=True)
        if_range = self.headers.get("If-Range")
        if start is not None and if_range is not None and kind != "ignore":
            # RFC 9110 13.1.5: a strong ETag or the exact date, else the whole file.
            same = (etag is not None and not etag.startswith("W/") and if_range == etag) or \
                   (modified is not None and if_range == modified)
            if not same:
                start = None
        ranged = start is not None and not head and start < size
        self.send_response(206 if ranged else 200)
        self.send_header("Accept-Ranges", "bytes")
        if etag:
            self.send_header("ETag", etag)
        if modified:
            self.send_header("Last-Modified", modified)
        if ranged:
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        self.send_header("Content-Length", str(size - start if ranged else size))
        self.end_headers()
        if head:
            return
        if ranged:
            self.wfile.write(changing_body(size, version, start))
            return
        if count == 1:
            self.wfile.write(changing_body(size // 2, version))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(changing_body(size, version))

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
        if path == "/_tlslog":
            with LOG_LOCK:
                text = "".join(f"{n}\n" for n in TLS_LOG)
            return self.simple(200, text, head)
        if path == "/_reset":
            with LOG_LOCK:
                LOG.clear()
                SEEN.clear()
                TLS_LOG.clear()
                VERSIONS.clear()
            return self.simple(200, "ok", head)
        if path.startswith("/_change/"):
            # /_change/<when>/<name>: the /changing/ file of that name changes now, or just
            # before its next GET (after the HEAD that precedes it).
            _, _, when, name = path.split("/", 3)
            with LOG_LOCK:
                state = VERSIONS.setdefault(name, {"version": 0, "at_get": False})
                if when == "now":
                    state["version"] += 1
                else:
                    state["at_get"] = True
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
        if scenario == "changing":
            return self.changing(parts, size, start, head, count)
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
        if scenario in ("end204", "end200", "end206"):
            # A range that starts at the end answered with an empty 2xx instead of 416.
            if start is not None and start >= size and not head:
                code = {"end204": 204, "end200": 200, "end206": 206}[scenario]
                self.send_response(code)
                if code != 204:
                    self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if start is not None and not head:
                return self.partial(size, start, head)
            return self.full(size, head, True)
        if scenario == "charset":
            # /charset/0/<charset>: a reply in that charset, as the file server words it.
            name = parts[3] if len(parts) > 3 else "utf-8"
            text = '{"status":1,"message":"空间不足 café €"}'
            codec = {"gbk": "gbk", "gb2312": "gbk", "gb18030": "gb18030", "utf-16": "utf-16",
                     "utf-16le": "utf-16-le", "utf-16be": "utf-16-be", "windows-1252": "cp1252",
                     "iso-8859-1": "latin-1", "utf-8": "utf-8"}[name.lower()]
            if codec == "gbk":  # Python's GBK has no euro sign
                text = '{"status":1,"message":"空间不足"}'
            if codec == "gb18030":  # two-byte sequences only: what every converter reads
                text = '{"status":1,"message":"空间不足 café"}'
            if codec in ("cp1252", "latin-1"):
                text = '{"status":1,"message":"café ' + ("€" if codec == "cp1252" else "\xa0") + '"}'
            data = text.encode(codec)
            self.send_response(200)
            self.send_header("Content-Type", f"application/json; charset={name}")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if not head:
                self.wfile.write(data)
            return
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


def tls_connection(raw, context):
    try:
        raw.settimeout(10)
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()  # the client gave up during the handshake: nothing of its request came
        with LOG_LOCK:
            TLS_LOG.append(0)
        return
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ssl.SSLError, OSError):
        pass
    # Counted before any answer, so that a client that has its answer finds the count.
    with LOG_LOCK:
        TLS_LOG.append(len(data))
    try:
        if b"\r\n\r\n" in data:
            line = data.split(b"\r\n", 1)[0].decode("latin-1")
            target = line.split(" ")[1] if line.count(" ") >= 2 else "/"
            if target.startswith("/tohttp/"):
                location = f"http://127.0.0.1:{HTTP_PORT[0]}/ranges/10/plain"
                reply = (f"HTTP/1.1 302 Found\r\nLocation: {location}\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n")
            elif target.startswith("/toother/"):
                location = f"https://127.0.0.2:{OTHER_TLS_PORT[0]}/file"
                reply = (f"HTTP/1.1 302 Found\r\nLocation: {location}\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n")
            else:
                reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
            conn.sendall(reply.encode())
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def tls_forever(sock, context):
    while True:
        raw, _ = sock.accept()
        threading.Thread(target=tls_connection, args=(raw, context), daemon=True).start()


def start_tls_peer(cert, key, client_ca, address="127.0.0.1"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # wine's secure channel fails the TLS 1.3 handshake with this peer.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_ca)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((address, 0))
    sock.listen(16)
    threading.Thread(target=tls_forever, args=(sock, context), daemon=True).start()
    return sock.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--client-ca")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    hang = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    hang.bind(("127.0.0.1", 0))
    hang.listen(16)
    threading.Thread(target=hang_forever, args=(hang,), daemon=True).start()
    HTTP_PORT[0] = server.server_address[1]
    tls_port = client_auth_port = 0
    if args.tls_cert:
        tls_port = start_tls_peer(args.tls_cert, args.tls_key, None)
        OTHER_TLS_PORT[0] = start_tls_peer(args.tls_cert, args.tls_key, None, "127.0.0.2")
        if args.client_ca:
            client_auth_port = start_tls_peer(args.tls_cert, args.tls_key, args.client_ca)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]} {hang.getsockname()[1]} {tls_port} "
                f"{client_auth_port}\n")
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
