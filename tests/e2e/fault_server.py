#!/usr/bin/env python3
"""A package server that is unwell on purpose, for the retry cases.

    fault_server.py PORT_FILE LOG_FILE WWW

Paths: /busy/N/SECONDS/<case>/<file> answers the first N requests of that path with 503 and
"Retry-After: SECONDS", then serves the file; /down/<case>/<file> always answers 503 with
"Retry-After: 0". Each request is logged as "TIME METHOD PATH STATUS".
"""
import http.server
import os
import sys
import threading
import time

port_file, log_file, www = sys.argv[1:4]
counts = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self, status):
        with lock, open(log_file, "a") as log:
            log.write("%.3f %s %s %d\n" % (time.time(), self.command, self.path, status))

    def answer(self, body):
        parts = self.path.split("/")
        if parts[1] == "busy":
            limit, wait, name = int(parts[2]), parts[3], parts[-1]
        elif parts[1] == "down":
            limit, wait, name = 1 << 30, "0", parts[-1]
        else:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers()
            self.note(404)
            return
        with lock:
            n = counts.get(self.path, 0)
            counts[self.path] = n + 1
        if n < limit:
            self.send_response(503)
            self.send_header("Retry-After", wait)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.note(503)
            return
        data = open(os.path.join(www, name), "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data)
        self.note(200)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
