#!/usr/bin/env python3
"""The station's dashboard served by flashdesk-cli.exe under Wine, opened by
Linux's chromium on 127.0.0.1: two fixtures (COM6 and COM7 of the prefix,
the Linux simulator with a swapped board on each), the page's tiles through
their states to the end, a screenshot, the status against the production
log, and the stop refused without the token and done with the one the
station made and showed.

Environment: as winetest.py, and FLASHDESK_SCREENSHOTS for the screenshots."""

import os
import shutil
import sys
import tempfile
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "dashboard"))
import browser  # noqa: E402
import station_rig as rig  # noqa: E402
import winetest  # noqa: E402

PORTS = ("COM6", "COM7")
SETTINGS = "[DEVICELIST]\r\n42=Wine test board\r\n"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def package_file(name):
    return os.path.join(os.environ.get("FLASHDESK_WINDOWS_PACKAGE") or winetest.windows_bin(), name)


class DashboardOverWine(unittest.TestCase):
    def setUp(self):
        winetest.ensure_prefix()
        self.work = tempfile.mkdtemp(prefix="flashdesk-dashboard-wine-")
        self.addCleanup(shutil.rmtree, self.work, True)
        folder = os.path.join(self.work, "installed")
        os.makedirs(folder)
        for name in ("flashdesk-cli.exe", "framelink.dll"):
            shutil.copy(package_file(name), folder)
        with open(os.path.join(folder, "flashdesk.INI"), "w", newline="") as out:
            out.write(SETTINGS)
        self.cli = os.path.join(folder, "flashdesk-cli.exe")
        self.sims = []
        for index, port in enumerate(PORTS):
            winetest.unmap_com(port)
            sim = rig.Simulator(os.path.join(winetest.linux_bin(), "flashdesk-sim"),
                                winetest.dosdevice(port), "--swaps", "1", "--swap-away", "700",
                                "--device-id", str(42 + 10 * index))
            self.addCleanup(winetest.unmap_com, port)
            self.addCleanup(sim.stop)
        self.browser = browser.Browser()
        self.addCleanup(self.browser.close)

    def test_the_windows_stations_page_in_linuxs_browser(self):
        log = os.path.join(self.work, "production.log")
        firmware = os.path.join(winetest.linux_bin(), "sample-firmware.hex")
        ports = [argument for port in PORTS for argument in ("--port", port)]
        station = rig.Program(["wine", self.cli, *ports, "--baud", "115200", "--read-wait", "100",
                               "station", windows_path(firmware), "--run",
                               "--log", windows_path(log), "--dashboard", "0"],
                              env=winetest.wine_env())
        self.addCleanup(station.stop)
        found = station.wait_for(
            r"station dashboard at (http://127\.0\.0\.1:(\d+)/); its stop token for this run: "
            r"([0-9a-f]{32})", deadline_s=winetest.ANSWER_DEADLINE_S)
        url, port, token = found.group(1), int(found.group(2)), found.group(3)
        self.browser.open(url)
        page = self.browser.wait_for(
            lambda page: sum(int(t["counts"].split(" / ")[0]) for t in page["tiles"]) == 4 and all(
                t["state"] == "waiting" for t in page["tiles"]),
            "both boards of both fixtures passed", deadline_s=winetest.ANSWER_DEADLINE_S)
        self.browser.screenshot(os.environ.get("FLASHDESK_SCREENSHOTS") or self.work,
                                "dashboard-windows")
        self.assertEqual([tile["port"] for tile in page["tiles"]], list(PORTS))
        self.assertEqual(page["totals"]["passed"], "4")
        self.assertEqual(page["totals"]["yield"], "100.0 %")

        status = rig.status(port)
        records = rig.log_records(log)
        self.assertEqual(rig.totals_of(records), (4, 0))
        self.assertEqual((status["totals"]["passed"], status["totals"]["failed"]), (4, 0))
        self.assertEqual(status["station"]["sha256"], records[0]["sha256"])
        with open(log, encoding="utf-8") as text:
            self.assertEqual(rig.attempts(port), text.read().splitlines())

        for headers in ([], ["Authorization: Bearer " + "0" * 32]):
            self.assertEqual(rig.request(port, "POST", "/api/stop", headers)[0], 401, headers)
        self.assertEqual(rig.status(port)["station"]["state"], "running")
        code, _, _ = rig.request(port, "POST", "/api/stop", ["Authorization: Bearer " + token])
        self.assertEqual(code, 202)
        ended = self.browser.wait_for(lambda page: page["station"] == "ended", "the station ended")
        self.assertTrue(all(tile["state"] == "ended" for tile in ended["tiles"]), ended)
        self.assertEqual(station.wait(winetest.ANSWER_DEADLINE_S), 0, station.text())
        self.assertIn("all ports: 4 passed, 0 failed", station.text())
        # The token made for the run is shown once, and logged nowhere.
        self.assertEqual(station.text().count(token), 1)
        with open(log, encoding="utf-8") as text:
            self.assertNotIn(token, text.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
