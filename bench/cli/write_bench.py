#!/usr/bin/env python3
"""A write of a 64 KiB image (its blocks, the read-back of every block and the
confirmation) against the bytes it puts on the line, whole process against
the wire.

flashdesk-cli writes into flashdesk-sim paced at the bit rate (10 bits per
byte both ways), once with its default wait and once with --read-wait 0,
alternately (A B A B ...), at 115200 and 921600 bit/s. For each it prints
the median time of the whole process (start-up and connecting included), the
wire's floor (every byte of the run's frames both ways, at 10 bits, over the
bit rate: counted on a --trace run), their ratio, the default against
--read-wait 0, and the tool's processor time per board (user and system,
from the process's own resource use). With --windows-bin the Windows build
runs the same under Wine beside the Linux one (COM6 of a Wine prefix of its
own mapped to the simulator; the processor time then includes the
wineserver's share).

Targets: at most 1.1 times the floor at 115200 bit/s and 1.3 times at
921600; the default within 1.1 times --read-wait 0.

Usage: write_bench.py [--bin build/bin] [--windows-bin build-windows/bin]
                      [--before OLD/bin] [--rounds N] [--kib K]
                      [--rates 115200,921600]
                      [--paced]  (also --read-wait 300, once per row: slow)
"""
import argparse
import os
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FLASH_BASE = 0x1D000000
SPECIAL = (0x04, 0x05, 0x55)
START_BYTES = 4
WINDOWS_PORT = "COM6"
TARGETS = {115200: 1.1, 921600: 1.3}
DEFAULT_WITHIN = 1.1


def record(kind, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
    return ":%s%02X\r\n" % (body.hex().upper(), (-sum(body)) & 0xFF)


def write_image(path, kib, seed=18):
    """Random bytes over the whole length but the last word, which the
    image length adds beyond the loaded data."""
    rng = random.Random(seed)
    data = bytes(rng.getrandbits(8) for _ in range(kib * 1024 - 4))
    lines = [record(4, 0, [FLASH_BASE >> 24, (FLASH_BASE >> 16) & 0xFF])]
    for offset in range(0, len(data), 16):
        lines.append(record(0, offset, data[offset:offset + 16]))
    lines.append(":00000001FF\r\n")
    with open(path, "w", newline="") as out:
        out.write("".join(lines))


def frame_bytes(payload):
    """Bytes a frame takes on the line: start bytes, each payload byte and
    the checksum escaped where they must be, the end byte."""
    checksum = (-sum(payload)) & 0xFF
    escaped = sum(2 if b in SPECIAL else 1 for b in payload + [checksum])
    return START_BYTES + escaped + 1


def line_bytes(trace):
    """Every byte of a --trace run on the line, both ways: the frames sent
    (">") and received ("<"), and the synchronisation bytes."""
    total = 0
    for line in trace.splitlines():
        if line.startswith("> ") or line.startswith("< "):
            fields = line[2:].split()
            if all(len(f) == 2 for f in fields):
                total += frame_bytes([int(f, 16) for f in fields])
        elif line.startswith("sync: > 55 <"):
            total += 2
        elif line.startswith("sync: ") and "unanswered" in line:
            total += int(line.split()[1])
    return total


class Simulator:
    """flashdesk-sim serving `link` at the bit rate until stopped."""

    def __init__(self, bin_dir, link, rate, flash_size):
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "flashdesk-sim"), "--link", link, "--baud", str(rate),
             "--flash-size", str(flash_size)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = ""
        if select.select([self.process.stdout], [], [], 30)[0]:
            ready = self.process.stdout.readline()
        if "serving on" not in ready:
            self.stop()
            sys.exit("flashdesk-sim did not start: " + ready)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def wineserver_cpu(prefix):
    """Processor seconds of the prefix's wineserver so far (0 when none runs)."""
    ticks = os.sysconf("SC_CLK_TCK")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if not os.path.basename(f.read().split(b"\0")[0]).startswith(b"wineserver"):
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            continue
    return 0.0


