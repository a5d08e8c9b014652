#!/usr/bin/env python3
"""flashdesk-cli on a busy machine and with many boards, the host measured alone.

The simulated boards (flashdesk-sim, each paced at 115200 bit/s) run on cores
of their own, and flashdesk-cli on other cores, so that the figures are the
host's as with real boards, whose boot loaders run on their own chips. The
processor time of flashdesk-cli is taken from the kernel's account of the
child (user + system), which other load on the machine changes far less than
it changes the time (the kernel's own work per byte still grows somewhat on a
loaded machine).

busy:  eight boards writing a 64 KiB image with --read-wait 0, on an idle
       host and with a busy loop on every host core (A B A B ...), the loops
       started from this script's session as a build beside the tool would
       be; prints the medians and the ratio busy / idle (target: <= 1.5).
many:  64 boards writing the same image at once; prints the time, the user
       and system time of flashdesk-cli, and their sum over the time in cores
       (target: < 1.0).

Every run also prints the processor share that the simulators took on their
cores, so that a run whose boards were starved is seen as such.

flashdesk-cli runs its port threads at real-time priority where the system
grants it (root, for one). --no-realtime runs it as a user without that right
would (no CAP_SYS_NICE, an rtprio limit of 0).

Usage: busy_bench.py --bin build/bin [--host-cores 0-3] [--sim-cores 4-7]
                     [--rounds N] [--boards N] [--kib N] [--no-realtime]
                     [busy] [many]
"""
import argparse
import ctypes
import os
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BIT_RATE = 115200
IMAGE = 64 * 1024
GANG = 8
MANY = 64
TICKS = os.sysconf("SC_CLK_TCK")


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return sorted(cores)


PR_CAPBSET_DROP = 24
CAP_SYS_NICE = 23


def pinned(cores):
    return lambda: os.sched_setaffinity(0, cores)


def pinned_host(cores, realtime):
    """Pinned to `cores`; without the right to real-time priority unless
    `realtime`."""

    def setup():
        os.sched_setaffinity(0, cores)
        if not realtime:
            resource.setrlimit(resource.RLIMIT_RTPRIO, (0, 0))
            libc = ctypes.CDLL(None, use_errno=True)
            if libc.prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0 and os.geteuid() == 0:
                raise OSError(ctypes.get_errno(), "cannot drop CAP_SYS_NICE")

    return setup


