#!/usr/bin/env python3
"""Benchmark of the flashdesk-cli station against flashdesk-sim fixtures.

Eight fixtures paced at 115200 bit/s, five boards each (the simulator swaps
a board once its application starts), the station with --read-wait 0, a
serial number per board and a production log. Prints:

board:  the median time per board from the log (connect to run), and the
        time per board on the line with the gaps between boards taken out,
        against the median of single `write --erase` runs of the same image
        on one fixture, before and after the station (target: ratio <= 1.1);
idle:   the station's processor time while all eight fixtures wait for a
        board, from /proc, as a share of one core (target: < 2 %).

With --dashboard ROUNDS it compares instead the same station without a
dashboard and with one under load, A B A B for ROUNDS rounds: while the
loaded station runs, a client on 127.0.0.1 holds 200 event streams open (the
dashboard serves 32 and refuses the rest), keeps one event stream and one
attempts list it never reads, and asks without pause for the status, a long
URL, a huge header, a path with .. and a stop with a wrong token. Prints the
median time per board of each kind, their ratio (target: <= 1.05), and the
station's peak resident memory.

Usage: station_bench.py --bin build/bin [--kib 16] [--fixtures 8] [--boards 5]
       [--singles 3] [--idle-seconds 10] [--dashboard ROUNDS]
"""
import argparse
import json
import os
import re
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BIT_RATE = 115200
SERIAL_ADDRESS = 0x1D000A10  # in the sample's erased block 5
SWAP_AWAY_MS = 1000


