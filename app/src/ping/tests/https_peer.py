#!/usr/bin/python3
"""HTTPS peer for the probe tests: answers every request with the status given on the command
line, logs each request's method to the file given, prints its port once listening. With
EARLY_MS, an interim 103 head comes first and the final head that many milliseconds later.
Usage: https_peer.py CERT KEY STATUS LOGFILE [EARLY_MS]"""
import http.server
import ssl
import sys
import time

cert, key, status, log = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
early_ms = int(sys.argv[5]) if len(sys.argv) > 5 else None


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(log, "a") as f:
            f.write(self.command + "\n")
        if early_ms is not None:
            self.send_response_only(103)
            self.send_header("Link", "</style.css>; rel=preload")
            self.end_headers()
            time.sleep(early_ms / 1000)
        self.send_response(status)
        self.send_header("Content-Length", "5")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(b"hello")

    do_GET = do_HEAD = do_POST = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
