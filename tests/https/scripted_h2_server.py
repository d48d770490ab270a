#!/usr/bin/python3
"""HTTP/2 server over TLS that serves a document root and misbehaves on the streams asked to.

The HTTP client tests use it for what real HTTP/2 servers do not do on demand: a stream that
stalls, a stream reset, a stream refused, a GOAWAY while streams are in flight.

Usage: python3 scripted_h2_server.py PORT_FILE CERTIFICATE KEY DOCROOT REQUEST_LOG

Binds 127.0.0.1 on a port the system picks, speaks TLS with CERTIFICATE and KEY, offers "h2" alone
by ALPN and closes a connection that agreed on nothing (a client without HTTP/2). Once listening
it writes the port into PORT_FILE, atomically. Every target below serves the file DOCROOT/REST
(200 with content-length, 404 when there is none) but for the streams its mode names:

  /files/REST                  the file, nothing else
  /stall/NAME/REST             a file whose last path component is NAME: the head (200,
                               content-length of the whole) and half of the body, then nothing more
                               on that stream while the connection stays open and its other streams
                               go on
  /stall-pinging/NAME/REST     the same, and a PING every half second on the connection while the
                               stream stalls, so that the connection is never silent
  /stall-head/NAME/REST        a file named NAME: no HEADERS at all on its stream
  /reset/NAME/REST             a file named NAME: the head and half of the body, then RST_STREAM
                               (INTERNAL_ERROR)
  /refused/TAG/REST            the first request for each target gets RST_STREAM (REFUSED_STREAM)
                               before anything is sent on it; the next ones are answered (TAG keeps
                               the counts of one test apart from those of another)
  /goaway/K/TAG/REST           on the first connection of TAG that has answered K streams:
                               GOAWAY (NO_ERROR) with the last of them as last_stream_id, then the connection is closed once the client has
                               closed it or after two seconds: the streams in flight beyond K are
                               not processed; the other connections are served as /files/

REQUEST_LOG gets one line per request as it arrives (those beyond a GOAWAY that came with the
frames before it too), "SERIAL STREAM TARGET": the number of the
connection since the start (1, 2, ...), the stream's id and the target as sent. Runs until SIGTERM
or SIGINT. Needs python3-h2 (Debian's package) beside the standard library.
"""

import os
import select
import signal
import socket
import ssl
import sys
import threading
import time

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings
import hyperframe.frame

PIECE = 16 * 1024
PING_PAUSE = 0.5
DRAIN_SECONDS = 2.0

_log_lock = threading.Lock()
_serial_lock = threading.Lock()
_serial = 0
_refused_lock = threading.Lock()
_refused = set()  # targets of /refused/ that were refused once


def _next_serial():
    global _serial
    with _serial_lock:
        _serial += 1
        return _serial


def _first_refusal(target):
    """True the first time target is asked, False after."""
    with _refused_lock:
        if target in _refused:
            return False
        _refused.add(target)
        return True


_goaway_lock = threading.Lock()
_goaway = {}  # TAG of /goaway/ -> the connection that ends with a GOAWAY for it


def _claim_goaway(tag, serial):
    """True when the connection serial is the one that ends with TAG's GOAWAY: the first that
    has answered K streams."""
    with _goaway_lock:
        return _goaway.setdefault(tag, serial) == serial


