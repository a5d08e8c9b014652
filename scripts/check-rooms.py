#!/usr/bin/env python3
"""Checks the rooms of the source tree (docs/architecture.md): each room's
C and C++ files include only the rooms below it, the windows' toolkits stay
in their own rooms, one file per platform renames a file into place, and no
outcome is decided from a text that was shown.

Usage: check-rooms.py [REPOSITORY]   (default: the one this script is in)
Prints every broken rule as FILE:LINE: what is wrong; exits 1 when there is one.
"""
import pathlib
import re
import subprocess
import sys

# What each room's files may include of the tree, by the path the include
# names. tests/, bench/ and fuzz/ stand on every room and are not checked.
BELOW_CLIENT = ["link", "image", "settings", "platform"]
# The window interface the procedures report through and the texts they
# show are in session/, one room above client/ and image/, which use them:
# both are headers of declarations and constants only.
SESSION_INTERFACE = ["session/window_ops.h", "session/status_texts.h"]
ALLOWED = {
    "platform": ["platform"],
    "link": ["link", "platform"],
    "image": ["image", "platform"] + SESSION_INTERFACE,
    "settings": ["settings", "platform"],
    "client": ["client"] + BELOW_CLIENT + SESSION_INTERFACE,
    "session": ["session", "client"] + BELOW_CLIENT,
    # The plant's database through ODBC: only the station and the tool's
    # database command use it.
    "plant": ["plant", "platform"],
    "production": ["production", "plant", "session", "client"] + BELOW_CLIENT,
    # The station's screen: an observer of production/, known to no room but cli/.
    "dashboard": ["dashboard", "production", "plant", "session", "client"] + BELOW_CLIENT,
    "sim": ["sim", "platform"],
    "ui/logic": ["ui/logic", "session", "client"] + BELOW_CLIENT,
    "ui/qt": ["ui/qt", "ui/logic", "session", "client"] + BELOW_CLIENT,
    "ui/win32": ["ui/win32", "ui/logic", "session", "client"] + BELOW_CLIENT,
    # --simulate serves the simulator in the tool's own process.
    "cli": ["cli", "dashboard", "production", "plant", "session", "client", "sim"] + BELOW_CLIENT,
}
UNCHECKED = ("tests/", "bench/", "fuzz/")

# A toolkit's headers, and the rooms that may include them.
TOOLKITS = [
    (re.compile(r"^Q[A-Za-z]*(/|$)"), "Qt", ("ui/qt/",)),
]

# Renaming a file into place is the durable replace-file's alone.
RENAMES = re.compile(r"(::rename|std::filesystem::rename|\bMoveFileEx[AW]?|\bReplaceFile[AW])\s*\(")
RENAMERS = {"platform/replace_file_posix.cpp", "platform/replace_file_win32.cpp"}

# An outcome is a value (ConnectResult, JobOutcome), never a text compared
# or a panel read back; only the windows themselves keep their panels.
SHOWN_TEXT_COMPARED = re.compile(r"(==|!=)\s*texts::|texts::k\w+\s*(==|!=)")
PANEL_READ_BACK = re.compile(r"(\.|->)PanelText\([^,()]*\)")
PANEL_KEEPERS = ("ui/",)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = ["*.c", "*.cc", "*.cpp", "*.h", "*.hpp"]


def room_of(path):
    for room in sorted(ALLOWED, key=len, reverse=True):
        if path.startswith(room + "/"):
            return room
    return None


def allows(room, included):
    return any(included == rule or included.startswith(rule + "/") for rule in ALLOWED[room])


def check_file(root, path, problems):
    room = room_of(path)
    if room is None:
        problems.append(f"{path}: in no room of the tree; add its folder to scripts/check-rooms.py")
        return
    text = (root / path).read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        where = f"{path}:{number}"
        match = INCLUDE.match(line)
        if match:
            kind, included = match.groups()
            if kind == '"' and "/" in included and not allows(room, included):
                problems.append(
                    f"{where}: {room}/ may not include {included} "
                    f"(it may include {', '.join(ALLOWED[room])})")
            if kind == "<":
                for pattern, toolkit, rooms in TOOLKITS:
                    if pattern.match(included) and not path.startswith(rooms):
                        problems.append(f"{where}: {toolkit}'s <{included}> outside {', '.join(rooms)}")
        code = not line.lstrip().startswith("//")
        if code and RENAMES.search(line) and path not in RENAMERS:
            problems.append(
                f"{where}: a file is renamed into place only by the replace-file "
                f"({', '.join(sorted(RENAMERS))})")
        if code and SHOWN_TEXT_COMPARED.search(line):
            problems.append(f"{where}: a status text compared; decide from the outcome's value")
        if code and PANEL_READ_BACK.search(line) and not path.startswith(PANEL_KEEPERS):
            problems.append(f"{where}: a panel's text read back; decide from the outcome's value")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "--"] + SOURCES,
                            check=True, capture_output=True, text=True).stdout.split()
    if not listed:
        print(f"check-rooms: no C or C++ files tracked in {root}", file=sys.stderr)
        return 1
    problems = []
    for path in listed:
        if not path.startswith(UNCHECKED):
            check_file(root, path, problems)
    for problem in problems:
        print(problem)
    checked = sum(1 for path in listed if not path.startswith(UNCHECKED))
    print(f"check-rooms: {checked} files, {len(problems)} broken rules")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
