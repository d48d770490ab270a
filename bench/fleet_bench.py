#!/usr/bin/python3
"""A fleet of telmorax-cli processes against nginx on loopback: what the update server sees.

Usage: fleet_bench.py FIXTURE_ENV CLI PUBLISHER PRIVATE_KEY WORK_DIR [--quick] [--clients N]
                      [--scheduled M]

FIXTURE_ENV is the fixture.env of a running HTTPS test fixture (tests/https/https-fixture.sh):
its test CA and localhost certificate serve the nginx servers that this script starts itself,
each with a configuration of its own written into WORK_DIR (nothing of the fixture's nginx is
used). CLI is the telmorax-cli to measure, PUBLISHER telmorax-publish, PRIVATE_KEY the private
half of the key built into CLI (the build's pair, <build>/signing-keys/build-private.pem).
N (--clients) is the fleet, 50 by default; M (--scheduled) the scheduled runs, 200 by default;
--quick takes N = 10 and M = 20. At most max(N, M) processes run at once, each with a
destination and a state folder (XDG_STATE_HOME) of its own and no proxy variables.

Scenarios, each with its own figures, printed side by side at the end:

1. current: a release of 2,000 small files for 2025/de, installed once by one client; that
   destination and state folder copied to N clients, which then run at once and find everything
   current (target: at most 1 KB of bodies sent by the server per run, no more requests than
   today).
2. changed: one file of the release changed and published again; the same N clients run at once.
3. busy: a fresh install of the release by one client behind limit_req (10 r/s, burst 20,
   nodelay) answering 429 with "Retry-After: 2": its requests, the 429s, the requests logged in
   the 2 s after the first 429 and the longest pause after it, the exit code; the same with
   "Retry-After: 86400" (target: exit code 5 at once).
4. few connections: 30 fresh clients (no destination yet) at once against an nginx with
   worker_connections 64 (target: at most 2 TLS connections per client and run).
5. scheduled: M clients with a current destination of 100 files (2025/it) started together,
   without and with --jitter 10 (passed only when CLI's --help lists --jitter, else its
   column says "not available"): connections opened and requests in the busiest second.

The figures come from nginx's access log (log_format with $connection, $connection_requests,
$msec, $status, $body_bytes_sent, $bytes_sent and $http_user_agent) and from stub_status (the
connections nginx accepted, also those that never sent a request). Wall time is per client, from
its start to its end. The table goes to standard output and, with every figure, to
WORK_DIR/fleet.json; --compare FILE puts the figures of an earlier fleet.json beside this run's.
Standard library only.
"""

import argparse
import collections
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request

NGINX = "/usr/sbin/nginx"
LOG_FORMAT = ('$connection $connection_requests $msec $status $body_bytes_sent $bytes_sent '
              '"$request" "$http_user_agent"')
RUN_TIMEOUT = 600  # seconds: a client that hangs is killed and counted with exit code "timeout"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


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


