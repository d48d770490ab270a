#!/usr/bin/python3
"""Installs as an admin would, timed: telmorax-cli against the local nginx of the test fixture
(and the scripted server), beside curl fetching the same URLs, with peak memory.

Usage: install_bench.py FIXTURE_ENV CLI ONE_CONNECTION_CLI PUBLISHER PRIVATE_KEY DIGEST_TOOL
                        WORK_DIR

CLI is the shipped build (its fetches side by side); ONE_CONNECTION_CLI the same program built
with TELMORAX_FETCH_CONNECTIONS=1 (one file at a time over one kept connection).

Publishes four releases into the fixture's document root with telmorax-publish (each signed list
a year and language of its own): 1,000 small files of about 450 bytes (2025, de), 1,000 files of
256 MB in all (2025, fr), one file of 100 MB (2025, it) and one of 512 MB (2026, de). Then, each
case three times and the median taken:

- a fresh install of the 1,000 small files and of the 256 MB, each beside curl fetching the same
  .gz URLs in one process over a kept connection and with --parallel --parallel-max 8;
- the 1,000 small files through a TCP proxy of this script's own that holds every piece 10 ms in
  each direction (20 ms round trip; a new connection waits one round trip, as its TCP handshake
  would), from the scripted server with keep-alive and with "Connection: close" on every answer
  (a new connection per fetch), by both builds, beside curl over one kept connection and with
  --parallel --parallel-max 8 through the same proxy, once each;
- the check of the current 256 MB tree (a second run) beside OpenSSL's SHA3-256 of the same bytes
  in memory on one core and beside xargs -P 8 of openssl dgst -sha3-256 over the files;
- one file of 100 MB beside curl's download of it plus the in-memory digest of its bytes;
- peak RSS of installing, and of checking (a second run over the current file), one 512 MB file.

Prints one line per case and the ratios that the figures are judged by. Standard library only.
"""

import glob
import hashlib
import os
import random
import socket
import statistics
import subprocess
import sys
import threading
import time

REPEAT = 3
DELAY = 0.010


def settings(path):
    values = {}
    with open(path) as env:
        for line in env:
            key, _, value = line.rstrip("\n").partition("=")
            values[key] = value
    return values


def write_release(root, name, files, year, language):
    """Writes the sources and a manifest of files [(name, bytes)]; returns the manifest."""
    source = os.path.join(root, name)
    os.makedirs(source, exist_ok=True)
    rows = []
    for file_name, data in files:
        with open(os.path.join(source, file_name), "wb") as out:
            out.write(data)
        rows.append("%s\tBench\t%s\t%s\t%d\t%d/%s/%s\n" % (file_name, name, language, year, year,
                                                          language, name))
    manifest = os.path.join(source, "manifest.txt")
    with open(manifest, "w") as out:
        out.writelines(rows)
    return manifest


def run(command, env=None):
    """Runs command under GNU time; returns (seconds, peak RSS in MiB, output). The peak is the
    command's own, not that of this script, from which it is started."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "telmorax-bench-time.txt")
    start = time.monotonic()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - start
    if process.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (process.returncode, " ".join(command),
                                          process.stdout.decode(errors="replace")[-3000:]))
    with open(report) as kib:
        peak = int(kib.read().split()[-1]) / 1024.0
    return seconds, peak, process.stdout


def median_run(prepare, command, env=None, repeat=REPEAT):
    times, peaks = [], []
    for _ in range(repeat):
        prepare()
        seconds, peak, _ = run(command, env)
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


class DelayProxy:
    """Forwards TCP connections to a target and holds every piece DELAY seconds each way."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self.connect, args=(client,), daemon=True).start()

    def connect(self, client):
        # The kernel completes the client's connect at once; the SYN and SYN-ACK of a real
        # network would take a round trip first, so nothing passes before it has gone by.
        time.sleep(2 * DELAY)
        server = socket.create_connection(("127.0.0.1", self.target_port))
        for a, b in ((client, server), (server, client)):
            a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def pipe(source, sink):
        """Each piece goes on DELAY after it arrived, in order (a queue of timed pieces)."""
        pending = []
        lock = threading.Condition()
        done = [False]

        def sender():
            while True:
                with lock:
                    while not pending and not done[0]:
                        lock.wait()
                    if not pending:
                        break
                    due, data = pending.pop(0)
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                try:
                    sink.sendall(data)
                except OSError:
                    break
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=sender, daemon=True).start()
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            with lock:
                if not data:
                    done[0] = True
                    lock.notify()
                    return
                pending.append((time.monotonic() + DELAY, data))
                lock.notify()


