#!/usr/bin/env python3
"""Stations on one plant database, run as a plant runs them: several
flashdesk-cli station processes with several fixtures of swapping simulated
boards (flashdesk-sim), against the suite's PostgreSQL server and a SQLite
file. Every serial number is given once and is in its board's saved flash,
every attempt is one row equal to its line in the station's log, also when
the server is stopped hard in the middle of a run or a station is killed
with rows still queued; a database a station cannot use is refused before
any board is touched; the password shows nowhere.

Usage: station_plant_test.py BIN_FOLDER SERVER_STATE PG_SERVER_SCRIPT
"""
import json
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BIN = None
SERVER = None
PG_SERVER = None
SERIAL_ADDRESS = 0x1D000A10
SERIAL_OFFSET = SERIAL_ADDRESS - 0x1D000000
EXIT_DATABASE = 10
DEADLINE = 120  # seconds any one wait may take on a loaded machine


class Process:
    """A program whose output is read as it comes, so a test can wait for a line."""

    def __init__(self, args, env=None):
        self.args = args
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, text=True,
                                        env=dict(os.environ, **(env or {})))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def text(self):
        with self.changed:
            return "\n".join(self.lines)

    def wait_for(self, words, timeout=DEADLINE):
        end = time.monotonic() + timeout
        with self.changed:
            while not any(words in line for line in self.lines):
                left = end - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not self.reader.is_alive()):
                    return False
                self.changed.wait(min(left, 1.0))
        return True

    def finish(self, timeout=DEADLINE):
        code = self.process.wait(timeout)
        self.reader.join(timeout)
        return code

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.finish()


class Fixture:
    """A simulated fixture whose boards are swapped; each board's flash is saved."""

    def __init__(self, folder, name, device_id, boards, *extra):
        self.link = os.path.join(folder, name)
        self.save = os.path.join(folder, name + ".flash")
        self.first_id = device_id
        self.sim = Process([f"{BIN}/flashdesk-sim", "--link", self.link, "--device-id",
                            str(device_id), "--swaps", str(boards - 1), "--swap-away", "300",
                            "--save", self.save, *extra])
        assert self.sim.wait_for("serving on"), self.sim.text()

    def flash_of(self, device_id):
        """The saved flash of the board that had this device id."""
        path = f"{self.save}.{device_id - self.first_id + 1}"
        with open(path, "rb") as f:
            return f.read()

    def stop(self):
        self.sim.stop()


def unique(name):
    """A product of this run's own on a server that may have served others."""
    return f"{name}-{os.urandom(4).hex()}"


def secret_of(connection):
    return connection.split("Pwd=")[1].split(";")[0] if "Pwd=" in connection else None


class Plant:
    """One engine's database: how to reach it and read its rows."""

    def __init__(self, engine, folder):
        self.engine = engine
        if engine == "sqlite":
            self.path = os.path.join(folder, "plant.db")
            self.admin = self.station = f"Driver=SQLite3;Database={self.path};Timeout=60000"
        else:
            self.admin, self.station = SERVER["admin"], SERVER["station"]

    def init(self, product, first):
        done = subprocess.run([f"{BIN}/flashdesk-cli", "database", "init", "--database",
                               self.admin, "--product", product, "--first-serial", str(first)],
                              capture_output=True, text=True, timeout=DEADLINE)
        assert done.returncode == 0, done.stdout + done.stderr

    def query(self, sql):
        if self.engine == "sqlite":
            with sqlite3.connect(self.path, timeout=60) as db:
                db.row_factory = sqlite3.Row
                return [dict(row) for row in db.execute(sql)]
        env = dict(os.environ, PGPASSWORD=SERVER["password"])
        done = subprocess.run(
            ["psql", "-X", "-q", "-t", "-A", "-h", "127.0.0.1", "-p", str(SERVER["port"]),
             "-U", SERVER["adminRole"], "-d", SERVER["database"],
             "-c", f"SELECT COALESCE(json_agg(t), '[]') FROM ({sql}) t"],
            capture_output=True, text=True, env=env, timeout=DEADLINE)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    def rows(self, product):
        return self.query(f"SELECT * FROM flashdesk_attempt WHERE product = '{product}'")

    def next_serial(self, product):
        rows = self.query(f"SELECT next_serial FROM flashdesk_counter WHERE product = '{product}'")
        return int(rows[0]["next_serial"])


