#!/usr/bin/env python3
"""A time-stamp server on loopback for the package script's tests.

Usage: timestamp_server.py MODE PORT_FILE LOG_FILE [TSA_CONFIG]
Answers every POST (an RFC 3161 time-stamp query) and writes a line per query to LOG_FILE: its
path, its Content-Type and its length. MODE "tsa" answers with the reply of `openssl ts -reply`
under TSA_CONFIG; MODE "bad" answers 200 with a body that is no time-stamp reply. The port, chosen
by the system, is written to PORT_FILE once the server listens.
"""
import http.server
import subprocess
import sys

mode, port_file, log_file = sys.argv[1:4]
config = sys.argv[4] if len(sys.argv) > 4 else None


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(log_file, "a") as log:
            log.write("%s %s %d\n" % (self.path, self.headers.get("Content-Type"), len(query)))
        if mode == "tsa":
            body = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", "/dev/stdin",
                 "-out", "/dev/stdout"],
                input=query, capture_output=True, check=True).stdout
        else:
            body = b"not a time-stamp reply\n"
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file, "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
