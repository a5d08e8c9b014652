#!/usr/bin/env python3
"""flashdesk-cli.exe under Wine against the Linux simulator: COM6 of the
Wine prefix is the simulator's pseudo-terminal. The programs are copied into
a folder of their own, as a user installs them, and run from another
folder: a whole write (erasing first), verify and run; the package's sample
firmware; a verify that finds a wrong byte; framelink.dll bound from the
program's folder, never the current one; the version, the help and a
mistyped command; a read refused before the port is opened; the station
over two swapped boards, with serial numbers and a log; and the ports as
the system's device registry describes them, named by their adapters'
serial numbers."""

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winetest  # noqa: E402

PORT = "COM6"
FLASH_BASE = 0x1D000000
BLOCK = 512
# Saved choices beside the program: COM6 and 115200 bit/s.
SETTINGS = "[VERURUVIDE]\r\nportindex=6\r\nbitrateindex=8\r\n[DEVICELIST]\r\n42=Wine test board\r\n"


def record(kind, address, data):
    fields = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    checksum = (-sum(fields)) & 0xFF
    return ":" + (fields + bytes([checksum])).hex().upper()


def image_and_hex():
    """A data block, a blank block the write announces without data, and a
    partial third block; returns (image bytes as the device must hold them,
    HEX text)."""
    first = bytes((i * 7 + 3) & 0xFF for i in range(BLOCK))
    third = bytes((i * 13 + 1) & 0xFF for i in range(77))
    image = bytearray(b"\xFF" * (2 * BLOCK + len(third)))
    image[0:BLOCK] = first
    image[2 * BLOCK:] = third
    lines = [record(4, 0, bytes([FLASH_BASE >> 24, (FLASH_BASE >> 16) & 0xFF]))]
    for offset, data in ((0, first), (2 * BLOCK, third)):
        for at in range(0, len(data), 16):
            lines.append(record(0, offset + at, data[at:at + 16]))
    lines.append(":00000001FF")
    return bytes(image), "\r\n".join(lines) + "\r\n"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def package_file(name):
    """A program or library as the user gets it: from the unpacked Windows
    package when the tests run from one, else from the build folder."""
    return os.path.join(os.environ.get("FLASHDESK_WINDOWS_PACKAGE") or winetest.windows_bin(), name)