def crash_server(test):
    """Stops the server hard (as a power cut would); it is started again at the
    end of the test at the latest."""
    subprocess.run([sys.executable, PG_SERVER, "crash", SERVER["path"]], check=True)
    test.server_down = True


def restart_server(test):
    subprocess.run([sys.executable, PG_SERVER, "restart", SERVER["path"]], check=True)
    test.server_down = False


def station_args(fixtures, log, connection_file, product, name, boards, *extra):
    args = [f"{BIN}/flashdesk-cli"]
    for fixture in fixtures:
        args += ["--port", fixture.link]
    args += ["--read-wait", "0", "station", f"{BIN}/sample-firmware.hex", "--run",
             "--boards", str(boards), "--retries", "1", "--log", log,
             "--serial-address", hex(SERIAL_ADDRESS), "--serial-format", "u32le",
             "--database-file", connection_file, "--station-name", name, *extra]
    return args + (["--product", product] if product else [])


def serial_in(flash):
    (held,) = struct.unpack_from("<I", flash, SERIAL_OFFSET)
    return held


def log_lines(path):
    if not os.path.exists(path):  # a station refused at start opens no log
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


# Each column of a row and the log field it must equal.
COLUMNS = {"attempt_id": "id", "station": "station", "host": "host", "started_at": "time",
           "port": "port", "board": "board", "attempt": "attempt", "result": "result",
           "exit_status": "exit", "device_id": "deviceId", "sha256": "sha256",
           "product": "product", "serial": "serial", "failure": "failure"}