def process_seconds(pid):
    """User + system seconds of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Sims:
    """flashdesk-sim processes on `cores`, each serving at a link in `folder`."""

    def __init__(self, bin_dir, folder, count, cores):
        self.procs = []
        self.paths = []
        try:
            for i in range(count):
                path = os.path.join(folder, "dev%d" % i)
                proc = subprocess.Popen(
                    [os.path.join(bin_dir, "flashdesk-sim"), "--link", path, "--baud",
                     str(BIT_RATE)],
                    stdout=subprocess.PIPE, text=True, preexec_fn=pinned(cores))
                self.procs.append(proc)
                line = proc.stdout.readline()
                if "serving on" not in line:
                    raise RuntimeError("flashdesk-sim did not start: " + line)
                self.paths.append(path)
        except BaseException:
            self.stop()
            raise
        self.start = time.monotonic()
        self.cpu = sum(process_seconds(p.pid) for p in self.procs)

    def share(self, cores):
        """Their processor time since they started, over the time on their cores."""
        used = sum(process_seconds(p.pid) for p in self.procs) - self.cpu
        return used / ((time.monotonic() - self.start) * len(cores))

    def stop(self):
        for proc in self.procs:
            proc.send_signal(signal.SIGTERM)
        for proc in self.procs:
            proc.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Hogs:
    """One busy loop pinned to each of `cores`, in this process's session, as
    a build or a test run started beside the tool would be."""

    def __init__(self, cores):
        self.procs = [
            subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=pinned([core])) for core in cores
        ]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in self.procs:
            proc.kill()
        for proc in self.procs:
            proc.wait()


class Run:
    def __init__(self, seconds, user, system, sim_share):
        self.seconds = seconds
        self.user = user
        self.system = system
        self.sim_share = sim_share

    @property
    def cores(self):
        return (self.user + self.system) / self.seconds

    def __str__(self):
        return "%.2f s, cli user %.2f s + system %.2f s = %.2f cores, simulators %.0f%%" % (
            self.seconds, self.user, self.system, self.cores, 100 * self.sim_share)


def timed_write(args, sims, image):
    command = [os.path.join(args.bin, "flashdesk-cli"), "--quiet", "--read-wait", "0"]
    for path in sims.paths:
        command += ["--port", path]
    command += ["write", image]
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            preexec_fn=pinned_host(args.host_cores, args.realtime))
    output = proc.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        failed = [l for l in output.splitlines() if "FAILED" in l] or output.splitlines()[-3:]
        raise RuntimeError("write failed (%d): %s" % (proc.returncode, "; ".join(failed[:3])))
    return Run(seconds, usage.ru_utime, usage.ru_stime, sims.share(args.sim_cores))


def measured_write(args, folder, count, image, busy):
    with Sims(args.bin, tempfile.mkdtemp(dir=folder), count, args.sim_cores) as sims:
        if not busy:
            return timed_write(args, sims, image)
        with Hogs(args.host_cores):
            return timed_write(args, sims, image)


def make_image(bin_dir, folder, kib):
    path = os.path.join(folder, "image.hex")
    subprocess.run([os.path.join(bin_dir, "make-sample-firmware"), path, str(kib * 1024)],
                   check=True)
    return path


def busy(args, folder, image):
    runs = {False: [], True: []}
    for r in range(args.rounds):
        for loaded in (False, True):
            run = measured_write(args, folder, args.boards, image, loaded)
            runs[loaded].append(run)
            print("  round %d, %s: %s" % (r + 1, "busy" if loaded else "idle", run), flush=True)
    idle = statistics.median(r.seconds for r in runs[False])
    loaded = statistics.median(r.seconds for r in runs[True])
    print("busy: %d boards, %d KiB image at %d bit/s, --read-wait 0, %d rounds" %
          (args.boards, args.kib, BIT_RATE, args.rounds))
    print("  idle host  median %.2f s" % idle)
    print("  busy host  median %.2f s (a busy loop on each of %d host cores)" %
          (loaded, len(args.host_cores)))
    print("  ratio busy/idle: %.3f (target <= 1.5)" % (loaded / idle))


def many(args, folder, image):
    runs = []
    for r in range(args.rounds):
        run = measured_write(args, folder, MANY, image, False)
        runs.append(run)
        print("  round %d: %s" % (r + 1, run), flush=True)
    print("many: %d boards at once, %d KiB image at %d bit/s, --read-wait 0, %d rounds" %
          (MANY, args.kib, BIT_RATE, args.rounds))
    print("  time   median %.2f s" % statistics.median(r.seconds for r in runs))
    print("  user   median %.2f s, system median %.2f s" %
          (statistics.median(r.user for r in runs), statistics.median(r.system for r in runs)))
    print("  flashdesk-cli (user + system) / time: median %.3f cores (target < 1.0)" %
          statistics.median(r.cores for r in runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the folder of the built programs")
    parser.add_argument("--host-cores", type=parse_cores, default=parse_cores("0-3"),
                        help="cores of flashdesk-cli and the busy loops (default 0-3)")
    parser.add_argument("--sim-cores", type=parse_cores, default=parse_cores("4-7"),
                        help="cores of the simulators (default 4-7)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--boards", type=int, default=GANG, help="boards in the busy benchmark")
    parser.add_argument("--kib", type=int, default=IMAGE // 1024, help="image size (default 64)")
    parser.add_argument("--no-realtime", dest="realtime", action="store_false",
                        help="run flashdesk-cli without the right to real-time priority")
    parser.add_argument("which", nargs="*", default=["busy", "many"])
    args = parser.parse_args()
    if set(args.host_cores) & set(args.sim_cores):
        parser.error("the host's and the simulators' cores must differ")
    print("flashdesk-cli on cores %s, simulators on cores %s, real-time priority %s" %
          (",".join(map(str, args.host_cores)), ",".join(map(str, args.sim_cores)),
           "allowed" if args.realtime and os.geteuid() == 0 else
           "refused" if not args.realtime else "as this user's rights allow"), flush=True)
    with tempfile.TemporaryDirectory(prefix="flashdesk-busy-bench-") as folder:
        image = make_image(args.bin, folder, args.kib)
        if "busy" in args.which:
            busy(args, folder, image)
        if "many" in args.which:
            many(args, folder, image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