class Build:
    """How to run one build's flashdesk-cli on the simulator's port."""

    def __init__(self, name, command, port, hex_path, prefix=None):
        self.name = name
        self.command = command
        self.port = port
        self.hex = hex_path
        self.prefix = prefix
        self.env = dict(os.environ)
        if prefix:
            self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.no_erase = []
        self.rate = 0
        self.waits = [("default", []), ("--read-wait 0", ["--read-wait", "0"])]

    def call(self, args, timeout):
        """Runs to the end; (exit status, standard output, standard error,
        resource use). The output goes through files, not pipes: a
        wineserver that the program starts would hold a pipe open."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=err)
            deadline = time.monotonic() + timeout
            while True:
                pid, status, usage = os.wait4(process.pid, os.WNOHANG)
                if pid:
                    break
                if time.monotonic() > deadline:
                    process.kill()
                    sys.exit("%s did not end: %s" % (self.name, " ".join(args)))
                time.sleep(0.002)
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return (process.returncode, out.read().decode(errors="replace"),
                    err.read().decode(errors="replace"), usage)

    def probe(self):
        """`write --no-erase` where write erases first by default."""
        _, out, _, _ = self.call(self.command + ["write", "--help"], 120)
        if "--no-erase" in out:
            self.no_erase = ["--no-erase"]

    def args(self, wait, extra=()):
        return (self.command + ["--port", self.port, "--baud", str(self.rate), *extra] + wait
                + ["write", *self.no_erase, self.hex])

    def run(self, wait):
        """Seconds and processor seconds of one whole run."""
        server_before = wineserver_cpu(self.prefix) if self.prefix else 0.0
        start = time.perf_counter()
        status, out, err, usage = self.call(self.args(wait, ["--quiet"]), 600)
        seconds = time.perf_counter() - start
        if status != 0:
            sys.exit("%s %s failed (%d): %s%s" % (self.name, " ".join(wait), status, out, err))
        cpu = usage.ru_utime + usage.ru_stime
        if self.prefix:
            cpu += wineserver_cpu(self.prefix) - server_before
        return seconds, cpu

    def traced_line_bytes(self):
        status, _, err, _ = self.call(self.args([], ["--trace", "--quiet"]), 600)
        if status != 0:
            sys.exit("%s --trace failed: %s" % (self.name, err[-2000:]))
        return line_bytes(err)


def windows_build(windows_bin, folder, hex_path):
    prefix = os.path.join(folder, "wine")
    os.makedirs(prefix)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    # The programs in a folder of their own, as a user unpacks them.
    programs = os.path.join(folder, "windows")
    os.makedirs(programs)
    for name in ("flashdesk-cli.exe", "framelink.dll"):
        shutil.copy(os.path.join(windows_bin, name), programs)
    windows_hex = "Z:" + hex_path.replace("/", "\\")
    build = Build("windows", ["wine", os.path.join(programs, "flashdesk-cli.exe")], WINDOWS_PORT,
                  windows_hex, prefix)
    # A wineserver that outlives each run, so that its processor time is
    # measured across them: the one wineboot left is ended first.
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env)
    subprocess.run(["wineserver", "-p"], env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return build


def measure(builds, bin_dir, folder, rates, rounds, kib, paced):
    rows = []
    for rate in rates:
        for build in builds:
            waits = build.waits
            link = (os.path.join(build.prefix, "dosdevices", WINDOWS_PORT.lower()) if build.prefix
                    else os.path.join(folder, "sim-%d" % rate))
            if os.path.lexists(link):
                os.unlink(link)
            sim = Simulator(bin_dir, link, rate, kib * 1024)
            build.rate = rate
            try:
                build.probe()
                floor = build.traced_line_bytes() * 10 / rate
                times = {name: [] for name, _ in waits}
                cpus = {name: [] for name, _ in waits}
                for _ in range(rounds):
                    for name, wait in waits:
                        seconds, cpu = build.run(wait)
                        times[name].append(seconds)
                        cpus[name].append(cpu)
                if paced:
                    seconds, cpu = build.run(["--read-wait", "300"])
                    times["--read-wait 300"], cpus["--read-wait 300"] = [seconds], [cpu]
            finally:
                sim.stop()
            fast = statistics.median(times["--read-wait 0"])
            for name in times:
                t = statistics.median(times[name])
                rows.append((rate, build.name, name, t, floor, statistics.median(cpus[name]),
                             t / fast))
    return rows


def report(rows, kib, rounds):
    print("write of a %d KiB image (%d blocks written, read back and confirmed), whole "
          "flashdesk-cli process" % (kib, kib * 2))
    print("against flashdesk-sim paced at the bit rate; medians of %d rounds, A B A B" % rounds)
    print("%-8s %-8s %-15s %8s %8s %8s %8s %7s %9s  %s" %
          ("bit/s", "build", "wait", "time s", "floor s", "x floor", "cpu s", "cpu %",
           "x wait 0", "targets"))
    met = True
    for rate, build, wait, t, floor, cpu, versus in rows:
        verdict = ""
        if build != "before" and wait in ("default", "--read-wait 0") and rate in TARGETS:
            ok = t / floor <= TARGETS[rate] and (wait != "default" or versus <= DEFAULT_WITHIN)
            verdict = "met" if ok else "MISSED"
            met = met and ok
        print("%-8d %-8s %-15s %8.2f %8.2f %8.3f %8.3f %6.1f%% %9.3f  %s" %
              (rate, build, wait, t, floor, t / floor, cpu, 100 * cpu / t, versus, verdict))
    print("targets: x floor at most %s; the default within %.1f times --read-wait 0" %
          (", ".join("%.1f at %d" % (TARGETS[r], r) for r in sorted(TARGETS)), DEFAULT_WITHIN))
    return met


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.join(here, "..", "..")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(root, "build", "bin"))
    parser.add_argument("--windows-bin", default="",
                        help="the Windows build's bin folder, run under Wine beside Linux")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kib", type=int, default=64)
    parser.add_argument("--rates", default="115200,921600")
    parser.add_argument("--before", default="",
                        help="another Linux build's bin folder (an earlier version), measured "
                             "with --read-wait 0 beside this one")
    parser.add_argument("--paced", action="store_true",
                        help="also --read-wait 300, once per row (38 s a row for 64 KiB)")
    args = parser.parse_args()
    for program in ("flashdesk-cli", "flashdesk-sim"):
        if not os.access(os.path.join(args.bin, program), os.X_OK):
            sys.exit("no %s in %s: build it first" % (program, args.bin))
    rates = [int(r) for r in args.rates.split(",")]
    with tempfile.TemporaryDirectory(prefix="write-bench-") as folder:
        hex_path = os.path.join(folder, "image.hex")
        write_image(hex_path, args.kib)
        builds = [Build("linux", [os.path.join(args.bin, "flashdesk-cli")], "", hex_path)]
        if args.before:
            before = Build("before", [os.path.join(args.before, "flashdesk-cli")], "", hex_path)
            before.waits = [("--read-wait 0", ["--read-wait", "0"])]
            builds.append(before)
        if args.windows_bin:
            builds.append(windows_build(args.windows_bin, folder, hex_path))
        try:
            # Each rate's simulator has a link of its own: the Linux build's port.
            rows = []
            for rate in rates:
                for build in builds:
                    if not build.prefix:
                        build.port = os.path.join(folder, "sim-%d" % rate)
                rows += measure(builds, args.bin, folder, [rate], args.rounds, args.kib,
                                args.paced)
        finally:
            for build in builds:
                if build.prefix:
                    subprocess.run(["wineserver", "-k"], env=build.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    return 0 if report(rows, args.kib, args.rounds) else 1


if __name__ == "__main__":
    sys.exit(main())