class StationsOnOneDatabase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="flashdesk-plant-")
        self.outputs = []  # every text the programs showed, for the password check
        self.server_down = False

    def tearDown(self):
        if self.server_down:
            restart_server(self)
        subprocess.run(["rm", "-rf", self.folder])

    def connection_file(self, plant, name="database"):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(plant.station + "\n")
        os.chmod(path, 0o600)
        return path

    def run_stations(self, plant, product, stations, fixtures_each, boards, on_running=None):
        """Starts the stations, lets `on_running` act on them, waits for them; returns
        (fixtures, logs)."""
        connection = self.connection_file(plant)
        folder = os.path.join(self.folder, product)
        os.mkdir(folder)
        fixtures, logs, running = [], [], []
        for s in range(stations):
            own = [Fixture(folder, f"s{s}f{f}", 10 + 10 * (s * fixtures_each + f), boards)
                   for f in range(fixtures_each)]
            fixtures += own
            log = os.path.join(folder, f"station{s}.log")
            logs.append(log)
            running.append(Process(station_args(own, log, connection, product, f"line-{s}",
                                                boards)))
        if on_running:
            on_running(running)
        for station in running:
            code = station.finish()
            self.outputs.append(station.text())
            self.assertEqual(code, 0, station.text())
        for fixture in fixtures:
            fixture.stop()
        return fixtures, logs

    def check_plant(self, plant, product, fixtures, logs, boards_each):
        lines = [line for log in logs for line in log_lines(log)]
        rows = plant.rows(product)
        # One row per attempt, equal to its log line.
        by_id = {row["attempt_id"]: row for row in rows}
        self.assertEqual(len(by_id), len(rows))
        self.assertEqual(sorted(by_id), sorted(line["id"] for line in lines))
        for line in lines:
            row = by_id[line["id"]]
            for column, field in COLUMNS.items():
                want = line.get(field)
                got = row[column]
                if field == "serial":
                    want = None if want is None else str(want)
                self.assertEqual(got, want, f"{column} of {line}")
        # Every board passed, its number its own and in its saved flash.
        finished = [line for line in lines if line["result"] != "retried"]
        self.assertEqual(len(finished), len(fixtures) * boards_each)
        serials = [line["serial"] for line in finished]
        self.assertEqual(len(set(serials)), len(serials), serials)
        by_port = {fixture.link: fixture for fixture in fixtures}
        for line in finished:
            self.assertEqual(line["result"], "passed", line)
            flash = by_port[line["port"]].flash_of(line["deviceId"])
            (held,) = struct.unpack_from("<I", flash, SERIAL_OFFSET)
            self.assertEqual(held, line["serial"], line)
        return serials

    def check_no_password(self, plant, logs):
        secret = secret_of(plant.station)
        if not secret:
            return
        texts = self.outputs + [open(log).read() for log in logs]
        texts.append(json.dumps(plant.query("SELECT * FROM flashdesk_attempt")))
        for text in texts:
            self.assertNotIn(secret, text)

    def test_four_stations_share_the_numbers_and_every_attempt_is_one_row(self):
        for engine in ("postgres", "sqlite"):
            with self.subTest(engine):
                plant = Plant(engine, self.folder)
                product = unique(f"four-stations-{engine}")
                plant.init(product, 1000)
                fixtures, logs = self.run_stations(plant, product, stations=4, fixtures_each=2,
                                                   boards=3)
                serials = self.check_plant(plant, product, fixtures, logs, 3)
                self.assertEqual(sorted(serials), list(range(1000, 1000 + len(serials))))
                self.check_no_password(plant, logs)

    def test_a_server_stopped_hard_mid_run_loses_and_doubles_nothing(self):
        plant = Plant("postgres", self.folder)
        product = unique("crash")
        plant.init(product, 1)

        def crash_and_restart(stations):
            deadline = time.monotonic() + DEADLINE
            while len(plant.rows(product)) < 3:  # the run is under way
                self.assertLess(time.monotonic(), deadline)
                stations[0].wait_for("PASSED", timeout=1)
            crash_server(self)
            # A fixture that wants a number waits, and says so.
            self.assertTrue(any(s.wait_for("waiting for the plant database") for s in stations),
                            "\n".join(s.text() for s in stations))
            restart_server(self)

        fixtures, logs = self.run_stations(plant, product, stations=2, fixtures_each=2, boards=4,
                                           on_running=crash_and_restart)
        self.check_plant(plant, product, fixtures, logs, 4)
        self.assertTrue(any("the plant database is back" in text for text in self.outputs))

    def test_rows_queued_by_a_station_killed_arrive_once_when_it_starts_again(self):
        plant = Plant("postgres", self.folder)
        product = unique("killed")
        plant.init(product, 1)
        connection = self.connection_file(plant)
        log = os.path.join(self.folder, "station.log")
        # A paced line, so that the server can be stopped while a board is written.
        first = Fixture(self.folder, "f0", 10, 2, "--baud", "19200")
        station = Process(station_args([first], log, connection, product, "line-k", 2))
        deadline = time.monotonic() + DEADLINE
        while plant.next_serial(product) == 1:  # the first board took its number
            self.assertLess(time.monotonic(), deadline, station.text())
            station.wait_for("serial", timeout=0.2)
        crash_server(self)
        self.assertTrue(station.wait_for("board 1: PASSED"), station.text())
        self.assertTrue(station.wait_for("waiting for the plant database"), station.text())
        station.stop(signal.SIGKILL)
        self.outputs.append(station.text())
        first.stop()
        self.assertEqual(len(log_lines(log)), 1)
        restart_server(self)
        self.assertEqual(plant.rows(product), [])
        second = Fixture(self.folder, "f1", 20, 1)
        again = Process(station_args([second], log, connection, product, "line-k", 1))
        self.assertEqual(again.finish(), 0, again.text())
        self.outputs.append(again.text())
        second.stop()
        lines = log_lines(log)
        rows = plant.rows(product)
        self.assertEqual(len(lines), 2)
        self.assertEqual(sorted(row["attempt_id"] for row in rows),
                         sorted(line["id"] for line in lines))
        self.check_no_password(plant, [log])

    def test_a_database_the_station_cannot_use_is_refused_before_any_board(self):
        station_connection = SERVER["station"]
        password = secret_of(station_connection)
        cases = [
            ("wrong password", station_connection.replace(password, "x" + password), "known",
             "password authentication failed"),
            ("role without rights", SERVER["noRights"], "known", "cannot read the schema"),
            ("missing tables", SERVER["emptyDatabase"], "known", "database init makes them"),
            ("no counter row", station_connection, "not-made", "has no counter row"),
        ]
        Plant("postgres", self.folder).init("known", 1)
        for name, connection, product, says in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, "database")
                with open(path, "w") as f:
                    f.write(connection + "\n")
                fixture = Fixture(self.folder, "refused", 10, 1)
                log = os.path.join(self.folder, "refused.log")
                station = Process(station_args([fixture], log, path, product, "line-r", 1))
                code = station.finish()
                fixture.stop()
                self.assertEqual(code, EXIT_DATABASE, station.text())
                self.assertIn(says, station.text())
                self.assertNotIn(secret_of(connection), station.text())
                self.assertIn("Pwd=********", station.text())
                # Nothing reached the board: its flash is as it came, blank.
                flash_path = fixture.save + ".1"
                if os.path.exists(flash_path):
                    with open(flash_path, "rb") as f:
                        self.assertEqual(set(f.read()), {0xFF})


