#!/usr/bin/env python3
"""Writes a board's BoardData.bin from a short text description, in the layout
of the built-in sample (docs/board-data.md): a 16-byte header ("ORVBOARD",
version 1, the number of tables, 4 reserved bytes), then each table that has
entries: its signature, its length (signature included), its entry count and
its entries, little-endian. The file is the board-data section's contents;
the FDF's `SECTION SUBTYPE_GUID` line (or `boardinfo mkfv --board-data`)
adds the section header and the subtype GUID.

    board-data.py DESCRIPTION OUTPUT      (DESCRIPTION "-": standard input)

One entry a line, numbers decimal or 0x-hex, '#' to the end of a line a
comment:

    pci   BUS DEVICE FUNCTION PIN IRQ    # 1 byte each
    sio   TYPE IOBASE IRQ                # 1, 2, 1 bytes
    apic  ID ADDRESS GSIBASE             # 1, 4, 4 bytes

The tables are written in that order whatever the order of the lines; a
table without entries is left out (the driver then reports it missing).
Since the driver takes the first occurrence of a signature anywhere in the
data for the table, data whose bytes hold a signature before its table is
refused. Nothing is written when the description has a fault.
"""
import os
import struct
import sys
import tempfile
from pathlib import Path

# kind: (signature, field sizes in bytes)
TABLES = {
    "pci": (b"$PCIDATA", (1, 1, 1, 1, 1)),
    "sio": (b"$SIODATA", (1, 2, 1)),
    "apic": (b"$APIDATA", (1, 4, 4)),
}
HEADER_MAGIC = b"ORVBOARD"
HEADER_VERSION = 1
SIZE_FORMAT = {1: "B", 2: "H", 4: "I"}
TABLE_HEADER = 12  # signature, length, entry count
# Far beyond any board's description (a table's 16-bit length holds some
# 13,000 PCI entries at most); a larger input is refused unread.
MAX_DESCRIPTION = 1 << 20


class DescriptionError(Exception):
    pass


def parse(text, name):
    """The entries of each kind, in the order given."""
    entries = {kind: [] for kind in TABLES}
    for number, line in enumerate(text.splitlines(), 1):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        where = f"{name}:{number}"
        kind = words[0].lower()
        if kind not in TABLES:
            raise DescriptionError(f"{where}: unknown entry '{words[0]}' (pci, sio or apic)")
        sizes = TABLES[kind][1]
        if len(words) - 1 != len(sizes):
            raise DescriptionError(f"{where}: {kind} takes {len(sizes)} numbers, found {len(words) - 1}")
        values = []
        for word, size in zip(words[1:], sizes):
            try:
                value = int(word, 0)
            except ValueError:
                raise DescriptionError(f"{where}: '{word}' is not a number") from None
            if not 0 <= value < 1 << (8 * size):
                raise DescriptionError(f"{where}: {word} does not fit in {size} byte{'s' if size > 1 else ''}")
            values.append(value)
        entries[kind].append(values)
    return entries


def board_data(entries):
    tables = []
    for kind, (signature, sizes) in TABLES.items():
        rows = entries[kind]
        if not rows:
            continue
        body = b"".join(struct.pack("<" + "".join(SIZE_FORMAT[s] for s in sizes), *row) for row in rows)
        length = TABLE_HEADER + len(body)
        if length > 0xFFFF or len(rows) > 0xFFFF:
            raise DescriptionError(f"the {kind} table is too large for its 16-bit length ({length} bytes)")
        tables.append((kind, signature, signature + struct.pack("<HH", length, len(rows)) + body))
    data = HEADER_MAGIC + struct.pack("<HHI", HEADER_VERSION, len(tables), 0)
    starts = []
    for kind, signature, table in tables:
        starts.append((kind, signature, len(data)))
        data += table
    for kind, signature, start in starts:
        first = data.find(signature)
        if first != start:
            raise DescriptionError(f"the bytes at offset {first} spell {signature.decode()}, ahead of the {kind} "
                                   f"table at {start}: the driver would take them for the table")
    return data


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    source, output = argv[1], Path(argv[2])
    try:
        if source == "-":
            raw = sys.stdin.buffer.read(MAX_DESCRIPTION + 1)
        else:
            with open(source, "rb") as description:
                raw = description.read(MAX_DESCRIPTION + 1)
        if len(raw) > MAX_DESCRIPTION:
            raise DescriptionError(f"{source}: larger than {MAX_DESCRIPTION} bytes, not a board description")
        text = raw.decode("ascii")
        data = board_data(parse(text, "<stdin>" if source == "-" else source))
    except (OSError, UnicodeDecodeError) as error:
        print(f"board-data: {source}: {error}", file=sys.stderr)
        return 2
    except DescriptionError as error:
        print(f"board-data: {error}", file=sys.stderr)
        return 1
    # Written beside and renamed: a fault leaves no half-written file.
    try:
        fd, tmp = tempfile.mkstemp(dir=output.parent, prefix=output.name + ".")
    except OSError as error:
        print(f"board-data: {output}: {error.strerror}", file=sys.stderr)
        return 2
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(tmp, output)
    except OSError as error:
        os.unlink(tmp)
        print(f"board-data: {output}: {error.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
