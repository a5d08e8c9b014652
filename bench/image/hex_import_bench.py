#!/usr/bin/env python3
"""Speed and memory of the HEX check and import, whole process against whole
process.

1. A 512 KiB image of random bytes written as 16-byte records (about 1.4 MB
   of HEX): hex-import-bench (check + import) and `objcopy -I ihex -O binary`
   run on the same file, alternately (A B A B ...); prints both medians and
   the ratio. The target is a ratio of at least 3.
2. The tool itself on the same file, whole process against whole process:
   `flashdesk-cli image FILE --output OUT.bin` (start-up, the command line,
   the import, the output file) against objcopy writing its binary, A B A B;
   prints both medians and the ratio, and the tool's own medians on a
   one-record file (what it spends beyond the import). The target is a ratio
   of at least 3.5.
3. A 200 MB HEX file (the records of the window repeated, one end record at
   the end): hex-import-bench under /usr/bin/time -v; prints the peak
   resident memory. The target is under 64 MB.

Usage: hex_import_bench.py [--build BUILD_DIR] [--rounds N] [--big-mb M]
                           [--tool-only]
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

FLASH_BASE = 0x1D000000
# The whole tool's process against objcopy's, on the 1.4 MB file.
TOOL_TARGET = 3.5


def record(rtype, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + bytes(data)
    return ":%s%02X\r\n" % (body.hex().upper(), (-sum(body)) & 0xFF)


def image_records(size, record_length, seed):
    rng = random.Random(seed)
    data = bytes(rng.getrandbits(8) for _ in range(size))
    lines = []
    upper = None
    for offset in range(0, size, record_length):
        address = FLASH_BASE + offset
        if address >> 16 != upper:
            upper = address >> 16
            lines.append(record(4, 0, [upper >> 8, upper & 0xFF]))
        lines.append(record(0, address & 0xFFFF, data[offset:offset + record_length]))
    return "".join(lines)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def speed(driver, folder, rounds):
    hex_path = os.path.join(folder, "image512k.hex")
    with open(hex_path, "w", newline="") as out:
        out.write(image_records(512 * 1024, 16, 1))
        out.write(":00000001FF\r\n")
    end_path = os.path.join(folder, "end-only.hex")
    with open(end_path, "w", newline="") as out:
        out.write(":00000001FF\r\n")
    ours = [driver, hex_path]
    objcopy = ["objcopy", "-I", "ihex", "-O", "binary", hex_path, os.path.join(folder, "out.bin")]
    floor = [driver, end_path]
    timed(ours), timed(objcopy)  # warm the cache
    a, b, c = [], [], []
    for _ in range(rounds):
        a.append(timed(ours))
        b.append(timed(objcopy))
        c.append(timed(floor))
    ma, mb, mc = statistics.median(a), statistics.median(b), statistics.median(c)
    print("512 KiB image, 16-byte records, %d bytes of HEX, %d rounds A B A B" % (os.path.getsize(hex_path), rounds))
    print("  hex-import-bench (check + import)  median %8.3f ms" % (ma * 1000))
    print("  objcopy -I ihex -O binary          median %8.3f ms" % (mb * 1000))
    print("  ratio objcopy / hex-import-bench   %8.2f   (target >= 3)" % (mb / ma))
    print("  for scale: hex-import-bench on a one-record file (process start and the")
    print("  image alone)                       median %8.3f ms" % (mc * 1000))
    return mb / ma


def tool_speed(tool, folder, rounds):
    hex_path = os.path.join(folder, "image512k.hex")
    one_path = os.path.join(folder, "one-record.hex")
    with open(one_path, "w", newline="") as out:
        out.write(record(4, 0, [0x1D, 0x00]) + record(0, 0, [0x42]) + ":00000001FF\r\n")
    ours = [tool, "image", hex_path, "--output", os.path.join(folder, "tool.bin")]
    objcopy = ["objcopy", "-I", "ihex", "-O", "binary", hex_path, os.path.join(folder, "objcopy.bin")]
    floor = [tool, "image", one_path, "--output", os.path.join(folder, "one.bin")]
    timed(ours), timed(objcopy), timed(floor)  # warm the cache; both outputs now exist
    a, b, c = [], [], []
    for _ in range(rounds):
        a.append(timed(ours))
        b.append(timed(objcopy))
        c.append(timed(floor))
    with open(os.path.join(folder, "tool.bin"), "rb") as mine, open(os.path.join(folder, "objcopy.bin"), "rb") as theirs:
        theirs_bytes = theirs.read()
        if mine.read()[:len(theirs_bytes)] != theirs_bytes:
            sys.exit("flashdesk-cli image and objcopy wrote different bytes")
    ma, mb, mc = statistics.median(a), statistics.median(b), statistics.median(c)
    print("flashdesk-cli image on the same file, %d rounds A B A B (each replacing its output)" % rounds)
    print("  flashdesk-cli image --output       median %8.3f ms" % (ma * 1000))
    print("  objcopy -I ihex -O binary          median %8.3f ms" % (mb * 1000))
    print("  ratio objcopy / flashdesk-cli      %8.2f   (target >= %.1f)" % (mb / ma, TOOL_TARGET))
    print("  for scale: flashdesk-cli image on a one-record file (start-up, the")
    print("  command line, the image and a 4-byte output) median %8.3f ms" % (mc * 1000))
    return mb / ma


def memory(driver, folder, megabytes):
    big_path = os.path.join(folder, "big.hex")
    window = image_records(0x90000, 16, 2)
    target = megabytes * 1000 * 1000
    with open(big_path, "w", newline="") as out:
        written = 0
        while written < target:
            out.write(window)
            written += len(window)
        out.write(":00000001FF\r\n")
    size = os.path.getsize(big_path)
    start = time.perf_counter()
    run = subprocess.run(["/usr/bin/time", "-v", driver, big_path], check=True, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))
    print("%.1f MB HEX file (the window's records repeated): %s" % (size / 1e6, run.stdout.strip()))
    print("  check + import %.2f s, %.1f MB/s of HEX" % (elapsed, size / 1e6 / elapsed))
    print("  peak resident memory %.1f MB   (target < 64 MB)" % (peak_kib / 1024))
    os.remove(big_path)
    return peak_kib / 1024


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--big-mb", type=int, default=200)
    parser.add_argument("--tool-only", action="store_true", help="only the tool against objcopy")
    args = parser.parse_args()
    driver = os.path.join(args.build, "bin", "hex-import-bench")
    tool = os.path.join(args.build, "bin", "flashdesk-cli")
    for program in ([] if args.tool_only else [driver]) + [tool]:
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build it first" % program)
    with tempfile.TemporaryDirectory(prefix="hex-bench-") as folder:
        if args.tool_only:
            with open(os.path.join(folder, "image512k.hex"), "w", newline="") as out:
                out.write(image_records(512 * 1024, 16, 1))
                out.write(":00000001FF\r\n")
            return 0 if tool_speed(tool, folder, args.rounds) >= TOOL_TARGET else 1
        ratio = speed(driver, folder, args.rounds)
        tool_ratio = tool_speed(tool, folder, args.rounds)
        peak = memory(driver, folder, args.big_mb)
    return 0 if ratio >= 3 and tool_ratio >= TOOL_TARGET and peak < 64 else 1


if __name__ == "__main__":
    sys.exit(main())