class Nginx:
    """An nginx of this script's own: one TLS server block per entry of servers, on the given
    document root, each with its access log in the fleet format, and a stub_status port."""

    def __init__(self, directory, ca_dir, docroot, worker_connections, servers):
        self.directory = directory
        os.makedirs(os.path.join(directory, "tmp"), exist_ok=True)
        self.status_port = free_port()
        self.ports = {}
        blocks = []
        zones = []
        for name, retry_after in servers:
            port = free_port()
            self.ports[name] = port
            limits = ""
            if retry_after is not None:
                zones.append("    limit_req_zone $server_port zone=%s:1m rate=10r/s;\n"
                             "    map $status $retry_after_%s { 429 \"%s\"; default \"\"; }\n" %
                             (name, name, retry_after))
                limits = ("        limit_req zone=%s burst=20 nodelay;\n"
                          "        limit_req_status 429;\n"
                          "        add_header Retry-After $retry_after_%s always;\n" %
                          (name, name))
            blocks.append("""
    server {
        listen 127.0.0.1:%d ssl;
        server_name localhost;
        ssl_certificate %s/localhost.pem;
        ssl_certificate_key %s/localhost.key;
        root %s;
        access_log %s fleet;
%s    }
""" % (port, ca_dir, ca_dir, docroot, self.log(name), limits))
        user = "user root;\n" if os.getuid() == 0 else ""
        temp = "".join("    %s_temp_path %s/tmp/%s;\n" % (kind, directory, kind)
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        config = """# Written by bench/fleet_bench.py; complete on its own.
%sworker_processes 1;
worker_rlimit_nofile 16384;
daemon on;
master_process on;
pid %s/nginx.pid;
lock_file %s/nginx.lock;
error_log %s/error.log notice;

events {
    worker_connections %d;
}

http {
    log_format fleet '%s';
%s    types { }
    default_type application/octet-stream;
    server_tokens off;
    sendfile on;
    ssl_protocols TLSv1.2 TLSv1.3;
%s%s
    server {
        listen 127.0.0.1:%d;
        access_log off;
        location = /status { stub_status; }
    }
}
""" % (user, directory, directory, directory, worker_connections, LOG_FORMAT, temp,
       "".join(zones), "".join(blocks), self.status_port)
        self.config = os.path.join(directory, "nginx.conf")
        with open(self.config, "w") as out:
            out.write(config)
        subprocess.run([NGINX, "-p", directory, "-c", self.config, "-e",
                        os.path.join(directory, "error.log")], check=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                self.accepted()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def log(self, name):
        return os.path.join(self.directory, "access-%s.log" % name)

    def root(self, name, path=""):
        return "https://localhost:%d/%s" % (self.ports[name], path)

    def accepted(self):
        """Connections accepted so far, the status requests' own excluded."""
        with urllib.request.urlopen("http://127.0.0.1:%d/status" % self.status_port,
                                    timeout=10) as answer:
            lines = answer.read().decode().splitlines()
        accepts = int(lines[2].split()[0])
        self._own = getattr(self, "_own", 0) + 1
        return accepts - self._own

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


class Measure:
    """The requests logged in one access log and the connections accepted while a phase ran."""

    def __init__(self, nginx, name):
        self.nginx, self.path = nginx, nginx.log(name)
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0
        self.accepted_before = nginx.accepted()

    def finish(self):
        self.accepted = self.nginx.accepted() - self.accepted_before
        time.sleep(0.2)  # the last lines of connections that closed just now
        self.requests = []
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            for line in log.read().decode(errors="replace").splitlines():
                head, _, rest = line.partition(' "')
                connection, number, msec, status, body, total = head.split()
                request, _, agent = rest.partition('" "')
                self.requests.append({"connection": int(connection), "number": int(number),
                                      "msec": float(msec), "status": int(status),
                                      "body": int(body), "bytes": int(total),
                                      "request": request, "agent": agent.rstrip('"')})
        self.requests.sort(key=lambda r: r["msec"])
        return self


def run_clients(commands, env_of):
    """Starts every command at once; returns [(exit code, seconds)] in their order."""
    results = [None] * len(commands)
    start_gate = threading.Barrier(len(commands) + 1)

    def one(i):
        start_gate.wait()
        start = time.monotonic()
        with open(commands[i][1], "wb") as out:
            try:
                code = subprocess.run(commands[i][0], env=env_of(i), stdout=out,
                                      stderr=subprocess.STDOUT, timeout=RUN_TIMEOUT).returncode
            except subprocess.TimeoutExpired:
                code = "timeout"
        results[i] = (code, time.monotonic() - start)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(commands))]
    for thread in threads:
        thread.start()
    start_gate.wait()
    for thread in threads:
        thread.join()
    return results


def busiest_second(times):
    """The most of times (seconds) that fall in one window of a second."""
    times = sorted(times)
    best, first = 0, 0
    for last, t in enumerate(times):
        while t - times[first] >= 1.0:
            first += 1
        best = max(best, last - first + 1)
    return best


def figures(measure, results, runs=None):
    requests = measure.requests
    runs = runs or len(results)
    seconds = [s for _, s in results]
    connections = {r["connection"] for r in requests}
    first_of_connection = {}
    for r in requests:
        first_of_connection.setdefault(r["connection"], r["msec"])
    return {
        "clients": len(results),
        "requests": len(requests),
        "requests per run": len(requests) / runs,
        "body bytes": sum(r["body"] for r in requests),
        "body bytes per run": sum(r["body"] for r in requests) / runs,
        "bytes": sum(r["bytes"] for r in requests),
        "bytes per run": sum(r["bytes"] for r in requests) / runs,
        "connections with a request": len(connections),
        "TLS connections accepted": measure.accepted,
        "TLS connections per run": measure.accepted / runs,
        "statuses": dict(sorted(collections.Counter(str(r["status"]) for r in requests).items())),
        "wall median s": statistics.median(seconds) if seconds else 0,
        "wall max s": max(seconds) if seconds else 0,
        "exit codes": dict(sorted(collections.Counter(str(c) for c, _ in results).items())),
        "busiest second, connections": busiest_second(first_of_connection.values()),
        "busiest second, requests": busiest_second(r["msec"] for r in requests),
        "user agents": sorted({r["agent"] for r in requests}),
    }


