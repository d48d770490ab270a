#!/usr/bin/python3
"""Installs with telmorax-cli beside curl over HTTP/1.1 and HTTP/2, at loopback and through a
delay relay of 20 ms and 50 ms round trip: wall time, TCP connections, protocol and peak memory.

Usage: http2_bench.py FIXTURE_ENV CLI PUBLISHER PRIVATE_KEY DIGEST_TOOL WORK_DIR [--quick]

FIXTURE_ENV is the fixture.env of the HTTPS test fixture (tests/https/https-fixture.sh): only its
test CA and localhost certificate are used. The script starts an nginx of its own (its
configuration written into WORK_DIR) that speaks HTTP/2 and HTTP/1.1 by ALPN on one TLS port, on
a document root of its own in WORK_DIR. CLI is the telmorax-cli to measure, PUBLISHER
telmorax-publish, PRIVATE_KEY the private half of the key built into CLI, DIGEST_TOOL
telmorax-digest-in-memory (the seconds of the digest of a file's bytes in memory).

Publishes two releases, one signed list: 1,000 small files of about 450 bytes (2025, de; the same
bytes as bench/install_bench.py's) and one file of 100 MB (2025, it). Then, for each round trip
(loopback: straight to nginx; 20 ms and 50 ms: through the relay), each case three times
(--quick: once) and the median taken:

- a fresh install of the 1,000 small files by telmorax-cli (destination and state folder removed
  before each run), reaching the relay as TELMORAX_UPDATE_SERVER_ROOT=https://localhost:PORT/;
- curl --http1.1 -Z --parallel-max 8 and curl --http2 -Z --parallel-max 100 fetching the same
  .gz URLs from a config file (--cacert the test CA);
- a fresh install of the 100 MB file beside curl --http2 fetching it, plus the digest of its
  bytes in memory (the sum is what the install is judged against).

The relay (this script run with --relay, a process of its own) is a TCP relay on loopback that
holds every piece half the round trip in each direction, in order, and reads and writes as fast
as the sockets let it (no bandwidth limit); a new connection waits one round trip before its
first byte passes, as its TCP handshake would. Per case: the median wall time, its ratio to curl
--http2 at the same round trip, the TCP connections (distinct $connection in nginx's access log;
through the relay also the connections it accepted), the protocols nginx logged
($server_protocol), the requests, and the peak RSS (GNU time's maximum resident set size of the
child). Every figure also goes to WORK_DIR/http2.json. Standard library only.
"""

import asyncio
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import time

NGINX = "/usr/sbin/nginx"
ROUND_TRIPS = (0, 20, 50)  # milliseconds; 0 is loopback, straight to nginx
LOG_FORMAT = '$connection $server_protocol $status $body_bytes_sent "$request"'
RUN_TIMEOUT = 900  # seconds: a run that hangs ends the benchmark


def settings(path):
    values = {}
    with open(path) as env:
        for line in env:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The relay: run as its own process, so that its copying has a core and an interpreter of its
# own beside the programs measured.

