#!/usr/bin/env python3
"""The package declaration and the published header give each GUID the same
value: EDK II's AutoGen defines the globals from OrvBoardInfoPkg.dec, the
standalone build and every consumer use the header's macros. The header's
values are those the C consumer compiles (its --guids lines), so nothing here
reads C."""

import re
import subprocess
import sys
from pathlib import Path


def registry(numbers):
    """{ 0x7B9A0A12, 0x42F8, 0x4D4C, { 0x82, ... } } as 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4."""
    d = numbers
    return "%08X-%04X-%04X-%02X%02X-%s" % (d[0], d[1], d[2], d[3], d[4], "".join("%02X" % b for b in d[5:]))


def main():
    root, consumer = Path(sys.argv[1]), sys.argv[2]
    dec = (root / "OrvBoardInfoPkg.dec").read_text()
    declared = {}
    for m in re.finditer(r"^\s*(g\w+)\s*=\s*(\{.*\})\s*$", dec, re.M):
        numbers = [int(n, 16) for n in re.findall(r"0x([0-9A-Fa-f]+)", m.group(2))]
        declared[m.group(1)] = registry(numbers) if len(numbers) == 11 else f"{len(numbers)} numbers, not 11"
    out = subprocess.run([consumer, "--guids"], capture_output=True, text=True, check=True).stdout
    compiled = dict(line.split("=", 1) for line in out.splitlines())
    failed = False
    for name in sorted(set(declared) | set(compiled)):
        a, b = declared.get(name), compiled.get(name)
        if a != b:
            print(f"FAIL {name}: {a} in OrvBoardInfoPkg.dec, {b} in the header")
            failed = True
        else:
            print(f"ok   {name} = {a}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
