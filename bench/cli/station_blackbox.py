#!/usr/bin/env python3
"""A production line tried from outside: two flashdesk-cli stations on one
serial counter and one production log, two flashdesk-sim fixtures each.

  A0  six boards; board 2 is pulled in the middle of its write, the next
      board put on before the write gives up on it
  A1  six boards; board 3 is pulled in the middle of its read-back
  B0  six boards; board 3 always reads one byte back wrong: tried again on
      the same board, it fails with its number spent
  B1  busy boards, whose erase takes longer than it is waited for

Station A is hung up on (SIGHUP) while a board is written, and started
again; the production log is removed once while the stations run (a hard
link keeps its lines for the checks); station B gets SIGTERM while a board
is written and is started again; at the end B gets SIGTERM twice while a
busy board is erased (the board is interrupted) and A once while it waits.
A station started again names its fixtures through links of their own, so
that its lines are told apart in the shared log.

Then, from the outside only (the boards' saved flash, the log, the
counter):
  - every serial number found in any board's flash is found once;
  - every line of the log is one JSON object; one line per board and
    attempt: attempts 1..n, each but the last "retried";
  - no physical board (device id) is counted as two boards;
  - every number the counter gave is in the log, on exactly one board, and
    every passed board's flash holds its own number.
Prints the figures and exits 1 when a check fails.

Usage: station_blackbox.py --bin build/bin
"""
import argparse
import datetime
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

BIT_RATE = 115200
IMAGE_LENGTH = 4096
SERIAL_OFFSET = 0xA10  # in the sample's erased block 5
SERIAL_RE = re.compile(rb"SN-(\d{8})")
FIRST_NUMBER = 1000
PHASE_DEADLINE = 180  # seconds for each thing the run waits for

# Requests a board gets: the version, the erase, eight blocks written, then
# eight blocks read back.
MID_WRITE = 7
MID_VERIFY = 13

FIXTURES = {
    # name: (first device id, flashdesk-sim options)
    "A0": (10, ["--swaps", "5", "--swap-away", "700", "--faulty-board", "2",
                "--pull-at-request", str(MID_WRITE)]),
    "A1": (30, ["--swaps", "5", "--swap-away", "1500", "--faulty-board", "3",
                "--pull-at-request", str(MID_VERIFY)]),
    "B0": (50, ["--swaps", "5", "--swap-away", "700", "--swap-after", "15000",
                "--faulty-board", "3", "--wrong-byte-at", "0x20"]),
    "B1": (70, ["--swaps", "3", "--swap-away", "700", "--swap-after", "22000",
                "--erase-ms", "8000"]),
}
BOARDS = {"A0": 6, "A1": 6, "B0": 6}


STARTED = []  # every program this run started, ended at its end whatever happens
TIMED_OUT = []  # the waits that did not end


class Process:
    """A program with its output read into lines by a thread of its own."""

    def __init__(self, argv):
        STARTED.append(self)
        self.argv = argv
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, errors="replace")
        self.lines = []
        self.times = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))
                self.times.append(time.monotonic())

    def busy_for(self, port):
        """How long the board on `port` has been in an attempt: since the
        fixture's last state line, when that says it is flashing or trying
        again; None when it is not."""
        with self.lock:
            for line, at in zip(reversed(self.lines), reversed(self.times)):
                if "/%s] " % port in line:
                    if line.endswith(": flashing") or ", trying again: " in line:
                        return time.monotonic() - at
                    return None
        return None

    def count(self, text):
        with self.lock:
            return sum(1 for line in self.lines if text in line)

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def wait_for(self, what, seconds=PHASE_DEADLINE):
        """Waits until `what` holds; a wait that does not end is noted
        (TIMED_OUT) and the run goes on, so that the checks say what went
        wrong."""
        end = time.monotonic() + seconds
        while not what():
            if self.proc.poll() is not None and not what():
                TIMED_OUT.append("%s ended (%s) before: %s" % (
                    os.path.basename(self.argv[0]), self.proc.returncode,
                    getattr(what, "__doc__", "")))
                return False
            if time.monotonic() > end:
                TIMED_OUT.append("no end in %d s to the wait: %s"
                                 % (seconds, getattr(what, "__doc__", "")))
                return False
            time.sleep(0.05)
        return True

    def end(self, seconds=120):
        status = self.proc.wait(timeout=seconds)
        self.reader.join(timeout=10)
        return status


