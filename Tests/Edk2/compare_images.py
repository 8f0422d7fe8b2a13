#!/usr/bin/env python3
"""Runs the driver images built by EDK II and the CMake image through
`boardinfo run --json` on the same inputs and requires the same result: outcome,
status, every message byte for byte, the record as volume and offset, the pool
left behind, and the call trace (every service call with its arguments and
result; host addresses left out).

Each case also states the outcome it must have, so two images that fail alike
do not pass.
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import json_corpus  # noqa: E402  (Tests/json_corpus.py)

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


# Host addresses in the call trace differ from run to run.
RUN_SPECIFIC = {"address", "handle", "interface"}


def comparable(value):
    if isinstance(value, dict):
        return {k: comparable(v) for k, v in value.items() if k not in RUN_SPECIFIC}
    if isinstance(value, list):
        return [comparable(v) for v in value]
    return value


def first_difference(got, want, path=""):
    if type(got) is not type(want):
        return path, got, want
    if isinstance(want, dict):
        for key in sorted(set(got) | set(want)):
            found = first_difference(got.get(key), want.get(key), f"{path}.{key}")
            if found:
                return found
        return None
    if isinstance(want, list):
        for index in range(max(len(got), len(want))):
            if index >= len(got) or index >= len(want):
                return f"{path}[{index}]", got[index:index + 1], want[index:index + 1]
            found = first_difference(got[index], want[index], f"{path}[{index}]")
            if found:
                return found
        return None
    return None if got == want else (path, got, want)


def run(boardinfo, image, volume, extra):
    command = [boardinfo, "run", "--image", str(image), "--json"] + extra
    if volume is not None:
        command += ["--fv", str(volume)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if done.returncode not in (0, 1):
        raise RuntimeError(f"{' '.join(command)}: exit {done.returncode}: {done.stderr.strip()}")
    result = json_corpus.loads(done.stdout, "compare-images")
    # Which image ran, where it was mapped and its size differ by design.
    result.pop("image", None)
    return comparable(result)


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
                path, value, want = first_difference(got, expected)
                print(f"FAIL {name}: {Path(image).name} differs from the CMake image at {path}:\n"
                      f"  got  {json.dumps(value)[:400]}\n  want {json.dumps(want)[:400]}")
            else:
                print(f"ok   {name}: {Path(image).name}: {outcome}, {len(got['messages'])} message(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
