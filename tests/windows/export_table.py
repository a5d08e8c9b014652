#!/usr/bin/env python3
"""The Windows deliverables' tables as the linker wrote them (objdump -p):
framelink.dll exports exactly the six plain names at ordinals 3 to 8, and
no deliverable needs a DLL of the compiler's runtime. Neither program
imports framelink.dll: the library is bound at its first call."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import winetest  # noqa: E402

OBJDUMP = "i686-w64-mingw32-objdump"
EXPECTED_EXPORTS = {
    "GetPacket": 3, "SendPacket": 4, "SendGetPacket": 5,
    "OpenTavix": 6, "CloseTavix": 7, "SyncTavix": 8,
}
# What Windows itself provides; anything else would have to ship beside.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
               "shell32.dll", "ole32.dll", "oleaut32.dll", "gdi32.dll", "comctl32.dll",
               "comdlg32.dll",
               # The multimedia timer, whose 1 ms periods the port threads ask for.
               "winmm.dll",
               # ODBC, through which the station and the database command reach the
               # plant's database.
               "odbc32.dll",
               # SetupAPI, which describes the COM ports and their USB adapters.
               "setupapi.dll",
               # Sockets and the system's random bytes: the station's dashboard.
               "ws2_32.dll", "bcrypt.dll"}
PROGRAMS = ("flashdesk-cli.exe", "flashdesk.exe")


def headers(name):
    path = os.path.join(winetest.windows_bin(), name)
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def exports(dump):
    """{name: ordinal} from the export address and name pointer tables."""
    ordinal_of_index = {int(i): int(o) for i, o in
                        re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*(\d+)\]", dump, re.M)}
    names = dump.split("[Ordinal/Name Pointer] Table", 1)[1]
    return {name: ordinal_of_index[int(i)] for i, name in
            re.findall(r"^\s*\[\s*(\d+)\] (\S+)$", names.split("\n\n", 1)[0], re.M)}


def imported_dlls(dump):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}


class ExportTable(unittest.TestCase):
    def test_framelink_exports_six_plain_names_at_their_ordinals(self):
        dump = headers("framelink.dll")
        self.assertIn("file format pei-i386", dump)
        self.assertEqual(exports(dump), EXPECTED_EXPORTS)

    def test_no_runtime_dlls_needed(self):
        for name in ("framelink.dll",) + PROGRAMS:
            with self.subTest(name):
                self.assertLessEqual(imported_dlls(headers(name)), SYSTEM_DLLS)

    def test_programs_bind_framelink_at_run_time(self):
        for name in PROGRAMS:
            with self.subTest(name):
                self.assertNotIn("framelink.dll", imported_dlls(headers(name)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