def signal_if_running(process, number):
    if process.proc.poll() is None:
        process.proc.send_signal(number)


def log_records(paths):
    """Every line of the logs, parsed; a line that does not parse is a failure."""
    records, torn = [], []
    for path in paths:
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as log:
            for line in log:
                try:
                    record = json.loads(line)
                    if not isinstance(record, dict) or not line.endswith("\n"):
                        raise ValueError("not one whole object")
                    records.append(record)
                except ValueError:
                    torn.append(line)
    return records, torn


def done_boards(records, port_prefix):
    return sum(1 for r in records
               if os.path.basename(r["port"]).startswith(port_prefix)
               and r["result"] != "retried")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--keep", help="a folder to run in and keep (default: a temporary one)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="flashdesk-station-blackbox-")
    os.makedirs(folder, exist_ok=True)
    cli = os.path.join(args.bin, "flashdesk-cli")
    image = os.path.join(folder, "image.hex")
    subprocess.run([os.path.join(args.bin, "make-sample-firmware"), image, str(IMAGE_LENGTH)],
                   check=True)
    counter = os.path.join(folder, "counter")
    with open(counter, "w") as out:
        out.write("%d\n" % FIRST_NUMBER)
    log = os.path.join(folder, "production.log")
    removed_log = log + ".removed"
    began = time.monotonic()

    sims = {}
    for name, (device_id, options) in FIXTURES.items():
        sim = Process([os.path.join(args.bin, "flashdesk-sim"), "--link",
                       os.path.join(folder, name), "--baud", str(BIT_RATE), "--device-id",
                       str(device_id), "--save", os.path.join(folder, name + ".flash")] + options)
        if not sim.wait_for(lambda sim=sim: sim.count("serving on"), 20):
            raise RuntimeError("flashdesk-sim did not start: " + sim.text())
        sims[name] = sim

    def station(names, run):
        ports = []
        for name in names:
            port = os.path.join(folder, "%s-%d" % (name, run))
            os.symlink(os.path.join(folder, name), port)
            ports += ["--port", port]
        return Process([cli] + ports + [
            "--baud", str(BIT_RATE), "--read-wait", "0", "station", image, "--run",
            "--retries", "2", "--log", log, "--serial-address", "0x1D000A10",
            "--serial-format", "dec", "--serial-width", "8", "--serial-prefix", "SN-",
            "--serial-counter", counter])

    def flashing(process, ports, least, most):
        """a board of the station is between `least` and `most` seconds into
        an attempt (at 115200 bit/s a board is written from about 0.1 s to
        0.5 s into it; a busy board is erased from 0.1 s to 6 s)"""
        def now():
            return any(least <= (process.busy_for(port) or -1) <= most for port in ports)
        now.__doc__ = flashing.__doc__
        return now

    statuses = {}
    a = station(["A0", "A1"], 1)
    b = station(["B0", "B1"], 1)

    # A: hung up on while a board is written, once it has done three boards.
    def a_three():
        """station A has done three boards"""
        return done_boards(log_records([log])[0], "A") >= 3
    a.wait_for(a_three) and a.wait_for(flashing(a, ["A0-1", "A1-1"], 0.2, 0.4))
    signal_if_running(a, signal.SIGHUP)
    statuses["A run 1 (SIGHUP)"] = a.end()
    a_said = a.text()
    a = station(["A0", "A1"], 2)

    # The log removed once, while both stations have it open, its lines
    # kept under another name.
    def a_again():
        """the log holds a line of station A started again"""
        return any(r["port"].endswith("-2") for r in log_records([log])[0])
    if a.wait_for(a_again):
        os.link(log, removed_log)
        os.remove(log)

    # B: SIGTERM while a board of B0 is written, once B0 has done two boards.
    def b_two():
        """B0 has done two boards"""
        return done_boards(log_records([log, removed_log])[0], "B0") >= 2
    b.wait_for(b_two) and b.wait_for(flashing(b, ["B0-1"], 0.2, 0.4))
    signal_if_running(b, signal.SIGTERM)
    statuses["B run 1 (SIGTERM)"] = b.end()
    b_said = b.text()
    b = station(["B0", "B1"], 2)

    # The end: once A0, A1 and B0 have done their boards, B's two SIGTERMs
    # interrupt the erase of a busy board of B1; A, waiting for boards,
    # gets one.
    def all_boards():
        """A0, A1, B0 have done their boards"""
        records = log_records([log, removed_log])[0]
        return all(done_boards(records, name) >= count for name, count in BOARDS.items())
    b.wait_for(all_boards, 300)

    b.wait_for(flashing(b, ["B1-2"], 1.0, 4.0), 120)
    signal_if_running(b, signal.SIGTERM)
    b.wait_for(lambda: b.count("station stopping") > 0, 30)
    signal_if_running(b, signal.SIGTERM)
    statuses["B run 2 (SIGTERM twice)"] = b.end()
    signal_if_running(a, signal.SIGTERM)
    statuses["A run 2 (SIGTERM)"] = a.end()
    said = {"A1": a_said, "B1": b_said, "A2": a.text(), "B2": b.text()}
    for sim in sims.values():
        sim.proc.send_signal(signal.SIGTERM)
    for sim in sims.values():
        sim.end(30)
    seconds = time.monotonic() - began
    return report(folder, log, removed_log, counter, statuses, said, seconds)


