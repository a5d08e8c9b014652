#!/usr/bin/env python3
"""framelink.dll under Wine, with this test as the device: COM5 of the Wine
prefix is a pseudo-terminal whose other end the test holds. link_shell.exe
makes each call through the DLL's exports; the test checks the exact bytes
on the wire, the results and what the receive buffer holds."""

import os
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winetest  # noqa: E402

PORT = "COM5"
UNMAPPED_PORT = "COM8"
START = "55555555"

# payload, bytes on the wire, result of SendPacket
SEND_CASES = [
    ("09000200", START + "09000200F504", 4),
    ("04", START + "0504FC04", 1),
    ("AB", START + "AB055504", 1),          # checksum 0x55 escaped
    ("FB", START + "FB050504", 1),          # checksum 0x05 escaped
    ("FC", START + "FC050404", 1),          # checksum 0x04 escaped
    ("-", START + "0004", 0),               # empty payload
    ("550405", START + "055505040505A204", 3),  # every special value escaped
]

# name, bytes from the device, maximum, result of GetPacket, bytes stored
RECEIVE_CASES = [
    ("whole frame", "5509000200F504", 16, 5, "09000200F5"),
    ("frame of exactly maximum + 1", "5509000200F504", 4, 5, "09000200F5"),
    ("frame too long", "5509000200F504", 3, -3, "09000200"),
    ("bytes before the start byte dropped", "1234" "5501FF04", 16, 2, "01FF"),
    ("no start byte, sum from 255", "0104", 16, 1, "01"),
    ("end byte alone", "04", 16, -4, "-"),
    ("empty frame", "5504", 16, 0, "-"),
    ("bad sum", "550904", 16, -4, "09"),
    ("escaped start byte is data", "550555AB04", 16, 2, "55AB"),
    ("second start byte restarts", "550155FF0104", 16, 2, "FF01"),
    ("empty payload from SendPacket", START + "0004", 16, 1, "00"),
    ("silence inside a frame", "550102", 16, -2, "0102"),
    ("too much before any start byte", "010203", 1, -3, "0102"),
]


# Sent after each case: what the wire carried before it belongs to the case.
MARKER_PAYLOAD = "A5A5"


def frame_of(payload_hex):
    """The frame SendPacket puts on the wire for a payload that needs no
    escape byte."""
    payload = bytes.fromhex(payload_hex)
    checksum = -sum(payload) & 0xFF
    assert not any(b in (0x04, 0x05, 0x55) for b in payload + bytes([checksum]))
    return bytes.fromhex(START) + payload + bytes([checksum, 0x04])


class LinkOverWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        winetest.ensure_prefix()
        cls.port = winetest.ComPort(PORT)
        cls.shell = winetest.LineProgram(
            [os.path.join(winetest.windows_bin(), "link_shell.exe")],
            cwd=winetest.windows_bin())
        assert cls.shell.read_line() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        cls.port.close()

    def setUp(self):
        self.handle = self.open(PORT, 115200, 5)
        self.assertGreater(self.handle, 0)
        self.port.discard_pending()

    def tearDown(self):
        self.ask("close")

    def ask(self, command):
        return winetest.fields(self.shell.ask(command))

    def open(self, name, rate, argument):
        return int(self.ask(f"open {name} {rate} {argument}")["result"])

    def sent(self):
        """The bytes the calls of this case put on the wire."""
        self.assertEqual(self.ask(f"send {MARKER_PAYLOAD}")["result"], "2")
        return self.port.take_through(frame_of(MARKER_PAYLOAD))

    def test_send_packet_wire_bytes(self):
        for payload, wire, result in SEND_CASES:
            with self.subTest(payload=payload):
                self.assertEqual(int(self.ask(f"send {payload}")["result"]), result)
                self.assertEqual(self.sent().hex().upper(), wire)

    def test_get_packet_results_and_buffer(self):
        for name, incoming, maximum, result, stored in RECEIVE_CASES:
            with self.subTest(name):
                self.port.discard_pending()
                self.port.preload(bytes.fromhex(incoming))
                answer = self.ask(f"get {maximum}")
                self.assertEqual(int(answer["result"]), result)
                self.assertEqual(answer["stored"], stored)
                self.assertEqual(self.sent(), b"", "GetPacket sends nothing")

    def test_get_packet_leaves_what_follows_the_end_byte(self):
        self.port.preload(bytes.fromhex("5501FF04" "5502FE04"))
        self.assertEqual(self.ask("get 16")["stored"], "01FF")
        self.assertEqual(self.ask("get 16")["stored"], "02FE")

    def test_silent_line_times_out_after_the_read_time_out(self):
        answer = self.ask("get 16")
        self.assertEqual(int(answer["result"]), -2)
        # A read that returned without waiting would show as 0 or 1 ms.
        self.assertGreaterEqual(int(answer["ms"]), 3)

    def test_send_get_on_a_silent_line_sends_every_attempt(self):
        answer = self.ask("sendget 09000200 16 10")
        self.assertEqual(int(answer["result"]), -5)
        self.assertEqual(self.sent(), frame_of("09000200") * 10)
        self.assertGreaterEqual(int(answer["ms"]), 30)

    def test_send_get_with_no_attempts_sends_nothing(self):
        self.assertEqual(int(self.ask("sendget 09000200 16 0")["result"]), -5)
        self.assertEqual(self.sent(), b"")

    def test_send_get_resends_the_first_request_after_a_bad_reply(self):
        # The bad reply lands in the buffer over the request; the second
        # attempt must still send the request as it was.
        self.port.preload(bytes.fromhex("55AABB04" "5501FF04"))
        answer = self.ask("sendget 09000200 16 3")
        self.assertEqual((int(answer["result"]), answer["stored"]), (2, "01FF"))
        self.assertEqual(self.sent(), frame_of("09000200") * 2)

    def test_send_get_ends_at_once_on_an_overlong_reply(self):
        self.port.preload(bytes.fromhex("5501020306070804"))
        self.assertEqual(int(self.ask("sendget 09000200 2 10")["result"]), -3)
        self.assertEqual(self.sent(), frame_of("09000200"))

    def test_sync(self):
        answer = self.ask("sync")
        self.assertEqual((answer["result"], answer["byte"]), ("0", "55"), "silent line")
        self.assertEqual(self.sent(), b"\x55")
        self.port.preload(b"\xA7")
        answer = self.ask("sync")
        self.assertEqual((answer["result"], answer["byte"]), ("1", "A7"), "answering device")
        self.assertEqual(self.sent(), b"\x55")


