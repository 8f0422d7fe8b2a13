#!/usr/bin/env python3
"""Keeps the README's integration-guide blocks the same as the files the
OrvOvmf derivation pastes (OvmfPlatform/OrvBoardInfo.*.inc), so the platform
the tests boot is the guide's platform.

In the README, a block follows a marker line naming its file, after one blank
line, indented by four spaces:

    <!-- guide block: OvmfPlatform/OrvBoardInfo.fdf.inc -->

    guide_blocks.py --check README.md   # fails naming each block that differs
    guide_blocks.py --write README.md   # rewrites the blocks from the files
"""
import argparse
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
MARKER = re.compile(r"^<!-- guide block: (\S+) -->$")


def indented(text):
    return "".join(("    " + line if line.strip() else "\n") for line in text.splitlines(keepends=True))


def blocks(lines):
    """(file, first line, end line) of each block after a marker."""
    found = []
    for i, line in enumerate(lines):
        match = MARKER.match(line.rstrip("\n"))
        if not match:
            continue
        if i + 1 >= len(lines) or lines[i + 1].strip():
            raise ValueError(f"line {i + 1}: the marker for {match.group(1)} is not followed by a blank line")
        start = end = i + 2
        while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
            end += 1
        while end > start and not lines[end - 1].strip():  # the blank line after the block
            end -= 1
        found.append((match.group(1), start, end))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true")
    mode.add_argument("--write", action="store_true")
    parser.add_argument("readme", type=Path)
    args = parser.parse_args()

    lines = args.readme.read_text().splitlines(keepends=True)
    try:
        found = blocks(lines)
    except ValueError as error:
        print(f"guide_blocks: {args.readme}: {error}", file=sys.stderr)
        return 2
    if not found:
        print(f"guide_blocks: {args.readme}: no guide block markers", file=sys.stderr)
        return 2
    differ = []
    for name, start, end in reversed(found):
        path = ROOT / name
        if not path.is_file():
            print(f"guide_blocks: {args.readme}: the block file {name} does not exist", file=sys.stderr)
            return 2
        want = indented(path.read_text()).splitlines(keepends=True)
        if lines[start:end] != want:
            differ.append(name)
            lines[start:end] = want
    if args.write:
        args.readme.write_text("".join(lines))
        for name in reversed(differ):
            print(f"rewrote the block of {name}")
        return 0
    for name, _, _ in found:
        print(f"{'FAIL' if name in differ else 'ok  '} {name}: the README's block "
              f"{'differs from' if name in differ else 'is'} the file the platform uses")
    if differ:
        print(f"(guide_blocks.py --write {args.readme} takes the files' text)")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
