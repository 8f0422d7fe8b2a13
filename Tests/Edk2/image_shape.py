#!/usr/bin/env python3
"""The shape of the EDK II images: PE32+ for x64, subsystem 11, sections on
4 KiB pages, no section both writable and executable, no path of the
workspace in the image. NX_COMPAT is required of the images whose toolchain can
set it (CLANGPDB, through lld-link); GenFw of EDK II 2022.11, which makes the
GCC5 image from ELF, writes no DLL characteristics at all.
"""

import struct
import sys
from pathlib import Path

WRITE, EXECUTE = 0x80000000, 0x20000000
NX_COMPAT = 0x0100


def shape(path):
    data = Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return ["not a PE image"], ""
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    section_alignment, file_alignment = struct.unpack_from("<II", data, opt + 32)
    subsystem, dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
    problems = []
    if machine != 0x8664 or magic != 0x20B:
        problems.append(f"machine {machine:#x}, magic {magic:#x}: not PE32+ for x64")
    if subsystem != 11:
        problems.append(f"subsystem {subsystem}, not 11")
    if section_alignment != 0x1000:
        problems.append(f"section alignment {section_alignment:#x}, not 0x1000")
    table = opt + optional_size
    for index in range(sections):
        name = data[table + 40 * index:table + 40 * index + 8].rstrip(b"\0").decode("latin-1")
        flags = struct.unpack_from("<I", data, table + 40 * index + 36)[0]
        if flags & WRITE and flags & EXECUTE:
            problems.append(f"section {name} is writable and executable")
    if "CLANGPDB" in Path(path).name and not dll_characteristics & NX_COMPAT:
        problems.append(f"DLL characteristics {dll_characteristics:#x} lack NX_COMPAT")
    for marker in (b"/edk2-ws", b"/Build/", str(Path.cwd()).encode()):
        if marker in data:
            problems.append(f"carries a path ({marker.decode()!r})")
    facts = (f"section alignment {section_alignment:#x}, file alignment {file_alignment:#x}, "
             f"DLL characteristics {dll_characteristics:#06x}, {len(data)} bytes")
    return problems, facts


def main():
    failed = False
    for path in sys.argv[1:]:
        if not Path(path).is_file():
            print(f"FAIL {path}: missing (scripts/edk2-build.sh builds it)")
            failed = True
            continue
        problems, facts = shape(path)
        print(f"{'FAIL' if problems else 'ok  '} {Path(path).name}: {facts}")
        for problem in problems:
            print(f"  {problem}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