class PortOverWine(unittest.TestCase):
    """OpenTavix and CloseTavix: the settings applied, and the failures."""

    # Set by OpenTavix, with the value the system reports back. Wine reports
    # fDtrControl and fRtsControl from the modem lines, which a
    # pseudo-terminal does not have, so those two cannot be read back here.
    CHANGED = {
        "ByteSize": 8, "Parity": 0, "StopBits": 0, "fOutxCtsFlow": 0, "fOutxDsrFlow": 0,
        "fOutX": 0, "fInX": 0,
        "ReadIntervalTimeout": 0xFFFFFFFF, "ReadTotalTimeoutMultiplier": 0xFFFFFFFF,
        "ReadTotalTimeoutConstant": 5,
    }

    NOT_READ_BACK = ("BaudRate", "fDtrControl", "fRtsControl")

    @classmethod
    def setUpClass(cls):
        winetest.ensure_prefix()
        cls.port = winetest.ComPort(PORT)
        winetest.unmap_com(UNMAPPED_PORT)
        cls.shell = winetest.LineProgram(
            [os.path.join(winetest.windows_bin(), "link_shell.exe")],
            cwd=winetest.windows_bin())
        assert cls.shell.read_line() == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        cls.port.close()

    def ask(self, command):
        return winetest.fields(self.shell.ask(command))

    def result(self, command):
        return int(self.ask(command)["result"])

    def test_open_sets_the_listed_settings_and_keeps_the_rest(self):
        # Line settings OpenTavix must not touch, made unusual beforehand.
        self.port.set_start_stop_chars(0x01, 0x02)
        for rate in (1200, 9600, 115200):
            with self.subTest(rate=rate):
                before = self.ask(f"rawcomm {PORT}")
                self.assertGreater(self.result(f"open {PORT} {rate} 5"), 0)
                after = self.ask("comm")
                self.assertEqual(int(after["BaudRate"]), rate)
                for field, value in self.CHANGED.items():
                    self.assertEqual(int(after[field]), value, field)
                for field in before:
                    if field not in self.CHANGED and field not in self.NOT_READ_BACK:
                        self.assertEqual(after[field], before[field], field)
                self.assertEqual((after["XonChar"], after["XoffChar"]), ("1", "2"))
                self.check_line_settings(rate)
                self.assertNotEqual(self.result("close"), 0)

    def check_line_settings(self, rate):
        iflag, _, cflag, _, ispeed, ospeed, _ = self.port.termios()
        speed = getattr(termios, f"B{rate}")
        self.assertEqual((ispeed, ospeed), (speed, speed))
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertEqual(cflag & (termios.PARENB | termios.CSTOPB | termios.CRTSCTS), 0)
        self.assertEqual(iflag & (termios.IXON | termios.IXOFF), 0)

    def test_any_third_argument_gives_the_same_result(self):
        for argument in (5, 0, -7, 2147483647):
            with self.subTest(argument=argument):
                self.assertGreater(self.result(f"open {PORT} 115200 {argument}"), 0)
                self.assertNotEqual(self.result("close"), 0)

    def test_close_twice(self):
        handle = self.result(f"open {PORT} 115200 5")
        self.assertGreater(handle, 0)
        self.assertNotEqual(self.result(f"close {handle}"), 0)
        self.assertEqual(self.result(f"close {handle}"), 0)

    def test_failed_opens(self):
        plain = "C:\\flashdesk-plain-file.txt"
        self.assertEqual(self.result(f"mkfile {plain}"), 1)
        cases = [
            ("no such port", f"open {UNMAPPED_PORT} 115200 5"),
            ("a plain file is no serial port", f"open {plain} 115200 5"),
            ("bit rate 0", f"open {PORT} 0 5"),
        ]
        for name, command in cases:
            with self.subTest(name):
                self.assertEqual(self.result(command), -1)
        # Had the failed open left the file open, without sharing, it could
        # not be deleted.
        self.assertEqual(self.result(f"rmfile {plain}"), 1, "the plain file was closed again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
