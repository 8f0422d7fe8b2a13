#!/usr/bin/env python3
"""Draws the includes of the host's firmware model and its two uses.

    include_drawing.py ROOT            # print the drawing
    include_drawing.py ROOT --check    # docs/developing.md holds it (exit 1 if not)
    include_drawing.py ROOT --write    # put it into docs/developing.md

The drawing is made from the #include "..." lines of the files below: each
file with the files of this set it includes; then the member lists of our
UEFI/PI layer that the model is generated from, and every file of the
repository that includes the model's header. docs/developing.md holds it
between the two marker lines, inside a code block.
"""
import re
import sys
from pathlib import Path

MODEL = "Host/ServiceStubs.h"
# (heading, files drawn under it); a file is drawn once, later mentions say so.
GROUPS = [
    ("the model", ["Host/ServiceStubs.cpp", "Host/FirmwareTables.cpp"]),
    ("unit tests", ["Tests/Unit/FakeFirmware.cpp", "Tests/Unit/ServiceStubsTest.cpp"]),
    ("emulation, the driver's process", ["Host/DriverProcess.cpp", "Host/ChildServices.cpp"]),
    # Found, not named: the Host/ files that build the tables.
    ("emulation, the firmware's process", None),
]
# The files an edge may lead to: the model, its table builder and the uses'
# own headers.
DRAWN = {
    MODEL, "Host/FirmwareTables.h", "Host/ChildServices.h", "Tests/Unit/FakeFirmware.h",
}
# The member lists of our UEFI/PI layer that the model is generated from.
LIST = re.compile(r"\b(ORV_EFI_\w+_MEMBERS)\b")
LIST_DEFINITION = re.compile(r"^#define\s+(ORV_EFI_\w+_MEMBERS)\(", re.M)
INCLUDE_DIRS = ["", "Include", "UefiPi"]
SOURCES = ("Host", "Tests", "Tools", "Fuzz", "Bench", "BoardInfo", "SupportLib", "StandaloneImage",
           "OrvInfo", "QemuScenarios", "VolumeLib", "UefiPi", "Include")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
BEGIN = "<!-- include drawing: made by scripts/include_drawing.py -->"
END = "<!-- end of include drawing -->"
DOC = "docs/developing.md"


def includes(root, path):
    """The repository files path includes, as paths from root."""
    found = []
    for name in INCLUDE.findall((root / path).read_text(errors="replace")):
        for folder in [str(Path(path).parent)] + INCLUDE_DIRS:
            candidate = Path(folder) / name
            if (root / candidate).is_file():
                found.append(candidate.as_posix())
                break
    return found


def table_builders(root):
    """Host/ sources outside the other groups that include the model or its table builder."""
    named = {p for _, files in GROUPS if files for p in files}
    return sorted(
        p.relative_to(root).as_posix() for p in (root / "Host").glob("*.cpp")
        if p.relative_to(root).as_posix() not in named
        and {MODEL, "Host/FirmwareTables.h"} & set(includes(root, p.relative_to(root).as_posix())))


def drawing(root):
    lines, drawn = [], set()

    def walk(path, prefix):
        children = [c for c in includes(root, path) if c in DRAWN]
        for index, child in enumerate(children):
            last = index == len(children) - 1
            seen = child in drawn
            lines.append(prefix + ("└── " if last else "├── ") + child + (" (above)" if seen else ""))
            if not seen:
                drawn.add(child)
                walk(child, prefix + ("    " if last else "│   "))

    for heading, files in GROUPS:
        files = files if files is not None else table_builders(root)
        lines.append(heading + ":")
        for path in files:
            lines.append("  " + path)
            drawn.add(path)
            walk(path, "  ")
    defined = {}
    for header in sorted((root / "UefiPi").rglob("*.h")):
        for name in LIST_DEFINITION.findall(header.read_text()):
            defined[name] = header.relative_to(root).as_posix()
    walked = {}
    for path in (MODEL, "Host/ServiceStubs.cpp"):
        for name in LIST.findall((root / path).read_text()):
            if name in defined:
                walked.setdefault(defined[name], set()).add(name)
    lines.append(MODEL + " is made from the member lists")
    for header, names in walked.items():
        lines.append("  " + ", ".join(sorted(names)) + " (" + header + ")")
    users = sorted(
        p.relative_to(root).as_posix()
        for folder in SOURCES
        for p in (root / folder).rglob("*")
        if p.suffix in (".h", ".cpp", ".c") and MODEL in includes(root, p.relative_to(root).as_posix())
    )
    lines.append(MODEL + " is included by")
    lines.extend("  " + user for user in users)
    return "\n".join(lines) + "\n"


def block(text):
    return BEGIN + "\n\n```text\n" + text + "```\n\n" + END


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    root = Path(argv[1])
    missing = [p for _, files in GROUPS if files for p in files if not (root / p).is_file()] + \
        [p for p in sorted(DRAWN) if not (root / p).is_file()]
    if missing:
        print("include_drawing.py: no such file " + ", ".join(missing) + " (moved? update GROUPS and DRAWN)",
              file=sys.stderr)
        return 1
    text = drawing(root)
    mode = argv[2] if len(argv) > 2 else ""
    if not mode:
        sys.stdout.write(text)
        return 0
    doc = root / DOC
    current = doc.read_text()
    start, stop = current.find(BEGIN), current.find(END)
    if start < 0 or stop < start:
        print(f"{DOC}: no include drawing between its marker lines", file=sys.stderr)
        return 1
    wanted = current[:start] + block(text) + current[stop + len(END):]
    if mode == "--write":
        doc.write_text(wanted)
        return 0
    if mode == "--check":
        if wanted != current:
            print(f"{DOC}: the include drawing is not the tree's; run scripts/include_drawing.py . --write",
                  file=sys.stderr)
            return 1
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
