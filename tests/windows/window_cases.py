#!/usr/bin/env python3
"""The Windows window under Wine, driven by its messages: window_shell.exe
holds the real frmBootload (the code of flashdesk.exe) and clicks its
toolbar buttons, right-clicks its panels, reads the status panels, the
caption of txtOperation, the progress bar and the menus' check marks, and
answers message boxes, the file dialog and the popups through the window's
seam. On the other end of COM6 is the Linux flashdesk-sim, or the test
itself. Run under an X display (xvfb-run); screenshots of the window go to
FLASHDESK_SCREENSHOTS when it is set.

The programs run from FLASHDESK_WINDOWS_PACKAGE (the unpacked zip) when it
is set, else from the build folder."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winetest  # noqa: E402
from cli_cases import BLOCK, PORT, Simulator, image_and_hex, windows_path  # noqa: E402

DESKTOP = "flashdesk"
DESKTOP_SIZE = "560x270"
DEVICE_NAME = "Wine test board"
DEVICE_ID = 42
SAVED = "[VERURUVIDE]\r\nportindex=%s\r\nbitrateindex=%s\r\n[DEVICELIST]\r\n42=" + DEVICE_NAME + "\r\n"
ALL_BUTTONS = ["Open", "Clear", "Connect", "Write", "Verify", "Erase", "Run"]
NOT_CONNECTED_BUTTONS = ["Open", "Clear", "Connect"]
FULL = 10000
YES, NO, OK, CANCEL = 6, 7, 1, 2
MB_OK, MB_YESNO, MB_ICONERROR = 0, 4, 0x10
OFN_HIDEREADONLY = 4
CONFIRM_TITLE = "Disable Bootloader..."
CLOSE_DURING_WRITE = ("A write is under way: closing now stops it and leaves the device "
                      "half-written.\r\nClose anyway?")
TITLE = "Corvax Boot Loader"


def program_folder():
    return os.environ.get("FLASHDESK_WINDOWS_PACKAGE") or winetest.windows_bin()


class Shell(winetest.LineProgram):
    """window_shell.exe in a Wine desktop of its own (a fixed size, and the
    frame drawn by Wine, as the screenshots show it)."""

    def __init__(self, folder):
        super().__init__(["explorer", "/desktop=%s,%s" % (DESKTOP, DESKTOP_SIZE),
                          os.path.join(folder, "window_shell.exe")])

    def act(self, command):
        line = self.ask(command)
        reply = json.loads(line)
        if "error" in reply:
            raise AssertionError(command + ": " + reply["error"])
        return reply

    def read_json(self):
        return json.loads(self.read_line())

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()


class WindowOverWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winetest.ensure_prefix()
        cls.work = tempfile.mkdtemp(prefix="flashdesk-window-wine-")
        cls.image, hex_text = image_and_hex()
        cls.hex = os.path.join(cls.work, "firmware.hex")
        with open(cls.hex, "w", newline="") as out:
            out.write(hex_text)
        cls.folder = program_folder()
        if not os.path.exists(os.path.join(cls.folder, "window_shell.exe")):
            shutil.copy(os.path.join(winetest.windows_bin(), "window_shell.exe"), cls.folder)
        cls.shots = os.environ.get("FLASHDESK_SCREENSHOTS", "")
        if cls.shots:
            os.makedirs(cls.shots, exist_ok=True)
        cls.shell = Shell(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    # -- helpers ---------------------------------------------------------

    def settings(self, text=None, name=None):
        """A settings file of the case's own (None: no file); its Windows path."""
        path = os.path.join(self.work, (name or self.id().split(".")[-1]) + ".INI")
        if os.path.exists(path):
            os.unlink(path)
        if text is not None:
            with open(path, "w", newline="") as out:
                out.write(text)
        self.settings_path = path
        return windows_path(path)

    def saved(self):
        with open(self.settings_path, newline="") as saved:
            return saved.read()

    def start(self, text=SAVED % (6, 8), library=None):
        command = "start " + self.settings(text)
        if library:
            command += " " + library
        return self.shell.act(command)

    def simulator(self, *options):
        sim = Simulator("--device-id", str(DEVICE_ID), *options)
        self.addCleanup(sim.stop)
        return sim

    def click(self, key, answers=(), file=None, during=None):
        if answers:
            self.shell.act("answer " + " ".join(str(a) for a in answers))
        if file is not None:
            self.shell.act("file " + (windows_path(file) if file != "-" else "-"))
        if during:
            self.shell.act("during " + during)
        return self.shell.act("click " + key)

    def connect(self):
        reply = self.click("Connect")
        self.assertEqual(reply["state"]["panels"][0], "Device found...", reply)
        self.last = reply
        return reply

    def open_image(self):
        reply = self.click("Open", file=self.hex)
        self.assertEqual(reply["state"]["panels"][0], "HEX file imported...", reply)

    def shot(self, name, reply=None):
        """Saves the desktop, cut to the window unless a modal is up."""
        if not self.shots:
            return
        target = os.path.join(self.shots, "windows-" + name + ".png")
        command = ["import", "-window", DESKTOP + " - Wine desktop"]
        if reply is not None:
            width, height, left, top = reply["state"]["outer"]
            command += ["-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage"]
        subprocess.run(command + [target], check=True, timeout=winetest.ANSWER_DEADLINE_S)

    def assertCentred(self, rect, owner, name):
        centre = lambda r: ((r[0] + r[2]) / 2, (r[1] + r[3]) / 2)  # noqa: E731
        (x, y), (ox, oy) = centre(rect), centre(owner)
        # Kept inside the screen where the box is larger than the window.
        where = "%s %s over %s" % (name, rect, owner)
        self.assertLessEqual(abs(x - ox), 2 if rect[0] > 0 else 300, where)
        self.assertLessEqual(abs(y - oy), 2 if rect[1] > 0 else 300, where)

    def assertBox(self, seen, text, caption, kind):
        self.assertEqual(seen["kind"], "box")
        self.assertEqual((seen["text"], seen["caption"], seen["type"], seen["owned"]),
                         (text, caption, kind, True))

    # -- flashdesk.exe itself ---------------------------------------------

    def test_00_flashdesk_exe_starts_connects_and_ends_on_close(self):
        # The program as delivered, with its settings beside it, seen from
        # another process.
        with open(os.path.join(self.folder, "flashdesk.INI"), "w", newline="") as out:
            out.write(SAVED % (6, 8))
        self.simulator()
        probe = self.shell.act("probe " + windows_path(os.path.join(self.folder, "flashdesk.exe")))
        self.assertTrue(probe["found"], probe)
        self.assertEqual((probe["fileVersion"], probe["versionText"]), ("1.2.0.1", "1.02.0001"))
        self.assertTrue(probe["visualStyles"], "a manifest asks for the common controls 6")
        self.assertTrue(probe["iconResource"])
        self.assertEqual((probe["title"], probe["buttons"]), ("Corvax Boot Loader", 9))
        self.assertEqual(probe["before"], ["Not connected...", " ", " ", "COM6", "115200"])
        self.assertEqual(probe["after"][0], "Device found...")
        self.assertEqual(probe["after"][2], DEVICE_NAME)
        self.assertTrue(probe["pressed"])
        self.assertEqual((probe["pos"], probe["high"]), (FULL, FULL))
        self.assertEqual((probe["ended"], probe["exit"]), (True, 0))

    # -- start-up --------------------------------------------------------

    def test_01_start_with_saved_port_and_bit_rate(self):
        reply = self.start(SAVED % ("3", "08"))
        state = reply["state"]
        self.assertEqual(state["title"], "Corvax Boot Loader")
        self.assertEqual(state["panels"], ["Not connected...", " ", " ", "COM3", "115200"])
        self.assertEqual(state["caption"], "Disconnected")
        self.assertEqual((state["pos"], state["range"]), (0, [0, FULL]))
        self.assertEqual(state["enabled"], NOT_CONNECTED_BUTTONS)
        self.assertEqual((state["ports"]["checked"], state["rates"]["checked"]), ([3], [8]))
        self.assertFalse(state["pressed"])
        # 6000 x 1920 twips at the system's 96 dots per inch.
        self.assertEqual(state["outer"][:2], [400, 128])
        # The start-up writes both choices back in the program's own form.
        self.assertIn("portindex=3", self.saved())
        self.assertIn("bitrateindex=8", self.saved())
        self.shot("not-connected", reply)

    def test_02_start_without_settings_or_with_a_bad_index(self):
        cases = [
            # settings, port marks, rate marks, panels 4 and 5
            (None, [2], [6], ["COM1", "9600"]),
            (SAVED % (12, 8), [], [6], ["COM1", "9600"]),
            (SAVED % (4, "x"), [4], [6], ["COM4", "9600"]),
        ]
        for text, ports, rates, panels in cases:
            with self.subTest(settings=text):
                state = self.start(text)["state"]
                self.assertTrue(state["panels"][0].startswith("Core error:  "), state)
                self.assertGreater(len(state["panels"][0]), len("Core error:  "))
                self.assertEqual(state["panels"][3:], panels)
                self.assertEqual((state["ports"]["checked"], state["rates"]["checked"]),
                                 (ports, rates))
                self.assertEqual(state["enabled"], NOT_CONNECTED_BUTTONS)

    def test_03_design(self):
        self.start()
        design = self.shell.act("design")
        self.assertEqual(design["class"], "frmBootload")
        self.assertEqual(design["toolbarTips"], [
            "Open HEX File", "Clear Memory", "", "Connect to Device", "Write Device",
            "Verify Device", "Erase Program Flash Area", "", "Launch User Application"])
        self.assertEqual(design["panelTips"], [
            "Right click for memory read/write settings.", "Firmware version.",
            "Tavix device, right click to select.", "Right click to change COM port.",
            "Right click to set bit rate."])
        self.assertEqual(design["menus"], ["PortSettings", "BitRatetSettings", "AboutMenu"])
        # (style, image): BTNS_SEP 1, BTNS_CHECK 2; images from 0.
        self.assertEqual(design["buttons"], [[0, 0], [0, 2], [1, 0], [2, 5], [0, 7], [0, 10],
                                             [0, 8], [1, 0], [0, 9]])
        self.assertEqual(design["images"], 11)
        self.assertTrue(design["icon"])
        self.assertEqual(design["dpi"], 96)
        # Twips at 96 dots per inch: buttons 345 x 330, the label at
        # (540, 495), the bar at (540, 855), 2775 x 255.
        self.assertEqual(design["buttonSize"], [23, 22])
        self.assertEqual(design["label"][:2], [36, 33])
        self.assertEqual(design["bar"], [36, 57, 185, 17])
        # Five panels; panel 1 takes what the others leave.
        edges = [int(e) for e in design["edges"]]
        widths = [b - a for a, b in zip([0] + edges, edges)]
        self.assertEqual(len(widths), 5)
        self.assertGreater(widths[0], max(widths[1:]))
        self.assertTrue(all(w >= 20 for w in widths), widths)

    # -- connecting ------------------------------------------------------

    def test_04_connect_and_disconnect(self):
        self.simulator()
        self.start()
        reply = self.click("Connect")
        state = reply["state"]
        self.assertEqual(state["panels"][0], "Device found...")
        self.assertTrue(state["panels"][1].startswith("Corvax BL V"), state)
        self.assertEqual(state["panels"][2], DEVICE_NAME)
        self.assertEqual((state["caption"], state["pos"]), ("Device FOUND", FULL))
        self.assertTrue(state["pressed"])
        self.assertEqual(state["enabled"], ALL_BUTTONS)
        self.shot("connected", reply)
        state = self.click("Connect")["state"]
        self.assertEqual(state["panels"][:3], ["Not connected...", " ", " "])
        self.assertEqual((state["caption"], state["pos"]), ("Disconnected", 0))
        self.assertFalse(state["pressed"])
        self.assertEqual(state["enabled"], NOT_CONNECTED_BUTTONS)
        self.assertEqual(state["linkHandle"], -1)

    def test_05_connect_failures(self):
        # Each failure's text stands until its own disconnect closes the port.
        port = winetest.ComPort(PORT)
        self.addCleanup(port.close)
        self.start()
        reply = self.click("Connect")
        self.assertEqual(reply["panelAtClose"], ["No Comms..."])
        self.assertEqual(len(port.take()), 1000, "one synchronisation byte per try")
        port.preload(b"\x55")
        reply = self.click("Connect")
        self.assertEqual(reply["panelAtClose"], ["No firmware version available..."])
        for state in (reply["state"],):
            self.assertEqual(state["panels"][:3], ["Not connected...", " ", " "])
            self.assertEqual((state["caption"], state["pressed"]), ("Disconnected", False))
            self.assertEqual(state["linkHandle"], -1)
        self.shot("no-version", reply)
        winetest.unmap_com(PORT)
        state = self.click("Connect")["state"]
        self.assertEqual(state["panels"][0], "Failed to open port...")
        self.assertFalse(state["pressed"])

    def test_06_missing_library(self):
        self.start(library="nolink.dll")
        state = self.click("Connect")["state"]
        self.assertTrue(state["panels"][0].startswith("Core error:  "), state)
        self.assertIn("nolink.dll", state["panels"][0])
        self.assertTrue(state["pressed"], "the Connect button stays pressed")

    # -- commands --------------------------------------------------------

    def test_07_open(self):
        self.start()
        reply = self.click("Open", file="-")
        dialog = reply["seen"][0]
        self.assertEqual((dialog["kind"], dialog["title"], dialog["index"], dialog["flags"]),
                         ("file", "Open HEX File", 1, OFN_HIDEREADONLY))
        self.assertEqual(dialog["filter"], ["INHEX32 Files (*.HEX)", "*.HEX",
                                            "All Files (*.*)", "*.*"])
        self.assertEqual((dialog["name"], dialog["owned"]), ("", True))
        self.assertEqual(reply["state"]["panels"][0], "Not connected...", "a cancel changes nothing")
        state = self.click("Open", file=self.hex)["state"]
        self.assertEqual(state["panels"][0], "HEX file imported...")
        loaded = state["image"]
        self.assertGreater(loaded, 0)
        state = self.click("Open", file=os.path.join(self.work, "missing.hex"),
                           answers=[OK])["state"]
        self.assertEqual(state["panels"][0], "Invalid HEX file...")
        self.assertEqual(state["image"], loaded, "the last good image stays")

    def test_08_write_both_ways(self):
        flash = os.path.join(self.work, "written.bin")
        sim = self.simulator("--save", flash)
        self.start()
        self.connect()
        question = "OVERWRITE PROGRAM FLASH\r\nDo you want to continue?"
        reply = self.click("Write", answers=[NO])
        self.assertEqual(len(reply["seen"]), 1)
        self.assertBox(reply["seen"][0], question, CONFIRM_TITLE, MB_YESNO)
        self.assertEqual(reply["state"]["panels"][0], "Device found...")
        reply = self.click("Write", answers=[YES, OK])
        self.assertBox(reply["seen"][1], "NO Hex Data Available. Please load a Hex file.",
                       "flashdesk", MB_OK)
        self.assertEqual(reply["state"]["enabled"], ALL_BUTTONS)
        self.assertFalse(reply["state"]["busy"])
        self.open_image()
        self.shell.act("answer %d" % YES)
        self.shell.act("during shot")
        self.shell.send("click Write")
        self.assertEqual(self.shell.read_json(), {"shot": True})
        self.shot("writing", self.last)
        self.shell.send("taken")
        reply = self.shell.read_json()
        during = reply["during"]
        self.assertEqual(during["panels"][0], "PROGRAMMING.....")
        self.assertEqual(during["caption"], "Programming")
        self.assertEqual(during["enabled"], ["Clear"])
        self.assertTrue(during["busy"])
        self.assertEqual(during["ports"]["disabled"], list(range(1, 10)))
        self.assertEqual(during["rates"]["disabled"], list(range(1, 9)))
        state = reply["state"]
        self.assertEqual(state["panels"][0], "SUCCESS")
        self.assertEqual(state["enabled"], ALL_BUTTONS)
        self.assertFalse(state["busy"])
        self.shot("written", reply)
        self.click("Connect")
        sim.stop()
        with open(flash, "rb") as written:
            self.assertEqual(written.read()[:len(self.image)], self.image)

    def test_09_verify_success_and_first_difference(self):
        flash = os.path.join(self.work, "loaded.bin")
        with open(flash, "wb") as out:
            out.write(self.image)
        for wrong, panel in ((None, "SUCCESS"), (BLOCK + 5, "Verify ERROR")):
            with self.subTest(wrong=wrong):
                options = ["--load", flash] + (["--wrong-byte-at", str(wrong)] if wrong else [])
                sim = self.simulator(*options)
                self.start()
                self.connect()
                self.open_image()
                reply = self.click("Verify", answers=[OK] if wrong else [])
                self.assertEqual(reply["state"]["panels"][0], panel)
                self.assertEqual(reply["state"]["enabled"], ALL_BUTTONS)
                if wrong:
                    # With the system's error icon.
                    self.assertBox(reply["seen"][0], "Verify Error at 0x%08X" % (0x9D000000 + wrong),
                                   "flashdesk", MB_OK | MB_ICONERROR)
                    self.assertEqual(reply["state"]["caption"], "Verify ERROR")
                    self.shot("verify-error", reply)
                else:
                    self.assertEqual(reply["seen"], [])
                    self.assertEqual(reply["state"]["caption"], "Verify SUCCESS")
                self.click("Connect")
                sim.stop()

    def test_10_erase_and_run(self):
        sim = self.simulator()
        self.start()
        self.connect()
        reply = self.click("Erase", answers=[NO])
        self.assertBox(reply["seen"][0], "ERASE PROGRAM FLASH CONTENTS\r\nDo you want to continue?",
                       CONFIRM_TITLE, MB_YESNO)
        self.assertEqual(reply["state"]["panels"][0], "Device found...")
        state = self.click("Erase", answers=[YES])["state"]
        self.assertEqual((state["panels"][0], state["caption"]), ("SUCCESS", "Erase SUCCESS"))
        state = self.click("Run")["state"]
        self.assertEqual(state["panels"][:3], ["Run mode is set...", " ", " "])
        self.assertFalse(state["pressed"])
        self.assertEqual(state["enabled"], NOT_CONNECTED_BUTTONS)
        self.assertEqual(sim.wait(), 0, "the simulator ends once the application runs")

    def test_11_port_and_bit_rate_choices_are_saved(self):
        self.simulator()
        self.start()
        self.connect()
        self.shell.act("pick 3")
        reply = self.shell.act("rclick panel 4")
        popup = reply["seen"][0]
        self.assertEqual((popup["menu"], popup["checked"], popup["disabled"]),
                         ("PortSettings", [6], []))
        state = reply["state"]
        self.assertEqual(state["panels"][0], "Not connected...", "a choice disconnects first")
        self.assertEqual((state["panels"][3], state["ports"]["checked"]), ("COM3", [3]))
        self.assertEqual(reply["closes"], 1)
        self.shell.act("pick 2")
        state = self.shell.act("rclick panel 5")["state"]
        self.assertEqual((state["panels"][4], state["rates"]["checked"]), ("2400", [2]))
        saved = self.saved()
        self.assertIn("portindex=3", saved)
        self.assertIn("bitrateindex=2", saved)
        # Panels 2 and 3 have no popup; panel 1 and the toolbar the About box.
        self.assertEqual(self.shell.act("rclick panel 2")["seen"], [])
        for where in ("panel 1", "toolbar"):
            seen = self.shell.act("rclick " + where)["seen"]
            self.assertEqual([s["kind"] for s in seen], ["about", "popup"], where)
            self.assertEqual(seen[1]["menu"], "About")

    def test_12_closing_during_write_or_connect(self):
        self.simulator()
        self.start()
        self.connect()
        self.open_image()
        # Asked first, the write under way.
        reply = self.click("Write", answers=[YES, YES], during="close")
        self.assertBox(reply["seen"][1], CLOSE_DURING_WRITE, "flashdesk", MB_YESNO)
        self.assertEqual(reply["during"]["panels"][0], "PROGRAMMING.....")
        self.assertFalse(reply["state"]["window"])
        self.assertEqual(reply["state"]["linkHandle"], 0, "the port is closed")
        self.assertEqual(reply["closes"], 1)
        self.assertEqual(reply["callsAfterClose"], 0, "nothing reaches the link afterwards")
        # Closed during the synchronisation with a silent line: the
        # thousand tries end at once.
        port = winetest.ComPort(PORT)
        self.addCleanup(port.close)
        self.start()
        reply = self.click("Connect", during="close")
        self.assertEqual(reply["during"]["caption"], "Detecting...")
        self.assertFalse(reply["state"]["window"])
        self.assertEqual(reply["callsAfterClose"], 0)
        self.assertLess(len(port.take()), 1000)

    def test_12b_a_close_refused_lets_the_write_go_on(self):
        self.simulator()
        self.start()
        self.connect()
        self.open_image()
        reply = self.click("Write", answers=[YES, NO], during="close")
        self.assertBox(reply["seen"][1], CLOSE_DURING_WRITE, "flashdesk", MB_YESNO)
        self.assertTrue(reply["state"]["window"])
        self.assertEqual(reply["state"]["panels"][0], "SUCCESS")
        self.assertEqual(reply["closes"], 0)

    def test_14_a_device_that_goes_away(self):
        # The port vanishes under a connected window: the command fails,
        # the window stays usable.
        sim = self.simulator()
        self.start()
        self.connect()
        self.open_image()
        sim.stop()
        state = self.click("Verify")["state"]
        self.assertEqual(state["panels"][0], "Verify ERROR")
        self.assertEqual(state["enabled"], ALL_BUTTONS)
        state = self.click("Connect")["state"]
        self.assertEqual(state["panels"][0], "Not connected...")
        self.assertEqual(state["linkHandle"], -1)

    # -- the window's conveniences ----------------------------------------

    def test_15_loaded_file_last_folder_ctrl_o_and_drop(self):
        self.start()
        folder = windows_path(os.path.dirname(self.hex))
        state = self.click("Open", file=self.hex)["state"]
        self.assertEqual(state["title"], "%s - firmware.hex (%s)" % (TITLE, folder))
        self.assertIn("lastfolder=" + folder, self.saved())
        # Ctrl+O opens the dialog, in the folder of the last file chosen.
        self.shell.act("file -")
        reply = self.shell.act("key ctrl+o")
        self.assertEqual([(s["kind"], s["folder"]) for s in reply["seen"]], [("file", folder)])
        # A dropped file loads as if chosen; a refused one leaves the image
        # and the title as they were.
        other = os.path.join(self.work, "dropped", "other.hex")
        os.makedirs(os.path.dirname(other), exist_ok=True)
        shutil.copy(self.hex, other)
        reply = self.shell.act("drop " + windows_path(other))
        self.assertEqual(reply["state"]["panels"][0], "HEX file imported...")
        self.assertEqual(reply["state"]["title"],
                         "%s - other.hex (%s)" % (TITLE, windows_path(os.path.dirname(other))))
        self.shot("dropped-file", reply)
        self.shell.act("answer %d" % OK)
        reply = self.shell.act("drop " + windows_path(os.path.join(self.work, "missing.hex")))
        self.assertBox(reply["seen"][0], "Hex File Error...", "flashdesk", MB_OK)
        self.assertEqual(reply["state"]["panels"][0], "Invalid HEX file...")
        self.assertTrue(reply["state"]["title"].endswith("other.hex (%s)"
                                                         % windows_path(os.path.dirname(other))))
        self.assertIn("lastfolder=" + windows_path(self.work), self.saved())

    def test_16_a_failed_connect_says_why(self):
        # Panel 1 keeps its own words; the note beside the bar says why.
        winetest.unmap_com(PORT)
        self.start()
        state = self.click("Connect")["state"]
        self.assertEqual(state["panels"][0], "Failed to open port...")
        self.assertEqual(state["note"], "COM6 is not there: is the adapter plugged in?")
        self.shot("port-missing", {"state": state})
        port = winetest.ComPort(PORT)
        self.addCleanup(port.close)
        state = self.click("Connect")["state"]
        self.assertEqual(state["panels"][0], "Not connected...")
        self.assertEqual(state["note"],
                         "No answer on COM6 at 115200 bit/s: is the device in its boot loader?")
        left, top, right, bottom = state["noteRect"]
        self.assertLessEqual(right, state["client"][0])
        self.assertGreater(left, state["barRect"][2])
        self.shot("no-answer", {"state": state})
        # A port chosen anew clears it.
        self.shell.act("pick 5")
        self.assertEqual(self.shell.act("rclick panel 4")["state"]["note"], "")

    def test_17_the_operation_label_is_painted_whole(self):
        # Each caption after a shorter one, as connecting and the commands
        # show them: the label's pixels as its own painting left them are
        # those of the label painted afresh.
        self.start()
        for first, second in (("Detecting...", "Device FOUND"), ("Verifing", "Verify SUCCESS"),
                              ("Verifing", "Verify ERROR"), ("Erasing", "Erase SUCCESS")):
            with self.subTest(second=second):
                reply = self.shell.act("relabel %s|%s" % (first, second))
                self.assertEqual(reply["caption"], second)
                self.assertGreater(reply["pixels"], 0)
                self.assertEqual(reply["stale"], 0, "pixels left from the shorter caption")

    def test_18_a_toolbar_button_lets_go_of_its_hover_frame(self):
        self.start()
        self.shell.act("rclick panel 2")  # the pointer over the status bar
        state = self.click("Open", file="-")["state"]
        self.assertEqual(state["hot"], -1, "no button is hot with the pointer elsewhere")

    def test_19_the_least_size_cuts_nothing_off(self):
        self.start()
        winetest.unmap_com(PORT)
        self.assertEqual(self.click("Connect")["state"]["panels"][0], "Failed to open port...")
        reply = self.shell.act("shrink")
        self.assertTrue(reply["noteFits"], reply["state"]["note"])
        self.shot("least-size-note", reply)
        self.simulator()
        for connected in (False, True):
            with self.subTest(connected=connected):
                if connected:
                    self.connect()
                reply = self.shell.act("shrink")
                state = reply["state"]
                self.assertGreaterEqual(state["outer"][0], 300)
                for index, (text, width) in enumerate(reply["panels"]):
                    self.assertLess(text, width,
                                    "panel %d: %r" % (index + 1, state["panels"][index]))
                # The last panel's text keeps clear of the window's edge.
                text, width = reply["panels"][-1]
                self.assertGreaterEqual(width - text, 8)
                self.assertLessEqual(state["noteRect"][2], state["client"][0])
                self.assertGreater(state["noteRect"][2] - state["noteRect"][0], 100)
                self.shot("least-size-" + ("connected" if connected else "not-connected"), reply)
        self.click("Connect")

    # -- the system's own modals, for the screenshots --------------------

    def test_13_real_modals(self):
        if not self.shots:
            self.skipTest("no screenshots asked for")
        self.simulator()
        self.start()
        self.connect()
        self.shell.act("real")
        for name, command, dismiss in (
                ("about", "rclick toolbar", [OK, 0]),
                ("port-popup", "rclick panel 4", [0]),
                ("bit-rate-popup", "rclick panel 5", [0]),
                ("message-box", "click Erase", [NO]),
                ("file-dialog", "click Open", [CANCEL])):
            with self.subTest(name=name):
                self.shell.send(command)
                for index, code in enumerate(dismiss):
                    modal = self.shell.read_json()
                    self.assertIn("modal", modal)
                    if modal["modal"] == "dialog":
                        # Over the window, not in the middle of the screen.
                        self.assertCentred(modal["rect"], modal["owner"], name)
                    if index == 0:
                        self.shot(name)
                    self.shell.send("dismiss %d" % code)
                reply = self.shell.read_json()
                self.assertEqual(reply["state"]["panels"][0], "Device found...")


if __name__ == "__main__":
    unittest.main(verbosity=2)
