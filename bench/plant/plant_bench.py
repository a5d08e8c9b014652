#!/usr/bin/env python3
"""What the plant database costs a station, against a PostgreSQL 15 server
this script starts for itself (as the plant tests do: initdb and pg_ctl in a
temporary folder, a free port on 127.0.0.1, fsync on, a station's role with
a station's rights; stopped at the end).

cost:    per board, a serial number taken from the product's counter row
         (one committed transaction, on the fixture's thread before the
         board is written) and the attempt's row sent from the production
         log (the line appended and flushed, sent, the log's mark moved):
         the medians and 95th percentiles over --boards boards, against the
         median time of a board in a station at 115200 bit/s (connect to
         run, from the station's log: one paced fixture, swapped boards,
         --read-wait 0) for each image size of --kib (target: under 1 %);
         and that station again, its numbers from the plant database and its
         rows sent there, beside the counter file (A B A B, the median each).
many:    --processes processes taking --numbers numbers each from one
         product's counter row, all at once: numbers per second over the
         whole run, each take's median and 99th percentile, and whether any
         number was given twice (or any left out).

Usage: plant_bench.py --bin build/bin [--boards 200] [--kib 4,64]
                      [--station-boards 3] [--processes 32] [--numbers 200]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "plant"))
import pg_server  # noqa: E402

BIT_RATE = 115200
SERIAL_ADDRESS = 0x1D000A10  # in the sample's erased block 5
SWAP_AWAY_MS = 300
TARGET_SHARE = 0.01


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def cli(bin_dir, *args, env=None):
    done = subprocess.run([os.path.join(bin_dir, "flashdesk-cli"), *args], capture_output=True,
                          text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError("flashdesk-cli %s: %s%s" % (args[0], done.stdout, done.stderr))
    return done.stdout


def init_product(bin_dir, server, product, first=1):
    # The administrator's connection from the environment, as a plant's
    # script would give it: no password on a command line.
    cli(bin_dir, "database", "init", "--product", product, "--first-serial", str(first),
        env=dict(os.environ, FLASHDESK_DATABASE=server["admin"]))


def bench_env(server):
    return dict(os.environ, FLASHDESK_DATABASE=server["station"])


def database_cost(bin_dir, server, folder, boards):
    init_product(bin_dir, server, "bench-cost")
    done = subprocess.run([os.path.join(bin_dir, "plant_bench"), "cost", "bench-cost",
                           str(boards), os.path.join(folder, "cost.log")],
                          capture_output=True, text=True, env=bench_env(server), check=True)
    return json.loads(done.stdout)


def board_seconds(bin_dir, folder, image, boards, server=None):
    """The median time of a board in a station at 115200 bit/s, from its log:
    its numbers from a counter file, or from the plant database's counter
    row (its rows then sent too) when `server` is given."""
    run = tempfile.mkdtemp(dir=folder)
    counter, log, link = (os.path.join(run, name) for name in ("counter", "station.log", "fixture"))
    if server:
        product = "bench-station-" + os.path.basename(run)
        init_product(bin_dir, server, product)
        numbers = ["--product", product]
        env = bench_env(server)
    else:
        with open(counter, "w") as out:
            out.write("1\n")
        numbers = ["--serial-counter", counter]
        env = None
    sim = subprocess.Popen(
        [os.path.join(bin_dir, "flashdesk-sim"), "--link", link, "--baud", str(BIT_RATE),
         "--swaps", str(boards - 1), "--swap-away", str(SWAP_AWAY_MS)],
        stdout=subprocess.PIPE, text=True)
    try:
        if "serving on" not in sim.stdout.readline():
            raise RuntimeError("flashdesk-sim did not start")
        cli(bin_dir, "--quiet", "--read-wait", "0", "--baud", str(BIT_RATE), "--port", link,
            "station", image, "--run", "--boards", str(boards), "--log", log,
            "--serial-address", hex(SERIAL_ADDRESS), "--serial-format", "u32le", *numbers,
            env=env)
    finally:
        sim.terminate()
        sim.wait(timeout=30)
    with open(log) as lines:
        passed = [json.loads(line) for line in lines]
    seconds = [line["seconds"] for line in passed if line["result"] == "passed"]
    if len(seconds) != boards:
        raise RuntimeError("%d of %d boards passed" % (len(seconds), boards))
    return statistics.median(seconds)


def many_takers(bin_dir, server, processes, numbers):
    first = 1
    init_product(bin_dir, server, "bench-many", first)
    takers = [subprocess.Popen([os.path.join(bin_dir, "plant_bench"), "take", "bench-many",
                                str(numbers)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, env=bench_env(server))
              for _ in range(processes)]
    for taker in takers:  # every one connected before any takes a number
        if taker.stdout.readline().strip() != "ready":
            raise RuntimeError("a taker did not connect")
    start = time.monotonic()
    for taker in takers:
        taker.stdin.write("go\n")
        taker.stdin.flush()
    results = [json.loads(taker.communicate()[0]) for taker in takers]
    wall = time.monotonic() - start
    if any(taker.returncode != 0 for taker in takers):
        raise RuntimeError("a taker failed")
    given = [n for result in results for n in result["numbers"]]
    failures = [f for result in results for f in result["failures"]]
    takes = [ms for result in results for ms in result["take"]]
    return {"given": given, "failures": failures, "takes": takes, "wall": wall,
            "expected": list(range(first, first + processes * numbers))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--boards", type=int, default=200, help="boards for the cost")
    parser.add_argument("--kib", default="4,64", help="image sizes of the boards, in KiB")
    parser.add_argument("--station-boards", type=int, default=3)
    parser.add_argument("--processes", type=int, default=32)
    parser.add_argument("--numbers", type=int, default=200, help="numbers each process takes")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="flashdesk-plant-bench-") as folder:
        state = os.path.join(folder, "server.json")
        pg_server.start(state)
        try:
            server = pg_server.load(state)
            cost = database_cost(args.bin, server, folder, args.boards)
            many = many_takers(args.bin, server, args.processes, args.numbers)
            boards = {}
            for kib in args.kib.split(","):
                image = os.path.join(folder, "image-%s.hex" % kib)
                subprocess.run([os.path.join(args.bin, "make-sample-firmware"), image,
                                str(int(kib) * 1024)], check=True)
                # A B A B: the counter file, then the plant database.
                runs = [board_seconds(args.bin, folder, image, args.station_boards,
                                      server if i % 2 else None) for i in range(4)]
                boards[kib] = (statistics.median(runs[0::2]), statistics.median(runs[1::2]))
        finally:
            pg_server.stop(state)

    per_board = [t + r for t, r in zip(cost["take"], cost["row"])]
    print("cost: %d boards, a number taken and a row sent for each (PostgreSQL 15 on "
          "127.0.0.1, fsync on)" % args.boards)
    for name, values in (("number taken", cost["take"]), ("row sent", cost["row"]),
                         ("both", per_board)):
        print("  %-13s median %6.2f ms, 95th percentile %6.2f ms"
              % (name, statistics.median(values), percentile(values, 0.95)))
    serials = cost["serials"]
    print("  serial numbers %d..%d, %s" % (serials[0], serials[-1],
          "in order, none twice" if serials == list(range(1, args.boards + 1)) else "NOT IN ORDER"))
    # The row goes on the record queue's thread while the fixture goes on:
    # only the number holds the board up.
    both = statistics.median(per_board) / 1000.0
    number = statistics.median(cost["take"]) / 1000.0
    for kib, (seconds, with_database) in boards.items():
        print("  a board of %s KiB at %d bit/s: median %.3f s in the station; the database's "
              "share %.3f %% (target < %.0f %%), of which on the board's own path (the number) "
              "%.3f %%" % (kib, BIT_RATE, seconds, 100.0 * both / seconds, 100 * TARGET_SHARE,
                           100.0 * number / seconds))
        print("    the station taking its numbers from the plant database instead of a counter "
              "file: median %.3f s a board (%+.2f %%)"
              % (with_database, 100.0 * (with_database / seconds - 1)))

    given, expected = many["given"], many["expected"]
    twice = len(given) - len(set(given))
    print("many: %d processes taking %d numbers each from one counter row at once"
          % (args.processes, args.numbers))
    print("  %d numbers in %.2f s: %.0f numbers per second"
          % (len(given), many["wall"], len(given) / many["wall"]))
    print("  each take: median %.2f ms, 99th percentile %.2f ms"
          % (statistics.median(many["takes"]), percentile(many["takes"], 0.99)))
    print("  numbers given twice: %d; left out: %d; failed takes: %d"
          % (twice, len(set(expected) - set(given)), len(many["failures"])))
    for failure in many["failures"][:3]:
        print("    " + failure)
    return 1 if twice else 0


if __name__ == "__main__":
    sys.exit(main())