def install_programs(work, name, with_library):
    """A copy of the tool in work/name, beside its settings (and the link
    library)."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    shutil.copy(package_file("flashdesk-cli.exe"), folder)
    if with_library:
        shutil.copy(package_file("framelink.dll"), folder)
    with open(os.path.join(folder, "flashdesk.INI"), "w", newline="") as out:
        out.write(SETTINGS)
    return folder


class Simulator:
    """flashdesk-sim serving a COM port of the prefix (COM6 unless told)
    until the application is started or it is stopped."""

    def __init__(self, *options, port=PORT):
        self.port = port
        winetest.unmap_com(port)
        self.process = subprocess.Popen(
            [os.path.join(winetest.linux_bin(), "flashdesk-sim"),
             "--link", winetest.dosdevice(port), "--exit-after-run", *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready = ""
        if select.select([self.process.stdout], [], [], winetest.ANSWER_DEADLINE_S)[0]:
            ready = self.process.stdout.readline()
        if "serving on" not in ready:
            self.stop()
            raise RuntimeError("flashdesk-sim did not start: " + ready)

    def wait(self):
        return self.process.wait(timeout=winetest.ANSWER_DEADLINE_S)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=winetest.ANSWER_DEADLINE_S)
        self.process.stdout.close()
        winetest.unmap_com(self.port)


class CliOverWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winetest.ensure_prefix()
        cls.work = tempfile.mkdtemp(prefix="flashdesk-cli-wine-")
        cls.image, hex_text = image_and_hex()
        cls.hex = os.path.join(cls.work, "firmware.hex")
        with open(cls.hex, "w", newline="") as out:
            out.write(hex_text)
        cls.installed = cls.install("installed", with_library=True)
        cls.elsewhere = os.path.join(cls.work, "elsewhere")
        os.makedirs(cls.elsewhere)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def install(cls, name, with_library):
        return install_programs(cls.work, name, with_library)

    def cli(self, folder, *arguments):
        """Runs the tool from another folder than its own."""
        return winetest.run_windows([os.path.join(folder, "flashdesk-cli.exe"), *arguments],
                                    cwd=self.elsewhere)

    def simulator(self, *options, port=PORT):
        sim = Simulator(*options, port=port)
        self.addCleanup(sim.stop)
        return sim

    def test_write_verify_and_run(self):
        flash = os.path.join(self.work, "flash.bin")
        sim = self.simulator("--save", flash)
        # A write erases first, with no option asked.
        status, out = self.cli(self.installed, "--port", PORT, "--baud", "115200",
                               "write", windows_path(self.hex))
        self.assertEqual(status, 0, out)
        self.assertIn("Device name: Wine test board", out)
        self.assertIn("Erase SUCCESS", out)
        self.assertIn("Verify SUCCESS", out)
        status, out = self.cli(self.installed, "--port", PORT, "verify", windows_path(self.hex))
        self.assertEqual(status, 0, out)
        # No --port and no --baud: the saved choices of the settings file.
        status, out = self.cli(self.installed, "run")
        self.assertEqual(status, 0, out)
        self.assertEqual(sim.wait(), 0, "the simulator ends once the application runs")
        with open(flash, "rb") as saved:
            device = saved.read()
        self.assertEqual(device[:len(self.image)], self.image)

    def test_the_package_holds_the_sample_firmware(self):
        sample = package_file("sample-firmware.hex")
        self.assertTrue(os.path.isfile(sample), "the package has no sample-firmware.hex")
        status, out = self.cli(self.installed, "check", windows_path(sample))
        self.assertEqual(status, 0, out)
        self.assertIn("1: accepted", out)
        self.simulator()
        for command in ("write", "verify"):
            with self.subTest(command=command):
                status, out = self.cli(self.installed, "--port", PORT, "--read-wait", "100",
                                       command, windows_path(sample))
                self.assertEqual(status, 0, out)

    def test_version_help_and_a_mistyped_command(self):
        status, out = self.cli(self.installed, "--version")
        self.assertEqual(status, 0, out)
        self.assertRegex(out.strip(), r"^flashdesk-cli \d+\.\d+\.\d+$")
        # This build has no simulator, and does not offer one.
        status, out = self.cli(self.installed, "--help")
        self.assertEqual(status, 0, out)
        self.assertNotIn("--simulate", out)
        status, out = self.cli(self.installed, "--simulate", "info")
        self.assertEqual(status, 2, out)
        self.assertIn("--simulate is not part of this build", out)
        self.assertNotIn("not an option of", out)
        status, out = self.cli(self.installed, "write", "--help")
        self.assertEqual(status, 0, out)
        self.assertIn("--no-erase", out)
        self.assertIn("Options of the tool, before or after the command:", out)
        self.assertIn("--port NAME", out)
        status, out = self.cli(self.installed, "wirte", windows_path(self.hex))
        self.assertEqual(status, 2, out)
        self.assertIn("wirte is not a command; did you mean write?", out)

    def test_read_refuses_an_output_it_cannot_write_before_the_port(self):
        # No simulator serves COM6: the refusal comes before the port.
        missing = windows_path(os.path.join(self.work, "no-such-folder", "back.hex"))
        status, out = self.cli(self.installed, "--port", PORT, "read", missing)
        self.assertEqual(status, 8, out)
        self.assertIn("cannot write " + missing, out)
        self.assertNotIn("Failed to open port", out)

    def test_verify_reports_the_first_wrong_byte(self):
        flash = os.path.join(self.work, "loaded.bin")
        with open(flash, "wb") as out:
            out.write(self.image)
        self.simulator("--load", flash, "--wrong-byte-at", str(BLOCK + 5))
        status, out = self.cli(self.installed, "--port", PORT, "verify", windows_path(self.hex))
        self.assertEqual(status, 7, out)
        self.assertIn("Verify Error at 0x%X" % (0x9D000000 + BLOCK + 5), out)

    def test_library_comes_from_the_programs_folder_only(self):
        alone = self.install("alone", with_library=False)
        # A framelink.dll in the current folder must not be taken.
        current = os.path.join(self.work, "current")
        os.makedirs(current)
        shutil.copy(package_file("framelink.dll"), current)
        status, out = winetest.run_windows(
            [os.path.join(alone, "flashdesk-cli.exe"), "--port", PORT, "info"], cwd=current)
        self.assertEqual(status, 4, out)
        self.assertIn("Core error:  ", out)
        self.assertIn("framelink.dll", out)

    def test_com_ports_from_ten_up(self):
        # CreateFileA opens COM10 and above only as \\.\COM12; the tool
        # takes either form.
        self.simulator(port="COM12")
        for name in ("COM12", "\\\\.\\COM12"):
            with self.subTest(port=name):
                status, out = self.cli(self.installed, "--port", name, "info")
                self.assertEqual(status, 0, out)
                self.assertIn("Device name: Wine test board", out)

    def test_odd_output_and_port_paths(self):
        # NUL is a device: written in place, not replaced through a file
        # beside it. A folder or a disk file given as the port is named as
        # no serial port (a folder refuses the open as a held port does).
        status, out = self.cli(self.installed, "image", windows_path(self.hex), "--output", "NUL")
        self.assertEqual(status, 0, out)
        self.assertIn("bytes into the device \\\\.\\NUL (written in place)", out)
        for port in (windows_path(self.work), windows_path(self.hex)):
            with self.subTest(port=port):
                status, out = self.cli(self.installed, "--port", port, "info")
                self.assertEqual(status, 4, out)
                self.assertIn("not a serial port: " + port, out)

    def test_station_flashes_board_after_board_with_serial_numbers(self):
        flash = os.path.join(self.work, "station.bin")
        counter = os.path.join(self.work, "counter")
        log = os.path.join(self.work, "production.log")
        with open(counter, "w") as out:
            out.write("41\n")
        # Two boards; the simulator ends once the second one starts.
        sim = self.simulator("--save", flash, "--swaps", "1", "--swap-away", "700")
        status, out = self.cli(
            self.installed, "--port", PORT, "--baud", "115200", "station",
            windows_path(self.hex), "--run", "--boards", "2", "--log", windows_path(log),
            "--serial-address", "0x1D000200", "--serial-format", "u32be",
            "--serial-counter", windows_path(counter))
        self.assertEqual(status, 0, out)
        self.assertIn("all ports: 2 passed, 0 failed", out)
        self.assertEqual(sim.wait(), 0, "the simulator ends once the last board runs")
        for board, serial in ((1, 41), (2, 42)):
            with open("%s.%d" % (flash, board), "rb") as saved:
                device = saved.read()
            expected = bytearray(self.image)
            expected[BLOCK:BLOCK + 4] = serial.to_bytes(4, "big")  # in the blank block
            self.assertEqual(device[:len(expected)], bytes(expected), "board %d" % board)
        with open(counter) as saved:
            self.assertEqual(saved.read().strip(), "43")
        with open(log) as saved:
            records = [json.loads(line) for line in saved]
        self.assertEqual([(r["board"], r["serial"], r["result"]) for r in records],
                         [(1, 41, "passed"), (2, 42, "passed")])


PORTS_CLASS = "{4d36e978-e325-11ce-bfc1-08002be10318}"
ENUM = "HKLM\\System\\CurrentControlSet\\Enum\\"
WINE_PORTS = "HKLM\\Software\\Wine\\Ports"
# Two USB adapters as the device registry keeps them: one under Windows' own
# USB serial driver, whose instance id ends in the serial number, one under
# FTDI's driver, which adds the port's letter to it.
ADAPTERS = (
    ("COM21", "USB\\VID_0403&PID_6001\\FT1234", "FTDI", "USB Serial Port"),
    ("COM22", "FTDIBUS\\VID_0403+PID_6015+FT5678A\\0000", "FTDI", "USB Serial Converter"),
)


def reg(*arguments):
    subprocess.run(["wine", "reg", *arguments, "/f"], env=winetest.wine_env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=winetest.ANSWER_DEADLINE_S)


def restart_wine():
    """Ends the prefix's wineserver; the next program starts Wine afresh,
    whose mount manager then makes the COM ports of HKLM\\Software\\Wine\\Ports."""
    subprocess.run(["wineserver", "-k"], env=winetest.wine_env())
    subprocess.run(["wineserver", "-w"], env=winetest.wine_env(),
                   timeout=winetest.ANSWER_DEADLINE_S)


class PortsOverWine(unittest.TestCase):
    """COM21 (the simulator) and COM22 (a silent line) are ports of the
    system, as Wine makes them from its Ports key, and the device registry
    describes each as a USB adapter's port, as Windows' Plug and Play does."""

    @classmethod
    def setUpClass(cls):
        winetest.ensure_prefix()
        cls.work = tempfile.mkdtemp(prefix="flashdesk-ports-wine-")
        cls.installed = install_programs(cls.work, "installed", with_library=True)
        cls.sim = Simulator(port="COM21")
        cls.silent = winetest.ComPort("COM22")
        targets = {"COM21": os.readlink(winetest.dosdevice("COM21")),
                   "COM22": os.readlink(winetest.dosdevice("COM22"))}
        for port, instance, maker, description in ADAPTERS:
            reg("add", WINE_PORTS, "/v", port, "/d", targets[port])
            key = ENUM + instance
            for name, value in (("ClassGUID", PORTS_CLASS), ("Class", "Ports"), ("Mfg", maker),
                                ("DeviceDesc", description),
                                ("FriendlyName", "%s (%s)" % (description, port))):
                reg("add", key, "/v", name, "/d", value)
            reg("add", key + "\\Device Parameters", "/v", "PortName", "/d", port)
        restart_wine()

    @classmethod
    def tearDownClass(cls):
        for port, instance, _, _ in ADAPTERS:
            reg("delete", WINE_PORTS, "/v", port)
            reg("delete", ENUM + instance)
        restart_wine()
        cls.sim.stop()
        cls.silent.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def cli(self, *arguments):
        return winetest.run_windows([os.path.join(self.installed, "flashdesk-cli.exe"), *arguments],
                                    cwd=self.work)

    def test_ports_lists_every_com_port_once_with_its_adapter(self):
        status, out = self.cli("ports")
        self.assertEqual(status, 0, out)
        lines = out.replace("\r", "").splitlines()
        heads = [line.split()[0] for line in lines[1:] if not line.startswith(" ")]
        self.assertEqual(len(heads), len(set(heads)), out)
        self.assertTrue(all(head.startswith("COM") for head in heads), out)
        at = lines.index("COM21  USB Serial Port (COM21)")
        self.assertEqual(lines[at + 1], "    FTDI USB Serial Port, serial number FT1234 "
                                        "(USB 0403:6001): --port usb-serial:FT1234")
        at = lines.index("COM22  USB Serial Converter (COM22)")
        self.assertEqual(lines[at + 1], "    FTDI USB Serial Converter, serial number FT5678 "
                                        "(USB 0403:6015): --port usb-serial:FT5678")
        self.assertNotIn("COM1  COM1", out)

        status, out = self.cli("--json", "ports")
        self.assertEqual(status, 0, out)
        listed = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        self.assertIn({"port": "COM21", "com": "", "description": "USB Serial Port (COM21)",
                       "usb": {"manufacturer": "FTDI", "product": "USB Serial Port",
                               "serialNumber": "FT1234", "vendorId": "0403",
                               "productId": "6001"},
                       "stableNames": [], "toolVersion": listed[0]["toolVersion"]}, listed)

    def test_a_port_is_named_by_its_adapters_serial_number(self):
        status, out = self.cli("--port", "usb-serial:ft1234", "info")
        self.assertEqual(status, 0, out)
        self.assertIn("Device name: Wine test board", out)
        status, out = self.cli("--port", "usb-serial:FT9999", "info")
        self.assertEqual(status, 2, out)
        self.assertIn("--port usb-serial:FT9999: no adapter with serial number FT9999 is "
                      "plugged in", out)

    def test_the_station_logs_the_adapter(self):
        hex_path = os.path.join(self.work, "firmware.hex")
        with open(hex_path, "w", newline="") as out:
            out.write(image_and_hex()[1])
        log = os.path.join(self.work, "production.log")
        status, out = self.cli("--port", "usb-serial:FT1234", "--read-wait", "100", "station",
                               windows_path(hex_path), "--boards", "1", "--log", windows_path(log))
        self.assertEqual(status, 0, out)
        with open(log) as saved:
            records = [json.loads(line) for line in saved]
        self.assertEqual([(r["port"], r["adapter"]) for r in records],
                         [("usb-serial:FT1234", "FT1234")])
        # The adapter follows the fields that readers of earlier logs know;
        # the tool's version closes the line.
        fields = list(records[0])
        self.assertGreater(fields.index("adapter"), fields.index("failure"))
        self.assertEqual(fields[-1], "toolVersion")

    def test_help_names_windows_ports_and_settings(self):
        status, out = self.cli("--help")
        self.assertEqual(status, 0, out)
        self.assertIn("a COM port (COM3, COM12", out)
        self.assertIn("flashdesk.INI beside the program (flashdesk-cli.exe's own folder)", out)
        for linux in ("/dev/", "XDG_CONFIG_HOME", "[PORTS]"):
            self.assertNotIn(linux, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
