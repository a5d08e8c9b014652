"""What the dashboard's end-to-end tests stand on: fixtures of swapped
simulated boards (flashdesk-sim), a station whose output is read as it
comes, the dashboard's HTTP API spoken over plain sockets, and the event
stream read by a thread of its own. Every wait has a deadline."""

import json
import os
import re
import select
import socket
import subprocess
import threading
import time

WAIT_S = 60.0


class Simulator:
    """flashdesk-sim serving one fixture's line at `link`."""

    def __init__(self, sim, link, *options):
        self.process = subprocess.Popen([sim, "--link", link, *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        ready = ""
        if select.select([self.process.stdout], [], [], WAIT_S)[0]:
            ready = self.process.stdout.readline()
        if "serving on" not in ready:
            self.stop()
            raise RuntimeError("flashdesk-sim did not start: " + ready)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=WAIT_S)
        self.process.stdout.close()


class Program:
    """A program whose output (standard output and error together) is read
    line by line on a thread of its own as it comes. Under Wine a wineserver
    the program starts may hold the pipe open after it ends: its end is
    told by the process, not by the pipe."""

    def __init__(self, argv, env=None):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.lines = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for raw in self.process.stdout:
            with self._lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\r\n"))
                self._changed.notify_all()

    def wait_for(self, pattern, deadline_s=WAIT_S):
        """The first match of `pattern` in a line; fails when the program
        ends or the deadline passes first."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + deadline_s

        def found():
            for line in self.lines:
                match = expression.search(line)
                if match:
                    return match
            return None

        with self._lock:
            while True:
                match = found()
                if match:
                    return match
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError("no %r in the output (%s):\n%s" % (
                        pattern, "ended %s" % self.process.returncode
                        if self.process.poll() is not None else "running", "\n".join(self.lines)))
                # Woken by each line; the end of the process comes with none.
                self._changed.wait(min(left, 0.5))

    def wait(self, deadline_s=WAIT_S):
        status = self.process.wait(timeout=deadline_s)
        self._thread.join(1.0)
        return status

    def text(self):
        with self._lock:
            return "\n".join(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=WAIT_S)
        # A pipe that a wineserver still holds stays with the reading thread.
        self._thread.join(1.0)
        if not self._thread.is_alive():
            self.process.stdout.close()


def request(port, method, path, headers=(), body=b"", host="127.0.0.1"):
    """One request on a connection of its own: (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT_S) as connection:
        head = "%s %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n" % (method, path, host, port)
        for header in headers:
            head += header + "\r\n"
        if body:
            head += "Content-Length: %d\r\n" % len(body)
        connection.sendall(head.encode() + b"\r\n" + body)
        reply = b""
        while True:
            chunk = connection.recv(65536)
            if not chunk:
                break
            reply += chunk
    return parse_reply(reply)


def parse_reply(reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    if not lines[0].startswith("HTTP/1.1 "):
        return 0, {}, b""
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if headers.get("transfer-encoding") == "chunked":
        body = dechunk(body)
    return status, headers, body


def dechunk(body):
    whole = b""
    while body:
        size_text, _, rest = body.partition(b"\r\n")
        size = int(size_text, 16)
        if size == 0:
            break
        whole += rest[:size]
        body = rest[size + 2:]
    return whole


def status(port):
    code, _, body = request(port, "GET", "/api/status")
    if code != 200:
        raise AssertionError("GET /api/status: %d" % code)
    return json.loads(body)


def attempts(port):
    code, _, body = request(port, "GET", "/api/attempts")
    if code != 200:
        raise AssertionError("GET /api/attempts: %d" % code)
    return body.decode().splitlines()


class EventRecorder:
    """Reads /api/events on a thread of its own and keeps every status."""

    def __init__(self, port):
        self.statuses = []
        self.attempts = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._connection = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
        self._connection.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                                  % port).encode())
        self.ended = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        pending = b""
        self._connection.settimeout(None)
        try:
            while True:
                chunk = self._connection.recv(65536)
                if not chunk:
                    break
                pending += chunk
                # Chunk sizes stand between events; only the event lines count.
                while b"\n\n" in pending:
                    event, pending = pending.split(b"\n\n", 1)
                    self._take(event.decode("utf-8", errors="replace"))
        except OSError:
            pass
        with self._lock:
            self.ended = True
            self._changed.notify_all()

    def _take(self, event):
        name = data = None
        for line in event.split("\n"):
            line = line.split("\r\n")[-1]
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = line[6:]
        if data is None:
            return
        with self._lock:
            if name == "status":
                self.statuses.append(json.loads(data))
            elif name == "attempt":
                self.attempts.append(json.loads(data))
            self._changed.notify_all()

    def wait_until(self, condition, what, deadline_s=WAIT_S):
        with self._lock:
            if not self._changed.wait_for(lambda: condition(self) or self.ended, deadline_s):
                raise AssertionError("the event stream never showed " + what)
            if not condition(self):
                raise AssertionError("the event stream ended without " + what)

    def close(self):
        try:
            self._connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._connection.close()
        self._thread.join(WAIT_S)


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as info:
        for line in info:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def log_records(path):
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log]


def totals_of(records):
    """What a log says of the boards: each board's last attempt counts."""
    passed = sum(1 for r in records if r["result"] == "passed")
    failed = sum(1 for r in records if r["result"] == "failed")
    return passed, failed


def environment_path(name, default=None):
    value = os.environ.get(name, default)
    if value is None:
        raise RuntimeError(name + " is not set")
    return value