def write_release(source, files, year, language, manifest):
    os.makedirs(source, exist_ok=True)
    with open(manifest, "w") as rows:
        for name, data in files:
            path = os.path.join(source, name)
            with open(path, "wb") as out:
                out.write(data)
            rows.write("%s\tFleet\tbench\t%s\t%d\t%d/%s\n" % (path, language, year, year, language))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("fixture_env")
    parser.add_argument("cli")
    parser.add_argument("publisher")
    parser.add_argument("key")
    parser.add_argument("work")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--clients", type=int)
    parser.add_argument("--scheduled", type=int)
    parser.add_argument("--compare", help="an earlier fleet.json to print beside this run")
    args = parser.parse_args()
    clients = args.clients or (10 if args.quick else 50)
    scheduled = args.scheduled or (20 if args.quick else 200)
    if max(clients, scheduled) > 200:
        sys.exit("at most 200 processes at once")

    earlier = None
    if args.compare:  # read first: the work folder is emptied below
        with open(args.compare) as f:
            earlier = json.load(f)["scenarios"]
    env_values = settings(args.fixture_env)
    ca_dir = os.path.dirname(env_values["ca_bundle"])
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    docroot = os.path.join(work, "www")
    os.makedirs(docroot)
    rng = random.Random(20260105)

    def publish(tree, manifest, first):
        command = [args.publisher, "release", "--manifest", manifest, "--key", args.key, "--out",
                   tree, "--valid-days", "30"]
        command += ["--list-version", "1", "--first-release"] if first else ["--next-version"]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

    release = [("f%04d.pyd" % i, b"%04d " % i + bytes(rng.getrandbits(8) for _ in range(445)))
               for i in range(2000)]
    main_manifest = os.path.join(work, "release", "manifest.txt")
    write_release(os.path.join(work, "release"), release, 2025, "de", main_manifest)
    publish(docroot, main_manifest, True)
    scheduled_tree = os.path.join(docroot, "scheduled")
    scheduled_manifest = os.path.join(work, "release-scheduled", "manifest.txt")
    write_release(os.path.join(work, "release-scheduled"),
                  [("s%03d.pyd" % i, os.urandom(450)) for i in range(100)], 2025, "it",
                  scheduled_manifest)
    publish(scheduled_tree, scheduled_manifest, True)
    list_size = os.path.getsize(os.path.join(docroot, "software/allplan/signaturen.json.gz"))

    base_env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    base_env.update(PATH=ca_dir + ":" + os.environ["PATH"], LANG="de_DE.UTF-8")
    help_text = subprocess.run([args.cli, "--help"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT).stdout.decode(errors="replace")
    has_jitter = "--jitter" in help_text

    def client(name, i):
        return os.path.join(work, "clients", name, "%03d" % i)

    def command(name, i, language="de", extra=()):
        folder = client(name, i)
        os.makedirs(folder, exist_ok=True)
        return ([args.cli, "install", "--version", "2025.0", "--dir", os.path.join(folder, "dest"),
                 "--language", language, "--no-progress", "--proxy", "none"] + list(extra),
                os.path.join(folder, "output-%d.txt" % len(os.listdir(folder))))

    def env_for(name, root):
        return lambda i: dict(base_env, XDG_STATE_HOME=os.path.join(client(name, i), "state"),
                              TELMORAX_UPDATE_SERVER_ROOT=root)

    def seed(name, count, language, root):
        """One client installs; count clients get copies of its destination and state."""
        results = run_clients([command(name + "-seed", 0, language)], env_for(name + "-seed", root))
        if results[0][0] != 0:
            sys.exit("the first install failed (%s); see %s" % (results[0][0],
                                                                 client(name + "-seed", 0)))
        for i in range(count):
            folder = client(name, i)
            os.makedirs(folder, exist_ok=True)
            for part in ("dest", "state"):
                shutil.copytree(os.path.join(client(name + "-seed", 0), part),
                                os.path.join(folder, part), symlinks=True)

    rows = collections.OrderedDict()

    def phase(label, nginx, server, commands, env_of, runs=None):
        print("... %s" % label, flush=True)
        measure = Measure(nginx, server)
        results = run_clients(commands, env_of)
        rows[label] = figures(measure.finish(), results, runs)
        return measure, results

    servers = []
    try:
        wide = Nginx(os.path.join(work, "nginx-wide"), ca_dir, docroot, 4096,
                     [("wide", None)])
        servers.append(wide)
        root = wide.root("wide")
        seed("fleet", clients, "de", root)
        phase("1 current", wide, "wide",
              [command("fleet", i) for i in range(clients)], env_for("fleet", root))

        changed = list(release)
        changed[1234] = (changed[1234][0], b"changed " + os.urandom(442))
        write_release(os.path.join(work, "release"), changed, 2025, "de", main_manifest)
        publish(docroot, main_manifest, False)
        phase("2 changed", wide, "wide",
              [command("fleet", i) for i in range(clients)], env_for("fleet", root))

        limited = Nginx(os.path.join(work, "nginx-limited"), ca_dir, docroot, 4096,
                        [("busy2", "2"), ("busy86400", "86400")])
        servers.append(limited)
        for retry_after in ("2", "86400"):
            name = "busy" + retry_after
            label = "3 busy RA %s" % retry_after
            measure, results = phase(label, limited, name, [command(name, 0)],
                                     env_for(name, limited.root(name)))
            busy = [r["msec"] for r in measure.requests if r["status"] in (429, 503)]
            row = rows[label]
            if busy:
                after = [r["msec"] for r in measure.requests if r["msec"] > busy[0]]
                gaps = [b - a for a, b in zip([busy[0]] + after, after)]
                row["requests in the 2 s after the first 429"] = sum(
                    1 for t in after if t <= busy[0] + 2)
                row["longest pause after the first 429 s"] = max(gaps, default=0)
                row["first 429 after s"] = busy[0] - measure.requests[0]["msec"]
        limited.stop()

        narrow = Nginx(os.path.join(work, "nginx-narrow"), ca_dir, docroot, 64,
                       [("narrow", None)])
        servers.append(narrow)
        phase("4 wc 64", narrow, "narrow",
              [command("narrow", i) for i in range(30)], env_for("narrow", narrow.root("narrow")))
        narrow.stop()

        scheduled_root = wide.root("wide", "scheduled/")
        seed("scheduled", scheduled, "it", scheduled_root)
        phase("5 together", wide, "wide",
              [command("scheduled", i, "it") for i in range(scheduled)],
              env_for("scheduled", scheduled_root))
        label = "5 jitter 10"
        if has_jitter:
            phase(label, wide, "wide",
                  [command("scheduled", i, "it", ("--jitter", "10")) for i in range(scheduled)],
                  env_for("scheduled", scheduled_root))
        else:
            rows[label] = {"clients": "not available"}  # CLI's --help lists no --jitter
    finally:
        for server in servers:
            server.stop()

    report = {"cli": args.cli, "list bytes (signaturen.json.gz)": list_size, "scenarios": rows}
    with open(os.path.join(work, "fleet.json"), "w") as out:
        json.dump(report, out, indent=1, ensure_ascii=False)
    print_table(rows, earlier, list_size)


def shown(value):
    if isinstance(value, float):
        return "%.3f" % value if value < 100 else "%.0f" % value
    if isinstance(value, dict):
        return " ".join("%s:%s" % item for item in value.items())
    if isinstance(value, list):
        return " ".join(value)
    return str(value)


def print_table(rows, earlier, list_size):
    """One column per scenario, one line per figure; with earlier figures "before -> now"."""
    keys = []
    for row in rows.values():
        keys += [key for key in row if key not in keys]
    columns = [["scenario"] + keys]
    for label, row in rows.items():
        before = (earlier or {}).get(label, {})
        cells = []
        for key in keys:
            cell = shown(row[key]) if key in row else ""
            if earlier is not None and key in row:
                cell = "%s -> %s" % (shown(before.get(key, "-")), cell)
            cells.append(cell)
        columns.append([label] + cells)
    widths = [max(len(cell) for cell in column) for column in columns]
    print()
    print("signaturen.json.gz: %d bytes" % list_size)
    for line in zip(*columns):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
    print()
    print("1 current: the clients find everything current; 2 changed: one file changed; "
          "3 busy RA S: one fresh install behind limit_req answering 429 with Retry-After: S; "
          "4 wc 64: 30 fresh clients against worker_connections 64; 5 together: scheduled runs "
          "started together, 5 jitter 10: the same with --jitter 10")
    print("targets: 1 current at most 1024 body bytes per run and no more requests per run than "
          "before; 3 busy with Retry-After 2 no request in the 2 s after the first 429 and exit "
          "code 0, with Retry-After 86400 exit code 5 at once; 4 at most twice the connections of runs that keep each of theirs (9 per run: the list's and eight lanes')")


if __name__ == "__main__":
    main()
