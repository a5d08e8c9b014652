#!/usr/bin/env python3
"""flashdesk-cli.exe under Wine on the plant database: Wine's odbc32 hands
the program's ODBC calls to the host's 32-bit unixODBC and its PostgreSQL
driver, so the Windows program reaches the same PostgreSQL server as the
Linux tools. `database init` and `status` as an administrator runs them, a
wrong password refused, and a station with two fixtures (COM6 and COM7, two
simulators whose boards are swapped once) that takes its serial numbers
from the server and records every attempt in it: the numbers in the boards'
saved flash, the rows equal to the station's log, the counter row moved on,
and the password in no output, log or row.

The environment gives FLASHDESK_PLANT_SERVER, the state file of a server
started by tests/plant/pg_server.py, besides what winetest.py needs."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_cases  # noqa: E402
import winetest  # noqa: E402

EXIT_DATABASE = 10
PORTS = ("COM6", "COM7")
BOARDS_EACH = 2
FIRST_SERIAL = 7000
SERIAL_ADDRESS = cli_cases.FLASH_BASE + cli_cases.BLOCK  # in the image's blank block
# Each column of an attempt's row and the log field it must equal.
COLUMNS = {"attempt_id": "id", "station": "station", "host": "host", "started_at": "time",
           "port": "port", "board": "board", "attempt": "attempt", "result": "result",
           "exit_status": "exit", "device_id": "deviceId", "sha256": "sha256",
           "product": "product", "serial": "serial", "failure": "failure"}

SERVER = None


def secret_of(connection):
    return connection.split("Pwd=")[1].split(";")[0]


def query(sql):
    """Rows of a query, as the server's administrator reads them (psql on Linux)."""
    env = dict(os.environ, PGPASSWORD=SERVER["password"])
    done = subprocess.run(
        ["psql", "-X", "-q", "-t", "-A", "-h", "127.0.0.1", "-p", str(SERVER["port"]),
         "-U", SERVER["adminRole"], "-d", SERVER["database"],
         "-c", f"SELECT COALESCE(json_agg(t), '[]') FROM ({sql}) t"],
        capture_output=True, text=True, env=env, timeout=winetest.ANSWER_DEADLINE_S)
    if done.returncode != 0:
        raise RuntimeError(done.stderr)
    return json.loads(done.stdout)


class PlantOverWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global SERVER
        with open(os.environ["FLASHDESK_PLANT_SERVER"]) as f:
            SERVER = json.load(f)
        winetest.ensure_prefix()
        cls.work = tempfile.mkdtemp(prefix="flashdesk-plant-wine-")
        cls.image, hex_text = cli_cases.image_and_hex()
        cls.hex = os.path.join(cls.work, "firmware.hex")
        with open(cls.hex, "w", newline="") as out:
            out.write(hex_text)
        cls.installed = os.path.join(cls.work, "installed")
        os.makedirs(cls.installed)
        for name in ("flashdesk-cli.exe", "framelink.dll"):
            shutil.copy(cli_cases.package_file(name), cls.installed)
        with open(os.path.join(cls.installed, "flashdesk.INI"), "w", newline="") as out:
            out.write(cli_cases.SETTINGS)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.product = "wine-" + os.urandom(4).hex()
        self.shown = []  # every text the programs showed, for the password check

    def cli(self, *arguments, env=None):
        status, out = winetest.run_windows(
            [os.path.join(self.installed, "flashdesk-cli.exe"), *arguments], cwd=self.work,
            env=env)
        self.shown.append(out)
        return status, out

    def connection_file(self, connection, name):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(connection + "\r\n")
        return cli_cases.windows_path(path)

    def assert_no_password(self, *texts):
        for secret in (SERVER["password"], secret_of(SERVER["station"])):
            for text in self.shown + list(texts):
                self.assertNotIn(secret, text)

    def init_product(self):
        status, out = self.cli("database", "init", "--database-file",
                               self.connection_file(SERVER["admin"], "admin"),
                               "--product", self.product, "--first-serial", str(FIRST_SERIAL))
        self.assertEqual(status, 0, out)
        self.assertIn(f"Product {self.product}: counter row made, next serial number "
                      f"{FIRST_SERIAL}", out)

    def test_database_init_and_status_as_an_administrator_runs_them(self):
        self.init_product()
        # The connection from the environment, which Wine hands on to the program.
        status, out = self.cli("--json", "database", "status",
                               env={"FLASHDESK_DATABASE": SERVER["station"]})
        self.assertEqual(status, 0, out)
        status_line = json.loads(out.splitlines()[-1])  # after the text on stderr
        self.assertEqual(status_line["schemaVersion"], 1)
        rows = {row["product"]: row for row in status_line["counters"]}
        self.assertEqual(rows[self.product]["next"], FIRST_SERIAL)
        # A wrong password: the driver's refusal, through Wine, with the
        # connection named and its password masked.
        password = secret_of(SERVER["station"])
        wrong = SERVER["station"].replace(password, "Wrong" + password)
        status, out = self.cli("database", "status", "--database-file",
                               self.connection_file(wrong, "wrong"))
        self.assertEqual(status, EXIT_DATABASE, out)
        self.assertIn("password authentication failed", out)
        self.assertIn("Pwd=********", out)
        self.assertNotIn("Wrong", out)
        self.assert_no_password()

    def test_station_takes_its_numbers_from_the_server_and_records_every_attempt(self):
        self.init_product()
        flashes, sims = {}, []
        for port in PORTS:
            flashes[port] = os.path.join(self.work, f"{self.product}-{port}.bin")
            sim = cli_cases.Simulator("--save", flashes[port], "--swaps", str(BOARDS_EACH - 1),
                                      "--swap-away", "700", port=port)
            self.addCleanup(sim.stop)
            sims.append(sim)
        log = os.path.join(self.work, f"{self.product}.log")
        ports = [argument for port in PORTS for argument in ("--port", port)]
        status, out = self.cli(
            *ports, "--baud", "115200", "station", cli_cases.windows_path(self.hex), "--run",
            "--boards", str(BOARDS_EACH), "--log", cli_cases.windows_path(log),
            "--serial-address", hex(SERIAL_ADDRESS), "--serial-format", "u32be",
            "--database-file", self.connection_file(SERVER["station"], "station"),
            "--product", self.product, "--station-name", "wine-line")
        self.assertEqual(status, 0, out)
        boards = len(PORTS) * BOARDS_EACH
        self.assertIn(f"all ports: {boards} passed, 0 failed", out)
        for sim in sims:  # each saves its last board's flash as it ends
            self.assertEqual(sim.wait(), 0, "the simulator ends once its last board runs")

        with open(log) as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(len(lines), boards, lines)
        # Each board holds the number its line gives, and no number twice.
        for line in lines:
            self.assertEqual(line["result"], "passed", line)
            with open("%s.%d" % (flashes[line["port"]], line["board"]), "rb") as saved:
                device = saved.read()
            expected = bytearray(self.image)
            expected[cli_cases.BLOCK:cli_cases.BLOCK + 4] = line["serial"].to_bytes(4, "big")
            self.assertEqual(device[:len(expected)], bytes(expected), line)
        self.assertEqual(sorted(line["serial"] for line in lines),
                         list(range(FIRST_SERIAL, FIRST_SERIAL + boards)))
        counter = query(f"SELECT next_serial FROM flashdesk_counter "
                        f"WHERE product = '{self.product}'")
        self.assertEqual(counter[0]["next_serial"], FIRST_SERIAL + boards)

        # One row per attempt, equal to its line of the log.
        rows = query(f"SELECT * FROM flashdesk_attempt WHERE product = '{self.product}'")
        by_id = {row["attempt_id"]: row for row in rows}
        self.assertEqual(len(by_id), len(rows))
        self.assertEqual(sorted(by_id), sorted(line["id"] for line in lines))
        for line in lines:
            row = by_id[line["id"]]
            self.assertEqual(row["station"], "wine-line")
            self.assertTrue(row["host"])
            for column, field in COLUMNS.items():
                want = str(line[field]) if field == "serial" else line.get(field)
                self.assertEqual(row[column], want, f"{column} of {line}")
        with open(log) as f:
            self.assert_no_password(f.read(), json.dumps(rows))


if __name__ == "__main__":
    unittest.main(verbosity=2)
