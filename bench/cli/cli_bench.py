#!/usr/bin/env python3
"""Benchmarks of flashdesk-cli against flashdesk-sim paced at 115200 bit/s.

gang:  one device, then eight at once (A B A B ...), each writing a 64 KiB
       image; prints the medians and the ratio eight / one (target: <= 1.25).
line:  one device writing a 512 KiB image with --read-wait 0; prints the
       time, the bytes on the line counted from a traced run (framing and
       escapes included), that count at 10 bits per byte, and the ratio
       (target: <= 1.3).

Usage: cli_bench.py --bin build/bin [--rounds N] [--read-wait MS] [gang] [line]
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BIT_RATE = 115200
BITS_PER_BYTE = 10
START_BYTES = 4
ESCAPED = {0x04, 0x05, 0x55}
GANG_SIZE = 8
GANG_IMAGE = 64 * 1024
LINE_IMAGE = 512 * 1024


class Sims:
    """flashdesk-sim processes, each serving at a link in `folder`."""

    def __init__(self, bin_dir, folder, count, bit_rate):
        self.procs = []
        self.paths = []
        for i in range(count):
            path = os.path.join(folder, "dev%d" % i)
            proc = subprocess.Popen(
                [os.path.join(bin_dir, "flashdesk-sim"), "--link", path, "--baud", str(bit_rate)],
                stdout=subprocess.PIPE, text=True)
            line = proc.stdout.readline()
            if "serving on" not in line:
                raise RuntimeError("flashdesk-sim did not start: " + line)
            self.procs.append(proc)
            self.paths.append(path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            proc.send_signal(signal.SIGTERM)
        for proc in self.procs:
            proc.wait(timeout=30)


def make_image(bin_dir, folder, length):
    path = os.path.join(folder, "image-%d.hex" % length)
    subprocess.run([os.path.join(bin_dir, "make-sample-firmware"), path, str(length)], check=True)
    return path


def timed_write(bin_dir, ports, image, read_wait, extra=()):
    args = [os.path.join(bin_dir, "flashdesk-cli"), "--quiet", "--read-wait", str(read_wait)]
    for port in ports:
        args += ["--port", port]
    args += list(extra) + ["write", image]
    start = time.monotonic()
    done = subprocess.run(args, capture_output=True, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        tail = "\n".join((done.stdout + done.stderr).splitlines()[-40:])
        raise RuntimeError("write failed (%d):\n%s" % (done.returncode, tail))
    return seconds, done


def measured_write(bin_dir, folder, count, bit_rate, image, read_wait, retries=3):
    """A timed write on fresh devices. A device paced by a simulator that is
    starved of CPU for more than the link's 5 ms byte time-out loses a reply
    and the write fails; such a run is reported and made again."""
    for attempt in range(retries):
        try:
            with Sims(bin_dir, tempfile.mkdtemp(dir=folder), count, bit_rate) as sims:
                seconds, _ = timed_write(bin_dir, sims.paths, image, read_wait)
            return seconds
        except RuntimeError as failure:
            failed = [l for l in str(failure).splitlines() if "FAILED" in l] or [str(failure)]
            print("  a run failed, made again: " + failed[0], flush=True)
    raise RuntimeError("%d runs in a row failed" % retries)


def gang(bin_dir, folder, rounds, read_wait):
    image = make_image(bin_dir, folder, GANG_IMAGE)
    times = {1: [], GANG_SIZE: []}
    for r in range(rounds):
        for count in (1, GANG_SIZE):
            seconds = measured_write(bin_dir, folder, count, BIT_RATE, image, read_wait)
            times[count].append(seconds)
            print("  round %d, %d device(s): %.2f s" % (r + 1, count, seconds), flush=True)
    one = statistics.median(times[1])
    eight = statistics.median(times[GANG_SIZE])
    print("gang: 64 KiB image at %d bit/s, --read-wait %d, %d rounds" % (BIT_RATE, read_wait, rounds))
    print("  one device     median %.2f s" % one)
    print("  eight devices  median %.2f s" % eight)
    print("  ratio eight/one: %.3f (target <= 1.25)" % (eight / one))


def frame_bytes(payload):
    checksum = (-sum(payload)) & 0xFF
    escaped = sum(2 if b in ESCAPED else 1 for b in payload + [checksum])
    return START_BYTES + escaped + 1


def line_bytes(trace):
    """Bytes on the line, both directions, from a --trace log."""
    total = 0
    for line in trace.splitlines():
        if line.startswith("> ") or line.startswith("< "):
            text = line[2:].strip()
            if text and all(len(t) == 2 for t in text.split()):
                total += frame_bytes([int(t, 16) for t in text.split()])
            elif text == "":
                total += frame_bytes([])
        elif line.startswith("sync: > 55 <"):
            total += 2
        elif line.startswith("sync: ") and "unanswered" in line:
            total += int(line.split()[1])
    return total


def line(bin_dir, folder, rounds):
    image = make_image(bin_dir, folder, LINE_IMAGE)
    # The same requests and replies as a timed run; unpaced, so it is quick.
    with Sims(bin_dir, tempfile.mkdtemp(dir=folder), 1, 0) as sims:
        _, traced = timed_write(bin_dir, sims.paths, image, 0, extra=["--trace"])
    wire = line_bytes(traced.stderr)
    wire_seconds = wire * BITS_PER_BYTE / BIT_RATE
    times = []
    for r in range(rounds):
        seconds = measured_write(bin_dir, folder, 1, BIT_RATE, image, 0)
        times.append(seconds)
        print("  round %d: %.2f s" % (r + 1, seconds), flush=True)
    median = statistics.median(times)
    print("line: 512 KiB image at %d bit/s, --read-wait 0, %d rounds" % (BIT_RATE, rounds))
    print("  bytes on the line: %d (%.2f s at %d bits per byte)" % (wire, wire_seconds, BITS_PER_BYTE))
    print("  write median %.2f s" % median)
    print("  ratio write/line: %.3f (target <= 1.3)" % (median / wire_seconds))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--read-wait", type=int, default=300, help="for the gang benchmark")
    parser.add_argument("which", nargs="*", default=["gang", "line"])
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="flashdesk-cli-bench-") as folder:
        if "gang" in args.which:
            gang(args.bin, folder, args.rounds, args.read_wait)
        if "line" in args.which:
            line(args.bin, folder, args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
