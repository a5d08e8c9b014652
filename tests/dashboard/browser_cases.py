#!/usr/bin/env python3
"""The station's dashboard in a real browser: Debian's chromium (headless,
started once for all of this file) against flashdesk-cli station with three
fixtures of swapped simulated boards, one of which holds a faulty board. The
page's tiles go through their states as boards pass and fail, with a
screenshot of each; a reload shows the same state; the page loads nothing
from elsewhere; the API's status and attempts match the production log; the
stop is refused without the token and changes nothing; ill-formed,
oversized and numerous requests and a reader that stops reading neither
crash the station nor grow it, and the boards go on; with the token the
station finishes its boards and ends with its summary.

The boards wait for the page: the simulators are held (SIGSTOP) until the
browser shows it, so the page sees every state whatever the machine's
speed, and the faulty board stays on its line, failed, until the test takes
it off (SIGUSR1), as an operator does.

Environment: FLASHDESK_BIN (flashdesk-cli, flashdesk-sim, the sample
firmware), FLASHDESK_SCREENSHOTS (where the screenshots go)."""

import os
import shutil
import signal
import socket
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import station_rig as rig  # noqa: E402

TOKEN = "line-7-supervisor-token-0042"
# Each fixture's boards: fixture 0 six at full speed; fixture 1 two, its
# line paced so that a board is seen flashing for a while; fixture 2 three,
# the second of which reads one byte back wrong (it fails both attempts and
# stays until the test takes it off; its line then stays empty long enough
# for the page to show the fixture waiting). The lines stay silent between
# boards for longer than the station's three unanswered polls, 100 ms apart.
FIXTURES = [
    ["--swaps", "5", "--device-id", "10", "--swap-away", "700"],
    ["--swaps", "1", "--device-id", "20", "--baud", "38400", "--swap-away", "700"],
    ["--swaps", "2", "--device-id", "30", "--faulty-board", "2", "--wrong-byte-at", "32",
     "--swap-away", "3000"],
]
FAULTY_FIXTURE = 2
BOARDS = 6 + 2 + 3
FAILED_BOARDS = 1
# The counter's last number: the page counts the numbers left.
LAST_SERIAL = 1019
# How much the station may grow under the bad requests.
GROWTH_KIB = 32 * 1024


class Dashboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bin = rig.environment_path("FLASHDESK_BIN")
        cls.shots = os.environ.get("FLASHDESK_SCREENSHOTS") or tempfile.mkdtemp()
        cls.work = tempfile.mkdtemp(prefix="flashdesk-dashboard-")
        cls.log = os.path.join(cls.work, "production.log")
        with open(os.path.join(cls.work, "counter"), "w") as counter:
            counter.write("1000\n")
        with open(os.path.join(cls.work, "token"), "w") as token:
            token.write(TOKEN + "\n")
        cls.sims = []
        cls.station = None
        cls.browser = None
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls):
        ports = []
        for index, options in enumerate(FIXTURES):
            link = os.path.join(cls.work, "fixture%d" % index)
            cls.sims.append(rig.Simulator(os.path.join(cls.bin, "flashdesk-sim"), link, *options))
            cls.sims[-1].process.send_signal(signal.SIGSTOP)
            ports += ["--port", link]
        cls.station = rig.Program([
            os.path.join(cls.bin, "flashdesk-cli"), *ports, "--read-wait", "0", "station",
            os.path.join(cls.bin, "sample-firmware.hex"), "--run", "--retries", "1",
            "--log", cls.log, "--serial-address", "0x1D000A10", "--serial-format", "dec",
            "--serial-width", "8", "--serial-prefix", "SN-",
            "--serial-counter", os.path.join(cls.work, "counter"), "--last-serial", str(LAST_SERIAL),
            "--dashboard", "0", "--dashboard-token", os.path.join(cls.work, "token")])
        found = cls.station.wait_for(r"station dashboard at (http://127\.0\.0\.1:(\d+)/)")
        cls.url, cls.port = found.group(1), int(found.group(2))
        cls.events = rig.EventRecorder(cls.port)
        cls.browser = browser.Browser()
        cls.browser.open(cls.url)
        cls.browser.wait_for(lambda page: page["version"] > 0, "the station's first status")
        for sim in cls.sims:
            sim.process.send_signal(signal.SIGCONT)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "events", None):
            cls.events.close()
        if cls.browser:
            cls.browser.close()
        if cls.station:
            cls.station.stop()
        for sim in cls.sims:
            sim.process.send_signal(signal.SIGCONT)
            sim.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def tile_seen(self, state, port_index=None):
        def shown(page):
            tiles = page["tiles"]
            if port_index is not None:
                return tiles[port_index]["state"] == state
            return any(tile["state"] == state for tile in tiles)
        return shown

    def test_1_tiles_go_through_their_states(self):
        page = self.browser.page()
        self.assertEqual(len(page["tiles"]), len(FIXTURES))
        self.assertEqual([t["port"] for t in page["tiles"]],
                         [os.path.join(self.work, "fixture%d" % i) for i in range(3)])
        for state in ("flashing", "passed"):
            page = self.browser.wait_for(self.tile_seen(state), "a tile " + state)
            self.browser.screenshot(self.shots, "dashboard-" + state)
        flashing = self.browser.wait_for(self.tile_seen("flashing", 1), "fixture 1 flashing")
        self.assertEqual(flashing["tiles"][1]["text"], "FLASHING")
        self.assertEqual(flashing["tiles"][1]["prompt"], "Leave the board on")
        failed = self.browser.wait_for(self.tile_seen("failed", FAULTY_FIXTURE), "fixture 2's board failed")
        self.browser.screenshot(self.shots, "dashboard-failed")
        tile = failed["tiles"][2]
        self.assertEqual(tile["text"], "FAILED")
        self.assertIn("Verify Error at 0x9D000020", tile["detail"])
        self.assertEqual(tile["prompt"], "Take the board off")
        self.assertRegex(tile["serial"], r"^SN-0000\d{4}$")
        self.assertEqual(tile["deviceId"], "31")
        # Taken off, it waits for the next board.
        self.sims[FAULTY_FIXTURE].process.send_signal(signal.SIGUSR1)
        waiting = self.browser.wait_for(self.tile_seen("waiting", 2), "fixture 2 waiting again")
        self.browser.screenshot(self.shots, "dashboard-waiting")
        self.assertEqual(waiting["tiles"][2]["prompt"], "Plug in the next board")
        self.assertEqual(waiting["tiles"][2]["serial"], "–")

    def test_3_the_page_comes_from_the_station_alone(self):
        origin = self.url.rstrip("/")
        for address in self.browser.addresses():
            self.assertTrue(address.startswith(origin) or address.startswith("data:"), address)

    def test_4_a_reload_shows_the_same_state(self):
        for _ in range(20):
            before = rig.status(self.port)
            self.browser.reload()
            page = self.browser.page()
            after = rig.status(self.port)
            if before["version"] == page["version"] == after["version"]:
                break
        else:
            self.skipTest("the station never stood still across a reload")
        self.assertEqual([t["state"] for t in page["tiles"]],
                         [f["state"] for f in after["fixtures"]])
        self.assertEqual(page["totals"]["passed"], str(after["totals"]["passed"]))
        self.assertEqual(page["totals"]["failed"], str(after["totals"]["failed"]))
        self.assertEqual(page["attempts"], len(after["attempts"]))

    def test_5_status_and_attempts_match_the_log(self):
        for _ in range(20):
            records = rig.log_records(self.log)
            status = rig.status(self.port)
            lines = rig.attempts(self.port)
            if len(lines) == len(records) == len(rig.log_records(self.log)):
                break
        with open(self.log, encoding="utf-8") as log:
            self.assertEqual(lines, log.read().splitlines()[:len(lines)])
        passed, failed = rig.totals_of(records)
        self.assertEqual((status["totals"]["passed"], status["totals"]["failed"]), (passed, failed))
        self.assertEqual(status["station"]["sha256"], records[0]["sha256"])
        self.assertEqual(status["station"]["image"], records[0]["image"])
        self.assertEqual(status["station"]["state"], "running")

    def test_6_the_stop_is_refused_without_the_token(self):
        for headers in ([], ["Authorization: Bearer wrong-token-for-this-line"],
                        ["Authorization: Basic " + TOKEN], ["Authorization: " + TOKEN]):
            code, reply_headers, _ = rig.request(self.port, "POST", "/api/stop", headers)
            self.assertEqual(code, 401, headers)
            self.assertIn("Bearer", reply_headers.get("www-authenticate", ""))
        self.assertEqual(rig.status(self.port)["station"]["state"], "running")
        self.assertNotIn("stopping", self.station.text())

    def test_2_bad_requests_neither_crash_nor_grow_the_station(self):
        before = rig.resident_kib(self.station.pid)
        boards_before = rig.status(self.port)["totals"]["boards"]
        self.assertLess(boards_before, BOARDS, "no board left to go on with")
        code, _, _ = rig.request(self.port, "GET", "/" + "a" * 3000)
        self.assertEqual(code, 414)
        code, _, _ = rig.request(self.port, "GET", "/", ["X-Huge: " + "b" * 5000])
        self.assertEqual(code, 400)
        for path in ("/../../../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/dashboard.js"):
            code, _, body = rig.request(self.port, "GET", path)
            self.assertEqual(code, 404, path)
            self.assertNotIn(b"root:", body)
        # Endless header lines: the station stops reading them.
        endless = socket.create_connection(("127.0.0.1", self.port), timeout=rig.WAIT_S)
        endless.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        with self.assertRaises(OSError):
            for _ in range(4096):
                endless.sendall(b"X-Many: header\r\n" * 4096)
        endless.close()
        # 200 event streams at once: some are served, the rest refused.
        streams = []
        for _ in range(200):
            stream = socket.create_connection(("127.0.0.1", self.port), timeout=rig.WAIT_S)
            stream.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            streams.append(stream)
        codes = []
        for stream in streams:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = stream.recv(4096)
                if not chunk:
                    break
                head += chunk
            codes.append(rig.parse_reply(head)[0])
        self.assertEqual(set(codes), {200, 503}, codes)
        self.assertLessEqual(codes.count(200), 32)
        # A reader that stops reading: its attempts list waits in the buffers.
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", self.port))
        stalled.sendall(b"GET /api/attempts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.assertEqual(rig.request(self.port, "GET", "/api/status")[0], 200)
        for stream in streams:
            stream.close()
        # The boards went on meanwhile, and the station did not grow.
        self.events.wait_until(
            lambda events: events.statuses[-1]["totals"]["boards"] > boards_before,
            "a board finished after the bad requests")
        self.assertLess(rig.resident_kib(self.station.pid) - before, GROWTH_KIB)
        self.assertIsNone(self.station.process.poll())
        stalled.close()

    def test_7_with_the_token_the_station_finishes_and_ends(self):
        # Every board has come and gone, and the fixtures wait for more.
        self.events.wait_until(
            lambda events: events.statuses[-1]["totals"]["boards"] == BOARDS and all(
                f["state"] == "waiting" for f in events.statuses[-1]["fixtures"]),
            "every board done")
        code, _, body = rig.request(self.port, "POST", "/api/stop",
                                    ["Authorization: Bearer " + TOKEN])
        self.assertEqual((code, body), (202, b'{"stopping":true}\n'))
        ended = self.browser.wait_for(lambda page: page["station"] == "ended", "the station ended")
        self.browser.screenshot(self.shots, "dashboard-ended")
        self.assertEqual(self.station.wait(), 7, self.station.text())
        text = self.station.text()
        self.assertIn("station stopping: the boards in progress finish", text)
        self.assertIn("all ports: %d passed, %d failed" % (BOARDS - FAILED_BOARDS, FAILED_BOARDS),
                      text)
        self.assertEqual(ended["link"], "The station has ended")
        # A token from a file is never shown nor logged.
        with open(self.log, encoding="utf-8") as log:
            self.assertNotIn(TOKEN, log.read())
        self.assertNotIn(TOKEN, text)
        self.assertNotIn("stop token", text)
        self.assertTrue(all(tile["state"] == "ended" for tile in ended["tiles"]), ended)
        # The page's last totals are the log's.
        passed, failed = rig.totals_of(rig.log_records(self.log))
        self.assertEqual((passed, failed), (BOARDS - FAILED_BOARDS, FAILED_BOARDS))
        self.assertEqual((ended["totals"]["passed"], ended["totals"]["failed"]),
                         (str(passed), str(failed)))
        self.assertEqual(ended["totals"]["yield"], "%.1f %%" % (100.0 * passed / BOARDS))
        taken = max(record["serial"] for record in rig.log_records(self.log))
        self.assertEqual(ended["totals"]["serialsLeft"], str(LAST_SERIAL - taken))


if __name__ == "__main__":
    unittest.main(verbosity=2)
