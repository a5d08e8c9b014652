#!/usr/bin/env python3
"""Starts the window and waits until its start-up has written the settings
file (renamed onto it) so that it holds every line expected, then ends the
window.

Usage: window_start.py SETTINGS_FILE DEADLINE_SECONDS LINE... -- COMMAND...
Exits 0 once the file holds the lines, 1 when the deadline passed or the
window ended first (its output is shown).
"""
import ctypes
import os
import select
import signal
import struct
import subprocess
import sys
import time

IN_CLOSE_WRITE = 0x008
IN_MOVED_TO = 0x080
EVENT = struct.Struct('iIII')


def holds(path, lines):
    with open(path) as f:
        text = f.read().splitlines()
    return all(line in text for line in lines)


def main(argv):
    path, deadline = argv[1], float(argv[2])
    split = argv.index('--')
    lines, command = argv[3:split], argv[split + 1:]
    folder, name = os.path.split(path)
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    if watch < 0 or libc.inotify_add_watch(watch, folder.encode(),
                                           IN_MOVED_TO | IN_CLOSE_WRITE) < 0:
        sys.exit(f'window_start: cannot watch {folder}')
    window = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL)
    output = b''
    end = time.monotonic() + deadline
    written = False
    while not written:
        left = end - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([watch, window.stdout], [], [], left)
        if window.stdout in ready:
            chunk = os.read(window.stdout.fileno(), 4096)
            if not chunk:
                break  # the window ended
            output += chunk
        if watch in ready:
            data = os.read(watch, 4096)
            offset = 0
            while offset < len(data):
                _, _, _, length = EVENT.unpack_from(data, offset)
                offset += EVENT.size
                event_name = data[offset:offset + length].rstrip(b'\0').decode()
                offset += length
                if event_name == name:
                    written = written or holds(path, lines)
    if window.poll() is None:
        window.send_signal(signal.SIGTERM)
    window.wait()
    if not written:
        sys.stdout.write(output.decode(errors='replace'))
        sys.exit(f'window_start: the window did not write {lines} into {path}')


if __name__ == '__main__':
    main(sys.argv)
