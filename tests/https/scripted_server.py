#!/usr/bin/python3
"""Plain-TCP HTTP/1.1 server that answers each request path with fixed bytes.

The HTTP client tests use it for everything a well-behaved server never sends: cut-off heads and
bodies, odd status codes, redirects of every shape, absurd lengths and header counts, garbage.

Usage: python3 scripted_server.py PORT_FILE [CERTIFICATE KEY [DOCROOT [CHAIN KEY]...]]

Binds 127.0.0.1 on ports the system picks and, once listening, writes them into PORT_FILE,
atomically, on one line separated by spaces: the plain port, a port that never accepts (its queue
is kept full, so a connection attempt waits), with CERTIFICATE and KEY a port that speaks TLS with
them and answers the same cases (else 0), and a port that accepts and never sends a byte. On the TLS port a target of the form
/case/NAME/REST answers the logo request (REST ending in Logo_Pythonparts_web.png) with a small
body and every other request as /NAME, so that a program whose server root is
https://localhost:PORT/case/NAME/ meets case NAME for its signature list. With DOCROOT, a target
/paced/REST answers with the file DOCROOT/REST (404 when there is none), and a file ending in
".gz" other than the signature list comes in PACED_PIECES pieces PACED_PAUSE apart: a program
whose server root is https://localhost:PORT/paced/ installs the release published there at a pace
that leaves time to watch and cancel it; /sig-error/, /files/, /closing/, /close-header/, /cut/,
/reset/, /stray/ and /single/ serve the same files otherwise (DOCROOT_MODES). /single/ allows one
connection at a time: the first connection that asks it holds it until that connection ends, and
another one that asks it meanwhile is closed at once, unanswered; /single-refused answers with the
number of connections so closed since the start; /paced-counts with "BEGUN WHOLE", the paced
answers begun and those sent whole since the start. /connection-id answers with the number
of its connection, so that a test sees whether two answers came over the same one. A target
beginning with /dripping-pac answers with an auto-config script (DRIPPING_PAC, which names a
proxy where nothing listens) a byte a second, as a server that never stalls long enough for a
time-out and takes a minute for the whole. Runs until
SIGTERM or SIGINT. Standard library only.

For the back-off of the update run's downloads, with DOCROOT: /dropping/NAME/COUNT/REST serves
the document root, each answer with "Connection: close" (so that every request comes on a
connection of its own), but the first COUNT requests for files of NAME (".gz" files other than
the signature list and its signature) are read and their connection closed without an answer;
/dropping-record/NAME answers one line per such file request, "SECONDS DROPPED PATH" (a
monotonic clock in seconds, DROPPED 1 for a request closed unanswered). /closing-open/NAME/REST
serves the document root and closes each connection after its answer without announcing it (as
/closing/), each file CLOSING_OPEN_PAUSE after its request; /closing-open-record/NAME answers, in order, the number of NAME's connections open
at the first request of each (itself included), separated by spaces.

Two more ports, written after those four: a TLS port that serves the document root (as /files/)
to at most LIMITED_SERVED connections open at once and accepts every further one without ever
sending it a byte (its TLS handshake gets no answer), as a server at its limit that queues them;
and a proxy port that opens a CONNECT tunnel (to 127.0.0.1 and the port asked for) for the first
CONNECT of each proxy user name (Basic credentials; one name, empty, for a CONNECT without) and
leaves every further CONNECT of that name unanswered, as a proxy does that queues the
connections beyond its limit. /limited-counts on the plain port answers "SERVED HELD LEFT":
the connections served and held there since the start, and those of the held ones that the
client has closed; /one-tunnel-counts the same for the proxy's tunnels and unanswered CONNECTs.

Per connection: read a request head up to the blank line, look up the request target (exactly as
sent, query included), send that case's bytes, then either close the connection or wait for the
next request on it. A connection ends on EOF, on a head longer than 64 KiB, or after a case that
closes. A request that asks for "Connection: close" is answered and then closed as well. A request
body announced with Content-Length is read and thrown away. A CONNECT, as a proxy gets it, is
answered with 407 asking for NTLM and Negotiate alone (a proxy of Windows domains), then closed.
"""

import fcntl
import os
import random
import re
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

MAX_HEAD = 64 * 1024
DRIPPING_PAC = b'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:1"; }\n'
PIECE = 64 * 1024

# Number of TCP connections accepted since the start, for /connections.
_connections_lock = threading.Lock()
_connections = 0


def _count_connection():
    """Counts a new connection; returns its number (1 for the first)."""
    global _connections
    with _connections_lock:
        _connections += 1
        return _connections


def _connection_count():
    with _connections_lock:
        return _connections