def relay_main(target_port, round_trip_ms, accept_log):
    half = round_trip_ms / 2000.0

    async def pipe(reader, writer):
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def send():
            try:
                while True:
                    due, data = await queue.get()
                    wait = due - loop.time()
                    if wait > 0:
                        await asyncio.sleep(wait)
                    if not data:
                        break
                    writer.write(data)
                    await writer.drain()
                if writer.can_write_eof():
                    writer.write_eof()
            except (OSError, ConnectionError):
                writer.close()

        sender = asyncio.ensure_future(send())
        while True:
            try:
                data = await reader.read(262144)
            except (OSError, ConnectionError):
                data = b""
            queue.put_nowait((loop.time() + half, data))
            if not data:
                break
        await sender

    async def handle(client_reader, client_writer):
        with open(accept_log, "a") as log:
            log.write("accepted\n")
        # The kernel completed the client's connect at once; on a real link its SYN and SYN-ACK
        # take a round trip first, so nothing passes before that has gone by.
        await asyncio.sleep(2 * half)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        for writer in (client_writer, server_writer):
            writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.gather(pipe(client_reader, server_writer),
                             pipe(server_reader, client_writer), return_exceptions=True)
        client_writer.close()
        server_writer.close()

    async def serve():
        server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=512)
        print(server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


class Relay:
    """A relay process in front of target_port with the given round trip."""

    def __init__(self, target_port, round_trip_ms, work):
        self.accept_log = os.path.join(work, "relay-%d.log" % round_trip_ms)
        open(self.accept_log, "w").close()
        self.process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--relay", str(target_port),
             str(round_trip_ms), self.accept_log], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def accepted(self):
        with open(self.accept_log) as log:
            return sum(1 for _ in log)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Nginx:
    """An nginx of this script's own: one TLS port with HTTP/2 and HTTP/1.1 by ALPN."""

    def __init__(self, directory, ca_dir, docroot):
        self.directory = directory
        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(directory, "tmp", kind), exist_ok=True)
        self.port = free_port()
        self.access_log = os.path.join(directory, "access.log")
        user = "user root;\n" if os.getuid() == 0 else ""
        temp = "".join("    %s_temp_path %s/tmp/%s;\n" % (kind, directory, kind)
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = """# Written by bench/http2_bench.py; complete on its own.
%sworker_processes 1;
worker_rlimit_nofile 16384;
daemon on;
master_process on;
pid %s/nginx.pid;
lock_file %s/nginx.lock;
error_log %s/error.log notice;

events {
    worker_connections 4096;
}

http {
    log_format bench '%s';
%s    types { }
    default_type application/octet-stream;
    server_tokens off;
    sendfile on;
    ssl_protocols TLSv1.2 TLSv1.3;
    # Every request of a run may go over one connection: nginx's default of 1,000 requests per
    # connection would end it (GOAWAY) before the 1,003 of a fresh install.
    keepalive_requests 100000;
    http2_max_concurrent_streams 128;

    server {
        listen 127.0.0.1:%d ssl http2;
        server_name localhost;
        ssl_certificate %s/localhost.pem;
        ssl_certificate_key %s/localhost.key;
        root %s;
        access_log %s bench;
    }
}
""" % (user, directory, directory, directory, LOG_FORMAT, temp, self.port, ca_dir, ca_dir,
       docroot, self.access_log)
        self.config = os.path.join(directory, "nginx.conf")
        with open(self.config, "w") as out:
            out.write(config)
        subprocess.run([NGINX, "-p", directory, "-c", self.config, "-e",
                        os.path.join(directory, "error.log")], check=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def log_size(self):
        return os.path.getsize(self.access_log) if os.path.exists(self.access_log) else 0

    def requests_since(self, offset):
        """The access log's lines [(connection, protocol, status)] written after offset."""
        time.sleep(0.2)  # nginx writes a request's line when its answer has gone
        rows = []
        with open(self.access_log) as log:
            log.seek(offset)
            for line in log:
                connection, protocol, status = line.split()[:3]
                rows.append((connection, protocol, status))
        return rows

    def stop(self):
        pidfile = os.path.join(self.directory, "nginx.pid")
        try:
            with open(pidfile) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        os.kill(pid, 15)
        for _ in range(100):
            if not os.path.exists(pidfile):
                break
            time.sleep(0.05)


def timed(command, env=None):
    """Runs command under GNU time; returns (seconds, peak RSS in MiB, standard output). The peak
    is the command's own, not that of this script."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "telmorax-http2-bench-time.txt")
    start = time.monotonic()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=RUN_TIMEOUT)
    seconds = time.monotonic() - start
    if process.returncode != 0:
        output = (process.stdout + process.stderr).decode(errors="replace")
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command), output[-3000:]))
    with open(report) as kib:
        peak = int(kib.read().split()[-1]) / 1024.0
    return seconds, peak, process.stdout.decode(errors="replace")


def write_release(work, name, files, year, language):
    """Writes the sources and manifest rows of files [(name, bytes)]; returns the rows."""
    source = os.path.join(work, "sources", name)
    os.makedirs(source, exist_ok=True)
    rows = []
    for file_name, data in files:
        with open(os.path.join(source, file_name), "wb") as out:
            out.write(data)
        rows.append("%s\tBench\t%s\t%s\t%d\t%d/%s/%s\n" % (
            os.path.join(source, file_name), name, language, year, year, language, name))
    return rows


def main(argv):
    if len(argv) >= 2 and argv[1] == "--relay":
        relay_main(int(argv[2]), int(argv[3]), argv[4])
        return
    quick = "--quick" in argv
    argv = [a for a in argv if a != "--quick"]
    if len(argv) != 7:
        sys.exit(__doc__)
    fixture, cli, publisher, key, digest_tool, work = argv[1:]
    repeat = 1 if quick else 3
    env_values = settings(fixture)
    ca_bundle = env_values["ca_bundle"]
    ca_dir = os.path.dirname(ca_bundle)
    work = os.path.abspath(work)
    # What an earlier run left: its document root, sources and nginx (the rest is made anew).
    for folder in ("www", "sources", "nginx"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    docroot = os.path.join(work, "www")
    os.makedirs(docroot)

    # The same 450-byte files as bench/install_bench.py's, from the same seed.
    rng = random.Random(20261221)
    small = [("s%04d.pyd" % i, b"%04d " % i + bytes(rng.getrandbits(8) for _ in range(445)))
             for i in range(1000)]
    hundred = [("h.bin", os.urandom(100 * 1000 * 1000))]
    releases = {"small": (small, 2025, "de"), "hundred": (hundred, 2025, "it")}
    manifest = os.path.join(work, "manifest.txt")
    with open(manifest, "w") as out:
        for name, (files, year, language) in releases.items():
            out.writelines(write_release(work, name, files, year, language))
    timed([publisher, "release", "--manifest", manifest, "--key", key, "--out", docroot,
           "--list-version", str(int(time.time())), "--valid-days", "1", "--first-release"])
    releases = {name: ([file_name for file_name, _ in files], year, language)
                for name, (files, year, language) in releases.items()}
    del small, hundred

    nginx = Nginx(os.path.join(work, "nginx"), ca_dir, docroot)
    relays = {}
    env = dict(os.environ, PATH=ca_dir + ":" + os.environ["PATH"], LANG="de_DE.UTF-8")
    for variable in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                     "ALL_PROXY", "no_proxy", "NO_PROXY"):
        env.pop(variable, None)

    def root(round_trip):
        port = relays[round_trip].port if round_trip else nginx.port
        return "https://localhost:%d/" % port

    def install(round_trip, name):
        files, year, language = releases[name]
        destination = os.path.join(work, "dest-" + name)
        state = os.path.join(work, "state")

        def prepare():
            shutil.rmtree(destination, ignore_errors=True)
            shutil.rmtree(state, ignore_errors=True)

        def check(output):
            found = sum(len(names) for _, _, names in os.walk(destination))
            if found < len(files):
                sys.exit("the install of %s holds %d files, not %d" % (name, found, len(files)))

        command = [cli, "install", "--version", "%d.0" % year, "--dir", destination,
                   "--language", language]
        command_env = dict(env, TELMORAX_UPDATE_SERVER_ROOT=root(round_trip),
                           XDG_STATE_HOME=state)
        return prepare, check, command, command_env

    def curl(round_trip, name, version, parallel):
        files, year, language = releases[name]
        config = os.path.join(work, "curl-%s-%d.txt" % (name, round_trip))
        with open(config, "w") as out:
            for file_name in files:
                out.write('url = "%ssoftware/allplan/%d/%s/%s/%s.gz"\noutput = "/dev/null"\n' %
                          (root(round_trip), year, language, name, file_name))
        expected = {"--http1.1": "1.1", "--http2": "2"}[version]

        def check_output(output):
            versions = output.split()
            if len(versions) != len(files) or set(versions) != {expected}:
                sys.exit("curl %s fetched over %s, not HTTP/%s" % (
                    version, sorted(set(versions)), expected))

        return ["curl", "-sS", "--fail", "--cacert", ca_bundle, version, "-Z",
                "--parallel-max", str(parallel), "-w", "%{http_version}\\n", "-K", config], \
            check_output

    results = []

    def case(label, round_trip, what, prepare, command, command_env, check=None):
        times, peaks, connections, relayed, protocols, requests = [], [], [], [], set(), []
        for _ in range(repeat):
            if prepare:
                prepare()
            offset = nginx.log_size()
            accepted = relays[round_trip].accepted() if round_trip else None
            seconds, peak, output = timed(command, command_env)
            if check:
                check(output)
            rows = nginx.requests_since(offset)
            times.append(seconds)
            peaks.append(peak)
            connections.append(len({row[0] for row in rows}))
            protocols.update(row[1] for row in rows)
            requests.append(len(rows))
            if round_trip:
                relayed.append(relays[round_trip].accepted() - accepted)
        figure = {"label": label, "round_trip_ms": round_trip, "files": what,
                  "seconds": statistics.median(times), "all_seconds": times,
                  "peak_rss_mib": max(peaks), "connections": max(connections),
                  "relay_connections": max(relayed) if relayed else None,
                  "protocols": sorted(protocols), "requests": max(requests)}
        results.append(figure)
        return figure

    try:
        for round_trip in ROUND_TRIPS:
            if round_trip:
                relays[round_trip] = Relay(nginx.port, round_trip, work)
            for name in ("small", "hundred"):
                prepare, check, command, command_env = install(round_trip, name)
                case("telmorax-cli", round_trip, name, prepare, command, command_env, check)
                if name == "small":
                    command, check_output = curl(round_trip, name, "--http1.1", 8)
                    case("curl --http1.1 --parallel-max 8", round_trip, name, None, command, env,
                         check_output)
                command, check_output = curl(round_trip, name, "--http2", 100)
                case("curl --http2 --parallel-max 100", round_trip, name, None, command, env,
                     check_output)
        digests = []
        for _ in range(repeat):
            output = timed([digest_tool, os.path.join(work, "sources", "hundred", "h.bin")])[2]
            digests.append(float(output.split()[0]))
        digest = statistics.median(digests)
    finally:
        for relay in relays.values():
            relay.stop()
        nginx.stop()

    def find(label, round_trip, what):
        return next(r for r in results if (r["label"], r["round_trip_ms"], r["files"]) ==
                    (label, round_trip, what))

    print("%-8s %-34s %-6s %9s %7s %6s %7s %-16s %9s" % (
        "trip", "client", "files", "median", "/h2", "conns", "relay", "protocols", "peak RSS"))
    for figure in results:
        reference = find("curl --http2 --parallel-max 100", figure["round_trip_ms"],
                         figure["files"])["seconds"]
        if figure["files"] == "hundred" and figure["label"] == "telmorax-cli":
            reference += digest
        figure["ratio_to_curl_http2"] = figure["seconds"] / reference
        print("%-8s %-34s %-6s %7.3f s %6.2fx %6d %7s %-16s %5.1f MiB" % (
            "%d ms" % figure["round_trip_ms"] if figure["round_trip_ms"] else "loopback",
            figure["label"], "1,000" if figure["files"] == "small" else "100 MB",
            figure["seconds"], figure["ratio_to_curl_http2"], figure["connections"],
            "-" if figure["relay_connections"] is None else figure["relay_connections"],
            ",".join(figure["protocols"]), figure["peak_rss_mib"]))
    print("digest of the 100 MB in memory: %.3f s (the 100 MB install's /h2 is to curl --http2 "
          "plus this)" % digest)
    print()
    for round_trip in ROUND_TRIPS:
        trip = "%d ms round trip" % round_trip if round_trip else "loopback"
        small_ratio = find("telmorax-cli", round_trip, "small")["ratio_to_curl_http2"]
        large_ratio = find("telmorax-cli", round_trip, "hundred")["ratio_to_curl_http2"]
        print("%s: 1,000 small files / curl --http2: %.2fx (target at most 1.0x); 100 MB / "
              "(curl --http2 + digest): %.2fx (target at most 1.05x)" % (trip, small_ratio,
                                                                          large_ratio))
    ours = [r for r in results if r["label"] == "telmorax-cli"]
    print("telmorax-cli: TCP connections per run at most %d (target 1 with HTTP/2), peak RSS at "
          "most %.1f MiB (target under 64 MiB)" % (max(r["connections"] for r in ours),
                                                   max(r["peak_rss_mib"] for r in ours)))
    with open(os.path.join(work, "http2.json"), "w") as out:
        json.dump({"repeat": repeat, "digest_seconds": digest, "cases": results}, out, indent=1)


if __name__ == "__main__":
    main(sys.argv)