def main(argv):
    if len(argv) != 8:
        sys.exit(__doc__)
    fixture, cli, one_cli, publisher, key, digest_tool, work = argv[1:]
    env_values = settings(fixture)
    docroot = env_values["docroot"]
    ca_dir = os.path.dirname(env_values["ca_bundle"])
    good = "https://localhost:%s/" % env_values["good_port"]
    os.makedirs(work, exist_ok=True)
    rng = random.Random(20261221)

    releases = {
        "small": ([("s%04d.pyd" % i, b"%04d " % i + bytes(rng.getrandbits(8) for _ in range(445)))
                   for i in range(1000)], 2025, "de"),
        "many": ([("m%04d.pyd" % i, os.urandom(256 * 1024 * 1024 // 1000)) for i in range(1000)],
                 2025, "fr"),
        "hundred": ([("h.bin", os.urandom(100 * 1000 * 1000))], 2025, "it"),
        "big": ([("b.bin", os.urandom(512 * 1024 * 1024))], 2026, "de"),
    }
    # One signed list names every release; each install takes its own year and language.
    manifest = os.path.join(work, "manifest.txt")
    with open(manifest, "w") as out:
        for name, (files, year, language) in releases.items():
            with open(write_release(work, name, files, year, language)) as rows:
                for row in rows:
                    out.write(os.path.join(work, name, "") + row)
    run([publisher, "release", "--manifest", manifest, "--key", key, "--out", docroot,
         "--list-version", str(int(time.time())), "--valid-days", "1", "--first-release"])
    for name, (files, year, language) in list(releases.items()):
        releases[name] = ([(file_name, None) for file_name, _ in files], year, language)

    env = dict(os.environ, PATH=ca_dir + ":" + os.environ["PATH"], LANG="de_DE.UTF-8",
               XDG_STATE_HOME=os.path.join(work, "state"))

    def install(root, name, program=cli):
        files, year, language = releases[name]
        command = [program, "install", "--version", "%d.0" % year, "--dir",
                   os.path.join(work, "dest-" + name), "--language", language]
        return command, dict(env, TELMORAX_UPDATE_SERVER_ROOT=root)

    def fresh(name):
        return lambda: subprocess.run(["rm", "-rf", os.path.join(work, "dest-" + name)],
                                      check=True)

    def curl(root, name, parallel=False):
        files, year, language = releases[name]
        config = os.path.join(work, "curl-%s.txt" % name)
        with open(config, "w") as out:
            for file_name, _ in files:
                out.write('url = "%ssoftware/allplan/%d/%s/%s/%s.gz"\noutput = "/dev/null"\n' %
                          (root, year, language, name, file_name))
        side_by_side = ["--parallel", "--parallel-max", "8"] if parallel else []
        return ["curl", "-sS", "--fail", "--cacert", env_values["ca_bundle"]] + side_by_side + [
            "-K", config]

    results = {}

    def case(label, prepare, command, command_env=None, repeat=REPEAT):
        seconds, peak = median_run(prepare, command, command_env, repeat)
        results[label] = (seconds, peak)
        print("%-58s %8.3f s   peak RSS %7.1f MiB" % (label, seconds, peak), flush=True)

    nothing = lambda: None
    for name, what in (("small", "1,000 small files"), ("many", "1,000 files, 256 MB")):
        command, command_env = install(good, name)
        case("install of %s (nginx)" % what, fresh(name), command, command_env)
        if name == "small":
            command, command_env = install(good, name, one_cli)
            case("install of %s (nginx), one connection" % what, fresh(name), command,
                 command_env)
        case("curl, the same URLs over one kept connection (%s)" % what, nothing,
             curl(good, name))
        case("curl --parallel --parallel-max 8, the same URLs (%s)" % what, nothing,
             curl(good, name, parallel=True))

    # The check of the current tree: a second run over the 256 MB just installed.
    command, command_env = install(good, "many")
    subprocess.run(command, env=command_env, check=True, stdout=subprocess.DEVNULL)
    case("check of the current 1,000 files, 256 MB (second run)", nothing, command, command_env)
    tree = sorted(glob.glob(os.path.join(work, "dest-many", "**", "*.pyd"), recursive=True))
    if len(tree) != 1000:
        sys.exit("the installed tree holds %d files, not 1000" % len(tree))
    contents = []
    for path in tree:
        with open(path, "rb") as file:
            contents.append(file.read())
    if type(hashlib.new("sha3_256")).__module__ != "_hashlib":
        sys.exit("hashlib's SHA3-256 is not OpenSSL's here")
    one_core = []
    for _ in range(REPEAT):
        start = time.monotonic()
        for data in contents:
            hashlib.new("sha3_256", data).digest()
        one_core.append(time.monotonic() - start)
    results["OpenSSL SHA3-256 of the same bytes in memory, one core"] = (
        statistics.median(one_core), 0)
    print("%-58s %8.3f s" % ("OpenSSL SHA3-256 of the same bytes in memory, one core",
                             statistics.median(one_core)), flush=True)
    listing = os.path.join(work, "tree.txt")
    with open(listing, "w") as out:
        out.writelines(path + "\n" for path in tree)
    case("xargs -P 8 openssl dgst -sha3-256 over the same files", nothing,
         ["sh", "-c", "xargs -P 8 -n 25 -d '\\n' openssl dgst -sha3-256 <%s >/dev/null" % listing])

    proxy = DelayProxy(int(env_values["scripted_tls_port"]))
    for mode, what in (("files", "kept connection"), ("close-header", "a new connection each")):
        root = "https://localhost:%d/%s/" % (proxy.port, mode)
        # Once each: a run one file at a time takes 20 s and more, and the network's delay sets it.
        for program, build in ((cli, "side by side"), (one_cli, "one connection")):
            command, command_env = install(root, "small", program)
            case("install, 20 ms round trip, %s, %s" % (what, build), fresh("small"), command,
                 command_env, repeat=1)
    root = "https://localhost:%d/files/" % proxy.port
    case("curl, 20 ms round trip, one kept connection", nothing, curl(root, "small"), repeat=1)
    case("curl --parallel --parallel-max 8, 20 ms round trip", nothing,
         curl(root, "small", parallel=True), repeat=1)

    command, command_env = install(good, "hundred")
    case("install of one 100 MB file", fresh("hundred"), command, command_env)
    case("curl download of the 100 MB file", nothing, curl(good, "hundred"))
    digest_times = [float(run([digest_tool, os.path.join(work, "hundred", "h.bin")])[2].split()[0])
                    for _ in range(REPEAT)]
    results["digest of the 100 MB in memory"] = (statistics.median(digest_times), 0)
    print("%-58s %8.3f s" % ("digest of the 100 MB in memory", results[
        "digest of the 100 MB in memory"][0]))

    command, command_env = install(good, "big")
    case("install of one 512 MB file", fresh("big"), command, command_env)
    case("check of the installed 512 MB file (second run)", nothing, command, command_env)

    small = results["install of 1,000 small files (nginx)"][0]
    small_one = results["install of 1,000 small files (nginx), one connection"][0]
    small_curl = results["curl, the same URLs over one kept connection (1,000 small files)"][0]
    small_parallel = results["curl --parallel --parallel-max 8, the same URLs (1,000 small files)"][0]
    many = results["install of 1,000 files, 256 MB (nginx)"][0]
    many_curl = results["curl, the same URLs over one kept connection (1,000 files, 256 MB)"][0]
    many_parallel = results["curl --parallel --parallel-max 8, the same URLs (1,000 files, 256 MB)"][0]
    check = results["check of the current 1,000 files, 256 MB (second run)"][0]
    one_core = results["OpenSSL SHA3-256 of the same bytes in memory, one core"][0]
    xargs = results["xargs -P 8 openssl dgst -sha3-256 over the same files"][0]
    far = results["install, 20 ms round trip, kept connection, side by side"][0]
    far_one = results["install, 20 ms round trip, kept connection, one connection"][0]
    far_each = results["install, 20 ms round trip, a new connection each, side by side"][0]
    far_each_one = results["install, 20 ms round trip, a new connection each, one connection"][0]
    far_curl = results["curl, 20 ms round trip, one kept connection"][0]
    far_parallel = results["curl --parallel --parallel-max 8, 20 ms round trip"][0]
    hundred = results["install of one 100 MB file"][0]
    hundred_parts = (results["curl download of the 100 MB file"][0] +
                     results["digest of the 100 MB in memory"][0])
    print()
    print("20 ms round trip, 1,000 small files / curl --parallel 8: %.2fx (target at most 1.0x)"
          % (far / far_parallel))
    print("20 ms round trip, one connection / side by side:        %.2fx faster (target at least "
          "6x)" % (far_one / far))
    print("20 ms round trip, side by side / curl kept:             %.2fx" % (far / far_curl))
    print("20 ms round trip, new connection each / kept, one connection: %.2fx, side by side: "
          "%.2fx" % (far_each_one / far_one, far_each / far))
    print("loopback, 1,000 small files / curl kept:                %.2fx (target at most 1.0x)" %
          (small / small_curl))
    print("loopback, 1,000 small files / curl --parallel 8:        %.2fx" % (small / small_parallel))
    print("loopback, 1,000 small files, one connection / curl kept: %.2fx" % (small_one / small_curl))
    print("loopback, 256 MB / curl kept: %.2fx, / curl --parallel 8: %.2fx" %
          (many / many_curl, many / many_parallel))
    print("check of the current 256 MB / OpenSSL one core:         %.2fx (target at most 0.4x)" %
          (check / one_core))
    print("check of the current 256 MB / xargs -P 8 openssl dgst:  %.2fx" % (check / xargs))
    print("100 MB install / (curl download + digest):              %.2fx (target at most 1.15x)" %
          (hundred / hundred_parts))
    print("peak RSS installing 1,000 x 256 KB: %.1f MiB, 512 MB: %.1f MiB, checking 512 MB: "
          "%.1f MiB (target under 64 MiB)" %
          (results["install of 1,000 files, 256 MB (nginx)"][1],
           results["install of one 512 MB file"][1],
           results["check of the installed 512 MB file (second run)"][1]))

if __name__ == "__main__":
    main(sys.argv)