# The connection that holds /single/ (its number; None when none does), and how many others were
# closed unanswered because it did.
_single_lock = threading.Lock()
_single_holder = None
_single_refused = 0


def _take_single(number):
    """Whether connection number may be served /single/: it holds it, or takes it when free."""
    global _single_holder, _single_refused
    with _single_lock:
        if _single_holder is None:
            _single_holder = number
        if _single_holder == number:
            return True
        _single_refused += 1
        return False


def _leave_single(number):
    """Frees /single/ when connection number, which has ended, held it."""
    global _single_holder
    with _single_lock:
        if _single_holder == number:
            _single_holder = None


def _single_refusals():
    with _single_lock:
        return _single_refused


def _response(status, body=b"", headers=()):
    """A complete response with Content-Length."""
    head = b"HTTP/1.1 " + status + b"\r\n"
    for header in headers:
        head += header + b"\r\n"
    head += b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n"
    return head + body


def _trickle(send, body, pause):
    """An answer with Content-Length whose body comes one byte per pause."""
    send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
    for i in range(len(body)):
        time.sleep(pause)
        send(body[i:i + 1])


def _stall(send, head=b""):
    """Sends head (perhaps nothing) and then nothing more for an hour."""
    if head:
        send(head)
    time.sleep(3600)


def _endless(send, head, piece):
    """Sends head and then piece after piece until the client goes away."""
    send(head)
    while True:
        send(piece)


# How many paced answers were begun, and how many were sent whole.
_paced_lock = threading.Lock()
_paced_counts = [0, 0]


