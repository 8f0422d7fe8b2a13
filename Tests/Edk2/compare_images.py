#!/usr/bin/env python3
"""Runs the driver images built by EDK II and the CMake image through
`boardinfo run --json` on the same inputs and requires the same result: outcome,
status, every message byte for byte, the record as volume and offset, and the
pool left behind.

Each case also states the outcome it must have, so two images that fail alike
do not pass.
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

PCI = b"$PCIDATA" + bytes(range(0x20, 0x50))
SIO = b"$SIODATA" + b"\x2e\x00\x4e\x00" + b"COM1" * 4
APIC = b"$APIDATA" + b"\x01\x00\xc0\xfe" * 4

# name: (board-data parts or None, with the sample DSDT, extra run arguments, outcome)
CASES = {
    "sample": (None, None, [], "published"),
    "no-sio": ([PCI, APIC], True, [], "published"),
    "no-dsdt": ([PCI, SIO, APIC], False, [], "published"),
    "pci-only": ([PCI], False, [], "published"),
    "table-at-end": ([b"\0" * 7, APIC, SIO, PCI], True, [], "published"),
    "step-aside": (None, None, ["--preinstalled"], "stepped-aside"),
    "late-listener": ([PCI], False, ["--late-listener", "2"], "published"),
    "no-pci": ([SIO, APIC], True, [], "halted"),
    "no-board-data": ([], True, [], "halted"),
}


def run(boardinfo, image, volume, extra):
    command = [boardinfo, "run", "--image", str(image), "--json"] + extra
    if volume is not None:
        command += ["--fv", str(volume)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if done.returncode not in (0, 1):
        raise RuntimeError(f"{' '.join(command)}: exit {done.returncode}: {done.stderr.strip()}")
    return json.loads(done.stdout)


def make_volume(boardinfo, work, name, parts, with_dsdt, sample_dsdt):
    if parts is None:
        return None
    folder = work / name
    folder.mkdir(parents=True, exist_ok=True)
    command = [boardinfo, "mkfv", "-o", str(folder / "volume.fv")]
    if parts:
        (folder / "board.bin").write_bytes(b"".join(parts))
        command += ["--board-data", str(folder / "board.bin")]
    if with_dsdt:
        command += ["--dsdt", str(sample_dsdt)]
    subprocess.run(command, check=True, capture_output=True, timeout=60)
    return folder / "volume.fv"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--boardinfo", required=True)
    parser.add_argument("--reference", required=True, help="the CMake image")
    parser.add_argument("--sample-dsdt", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("images", nargs="+", help="EDK II images")
    args = parser.parse_args()
    work = Path(args.work)
    for image in args.images:
        if not Path(image).is_file():
            print(f"missing EDK II image {image} (scripts/edk2-build.sh builds it)", file=sys.stderr)
            return 1

    failures = 0
    for name, (parts, with_dsdt, extra, outcome) in CASES.items():
        volume = make_volume(args.boardinfo, work, name, parts, with_dsdt, args.sample_dsdt)
        expected = run(args.boardinfo, args.reference, volume, extra)
        if expected["outcome"] != outcome:
            print(f"FAIL {name}: the CMake image's outcome is {expected['outcome']}, not {outcome}")
            failures += 1
            continue
        for image in args.images:
            got = run(args.boardinfo, image, volume, extra)
            if got != expected:
                failures += 1
                print(f"FAIL {name}: {Path(image).name} differs from the CMake image")
                for key in expected:
                    if got.get(key) != expected[key]:
                        print(f"  {key}: {json.dumps(got.get(key))}\n  want {json.dumps(expected[key])}")
            else:
                print(f"ok   {name}: {Path(image).name}: {outcome}, {len(got['messages'])} message(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
