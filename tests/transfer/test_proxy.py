#!/usr/bin/env python3
"""A forward proxy for the tests: what a company's proxy does to the installer.

    test_proxy.py --port-file FILE [--inspect-cert C --inspect-key K]
                  [--untrusted-cert C --untrusted-key K] [--mode NAME ...]

Each mode listens on a loopback port of its own; FILE gets one "NAME PORT" line per mode.
Requests in the absolute form (GET http://host:port/path) are forwarded to 127.0.0.1 at the
same port whatever the host is called, so test names such as packages.quorvane.test reach
the loopback servers only through the proxy. CONNECT host:port opens a tunnel to
127.0.0.1:port. The modes:

    open        no sign-in
    basic       wants Basic
    digest      wants Digest (MD5, qop=auth)
    both        offers Digest and Basic, takes either
    forever     answers 407 to everything, offering Negotiate, NTLM and Basic
    inspect     wants Basic; opens the tunnels itself (TLS with --inspect-cert, a root the
                test runs trust) and forwards what it reads inside
    tls         the same without sign-in
    untrusted   the same without sign-in, with --untrusted-cert (a root nobody trusts)

The user is "qvproxy" with the password of PASSWORD below. Requests in the origin form are
for the proxy itself: GET /_log returns a block per request it saw, its first line

    mode=M conn=N n=K method=GET target=T scheme=S asked=1 status=200 inner=0

(the connection, the request's number on it, the scheme of Proxy-Authorization or "-",
whether a 407 offering that scheme came on the same connection before, the status given,
and whether it came inside an inspected tunnel), then "H name: value" per header and an
empty line; GET /_reset clears it.
"""
import argparse
import base64
import hashlib
import os
import secrets
import socket
import ssl
import sys
import threading

USER = "qvproxy"
PASSWORD = "Proxy-Pass-26"
REALM = "Quorvane Test Proxy"

LOG = []
LOCK = threading.Lock()
NONCES = set()
CONNECTIONS = [0]

MODES = {
    # name: (schemes offered in the 407, schemes accepted, inspect with which cert)
    "open": ((), None, None),
    "basic": (("Basic",), ("Basic",), None),
    "digest": (("Digest",), ("Digest",), None),
    "both": (("Digest", "Basic"), ("Digest", "Basic"), None),
    "forever": (("Negotiate", "NTLM", "Basic"), (), None),
    "inspect": (("Basic",), ("Basic",), "inspect"),
    "tls": ((), None, "inspect"),
    "untrusted": ((), None, "untrusted"),
}


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def challenge(scheme):
    if scheme == "Basic":
        return f'Basic realm="{REALM}"'
    if scheme == "Digest":
        nonce = secrets.token_hex(16)
        with LOCK:
            NONCES.add(nonce)
        return f'Digest realm="{REALM}", qop="auth", algorithm=MD5, nonce="{nonce}"'
    return scheme


def digest_params(value):
    params, key, i = {}, "", 0
    while i < len(value):
        while i < len(value) and value[i] in " ,":
            i += 1
        j = value.find("=", i)
        if j < 0:
            break
        key = value[i:j].strip().lower()
        i = j + 1
        if i < len(value) and value[i] == '"':
            j = value.find('"', i + 1)
            params[key] = value[i + 1:j]
            i = j + 1
        else:
            j = value.find(",", i)
            j = len(value) if j < 0 else j
            params[key] = value[i:j].strip()
            i = j
    return params


def authorized(header, method, accepted):
    """The scheme of a Proxy-Authorization header, and whether it signs in."""
    if not header:
        return "-", False
    scheme, _, rest = header.partition(" ")
    if scheme.lower() == "basic":
        try:
            given = base64.b64decode(rest.strip()).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return "Basic", False
        return "Basic", "Basic" in accepted and given == f"{USER}:{PASSWORD}"
    if scheme.lower() == "digest":
        p = digest_params(rest)
        with LOCK:
            known = p.get("nonce") in NONCES
        if not known or p.get("username") != USER:
            return "Digest", False
        ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
        ha2 = md5(f"{method}:{p.get('uri', '')}")
        if p.get("qop"):
            want = md5(f"{ha1}:{p['nonce']}:{p.get('nc')}:{p.get('cnonce')}:{p['qop']}:{ha2}")
        else:
            want = md5(f"{ha1}:{p['nonce']}:{ha2}")
        return "Digest", "Digest" in accepted and p.get("response") == want
    return scheme, False