def _paced(send, body):
    """An answer with Content-Length whose body comes in PACED_PIECES pieces."""
    with _paced_lock:
        _paced_counts[0] += 1
    send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
    size = -(-len(body) // PACED_PIECES)
    for start in range(0, len(body), size):
        time.sleep(PACED_PAUSE)
        send(body[start:start + size])
    with _paced_lock:
        _paced_counts[1] += 1


def _paced_status():
    with _paced_lock:
        return b"%d %d" % tuple(_paced_counts)


def _unsent_bytes(sock):
    """The bytes sent on sock that the peer has not acknowledged yet (SIOCOUTQ)."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), 0x5411, b"\0" * 4))[0]


def _redirect(location, body=b""):
    return _response(b"302 Found", body, [b"Location: " + location])


NOT_FOUND = b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"
BAD_REQUEST = (
    b"HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\nbad request")
DOMAIN_PROXY_REFUSAL = (
    b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
    b"Proxy-Authenticate: Negotiate\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

# Cases that are only fixed bytes: target -> (bytes, close afterwards).
FIXED = {
    "/read-to-close": (b"HTTP/1.1 200 OK\r\n\r\nthe body ends when the server closes", True),
    "/keep-alive-empty": (b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", False),
    "/http10": (b"HTTP/1.0 200 OK\r\n\r\nold server", True),
    "/connection-close": (
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfirst", True),
    "/relative/start": (_redirect(b"other"), False),
    # Where a client lands that resolves "other" against /relative/start correctly.
    "/relative/other": (_response(b"200 OK", b"relative other"), False),
    # Where a client lands that takes "other" as relative to the root.
    "/other": (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nother", False),
    "/absolute-path/start": (_redirect(b"/other/path?q=1"), False),
    "/other/path?q=1": (_response(b"200 OK", b"other path with query"), False),
    "/no-location": (b"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", False),
    "/javascript": (_redirect(b"javascript:x"), False),
    "/loop": (b"HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 4\r\n\r\nloop", False),
    "/status-304": (b"HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n", False),
    # An interim answer has no body, whatever it announces: "ok" begins the next answer, which
    # the close cuts short.
    "/status-100": (b"HTTP/1.1 100 Continue\r\nContent-Length: 2\r\n\r\nok", True),
    "/status-404": (b"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", False),
    "/status-503": (b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", False),
    "/status-429": (b"HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\n\r\n", False),
    "/cut-head": (b"HTTP/1.1 200 OK\r\nContent-Le", True),
    "/cut-body": (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", True),
    "/no-body": (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", True),
    "/cut-chunk": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", True),
    "/chunked": (
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"4\r\nWiki\r\n5;name=x\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n", False),
    "/huge-chunk": (
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", True),
    "/huge-length": (b"HTTP/1.1 200 OK\r\nContent-Length: 9000000000\r\n\r\nabc", True),
    "/garbage": (random.Random(7).randbytes(3000), True),
    "/too-many-headers": (
        b"HTTP/1.1 200 OK\r\n"
        + b"".join(b"X-H%d: v\r\n" % i for i in range(10001))
        + b"Content-Length: 0\r\n\r\n", True),
    # Framing: interim answers before the final one, codings and connection options in any case,
    # statuses that have no body whatever they announce, trailer fields, lengths that disagree
    # and bytes after an answer that nobody asked for.
    "/early-hints": (
        b"HTTP/1.1 103 Early Hints\r\nLink: </logo.png>; rel=preload\r\n\r\n"
        + _response(b"200 OK", b"after the hints"), False),
    "/interim-several": (
        b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nContent-Length: 4\r\n\r\n"
        b"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
        + _response(b"200 OK", b"after three interim answers"), False),
    "/switching-protocols": (
        b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
        True),
    "/chunked-capitals": (
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
        b"6\r\nchunks\r\n0\r\n\r\n", False),
    "/status-304-length": (b"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", False),
    "/status-204-length": (b"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", False),
    "/close-capitals": (b"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nread to the close", True),
    "/close-in-list": (
        b"HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\n\r\nclose in a list", True),
    "/chunked-trailers": (
        b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Digest, X-Other\r\n\r\n"
        b"7\r\ntrailer\r\n0\r\nX-Digest: abc\r\nX-Other: d\r\n\r\n", False),
    "/lengths-differ": (
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", True),
    "/lengths-differ-in-one": (b"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!", True),
    "/length-and-chunked": (
        b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"4\r\nWiki\r\n0\r\n\r\n", True),
    "/lengths-repeated": (
        b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello", False),
    # An answer followed at once by another that nobody asked for: in the client's buffer when
    # the answer is small, still in the socket (or the TLS layer) after a large body.
    "/junk-after-length": (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst" + NOT_FOUND, False),
    "/junk-after-large": (_response(b"200 OK", b"L" * 200_000) + NOT_FOUND, False),
    # Outside text that would steer a terminal: a reason phrase with ESC sequences (clear the
    # screen, hide what follows), a backspace, NUL, a C1 CSI in UTF-8 and a byte that is no UTF-8;
    # a redirect whose refused Location holds the same; a reason phrase of 900,000 characters.
    "/control-reason": (
        _response(b"404 Not\x1b[2J\x08Found\x00x\x1b[8m\xc2\x9b2K\xff"), False),
    "/control-location": (_redirect(b"gopher://x\x1b[2K\x08/\x00y"), False),
    "/long-reason": (_response(b"404 " + b"R" * 900_000), False),
}

# Interim answers without end (each bounded stream of them must end in an error).
ENDLESS_INTERIM = b"HTTP/1.1 100 Continue\r\n\r\n" * 64

# /stray-later/TOKEN sends an unasked answer on its connection once /stray-release/TOKEN asks for
# it on another connection; the release answers only after it has been sent.
_stray_lock = threading.Lock()
_stray_events = {}


def _stray_pair(token):
    """The two events of token: the release asked for, the stray answer sent."""
    with _stray_lock:
        return _stray_events.setdefault(token, (threading.Event(), threading.Event()))


MILLION_LENGTH = 1_000_100
TRICKLE_BODY = b"slowly, but arriving"
TRICKLE_PAUSE = 0.020
assert len(TRICKLE_BODY) == 20
SLOW_BODY = b"slow"
SLOW_PAUSE = 0.5  # well below the test programs' stall time-out of two seconds
HEADER_LINE_BYTES = 999_000
HEADER_LINES = 1_500

PACED_PIECES = 6
PACED_PAUSE = 0.5  # three seconds a file, each pause below the stall time-out
SIGNATURE_LIST = "signaturen.json.gz"
SIGNATURE_LIST_SIGNATURE = "signaturen.json.sig.gz"
# The roots that serve the document root, and how: paced (each file in pieces), sig-error (500
# for the list's signature), files (at once, keep-alive), closing (the connection closed after
# every answer, which announces nothing of it), close-header (every answer says
# "Connection: close"), cut (a file whose name begins with "cut" announces its length, comes
# half and then the connection closes, every time), reset (as cut, but the connection is reset
# after the half: SO_LINGER 0), stray (the list's answer is followed at once by a 404 that nobody
# asked for), single (as files, for one connection at a time).
DOCROOT_MODES = {"/paced/": "paced", "/sig-error/": "sig-error", "/files/": "files",
                 "/closing/": "closing", "/close-header/": "close-header", "/cut/": "cut",
                 "/reset/": "reset", "/stray/": "stray", "/single/": "single"}

# A busy server: /busy/WHAT-COUNT-RETRY/TAG/REST serves the document root as /files/ does, but
# answers the first COUNT requests of each target as busy: for WHAT "list" the signature list
# (503 Service Unavailable), for "files" every other ".gz" file (429 Too Many Requests), with
# "Retry-After: RETRY" unless RETRY is "none". Each request below /busy/ is kept with its time
# and status; /busy-log/TAG answers those of TAG, one "SECONDS STATUS TARGET" line each.
# For WHAT "rate" the server paces the files as a limit of requests does: COUNT file requests are
# served, then every file request is busy (429 with Retry-After: RETRY) until RETRY seconds after
# the first of them, then COUNT more are served, and so on.
BUSY = re.compile(r"/busy/(list|files|rate)-([0-9]+)-([0-9]+|none)/([^/]+)/(.*)")
_busy_lock = threading.Lock()
_busy_seen = {}
_busy_log = []
_busy_rate = {}  # per tag: [files served in this round, the time until which files are busy]


def _busy_answer(match):
    """Returns the busy answer for the target of match, or None when the file is to be served."""
    what, count, retry, _, rest = match.groups()
    name = os.path.basename(rest)
    concerned = (name == SIGNATURE_LIST) if what == "list" else (
        name.endswith(".gz") and name not in (SIGNATURE_LIST, SIGNATURE_LIST_SIGNATURE))
    if not concerned:
        return None
    if what == "rate":
        with _busy_lock:
            served, until = _busy_rate.setdefault(match.group(4), [0, 0.0])
            now = time.monotonic()
            if now >= until and served < int(count):
                _busy_rate[match.group(4)][0] = served + 1
                return None
            if now >= until:
                _busy_rate[match.group(4)] = [0, now + int(retry)]
        return _response(b"429 Too Many Requests", b"busy", [b"Retry-After: " + retry.encode()])
    with _busy_lock:
        seen = _busy_seen.get(match.group(4), 0)
        _busy_seen[match.group(4)] = seen + 1
    if seen >= int(count):
        return None
    status = b"503 Service Unavailable" if what == "list" else b"429 Too Many Requests"
    headers = [] if retry == "none" else [b"Retry-After: " + retry.encode()]
    return _response(status, b"busy", headers)


def _busy_record(target, status):
    with _busy_lock:
        _busy_log.append((time.monotonic(), status, target))


def _busy_lines(tag):
    with _busy_lock:
        return b"".join(b"%.3f %d %s\n" % (at, status, target.encode())
                        for at, status, target in _busy_log if "/" + tag + "/" in target)


# The back-off's cases: the file requests of /dropping/NAME/ so far (time, dropped, path), and the
# connections of /closing-open/NAME/ open now and at the first request of each.
DROPPING = re.compile(r"/dropping/([A-Za-z0-9_-]+)/([0-9]+)/(.*)")
DROPPING_RECORD = re.compile(r"/dropping-record/([A-Za-z0-9_-]+)")
CLOSING_OPEN = re.compile(r"/closing-open/([A-Za-z0-9_-]+)/(.*)")
CLOSING_OPEN_RECORD = re.compile(r"/closing-open-record/([A-Za-z0-9_-]+)")
CLOSING_OPEN_PAUSE = 0.1
_backoff_lock = threading.Lock()
_dropping_records = {}
_closing_open = {}
_closing_open_records = {}


def _is_file_request(rest):
    """Whether rest names a file of the release rather than the signature list or its signature."""
    name = os.path.basename(rest.split("?", 1)[0])
    return name.endswith(".gz") and name not in (SIGNATURE_LIST, SIGNATURE_LIST_SIGNATURE)


REDIRECT = re.compile(r"/redirect/([0-9]+)")
BIG = re.compile(r"/big/([0-9]+)")
CONTENT_LENGTH = re.compile(rb"^content-length[ \t]*:[ \t]*([0-9]+)[ \t]*$", re.I | re.M)
CONNECTION_CLOSE = re.compile(rb"^connection[ \t]*:.*\bclose\b", re.I | re.M)


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.number = _count_connection()
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def finish(self):
        _leave_single(self.number)
        name = getattr(self, "open_name", None)
        if name is not None:
            with _backoff_lock:
                _closing_open[name] -= 1

    def handle(self):
        try:
            while self.serve_one():
                pass
        except OSError:
            # The client went away mid-answer (reset, broken pipe): nothing left to do.
            pass

    def read_head(self):
        """The next request head including its blank line, or None at EOF or when too long."""
        while True:
            end = self.buffer.find(b"\r\n\r\n")
            if end >= 0:
                end += 4
                if end > MAX_HEAD:
                    return None
                head, self.buffer = self.buffer[:end], self.buffer[end:]
                return head
            if len(self.buffer) > MAX_HEAD:
                return None
            data = self.request.recv(PIECE)
            if not data:
                return None
            if not self.buffer and data[:1] == b"\x16":
                # A TLS handshake: the connection is closed in the middle of it.
                return None
            self.buffer += data

    def skip_body(self, head):
        match = CONTENT_LENGTH.search(head)
        left = int(match.group(1)) if match else 0
        while left > 0:
            if not self.buffer:
                self.buffer = self.request.recv(PIECE)
                if not self.buffer:
                    return False
            taken = min(left, len(self.buffer))
            self.buffer = self.buffer[taken:]
            left -= taken
        return True

    def serve_one(self):
        """Answers one request; True when the connection stays open for the next one."""
        head = self.read_head()
        if head is None:
            return False
        parts = head.split(b"\r\n", 1)[0].split(b" ")
        if len(parts) != 3 or not parts[1]:
            self.request.sendall(BAD_REQUEST)
            self.close()
            return False
        if not self.skip_body(head):
            return False
        if parts[0] == b"CONNECT":
            self.request.sendall(DOMAIN_PROXY_REFUSAL)
            self.close()
            return False
        target = parts[1].decode("latin-1")
        keep = self.answer(target, head)
        if keep and CONNECTION_CLOSE.search(head):
            keep = False
        if not keep:
            self.close()
        return keep

    def answer(self, target, head):
        """Sends the answer for target; True for keep-alive."""
        send = self.request.sendall
        if target in FIXED:
            data, close = FIXED[target]
            send(data)
            return not close
        if target == "/echo":
            send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(head) + head)
            return True
        if target == "/session-reused":
            # Whether this TLS connection resumed an earlier session; the connection then ends.
            reused = getattr(self.request, "session_reused", None)
            answer = b"plain" if reused is None else (b"yes" if reused else b"no")
            send(_response(b"200 OK", answer, [b"Connection: close"]))
            return False
        if target == "/connections":
            send(_response(b"200 OK", str(_connection_count()).encode()))
            return True
        if target == "/paced-counts":
            send(_response(b"200 OK", _paced_status()))
            return True
        if target == "/limited-counts":
            send(_response(b"200 OK", _counts_text(_limited_counts)))
            return True
        if target == "/one-tunnel-counts":
            send(_response(b"200 OK", _counts_text(_tunnel_counts)))
            return True
        if target == "/single-refused":
            send(_response(b"200 OK", str(_single_refusals()).encode()))
            return True
        if target.startswith("/dripping-pac"):
            _trickle(send, DRIPPING_PAC, 1.0)
            return False
        if target == "/connection-id":
            send(_response(b"200 OK", str(self.number).encode()))
            return True
        if target.startswith("/stray-later/"):
            release, sent = _stray_pair(target[len("/stray-later/"):])
            send(_response(b"200 OK", b"answered"))
            if release.wait(30):
                send(NOT_FOUND)
            sent.set()
            return True
        if target.startswith("/stray-release/"):
            release, sent = _stray_pair(target[len("/stray-release/"):])
            release.set()
            sent.wait(30)
            send(_response(b"200 OK", b"sent"))
            return True
        if target.startswith("/busy-log/"):
            send(_response(b"200 OK", _busy_lines(target[len("/busy-log/"):])))
            return True
        busy = BUSY.fullmatch(target)
        if busy and self.server.docroot:
            answer = _busy_answer(busy)
            _busy_record(target, 200 if answer is None else int(answer[9:12]))
            if answer is not None:
                send(answer)
                return True
            return self.docroot_file(send, busy.group(5), "files")
        if self.server.docroot:
            backoff = self.backoff_case(send, target)
            if backoff is not None:
                return backoff
        for root in DOCROOT_MODES:
            if target.startswith(root) and self.server.docroot:
                return self.docroot_file(send, target[len(root):], DOCROOT_MODES[root])
        if target.startswith("/case/"):
            name, _, rest = target[len("/case/"):].partition("/")
            if rest.endswith("Logo_Pythonparts_web.png"):
                send(_response(b"200 OK", b"png"))
                return True
            target = "/" + name
            if target in FIXED:
                data, close = FIXED[target]
                send(data)
                return not close
        if target == "/silent":
            _stall(send)  # accepts the request and never answers
            return False
        if target == "/continue-then-nothing":
            _stall(send, b"HTTP/1.1 100 Continue\r\n\r\n")
            return False
        if target == "/slow-moving":
            _trickle(send, SLOW_BODY, SLOW_PAUSE)
            return True
        if target == "/stall-in-body":
            _stall(send, b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
            return False
        if target == "/endless-close":
            # A body without a length, read to the close, that never ends.
            _endless(send, b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", b"e" * PIECE)
        if target == "/endless-chunked":
            _endless(send, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                     b"%x\r\n" % PIECE + b"c" * PIECE + b"\r\n")
        if target == "/interim-endless":
            _endless(send, b"", ENDLESS_INTERIM)
        if target == "/huge-announced":
            _endless(send, b"HTTP/1.1 200 OK\r\nContent-Length: 1073741825\r\n\r\n",
                     b"h" * PIECE)
        if target in ("/repeated-headers", "/continuations"):
            send(b"HTTP/1.1 200 OK\r\n")
            value = b"v" * HEADER_LINE_BYTES
            if target == "/continuations":
                send(b"X-Long: start\r\n")
            for _ in range(HEADER_LINES):
                send((b" " if target == "/continuations" else b"X-Same: ") + value + b"\r\n")
            send(b"Content-Length: 0\r\n\r\n")
            return False
        if target == "/redirect-gopher":
            port = self.server.server_address[1]
            send(_redirect(b"gopher://127.0.0.1:%d/x" % port))
            return True
        if target == "/no-scheme":
            port = self.server.server_address[1]
            send(_redirect(b"//127.0.0.1:%d/x" % port))
            return True
        match = REDIRECT.fullmatch(target)
        if match:
            n = int(match.group(1))
            if n == 0:
                send(b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived")
            else:
                send(_redirect(b"/redirect/%d" % (n - 1), b"redirect %d" % n))
            return True
        if target == "/million":
            left = MILLION_LENGTH
            while left > 0:
                piece = min(left, PIECE)
                send(b"a" * piece)
                left -= piece
            return False
        if target == "/trickle":
            _trickle(send, TRICKLE_BODY, TRICKLE_PAUSE)
            return True
        match = BIG.fullmatch(target)
        if match:
            left = int(match.group(1))
            send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % left)
            piece_bytes = b"x" * PIECE
            while left > 0:
                piece = min(left, PIECE)
                send(piece_bytes if piece == PIECE else piece_bytes[:piece])
                left -= piece
            return True
        send(NOT_FOUND)
        return True

    def docroot_file(self, send, rest, mode):
        """Sends a file of the document root as mode says (DOCROOT_MODES); True for keep-alive."""
        if mode == "single" and not _take_single(self.number):
            return False  # closed unanswered
        root = os.path.realpath(self.server.docroot)
        path = os.path.realpath(os.path.join(root, rest.split("?", 1)[0]))
        name = os.path.basename(path)
        if mode == "sig-error" and name == SIGNATURE_LIST_SIGNATURE:
            send(_response(b"500 Internal Server Error", b"no signature today"))
            return True
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            send(NOT_FOUND)
            return mode not in ("closing", "close-header")
        with open(path, "rb") as served:
            body = served.read()
        if mode in ("cut", "reset") and name.startswith("cut"):
            send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
            send(body[:len(body) // 2])
            if mode == "reset":
                self.reset()
            return False
        if mode == "paced" and path.endswith(".gz") and name not in (
                SIGNATURE_LIST, SIGNATURE_LIST_SIGNATURE):
            _paced(send, body)
        elif mode == "close-header":
            send(_response(b"200 OK", body, [b"Connection: close"]))
            return False
        elif mode == "stray" and name == SIGNATURE_LIST:
            send(_response(b"200 OK", body) + NOT_FOUND)
        else:
            send(_response(b"200 OK", body))
        return mode != "closing"

    def backoff_case(self, send, target):
        """Answers the cases of the back-off (see the module's description): True for keep-alive,
        False to close, None when target is none of them."""
        match = DROPPING.fullmatch(target)
        if match:
            name, count, rest = match.group(1), int(match.group(2)), match.group(3)
            if _is_file_request(rest):
                with _backoff_lock:
                    record = _dropping_records.setdefault(name, [])
                    dropped = len(record) < count
                    record.append((time.monotonic(), dropped, rest))
                if dropped:
                    return False  # closed unanswered
            return self.docroot_file(send, rest, "close-header")
        match = DROPPING_RECORD.fullmatch(target)
        if match:
            with _backoff_lock:
                lines = ["%.6f %d %s" % (at, 1 if dropped else 0, path)
                         for at, dropped, path in _dropping_records.get(match.group(1), [])]
            send(_response(b"200 OK", "".join(line + "\n" for line in lines).encode()))
            return True
        match = CLOSING_OPEN.fullmatch(target)
        if match:
            name = match.group(1)
            if getattr(self, "open_name", None) is None:
                with _backoff_lock:
                    _closing_open[name] = _closing_open.get(name, 0) + 1
                    _closing_open_records.setdefault(name, []).append(_closing_open[name])
                self.open_name = name
            if _is_file_request(match.group(2)):
                time.sleep(CLOSING_OPEN_PAUSE)  # so that the connections of a run overlap
            return self.docroot_file(send, match.group(2), "closing")
        match = CLOSING_OPEN_RECORD.fullmatch(target)
        if match:
            with _backoff_lock:
                counts = _closing_open_records.get(match.group(1), [])
                send(_response(b"200 OK", " ".join("%d" % c for c in counts).encode()))
            return True
        return None

    def reset(self):
        """Ends the connection with a reset once what was sent has left, as a server that fails."""
        raw = self.request
        if isinstance(raw, ssl.SSLSocket):
            raw = socket.socket(fileno=os.dup(raw.fileno()))
        try:
            # The half sent must reach the client before the reset, which would drop it.
            deadline = time.monotonic() + 2.0
            while _unsent_bytes(raw) > 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        finally:
            if raw is not self.request:
                raw.close()
        self.request.close()

    def close(self):
        """Ends the connection so that everything sent reaches the client before the FIN.

        Closing a socket that still has unread input makes the kernel send a reset, which may
        throw away answer bytes the client has not read yet. So: shut down the sending side, then
        read (and drop) whatever the client still sends until it closes too, for a bounded time.
        """
        try:
            self.request.shutdown(socket.SHUT_WR)
            self.request.settimeout(2.0)
            for _ in range(1024):
                if not self.request.recv(PIECE):
                    break
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128
    docroot = None  # the files of /paced/, when given


class TlsServer(Server):
    """The same cases over TLS; the handshake runs in the connection's own thread."""

    def __init__(self, address, handler, certificate, key, any_chain=False):
        super().__init__(address, handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if any_chain:
            # Before the chain is loaded: at a higher level OpenSSL refuses to load a weak one.
            self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.context.load_cert_chain(certificate, key)

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def process_request_thread(self, request, client_address):
        try:
            request.settimeout(10.0)
            request.do_handshake()
            request.settimeout(None)
        except (OSError, ssl.SSLError):
            self.shutdown_request(request)
            return
        super().process_request_thread(request, client_address)


LIMITED_SERVED = 2

# The limited port's and the proxy's counts: [served or tunnels, held, held and closed by the
# client]; the limited port's connections being served now.
_held_lock = threading.Lock()
_limited_counts = [0, 0, 0]
_limited_open = 0
_tunnel_counts = [0, 0, 0]
_tunnel_users = set()


def _counts_text(counts):
    with _held_lock:
        return b"%d %d %d" % tuple(counts)


def _hold(connection, counts):
    """Keeps connection unanswered, reading and dropping what it sends, until the client closes
    it; counts it as held, and as left once it is closed."""
    with _held_lock:
        counts[1] += 1
    try:
        while connection.recv(PIECE):
            pass
    except OSError:
        pass
    with _held_lock:
        counts[2] += 1
    connection.close()


class LimitedServer(TlsServer):
    """The document root as /files/ over TLS for LIMITED_SERVED connections open at once; every
    further connection is accepted and held without a byte."""

    def get_request(self):
        return self.socket.accept()

    def process_request_thread(self, request, client_address):
        global _limited_open
        with _held_lock:
            serve = _limited_open < LIMITED_SERVED
            if serve:
                _limited_open += 1
                _limited_counts[0] += 1
        if not serve:
            _hold(request, _limited_counts)
            return
        try:
            super().process_request_thread(
                self.context.wrap_socket(request, server_side=True,
                                         do_handshake_on_connect=False), client_address)
        finally:
            with _held_lock:
                _limited_open -= 1


class LimitedHandler(Handler):
    def serve_one(self):
        head = self.read_head()
        if head is None:
            return False
        parts = head.split(b"\r\n", 1)[0].split(b" ")
        if len(parts) != 3 or not self.skip_body(head):
            return False
        keep = self.docroot_file(self.request.sendall, parts[1].decode("latin-1").lstrip("/"),
                                 "files")
        if keep and CONNECTION_CLOSE.search(head):
            keep = False
        if not keep:
            self.close()
        return keep


CONNECT_TARGET = re.compile(rb"^CONNECT [^ :]+:([0-9]+) HTTP/1\.[01]\r\n")
PROXY_BASIC = re.compile(rb"^proxy-authorization[ \t]*:[ \t]*basic[ \t]+([A-Za-z0-9+/=]+)",
                         re.I | re.M)


def _relay(source, target):
    """Copies source to target until source ends, then ends target's sending side."""
    try:
        while True:
            data = source.recv(PIECE)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def _one_tunnel_proxy(client):
    """Serves one connection of the proxy port (see the module's description)."""
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            data = client.recv(PIECE)
            if not data or len(head) > MAX_HEAD:
                client.close()
                return
            head += data
    except OSError:
        client.close()
        return
    match = CONNECT_TARGET.match(head)
    if not match:
        client.sendall(BAD_REQUEST)
        client.close()
        return
    user = PROXY_BASIC.search(head)
    name = user.group(1) if user else b""
    with _held_lock:
        first = name not in _tunnel_users
        if first:
            _tunnel_users.add(name)
            _tunnel_counts[0] += 1
    if not first:
        _hold(client, _tunnel_counts)
        return
    try:
        server = socket.create_connection(("127.0.0.1", int(match.group(1))))
    except OSError:
        client.sendall(_response(b"502 Bad Gateway"))
        client.close()
        return
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    rest = head[head.index(b"\r\n\r\n") + 4:]
    if rest:
        server.sendall(rest)
    back = threading.Thread(target=_relay, args=(server, client), daemon=True)
    back.start()
    _relay(client, server)
    back.join()
    client.close()
    server.close()


def one_tunnel_proxy_listener():
    """The proxy port: a thread per connection."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept_forever():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=_one_tunnel_proxy, args=(connection,), daemon=True).start()

    threading.Thread(target=accept_forever, name="one-tunnel", daemon=True).start()
    return listener


def mute_listener():
    """A listening socket whose connections are accepted and never answered (a TLS handshake
    that never gets its server's first byte)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def accept_forever():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            held.append(connection)

    threading.Thread(target=accept_forever, name="mute", daemon=True).start()
    return listener


def stuck_listener():
    """A listening socket that never accepts, its queue filled, so that a connection waits."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect(listener.getsockname())
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.2)
    return listener, fillers


def write_port_file(path, ports):
    temporary = "%s.tmp.%d" % (path, os.getpid())
    with open(temporary, "w", encoding="ascii") as out:
        out.write(" ".join("%d" % port for port in ports) + "\n")
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def main(argv):
    if len(argv) not in (2, 4) and (len(argv) < 5 or len(argv) % 2 == 0):
        print("usage: scripted_server.py PORT_FILE [CERTIFICATE KEY [DOCROOT [CHAIN KEY]...]]",
              file=sys.stderr)
        return 2
    Server.docroot = argv[4] if len(argv) >= 5 else None
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    server = Server(("127.0.0.1", 0), Handler)
    serving = threading.Thread(target=server.serve_forever, args=(0.1,), name="serve", daemon=True)
    serving.start()
    servers = [server]
    tls_port = 0
    if len(argv) >= 4:
        tls = TlsServer(("127.0.0.1", 0), Handler, argv[2], argv[3])
        threading.Thread(target=tls.serve_forever, args=(0.1,), name="serve-tls",
                         daemon=True).start()
        servers.append(tls)
        tls_port = tls.server_address[1]
    limited_port = 0
    if len(argv) >= 5:
        limited = LimitedServer(("127.0.0.1", 0), LimitedHandler, argv[2], argv[3])
        threading.Thread(target=limited.serve_forever, args=(0.1,), name="serve-limited",
                         daemon=True).start()
        servers.append(limited)
        limited_port = limited.server_address[1]
    chain_ports = []
    for chain, key in zip(argv[5::2], argv[6::2]):
        chain_server = TlsServer(("127.0.0.1", 0), Handler, chain, key, any_chain=True)
        threading.Thread(target=chain_server.serve_forever, args=(0.1,), name="serve-chain",
                         daemon=True).start()
        servers.append(chain_server)
        chain_ports.append(chain_server.server_address[1])
    listener, _fillers = stuck_listener()
    mute = mute_listener()
    proxy = one_tunnel_proxy_listener()
    ports = (server.server_address[1], listener.getsockname()[1], tls_port,
             mute.getsockname()[1], limited_port, proxy.getsockname()[1])
    write_port_file(argv[1], ports + tuple(chain_ports))
    print("scripted server listening on 127.0.0.1:%d (never accepting: %d, TLS: %d, "
          "never answering: %d, serving %d at once: %d, one tunnel per user: %d)"
          % (ports[:4] + (LIMITED_SERVED,) + ports[4:]), flush=True)
    for (chain, _), port in zip(zip(argv[5::2], argv[6::2]), chain_ports):
        print("scripted server serving %s on 127.0.0.1:%d" % (chain, port), flush=True)

    while not stop.wait(0.1):
        pass
    for each in servers:
        each.shutdown()
        each.server_close()
    listener.close()
    mute.close()
    proxy.close()
    print("scripted server stopped", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
