#!/usr/bin/env python3
"""The shape of the EDK II images: PE32+ for x64, subsystem 11, sections on
4 KiB pages, no section both writable and executable, no path of the
workspace in the image. NX_COMPAT is required of the images whose toolchain can
set it (--nx: CLANGPDB, through lld-link, in every release; the toolchains that
link ELF for GenFw from EDK II 2025.02 on: GenFw of 2022.11 writes no DLL
characteristics at all).

    image_shape.py [--nx TOOLCHAIN,...] IMAGE...
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import image_facts  # noqa: E402

WRITE, EXECUTE = 0x80000000, 0x20000000
NX_COMPAT = 0x0100


def toolchain(path):
    """GCC5 of OrvBoardInfo2-GCC5-RELEASE.efi."""
    return Path(path).stem.split("-")[1]


def shape(path, nx_toolchains):
    data = Path(path).read_bytes()
    try:
        pe = image_facts.read(path)
    except image_facts.ImageFactsError as error:
        return [f"not a PE image ({error})"], ""
    machine, magic, subsystem = pe.machine, pe.magic, pe.subsystem
    section_alignment, file_alignment = pe.section_alignment, pe.file_alignment
    dll_characteristics = pe.dll_characteristics
    problems = []
    if machine != 0x8664 or magic != 0x20B:
        problems.append(f"machine {machine:#x}, magic {magic:#x}: not PE32+ for x64")
    if subsystem != 11:
        problems.append(f"subsystem {subsystem}, not 11")
    if section_alignment != 0x1000:
        problems.append(f"section alignment {section_alignment:#x}, not 0x1000")
    for section in pe.sections:
        if section.characteristics & WRITE and section.characteristics & EXECUTE:
            problems.append(f"section {section.name} is writable and executable")
    if toolchain(path) in nx_toolchains and not dll_characteristics & NX_COMPAT:
        problems.append(f"DLL characteristics {dll_characteristics:#x} lack NX_COMPAT")
    for marker in (b"/edk2-ws", b"/Build/", str(Path.cwd()).encode()):
        if marker in data:
            problems.append(f"carries a path ({marker.decode()!r})")
    facts = (f"section alignment {section_alignment:#x}, file alignment {file_alignment:#x}, "
             f"DLL characteristics {dll_characteristics:#06x}, {len(data)} bytes")
    return problems, facts


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nx", default="", help="toolchains whose images must be NX_COMPAT")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    nx_toolchains = set(filter(None, args.nx.split(",")))
    failed = False
    for path in args.images:
        if not Path(path).is_file():
            print(f"FAIL {path}: missing (scripts/edk2-build.sh builds it)")
            failed = True
            continue
        problems, facts = shape(path, nx_toolchains)
        print(f"{'FAIL' if problems else 'ok  '} {Path(path).name}: {facts}")
        for problem in problems:
            print(f"  {problem}")
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