def start_sim(bin_dir, folder, name, extra=()):
    path = os.path.join(folder, name)
    proc = subprocess.Popen(
        [os.path.join(bin_dir, "flashdesk-sim"), "--link", path, "--baud", str(BIT_RATE)]
        + list(extra), stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if "serving on" not in line:
        raise RuntimeError("flashdesk-sim did not start: " + line)
    return proc, path


def stop(procs):
    for proc in procs:
        proc.send_signal(signal.SIGTERM)
    for proc in procs:
        proc.wait(timeout=30)


def single_write(bin_dir, folder, image):
    """One `write --erase` of the image on a fresh fixture: the wall time."""
    proc, path = start_sim(bin_dir, tempfile.mkdtemp(dir=folder), "single")
    try:
        start = time.monotonic()
        done = subprocess.run(
            [os.path.join(bin_dir, "flashdesk-cli"), "--quiet", "--read-wait", "0", "--baud",
             str(BIT_RATE), "--port", path, "write", "--erase", image],
            capture_output=True, text=True)
        seconds = time.monotonic() - start
    finally:
        stop([proc])
    if done.returncode != 0:
        raise RuntimeError("single write failed: " + done.stdout + done.stderr)
    return seconds


def cpu_seconds(pid):
    """User and system time of the process, all threads, in seconds."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def log_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as log:
        return [json.loads(line) for line in log if line.endswith("\n")]


def peak_resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class DashboardLoad:
    """Bad and numerous requests to a dashboard on 127.0.0.1, from a thread
    of its own, until stopped (and never longer than `most_seconds`)."""

    STREAMS = 200
    REQUESTS = [
        b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        b"GET /" + b"a" * 3000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Huge: " + b"b" * 5000 + b"\r\n\r\n",
        b"GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        b"POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer wrong-token-0000"
        b"\r\nConnection: close\r\n\r\n",
    ]

    def __init__(self, port, most_seconds=900):
        self.port = port
        self.most_seconds = most_seconds
        self.done = threading.Event()
        self.requests = 0
        self.refused_streams = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def connect(self, request, receive_buffer=0):
        connection = socket.socket()
        if receive_buffer:
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        connection.settimeout(10)
        connection.connect(("127.0.0.1", self.port))
        connection.sendall(request)
        return connection

    def run(self):
        events = b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        streams = selectors.DefaultSelector()
        held = []
        for _ in range(self.STREAMS):
            stream = self.connect(events)
            stream.setblocking(False)
            streams.register(stream, selectors.EVENT_READ)
            held.append(stream)
        stalled = [self.connect(events, 4096),
                   self.connect(b"GET /api/attempts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096)]
        end = time.monotonic() + self.most_seconds
        while not self.done.is_set() and time.monotonic() < end:
            for key, _ in streams.select(timeout=0):
                try:
                    if not key.fileobj.recv(65536):
                        streams.unregister(key.fileobj)
                        self.refused_streams += 1
                except OSError:
                    streams.unregister(key.fileobj)
            for request in self.REQUESTS:
                try:
                    with self.connect(request) as connection:
                        while connection.recv(65536):
                            pass
                    self.requests += 1
                except OSError:
                    pass
        for connection in held + stalled:
            connection.close()

    def stop(self):
        self.done.set()
        self.thread.join(60)


def station(bin_dir, folder, image, fixtures, boards, idle_seconds, dashboard=None):
    run_folder = tempfile.mkdtemp(dir=folder)
    counter = os.path.join(run_folder, "counter")
    with open(counter, "w") as out:
        out.write("1\n")
    log = os.path.join(run_folder, "production.log")
    sims = [start_sim(bin_dir, run_folder, "fixture%d" % i,
                      ["--swaps", str(boards - 1), "--swap-away", str(SWAP_AWAY_MS),
                       "--device-id", str(10 + i)])
            for i in range(fixtures)]
    args = [os.path.join(bin_dir, "flashdesk-cli"), "--quiet", "--read-wait", "0", "--baud",
            str(BIT_RATE)]
    for _, path in sims:
        args += ["--port", path]
    args += ["station", image, "--run", "--retries", "2", "--log", log,
             "--serial-address", hex(SERIAL_ADDRESS), "--serial-format", "u32le",
             "--serial-counter", counter]
    if dashboard:
        args += ["--dashboard", "0"]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    load = None
    try:
        if dashboard:
            for line in proc.stdout:
                found = re.search(r"station dashboard at http://127\.0\.0\.1:(\d+)/", line)
                if found:
                    load = DashboardLoad(int(found.group(1)))
                    break
            if load is None:
                raise RuntimeError("the station gave no dashboard address")
        start = time.monotonic()
        total = fixtures * boards
        while True:
            lines = log_lines(log)
            if sum(1 for r in lines if r["result"] in ("passed", "failed")) >= total:
                break
            if proc.poll() is not None:
                raise RuntimeError("the station ended: " + proc.stdout.read())
            if time.monotonic() - start > 600:
                raise RuntimeError("the boards took more than ten minutes")
            time.sleep(0.5)
        all_boards = time.monotonic() - start
        if load:
            load.stop()
            print("    dashboard load: %d requests, %d of %d event streams refused; peak "
                  "resident %d KiB" % (load.requests, load.refused_streams, load.STREAMS,
                                       peak_resident_kib(proc.pid)), flush=True)
        elif dashboard is not None:
            print("    peak resident %d KiB" % peak_resident_kib(proc.pid), flush=True)
        # Every fixture's last board has started its application and stays
        # silent: the station now waits for boards on all of them.
        time.sleep(1.0)
        before = cpu_seconds(proc.pid)
        idle_start = time.monotonic()
        time.sleep(idle_seconds)
        idle = (cpu_seconds(proc.pid) - before) / (time.monotonic() - idle_start)
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
    finally:
        if load:
            load.stop()
        if proc.poll() is None:
            proc.kill()
        stop([p for p, _ in sims])
    return lines, all_boards, idle, out


def compare_dashboard(args, folder, image):
    """The station without a dashboard and with one under load, A B A B."""
    per_board = {False: [], True: []}
    for round_number in range(args.dashboard):
        for dashboard in (False, True):
            print("  round %d, %s" % (round_number + 1,
                                      "dashboard under load" if dashboard else "no dashboard"),
                  flush=True)
            lines, _, _, _ = station(args.bin, folder, image, args.fixtures, args.boards, 0.1,
                                     dashboard)
            seconds = [r["seconds"] for r in lines if r["result"] == "passed"]
            per_board[dashboard] += seconds
            print("    time per board median %.3f s of %d" % (statistics.median(seconds),
                                                              len(seconds)), flush=True)
    plain = statistics.median(per_board[False])
    loaded = statistics.median(per_board[True])
    print("station with and without the dashboard: %d fixtures x %d boards, %d KiB at %d bit/s, "
          "%d rounds" % (args.fixtures, args.boards, args.kib, BIT_RATE, args.dashboard))
    print("  time per board: no dashboard %.3f s, dashboard under load %.3f s" % (plain, loaded))
    print("  ratio loaded/plain: %.3f (target <= 1.05)" % (loaded / plain))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--kib", type=int, default=16, help="image size in KiB")
    parser.add_argument("--fixtures", type=int, default=8)
    parser.add_argument("--boards", type=int, default=5, help="boards per fixture")
    parser.add_argument("--singles", type=int, default=3, help="single writes before and after")
    parser.add_argument("--idle-seconds", type=float, default=10.0)
    parser.add_argument("--dashboard", type=int, default=0, metavar="ROUNDS",
                        help="compare with a dashboard under load instead, for ROUNDS rounds")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="flashdesk-station-bench-") as folder:
        image = os.path.join(folder, "image.hex")
        subprocess.run([os.path.join(args.bin, "make-sample-firmware"), image,
                        str(args.kib * 1024)], check=True)
        if args.dashboard > 0:
            return compare_dashboard(args, folder, image)
        singles = []
        for i in range(args.singles):
            singles.append(single_write(args.bin, folder, image))
            print("  single write %d: %.2f s" % (i + 1, singles[-1]), flush=True)
        lines, all_boards, idle, out = station(args.bin, folder, image, args.fixtures,
                                               args.boards, args.idle_seconds)
        for i in range(args.singles):
            singles.append(single_write(args.bin, folder, image))
            print("  single write %d: %.2f s" % (args.singles + i + 1, singles[-1]), flush=True)

    passed = [r for r in lines if r["result"] == "passed"]
    retried = [r for r in lines if r["result"] == "retried"]
    failed = [r for r in lines if r["result"] == "failed"]
    serials = sorted(r["serial"] for r in passed + failed)
    board = statistics.median(r["seconds"] for r in passed)
    single = statistics.median(singles)
    print("station: %d fixtures x %d boards, %d KiB image at %d bit/s, --read-wait 0"
          % (args.fixtures, args.boards, args.kib, BIT_RATE))
    print("  boards passed %d, failed %d, attempts retried %d; serials %d..%d, %s"
          % (len(passed), len(failed), len(retried), serials[0], serials[-1],
             "all distinct" if len(set(serials)) == len(serials) else "REPEATED"))
    print("  all boards done in %.1f s (with %d ms between boards on each fixture)"
          % (all_boards, SWAP_AWAY_MS))
    print("  time per board   median %.2f s (min %.2f, max %.2f)"
          % (board, min(r["seconds"] for r in passed), max(r["seconds"] for r in passed)))
    # On the line: from the first board's arrival to the last board's end,
    # the gaps between boards taken out (it includes finding each board).
    cycle = (all_boards - (args.boards - 1) * SWAP_AWAY_MS / 1000.0) / args.boards
    print("  per board on the line, gaps taken out: %.2f s" % cycle)
    print("  single write     median %.2f s of %d" % (single, len(singles)))
    print("  ratio board/single: %.3f (target <= 1.1); on the line/single: %.3f"
          % (board / single, cycle / single))
    print("  CPU while %d fixtures wait: %.2f %% of one core (target < 2 %%)"
          % (args.fixtures, 100.0 * idle))
    summary = [l for l in out.splitlines() if "all ports" in l]
    if summary:
        print("  station summary: " + summary[0].strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