class SerialSources(unittest.TestCase):
    """The numbers a plant gives other than by counting, and their ends."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="flashdesk-plant-")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.folder])

    def station(self, plant, product, fixture, boards, *extra):
        connection = os.path.join(self.folder, "database")
        with open(connection, "w") as f:
            f.write(plant.station + "\n")
        log = os.path.join(self.folder, f"{os.urandom(3).hex()}.log")
        run = Process(station_args([fixture], log, connection, product, "line-s", boards, *extra))
        code = run.finish()
        fixture.stop()
        return code, run.text(), log_lines(log)

    def test_a_board_keeps_its_number_and_the_last_number_ends_the_order(self):
        plant = Plant("postgres", self.folder)
        product = unique("order")
        plant.init(product, 100)
        # The first board comes back for re-flashing: it holds 777 already.
        loaded = os.path.join(self.folder, "returned.bin")
        with open(loaded, "wb") as f:
            f.write(b"\xff" * SERIAL_OFFSET + struct.pack("<I", 777) + b"\xff" * 12)
        fixture = Fixture(self.folder, "f0", 10, 4, "--load", loaded)
        code, text, lines = self.station(plant, product, fixture, 4, "--keep-serial",
                                         "--last-serial", "101")
        self.assertEqual(code, EXIT_DATABASE, text)
        self.assertIn(f"the serial numbers of product {product} are used up", text)
        boards = {line["board"]: line for line in lines if line["result"] != "retried"}
        self.assertEqual([boards[b].get("serial") for b in (1, 2, 3, 4)], [777, 100, 101, None])
        self.assertTrue(boards[1]["serialKept"])
        self.assertNotIn("serialKept", boards[2])
        self.assertEqual(boards[4]["result"], "failed")
        for board, serial in ((1, 777), (2, 100), (3, 101)):
            self.assertEqual(serial_in(fixture.flash_of(9 + board)), serial)
        self.assertEqual(serial_in(fixture.flash_of(13)), 0xFFFFFFFF)  # never written
        rows = {row["board"]: row for row in plant.rows(product) if row["result"] != "retried"}
        self.assertEqual(rows[1]["serial_kept"], 1)
        self.assertIsNone(rows[2]["serial_kept"])

    def test_list_values_from_the_database_or_a_file_are_each_given_once(self):
        plant = Plant("sqlite", self.folder)
        values = os.path.join(self.folder, "values.txt")
        with open(values, "w") as f:
            f.write("4001\n4002\n")
        product = "labels"
        done = subprocess.run([f"{BIN}/flashdesk-cli", "database", "init", "--database",
                               plant.admin, "--product", product, "--serial-list", values],
                              capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(done.returncode, 0, done.stderr)
        code, text, lines = self.station(plant, product, Fixture(self.folder, "f0", 10, 3), 3)
        self.assertEqual(code, EXIT_DATABASE, text)
        self.assertIn(f"the list of product {product} is used up", text)
        self.assertEqual([line.get("serial") for line in lines if line["result"] != "retried"],
                         [4001, 4002, None])
        # A list file: the same, and a second run on the spent list is refused at start.
        for run, (expected, status) in enumerate((([4001, 4002], 0), ([], 8))):
            code, text, lines = self.station(plant, "", Fixture(self.folder, f"g{run}", 20, 2), 2,
                                             "--serial-list", values)
            self.assertEqual(code, status, text)
            self.assertEqual([line["serial"] for line in lines], expected)
        self.assertIn(f"the serial list {values} is spent", text)


if __name__ == "__main__":
    BIN = sys.argv[1]
    with open(sys.argv[2]) as f:
        SERVER = json.load(f)
    SERVER["path"] = sys.argv[2]
    PG_SERVER = sys.argv[3]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