class Connection:
    """One client's connection: its h2 state, the bodies waiting for window and the streams."""

    def __init__(self, sock, docroot, log_path, serial):
        self.sock = sock
        self.docroot = docroot
        self.log_path = log_path
        self.serial = serial
        self.h2 = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.pending = {}   # stream id -> [remaining bytes, then: "end" / "reset" / "stall"]
        self.answered = 0   # streams answered whole
        self.goaway_after = None  # (K, TAG) of /goaway/
        self.pinging = set()  # stalled streams that keep the connection busy with PINGs
        self.last_ping = 0.0
        self.closing = False

    def log(self, stream_id, target):
        with _log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write("%d %d %s\n" % (self.serial, stream_id, target))

    def flush(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def file_of(self, rest):
        path = os.path.realpath(os.path.join(self.docroot, rest.split("?", 1)[0]))
        if not path.startswith(self.docroot + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def request(self, stream_id, headers):
        fields = dict(headers)
        target = fields.get(":path", "")
        self.log(stream_id, target)
        mode, _, rest = target.lstrip("/").partition("/")
        name = None
        if mode in ("stall", "stall-pinging", "stall-head", "reset"):
            name, _, rest = rest.partition("/")
        elif mode == "refused":
            _, _, rest = rest.partition("/")
            if _first_refusal(target):
                self.h2.reset_stream(stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
                return
        elif mode == "goaway":
            count, _, rest = rest.partition("/")
            tag, _, rest = rest.partition("/")
            self.goaway_after = (int(count), tag)
        elif mode != "files":
            rest = None
        body = self.file_of(rest) if rest is not None else None
        if body is None:
            self.answer(stream_id, 404, b"not found\n", "end")
            return
        hit = name is not None and rest.rsplit("/", 1)[-1] == name
        if hit and mode == "stall-head":
            return
        if hit and mode in ("stall", "stall-pinging", "reset"):
            if mode == "stall-pinging":
                self.pinging.add(stream_id)
            self.answer(stream_id, 200, body[:len(body) // 2],
                        "reset" if mode == "reset" else "stall", len(body))
            return
        self.answer(stream_id, 200, body, "end")

    def answer(self, stream_id, status, body, then, length=None):
        self.h2.send_headers(stream_id, [
            (":status", str(status)),
            ("content-length", str(len(body) if length is None else length)),
            ("content-type", "application/octet-stream"),
        ])
        self.pending[stream_id] = [body, then]
        self.send_pending()

    def send_pending(self):
        for stream_id in list(self.pending):
            body, then = self.pending[stream_id]
            while body:
                window = min(self.h2.local_flow_control_window(stream_id),
                             self.h2.max_outbound_frame_size, PIECE)
                if window <= 0:
                    break
                self.h2.send_data(stream_id, body[:window])
                body = body[window:]
            self.pending[stream_id][0] = body
            if body:
                continue
            del self.pending[stream_id]
            if then == "end":
                self.h2.end_stream(stream_id)
                self.answered += 1
                if (self.goaway_after is not None and self.answered >= self.goaway_after[0]
                        and _claim_goaway(self.goaway_after[1], self.serial)):
                    self.h2.close_connection(h2.errors.ErrorCodes.NO_ERROR,
                                             last_stream_id=stream_id)
                    self.closing = True
                    return
            elif then == "reset":
                self.h2.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)

    def handle(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.request(event.stream_id, event.headers)
        elif isinstance(event, h2.events.DataReceived):
            self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, (h2.events.WindowUpdated, h2.events.RemoteSettingsChanged)):
            self.send_pending()
        elif isinstance(event, h2.events.StreamReset):
            self.pending.pop(event.stream_id, None)
            self.pinging.discard(event.stream_id)

    def run(self):
        self.h2.initiate_connection()
        self.h2.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 100})
        self.flush()
        while not self.closing:
            if self.pinging and time.monotonic() - self.last_ping >= PING_PAUSE:
                self.last_ping = time.monotonic()
                self.h2.ping(b"stalling")
                self.flush()
            if not self.sock.pending():
                ready, _, _ = select.select([self.sock], [], [], PING_PAUSE / 2)
                if not ready:
                    continue
            data = self.sock.recv(65536)
            if not data:
                return
            try:
                events = self.h2.receive_data(data)
            except h2.exceptions.ProtocolError:
                self.flush()
                return
            for event in events:
                if not self.closing:
                    self.handle(event)
                elif isinstance(event, h2.events.RequestReceived):
                    # Beyond the GOAWAY: logged, never processed.
                    self.log(event.stream_id, dict(event.headers).get(":path", ""))
            self.flush()
        self.flush()
        self.drain()

    def drain(self):
        """Reads what the client still sends, until it closes or time runs out; logs the requests
        among it, which are not processed (h2 takes no frames once it has sent GOAWAY)."""
        end = time.monotonic() + DRAIN_SECONDS
        buffered = b""
        block = None  # [stream id, header block] of a HEADERS frame waiting for CONTINUATION
        while time.monotonic() < end:
            if not self.sock.pending():
                ready, _, _ = select.select([self.sock], [], [], end - time.monotonic())
                if not ready:
                    return
            try:
                data = self.sock.recv(65536)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            buffered += data
            while len(buffered) >= 9:
                frame, length = hyperframe.frame.Frame.parse_frame_header(
                    memoryview(buffered[:9]))
                if len(buffered) < 9 + length:
                    break
                frame.parse_body(memoryview(buffered[9:9 + length]))
                buffered = buffered[9 + length:]
                if isinstance(frame, hyperframe.frame.HeadersFrame):
                    block = [frame.stream_id, frame.data]
                elif isinstance(frame, hyperframe.frame.ContinuationFrame) and block:
                    block[1] += frame.data
                else:
                    continue
                if "END_HEADERS" in frame.flags:
                    fields = dict(self.h2.decoder.decode(block[1], raw=False))
                    self.log(block[0], fields.get(":path", ""))
                    block = None


def serve(client, context, docroot, log_path):
    try:
        client.settimeout(10)
        sock = context.wrap_socket(client, server_side=True)
        sock.settimeout(None)
    except (OSError, ssl.SSLError):
        client.close()
        return
    try:
        if sock.selected_alpn_protocol() != "h2":
            return
        Connection(sock, docroot, log_path, _next_serial()).run()
    except (OSError, ssl.SSLError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    port_file, certificate, key, docroot, log_path = argv[1:]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    open(log_path, "a", encoding="utf-8").close()
    temporary = port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(temporary, port_file)
    docroot = os.path.realpath(docroot)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, context, docroot, log_path),
                         daemon=True).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
