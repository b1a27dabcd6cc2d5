#!/usr/bin/env python3
"""A stand-in for the vendor's file server, for the upload tests and the upload benchmark.

What it does as the file server:
  HEAD /<name>?<token>   200 with the stored size as Content-Length, 404 when nothing is
                         stored, 403 when the token is not the one set through /_control
  POST /upload?file=..&user=..&password=..&md5=..&start=..&db_name=..
                         stores the body at "start" (0 without it) and answers
                         {"status":0,"md5":<md5 of the stored file>,"ServerFileName":<name>}
Names map back as the client spells them: "~@~" is "#", "~^~" is "%".

Control, for the tests:
  POST /_control  JSON {"token":..., "files":{name:size,...}, "head":{...}, "reply":{...}}
                  clears the record and the store, stores each file as bytes i % 251, and
                  scripts the next answers: "head" {"status":N, "length":N or null} for every
                  HEAD, "reply" {"status":N, "content_type":..., "body":..., "encoding":...} for every POST.
  GET /_log       JSON list of the requests since then: method, target, headers,
                  body_length, body_md5.
A second port is bound but never listens, so connecting to it is refused. Ports are written
to --port-file as "HTTP_PORT CLOSED_PORT". Nothing is printed about requests.
"""
import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

LOCK = threading.Lock()
STATE = {"token": "", "head": None, "reply": None, "log": []}
STORE = ""  # folder of stored files
BLOCK = 1 << 20


def pattern(size):
    block = bytes(i % 251 for i in range(251 * 1024))
    out = bytearray()
    while len(out) < size:
        out += block
    return bytes(out[:size])


def server_name(text):
    return text.replace("~@~", "#").replace("~^~", "%")


def stored_path(name):
    # Names are kept as the hex of their UTF-8 bytes: any name is a safe file name.
    return os.path.join(STORE, name.encode("utf-8").hex() or "empty")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self, length, md5):
        entry = {
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_length": length,
            "body_md5": md5,
        }
        with LOCK:
            STATE["log"].append(entry)

    def answer(self, code, body=b"", content_type="application/json", head=False, length=True):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not head and body:
            self.wfile.write(body)

    def body_blocks(self):
        """The request body in blocks: by Content-Length, or chunked."""
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return
                left = size
                while left:
                    data = self.rfile.read(min(left, BLOCK))
                    if not data:
                        raise ConnectionError("body ended early")
                    left -= len(data)
                    yield data
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length", "0"))
            while left:
                data = self.rfile.read(min(left, BLOCK))
                if not data:
                    raise ConnectionError("body ended early")
                left -= len(data)
                yield data

    def do_HEAD(self):
        self.record(0, hashlib.md5(b"").hexdigest())
        parts = urlsplit(self.path)
        with LOCK:
            token, scripted = STATE["token"], STATE["head"]
        if scripted is not None:
            length = scripted.get("length")
            self.send_response(int(scripted.get("status", 200)))
            if length is None:
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(length))
            self.end_headers()
            return
        if parts.query != token:
            self.answer(403, content_type="text/plain", head=True)
            return
        path = stored_path(server_name(unquote(parts.path[1:])))
        if not os.path.exists(path):
            self.answer(404, content_type="text/plain", head=True)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()

    def do_GET(self):
        if self.path == "/_log":
            with LOCK:
                data = json.dumps(STATE["log"]).encode()
            self.answer(200, data)
            return
        self.record(0, hashlib.md5(b"").hexdigest())
        self.answer(404, b"not found", "text/plain")

    def do_POST(self):
        parts = urlsplit(self.path)
        if parts.path == "/_control":
            self.control(b"".join(self.body_blocks()))
            return
        if parts.path != "/upload":
            digest, length = self.drain(None)
            self.record(length, digest)
            self.answer(404, b"not found", "text/plain")
            return
        query = dict(parse_qsl(parts.query, keep_blank_values=True))
        name = server_name(query.get("file", ""))
        start = int(query.get("start", "0") or 0)
        path = stored_path(name)
        have = os.path.getsize(path) if os.path.exists(path) else 0
        with LOCK:
            scripted = STATE["reply"]
        if scripted is None and start > have:
            digest, length = self.drain(None)
            self.record(length, digest)
            self.answer(200, json.dumps({"status": 2, "message": "start beyond stored size"}).encode())
            return
        with open(path, "r+b" if start > 0 else "wb") as f:
            f.truncate(start)
            f.seek(start)
            digest, length = self.drain(f)
        self.record(length, digest)
        if scripted is not None:
            body = scripted.get("body", "").encode(scripted.get("encoding", "utf-8"))
            self.answer(int(scripted.get("status", 200)), body,
                        scripted.get("content_type", "application/json"))
            return
        whole = hashlib.md5()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(BLOCK), b""):
                whole.update(block)
        reply = {"status": 0, "md5": whole.hexdigest(), "ServerFileName": name}
        self.answer(200, json.dumps(reply, ensure_ascii=False).encode("utf-8"),
                    "application/json; charset=utf-8")

    def drain(self, out):
        digest = hashlib.md5()
        length = 0
        for block in self.body_blocks():
            digest.update(block)
            length += len(block)
            if out is not None:
                out.write(block)
        return digest.hexdigest(), length

    def control(self, data):
        script = json.loads(data or b"{}")
        with LOCK:
            STATE["token"] = script.get("token", "")
            STATE["head"] = script.get("head")
            STATE["reply"] = script.get("reply")
            STATE["log"] = []
            for entry in os.listdir(STORE):
                os.remove(os.path.join(STORE, entry))
            for name, size in script.get("files", {}).items():
                with open(stored_path(name), "wb") as f:
                    f.write(pattern(int(size)))
        self.answer(200, b"{}")


def main():
    global STORE
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--token", default="")
    args = parser.parse_args()
    STATE["token"] = args.token
    STORE = tempfile.mkdtemp(prefix="qv-upload-store.")
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(f"{server.server_address[1]} {closed.getsockname()[1]}\n")
    os.replace(tmp, args.port_file)

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        shutil.rmtree(STORE, ignore_errors=True)


if __name__ == "__main__":
    main()
