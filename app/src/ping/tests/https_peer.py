#!/usr/bin/python3
"""HTTPS peer for the probe tests: answers every request with the status given on the command
line, logs each request's method to the file given, prints its port once listening.
  --early MS         an interim 103 head first, the final head that many milliseconds later
  --head-delay MS    the head that many milliseconds after the request
  --accept-delay MS  each connection's TLS handshake that many milliseconds after the client's
                     hello arrives
Usage: https_peer.py CERT KEY STATUS LOGFILE [OPTIONS]"""
import argparse
import http.server
import select
import ssl
import time

parser = argparse.ArgumentParser()
parser.add_argument("cert")
parser.add_argument("key")
parser.add_argument("status", type=int)
parser.add_argument("log")
parser.add_argument("--early", type=int)
parser.add_argument("--head-delay", type=int, default=0)
parser.add_argument("--accept-delay", type=int, default=0)
args = parser.parse_args()


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(args.log, "a") as f:
            f.write(self.command + "\n")
        if args.early is not None:
            self.send_response_only(103)
            self.send_header("Link", "</style.css>; rel=preload")
            self.end_headers()
            time.sleep(args.early / 1000)
        time.sleep(args.head_delay / 1000)
        self.send_response(args.status)
        self.send_header("Content-Length", "5")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(b"hello")

    do_GET = do_HEAD = do_POST = answer

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128  # many probes may connect at once

    # The delay runs from the client's hello, not from the connection: a client whose thread is
    # late to send its hello (and counts that lateness out) still meets the whole delay.
    def get_request(self):
        conn, addr = self.socket.accept()
        if args.accept_delay:
            select.select([conn], [], [], 30)
            time.sleep(args.accept_delay / 1000)
        conn.do_handshake()
        return conn, addr


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