class Reader:
    """Lines and exact byte counts from a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            if not self.fill():
                return None
        block, self.buf = self.buf.split(b"\r\n\r\n", 1)
        return block.decode("latin-1")

    def line(self):
        while b"\r\n" not in self.buf:
            if not self.fill():
                return None
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def take(self, n):
        """Up to n bytes (what is buffered first)."""
        if not self.buf and not self.fill():
            return b""
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


def parse_head(block):
    lines = block.split("\r\n")
    start = lines[0]
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    return start, headers


def read_request(reader):
    """The next request: (method, target, headers, body), or None at the end."""
    block = reader.head()
    if block is None:
        return None
    start, headers = parse_head(block)
    method, target, _ = start.split(" ", 2)
    length = int(header(headers, "Content-Length") or 0)
    body = b""
    while len(body) < length:
        data = reader.take(length - len(body))
        if not data:
            return None
        body += data
    return method, target, headers, body


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return ""


def send_simple(sock, code, text, extra=(), body=b"", close=False):
    lines = [f"HTTP/1.1 {code} {text}"]
    lines += [f"{k}: {v}" for k, v in extra]
    lines.append(f"Content-Length: {len(body)}")
    if close:
        lines.append("Connection: close")
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def relay_exactly(reader, out, left):
    while left > 0:
        data = reader.take(left)
        if not data:
            return False
        out.sendall(data)
        left -= len(data)
    return True


def relay_body(reader, out, headers, head_only, status):
    """Copies one response body from the origin to the client; False when it ended by close."""
    if head_only or status in (204, 304) or 100 <= status < 200:
        return True
    length = header(headers, "Content-Length")
    if header(headers, "Transfer-Encoding").lower() == "chunked":
        while True:
            line = reader.line()
            if line is None:
                return False
            out.sendall(line + b"\r\n")
            size = int(line.split(b";")[0], 16)
            if not relay_exactly(reader, out, size + 2):
                return False
            if size == 0:
                return True
    if length:
        return relay_exactly(reader, out, int(length))
    while True:
        data = reader.take(65536)
        if not data:
            return False
        out.sendall(data)


def forward(client, method, target, headers, body, tls_origin):
    """Sends one request on to the origin and its answer back; False to close the client."""
    if target.startswith("http://") or target.startswith("https://"):
        rest = target.split("://", 1)[1]
        hostport, _, path = rest.partition("/")
        path = "/" + path
    else:
        hostport, path = tls_origin, target
    host, _, port = hostport.rpartition(":")
    if not host:
        host, port = hostport, ("443" if tls_origin else "80")
    raw = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
    origin = raw
    if tls_origin:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        origin = context.wrap_socket(raw, server_hostname=host)
    try:
        lines = [f"{method} {path} HTTP/1.1"]
        for k, v in headers:
            if k.lower() in ("proxy-authorization", "proxy-connection", "connection"):
                continue
            lines.append(f"{k}: {v}")
        lines.append("Connection: close")
        origin.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        reader = Reader(origin)
        block = reader.head()
        if block is None:
            return False
        start, answer = parse_head(block)
        status = int(start.split(" ")[1])
        kept = [(k, v) for k, v in answer if k.lower() != "connection"]
        whole = header(answer, "Content-Length") or header(answer, "Transfer-Encoding")
        close = not whole and method != "HEAD" and status not in (204, 304)
        out = [start] + [f"{k}: {v}" for k, v in kept]
        if close:
            out.append("Connection: close")
        client.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
        ended = relay_body(reader, client, answer, method == "HEAD", status)
        return ended and not close
    finally:
        origin.close()


class Connection:
    def __init__(self, mode, sock, certs):
        self.mode = mode
        self.offered, self.accepted, self.inspect = MODES[mode]
        self.sock = sock
        self.certs = certs
        with LOCK:
            CONNECTIONS[0] += 1
            self.id = CONNECTIONS[0]
        self.count = 0
        self.challenged = set()  # schemes a 407 on this connection offered

    def note(self, method, target, scheme, status, headers, inner=False):
        entry = {"mode": self.mode, "connection": self.id, "number": self.count,
                 "method": method, "target": target, "scheme": scheme,
                 "asked_before": scheme in self.challenged, "status": status,
                 "inner": inner, "headers": [[k, v] for k, v in headers]}
        with LOCK:
            LOG.append(entry)

    def control(self, target):
        if target.startswith("/_reset"):
            with LOCK:
                LOG.clear()
            send_simple(self.sock, 200, "OK", body=b"ok")
        else:
            with LOCK:
                text = "".join(
                    f"mode={e['mode']} conn={e['connection']} n={e['number']} "
                    f"method={e['method']} target={e['target']} scheme={e['scheme']} "
                    f"asked={int(e['asked_before'])} status={e['status']} "
                    f"inner={int(e['inner'])}\n" +
                    "".join(f"H {k}: {v}\n" for k, v in e["headers"]) + "\n" for e in LOG)
            send_simple(self.sock, 200, "OK", [("Content-Type", "text/plain; charset=utf-8")],
                        text.encode("utf-8"))

    def refuse(self, method, target, scheme, headers):
        self.note(method, target, scheme, 407, headers)
        extra = [("Proxy-Authenticate", challenge(s)) for s in self.offered]
        extra.append(("Content-Type", "text/plain"))
        self.challenged.update(self.offered)
        send_simple(self.sock, 407, "Proxy Authentication Required", extra,
                    b"sign in to the proxy\n")

    def serve(self):
        reader = Reader(self.sock)
        try:
            while True:
                request = read_request(reader)
                if request is None:
                    return
                self.count += 1
                method, target, headers, body = request
                if target.startswith("/"):
                    self.control(target)
                    continue
                scheme, ok = authorized(header(headers, "Proxy-Authorization"), method,
                                        self.accepted or ())
                if self.accepted is not None and not ok:
                    self.refuse(method, target, scheme, headers)
                    continue
                if method == "CONNECT":
                    self.note(method, target, scheme, 200, headers)
                    self.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if self.inspect:
                        self.inspect_tunnel(target, reader.buf)
                    else:
                        self.tunnel(target, reader.buf)
                    return
                self.note(method, target, scheme, 200, headers)
                if not forward(self.sock, method, target, headers, body, None):
                    return
        except (OSError, ValueError, IndexError):
            return
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    def tunnel(self, target, early):
        port = int(target.rpartition(":")[2])
        origin = socket.create_connection(("127.0.0.1", port), timeout=30)
        if early:
            origin.sendall(early)

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        t = threading.Thread(target=pump, args=(origin, self.sock), daemon=True)
        t.start()
        pump(self.sock, origin)
        t.join(30)
        origin.close()

    def inspect_tunnel(self, target, early):
        cert, key = self.certs[self.inspect]
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        context.maximum_version = ssl.TLSVersion.TLSv1_2  # as the other peers, for wine
        if early:
            return  # a client speaks TLS only after the 200
        try:
            inner = context.wrap_socket(self.sock, server_side=True)
        except (ssl.SSLError, OSError):
            self.note("TLS", target, "-", 0, [], inner=True)  # the client refused the root
            return
        reader = Reader(inner)
        while True:
            request = read_request(reader)
            if request is None:
                return
            method, path, headers, body = request
            self.note(method, path, "-", 200, headers, inner=True)
            if not forward(inner, method, path, headers, body, target):
                return


def listen(mode, certs):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)

    def accept():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=Connection(mode, conn, certs).serve, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return sock.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--inspect-cert")
    parser.add_argument("--inspect-key")
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--untrusted-key")
    parser.add_argument("--mode", action="append")
    args = parser.parse_args()
    certs = {"inspect": (args.inspect_cert, args.inspect_key),
             "untrusted": (args.untrusted_cert, args.untrusted_key)}
    modes = args.mode or [m for m in MODES if not MODES[m][2] or certs[MODES[m][2]][0]]
    lines = [f"{m} {listen(m, certs)}\n" for m in modes]
    with open(args.port_file + ".tmp", "w") as f:
        f.writelines(lines)
    os.replace(args.port_file + ".tmp", args.port_file)
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
