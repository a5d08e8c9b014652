"""Shared pieces of the Wine tests: the Wine prefix, COM ports mapped to
pseudo-terminals, and Windows programs run under Wine with a deadline on
every answer.

The environment gives:
  WINEPREFIX            the prefix to use (made with wineboot when it is empty)
  FLASHDESK_WINDOWS_BIN the folder of the Windows build's programs
  FLASHDESK_LINUX_BIN   the folder of the Linux build's programs (the simulator)
"""

import array
import fcntl
import os
import select
import subprocess
import tempfile
import termios
import time
import tty

# Generous: a loaded CI machine starts Wine programs slowly.
ANSWER_DEADLINE_S = 60.0


def windows_bin():
    return os.environ["FLASHDESK_WINDOWS_BIN"]


def linux_bin():
    return os.environ.get("FLASHDESK_LINUX_BIN", "")


def wine_env():
    env = dict(os.environ)
    env["WINEDEBUG"] = "-all"
    # No Mono or Gecko: nothing here needs them, and no download is tried.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return env


def prefix():
    return os.environ["WINEPREFIX"]


def ensure_prefix():
    """Makes the prefix when it holds no Windows yet."""
    if os.path.exists(os.path.join(prefix(), "system.reg")):
        return
    os.makedirs(prefix(), exist_ok=True)
    subprocess.run(["wineboot", "-i"], env=wine_env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300)


def dosdevice(name):
    return os.path.join(prefix(), "dosdevices", name.lower())


def unmap_com(name):
    """Removes the mapping of a COM port, so that opening it fails."""
    link = dosdevice(name)
    if os.path.lexists(link):
        os.unlink(link)


class ComPort:
    """A pseudo-terminal whose slave is the prefix's COM port `name` and
    whose master end the test holds: bytes written here arrive at the
    Windows program's port, and bytes it sends are read here."""

    def __init__(self, name):
        self.name = name
        self.master, self.slave = os.openpty()
        # Raw from the start: 0x04 and 0x55 must pass unchanged, nothing
        # echoed, before the library has configured the port.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        unmap_com(name)
        os.symlink(os.ttyname(self.slave), dosdevice(name))

    def close(self):
        unmap_com(self.name)
        os.close(self.master)
        os.close(self.slave)

    def preload(self, data):
        """Queues bytes for the program's next reads, and returns once they
        wait at the program's end of the line."""
        view = memoryview(bytes(data))
        while view:
            select.select([], [self.master], [], ANSWER_DEADLINE_S)
            view = view[os.write(self.master, view):]
        self._wait_until(lambda: self.waiting_for_program() >= len(data))

    def waiting_for_program(self):
        count = array.array("i", [0])
        fcntl.ioctl(self.slave, termios.FIONREAD, count)
        return count[0]

    @staticmethod
    def _wait_until(condition):
        deadline = time.monotonic() + ANSWER_DEADLINE_S
        while not condition():
            if time.monotonic() > deadline:
                raise TimeoutError("the pseudo-terminal did not pass the bytes on")
            # The kernel hands bytes between the two ends in a worker of
            # its own; there is no event to wait on.
            os.sched_yield()

    def take(self):
        """Everything the program has sent and the test has not yet taken."""
        taken = bytearray()
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                break
            if not chunk:
                break
            taken += chunk
        return bytes(taken)

    def take_through(self, marker):
        """Everything sent up to and without the first `marker`, which the
        caller has had the program send last (deadline)."""
        taken = bytearray()
        deadline = time.monotonic() + ANSWER_DEADLINE_S
        while marker not in taken:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("marker not seen; sent so far: " + taken.hex())
            if select.select([self.master], [], [], left)[0]:
                taken += self.take()
        return bytes(taken[:taken.index(marker)])

    def discard_pending(self):
        """Drops what waits in either direction."""
        termios.tcflush(self.slave, termios.TCIOFLUSH)
        self.take()

    def termios(self):
        return termios.tcgetattr(self.slave)

    def set_start_stop_chars(self, start, stop):
        attrs = termios.tcgetattr(self.slave)
        attrs[6][termios.VSTART] = bytes([start])
        attrs[6][termios.VSTOP] = bytes([stop])
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)


class LineProgram:
    """A Windows program under Wine that answers each command line with one
    line of its own."""

    def __init__(self, argv, cwd=None):
        self.process = subprocess.Popen(
            ["wine"] + argv, env=wine_env(), cwd=cwd,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.pending = b""

    def read_line(self):
        out = self.process.stdout.fileno()
        deadline = time.monotonic() + ANSWER_DEADLINE_S
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                raise TimeoutError("no answer from " + " ".join(self.process.args))
            chunk = os.read(out, 4096)
            if not chunk:
                raise EOFError("program ended: " + " ".join(self.process.args))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode().rstrip("\r")

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return self.read_line()

    def close(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.wait(timeout=ANSWER_DEADLINE_S)


def run_windows(argv, cwd=None, timeout=ANSWER_DEADLINE_S * 5, env=None):
    """Runs a Windows program to its end, with `env` added to its
    environment; returns (exit status, output). The output goes through a
    file, not a pipe: a wineserver that the program starts inherits it and
    would hold a pipe open until it exits."""
    with tempfile.TemporaryFile() as output:
        status = subprocess.run(["wine"] + argv, env=dict(wine_env(), **(env or {})), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.STDOUT, timeout=timeout).returncode
        output.seek(0)
        return status, output.read().decode(errors="replace")


def fields(line):
    """"result 5 stored 0102 ms 3" -> {"result": "5", "stored": "0102", ...}"""
    words = line.split()
    return dict(zip(words[0::2], words[1::2]))
