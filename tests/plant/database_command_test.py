#!/usr/bin/env python3
"""flashdesk-cli database init | status, run as a plant's administrator runs
them, against the suite's PostgreSQL server and a SQLite file: init makes
what is missing and changes nothing that is there, status shows it (also as
JSON), and a database that cannot be used is exit status 10 with a reason
that never holds the password.

Usage: database_command_test.py FLASHDESK_CLI SERVER_STATE
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CLI = None
SERVER = None
EXIT_DATABASE = 10


def run(*args, env=None):
    done = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, **(env or {})))
    return done.returncode, done.stdout, done.stderr


def secret_of(connection):
    return connection.split("Pwd=")[1].split(";")[0]


class DatabaseCommand(unittest.TestCase):
    def engines(self):
        folder = tempfile.mkdtemp(prefix="flashdesk-plant-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        yield "sqlite", f"Driver=SQLite3;Database={folder}/plant.db"
        yield "postgres", SERVER["admin"]

    def test_init_makes_what_is_missing_once_and_status_shows_it(self):
        for engine, connection in self.engines():
            with self.subTest(engine):
                product = f"init-{engine}"
                code, out, err = run("database", "init", "--database", connection,
                                     "--product", product, "--first-serial", "500")
                self.assertEqual(code, 0, err)
                self.assertIn(f"Product {product}: counter row made, next serial number 500", out)
                code, out, err = run("database", "init", "--database", connection,
                                     "--product", product, "--first-serial", "7")
                self.assertEqual(code, 0, err)
                self.assertIn("there already, left as it is, next serial number 500", out)
                code, out, err = run("--json", "database", "status", "--database", connection)
                self.assertEqual(code, 0, err)
                status = json.loads(out)
                self.assertEqual(status["schemaVersion"], 1)
                rows = {row["product"]: row for row in status["counters"]}
                self.assertEqual(rows[product]["next"], 500)
                self.assertEqual(rows[product]["source"], "counter")

    def test_a_list_is_loaded_once_and_a_value_given_twice_is_refused(self):
        for engine, connection in self.engines():
            with self.subTest(engine):
                with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
                    f.write("00:1A:01\n\n 00:1A:02 \n")
                self.addCleanup(os.unlink, f.name)
                product = f"list-{engine}"
                code, out, err = run("database", "init", "--database", connection,
                                     "--product", product, "--serial-list", f.name)
                self.assertEqual(code, 0, err)
                self.assertIn("a list of 2 values, 2 not given yet", out)
                with open(f.name, "a") as again:
                    again.write("00:1A:01\n")
                code, out, err = run("database", "init", "--database", connection,
                                     "--product", product + "-2", "--serial-list", f.name)
                self.assertEqual(code, EXIT_DATABASE)
                self.assertIn("holds 00:1A:01 twice (again on line 4)", err)

    def test_a_database_that_cannot_be_used_is_named_without_its_password(self):
        station = SERVER["station"]
        password = secret_of(station)
        wrong = station.replace(password, "Wrong" + password)
        folder = tempfile.mkdtemp(prefix="flashdesk-plant-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        connection_file = os.path.join(folder, "database")
        with open(connection_file, "w") as f:
            f.write("\n" + wrong + "\n")
        cases = [
            ("wrong password", ["--database-file", connection_file], {},
             "password authentication failed"),
            ("from the environment, no tables", [], {"FLASHDESK_DATABASE": SERVER["emptyDatabase"]},
             "database init makes the tables"),
            ("no rights", ["--database", SERVER["noRights"]], {}, "permission denied"),
        ]
        for name, args, env, says in cases:
            with self.subTest(name):
                code, out, err = run("--json", "database", "status", *args, env=env)
                self.assertEqual(code, EXIT_DATABASE, err)
                self.assertIn(says, err)
                result = json.loads(out)
                self.assertFalse(result["ok"])
                self.assertEqual(result["exit"], EXIT_DATABASE)
                for secret in (password, secret_of(SERVER["emptyDatabase"]),
                               secret_of(SERVER["noRights"])):
                    self.assertNotIn(secret, out + err)
                self.assertIn("Pwd=********", out + err)

    def test_status_counts_the_rows_a_log_holds_past_its_mark(self):
        folder = tempfile.mkdtemp(prefix="flashdesk-plant-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder]))
        log = os.path.join(folder, "production.log")
        with open(log, "w") as f:
            f.write('{"id":"a","board":1}\n{"board":2}\n{"id":"b","board":3}\n')
        with open(log) as f:
            first = len(f.readline())
        with open(log + ".sent", "w") as f:
            f.write(f"{first}\n")
        code, out, err = run("--json", "database", "status", "--database", SERVER["station"],
                             "--log", log)
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["queued"], 1)


if __name__ == "__main__":
    CLI = sys.argv[1]
    with open(sys.argv[2]) as f:
        SERVER = json.load(f)
    unittest.main(argv=sys.argv[:1], verbosity=2)