def board_flashes(folder):
    """The serial number in each board's saved flash: {(fixture, board): digits or None}."""
    found = {}
    for name in FIXTURES:
        for board in range(1, 20):
            path = os.path.join(folder, "%s.flash.%d" % (name, board))
            if not os.path.exists(path):
                continue
            with open(path, "rb") as flash:
                flash.seek(SERIAL_OFFSET)
                field = flash.read(11)
            match = SERIAL_RE.fullmatch(field)
            found[(name, board)] = int(match.group(1)) if match else None
    return found


def report(folder, log, removed_log, counter, statuses, said, seconds):
    failures = []
    records, torn = log_records([removed_log, log])
    if torn:
        failures.append("%d log lines do not parse: %r" % (len(torn), torn[:2]))
    with open(counter) as c:
        next_number = int(c.read())

    # One line per board and attempt.
    boards = {}
    for r in records:
        boards.setdefault((os.path.basename(r["port"]), r["board"]), []).append(r)
    for key, lines in sorted(boards.items()):
        attempts = [r["attempt"] for r in lines]
        if attempts != list(range(1, len(lines) + 1)):
            failures.append("%s board %d: attempts %s" % (key[0], key[1], attempts))
        results = [r["result"] for r in lines]
        if any(x != "retried" for x in results[:-1]) or results[-1] == "retried":
            failures.append("%s board %d: results %s" % (key[0], key[1], results))
        devices = {r["deviceId"] for r in lines if r["deviceId"] >= 0}
        if len(devices) > 1:
            failures.append("%s board %d: its attempts were made on device ids %s"
                            % (key[0], key[1], sorted(devices)))
        if len({r.get("serial") for r in lines if r.get("serial") is not None}) > 1:
            failures.append("%s board %d: serials %s" % (key[0], key[1],
                                                         [r.get("serial") for r in lines]))

    # No physical board counted as two by a station: within one station
    # run, a device id is one board of its fixture. (A station started
    # again may well flash a board left on its fixture once more.)
    owners = {}
    for (port, board), lines in boards.items():
        for r in lines:
            if r["deviceId"] >= 0:
                owners.setdefault((port, r["deviceId"]), set()).add(board)
    for (port, device_id), where in sorted(owners.items()):
        if len(where) > 1:
            failures.append("device id %d counted as boards %s of %s"
                            % (device_id, sorted(where), port))

    # Every number given is on exactly one board in the log.
    given = set(range(FIRST_NUMBER, next_number))
    per_number = {}
    for key, lines in boards.items():
        serial = next((r["serial"] for r in lines if r.get("serial") is not None), None)
        if serial is not None:
            per_number.setdefault(serial, []).append(key)
    missing = sorted(given - set(per_number))
    if missing:
        failures.append("numbers given but in no log line: %s" % missing)
    twice = {n: k for n, k in per_number.items() if len(k) > 1}
    if twice:
        failures.append("numbers on more than one board: %s" % twice)
    stray = sorted(set(per_number) - given)
    if stray:
        failures.append("numbers in the log the counter never gave: %s" % stray)

    # The boards' flash: each number once, each passed board's its own.
    flashes = board_flashes(folder)
    in_flash = [n for n in flashes.values() if n is not None]
    if len(in_flash) != len(set(in_flash)):
        failures.append("a number in two boards' flash: %s" % sorted(in_flash))
    unrecorded = sorted(set(in_flash) - set(per_number))
    if unrecorded:
        failures.append("numbers in a board's flash but in no log line: %s" % unrecorded)
    by_device = {}
    for (name, board), number in flashes.items():
        by_device[(name, FIXTURES[name][0] + board - 1)] = number
    passed = [lines[-1] for lines in boards.values() if lines[-1]["result"] == "passed"]
    for r in passed:
        fixture = os.path.basename(r["port"]).split("-")[0]
        if by_device.get((fixture, r["deviceId"])) != r["serial"]:
            failures.append("%s device %d passed with %s, its flash holds %s" % (
                fixture, r["deviceId"], r["serial"], by_device.get((fixture, r["deviceId"]))))

    finals = [lines[-1] for lines in boards.values()]
    count = lambda result: sum(1 for r in finals if r["result"] == result)
    taken_off = [r for r in finals if r.get("takenOff")]
    print("station black-box run: 2 stations x 2 fixtures, one counter, one log; %.0f s" % seconds)
    for name, status in statuses.items():
        print("  %-26s exit %d" % (name, status))
    print("  boards in the log: %d (passed %d, failed %d, interrupted %d), attempts %d"
          % (len(boards), count("passed"), count("failed"), count("interrupted"), len(records)))
    for r in taken_off:
        print("  taken off: %s board %d, device id %d, serial %s: %s" % (
            os.path.basename(r["port"]), r["board"], r["deviceId"], r.get("serial"),
            r["failure"].split("; ")[-1]))
    for r in finals:
        if r["result"] in ("failed", "interrupted") and not r.get("takenOff"):
            print("  %s: %s board %d, device id %d, serial %s, attempt %d: %s" % (
                r["result"], os.path.basename(r["port"]), r["board"], r["deviceId"],
                r.get("serial"), r["attempt"], r["failure"][:110]))
    print("  numbers given %d..%d (%d), each on one board in the log: %s"
          % (FIRST_NUMBER, next_number - 1, len(given),
             "yes" if not missing and not twice and not stray else "NO"))
    print("  boards' saved flash: %d boards, %d hold a number, all distinct and in the log: %s"
          % (len(flashes), len(in_flash),
             "yes" if len(in_flash) == len(set(in_flash)) and not unrecorded else "NO"))
    print("  log lines: %d before the log was removed, %d after; torn %d"
          % (len(log_records([removed_log])[0]), len(log_records([log])[0]), len(torn)))
    for run, text in said.items():
        for line in text.splitlines():
            if "opened again" in line or "removed or renamed" in line or "hang-up" in line \
                    or "station stopping" in line or "interrupting" in line:
                print("  station %s said: %s" % (run, line.strip()))
    failures += TIMED_OUT
    if failures:
        print("CHECKS FAILED:")
        for failure in failures:
            print("  " + failure)
        print("  (run folder kept: %s)" % folder)
        return 1
    print("  every check passed")
    return 0


def run():
    try:
        return main()
    finally:
        for process in STARTED:
            if process.proc.poll() is None:
                process.proc.kill()
                process.proc.wait()


if __name__ == "__main__":
    sys.exit(run())
