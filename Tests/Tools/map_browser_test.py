#!/usr/bin/env python3
"""boardinfo map, rendered by a real browser (Debian's chromium, headless).

Builds a flash image whose volumes sit at offsets this script chooses (one
holding a nested volume), draws it with `boardinfo map --run`, takes a
screenshot and checks the picture: each volume's colour begins where its
offset puts it (and not before), the board-data and ACPI table storage files
show their colours at their offsets, the nested volume's strip shows them at
its own scale, and the record's PCI field is marked where the run says it
points. File offsets come from walking the volumes' FFS headers here, not
from the tool. The PNG is decoded with zlib alone.

usage: map_browser_test.py TOOL IMAGE SAMPLE_DIR
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# The colours the map promises for each kind (Tools/FlashMap.cpp); stated
# here apart from the code that draws them, as the expected values.
VOLUME = (0x4E, 0x79, 0xA7)
BOARD_DATA = (0xF2, 0x8E, 0x2B)
ACPI = (0x94, 0x67, 0xBD)
BACKGROUND = (0xEC, 0xEC, 0xEC)
POINTER = (0xD6, 0x27, 0x28)
# The page: 1200 px wide, strips 16 px in from either side.
WIDTH, MARGIN = 1200, 16
ACROSS = WIDTH - 2 * MARGIN
ROW0, ROW1 = 18, 26

BOARD_DATA_FILE = "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4"
ACPI_FILE = "7E374E25-8E01-4FEE-87F2-390C23C606CD"
FILLER_SUBTYPE = "0C4A1E57-7E57-4BAD-8001-020304050607"
NESTED_FILE = "0C4A1E58-7E57-4BAD-8001-020304050607"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def guid_text(b):
    a, b2, c = struct.unpack_from("<IHH", b)
    rest = b[8:16].hex().upper()
    return "%08X-%04X-%04X-%s-%s" % (a, b2, c, rest[:4], rest[4:])


def ffs_files(volume):
    """(name, offset, size) of each file in an FFS2 volume, from its headers."""
    header_length = struct.unpack_from("<H", volume, 0x30)[0]
    length = struct.unpack_from("<Q", volume, 0x20)[0]
    pos, files = header_length, []
    while pos + 24 <= length:
        pos = (pos + 7) & ~7
        header = volume[pos:pos + 24]
        if header == b"\xff" * 24:
            break
        size = int.from_bytes(header[0x14:0x17], "little")
        files.append((guid_text(header), pos, size))
        pos += size
    return files


def file_at(volume, name):
    for n, offset, size in ffs_files(volume):
        if n == name:
            return offset, size
    raise SystemExit("fixture: no file " + name)


def read_png(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form"
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            corner = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        prev = line
    return width, height, rows


def x_of(offset, strip_size):
    return MARGIN + ACROSS * offset / strip_size


def main():
    tool, image, sample = sys.argv[1], sys.argv[2], sys.argv[3]
    browser = shutil.which("chromium")
    if not browser:
        raise SystemExit("chromium is not installed (scripts/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="orv-map-")
    try:
        def path(name):
            return os.path.join(work, name)

        def run(*args, **kw):
            return subprocess.run([tool] + list(args), check=True, capture_output=True, timeout=120, **kw)

        # Volume A: the sample's board data and DSDT, and a filler section in
        # the board-data file, so that file is wide at the flash's scale.
        open(path("filler.bin"), "wb").write(b"\0" * 0x600)
        run("mkfv", "-o", path("a.fv"), "--board-data", os.path.join(sample, "BoardData.bin"),
            "--board-data", FILLER_SUBTYPE + ":" + path("filler.bin"), "--dsdt", os.path.join(sample, "Dsdt.aml"))
        # Volume B: A again, as a nested volume.
        run("mkfv", "-o", path("b.fv"), "--file", NESTED_FILE + ":fv:" + path("a.fv"))
        a, b = open(path("a.fv"), "rb").read(), open(path("b.fv"), "rb").read()
        a_at = 0x1000
        b_at = a_at + len(a) + 0x800
        flash = b"\xff" * a_at + a + b"\xff" * 0x800 + b + b"\xff" * 0x400
        open(path("flash.fd"), "wb").write(flash)

        # The map alone (record markers would cross the files they point
        # into), then with the run's markers.
        svg, svg_run = path("map.svg"), path("map-run.svg")
        run("map", path("flash.fd"), "-o", svg)
        run("map", "--run", "--image", image, path("flash.fd"), "-o", svg_run)
        def page(svg_path):
            """The page's height, and each strip's top (its background), in order."""
            text = open(svg_path).read()
            check("<script" not in text and "href" not in text, "the SVG is self-contained")
            height = int(float(re.search(r'<svg[^>]* height="([0-9.]+)"', text).group(1)))
            tops = [float(m) for m in
                    re.findall(r'<rect x="[0-9.]+" y="([0-9.]+)" width="[0-9.]+" height="44" fill="#ececec"', text)]
            check(len(tops) == 2, "two strips (the flash, the nested volume): %d" % len(tops))
            return height, tops

        height, tops = page(svg)
        report = json.loads(run("run", "--json", "--image", image, "--firmware", path("flash.fd")).stdout)
        pci = report["record"]["pci"]
        check(report["outcome"] == "published" and pci is not None, "the run publishes: " + report["outcome"])

        def screenshot(svg_path, name):
            height, _ = page(svg_path)
            png = path(name)
            args = [browser, "--headless", "--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
                    "--user-data-dir=" + tempfile.mkdtemp(dir=work), "--screenshot=" + png,
                    "--window-size=%d,%d" % (WIDTH, height), "file://" + svg_path]
            if os.geteuid() == 0:
                args.insert(2, "--no-sandbox")
            subprocess.run(args, check=True, capture_output=True, timeout=120)
            width, png_height, rows = read_png(png)
            check(width == WIDTH and png_height == height, "screenshot of %dx%d: %dx%d" % (WIDTH, height, width,
                                                                                          png_height))
            return rows

        rows = screenshot(svg, "map.png")

        def pixel(x, y, picture=None):
            return (picture or rows)[int(y)][int(x)]

        # Fills are exact; a thin marker may be blended at its edges.
        def expect(colour, x, y, what, picture=None, tolerance=0):
            got = pixel(x, y, picture)
            close = all(abs(g - c) <= tolerance for g, c in zip(got, colour))
            check(close, "%s: at (%d, %d) %s, expected %s" % (what, x, y, got, colour))

        flash_size = len(flash)
        volume_row = tops[0] + ROW0 / 2
        files_row = tops[0] + ROW0 + ROW1 / 2
        for name, at, size in (("volume A", a_at, len(a)), ("volume B", b_at, len(b))):
            start, end = x_of(at, flash_size), x_of(at + size, flash_size)
            expect(VOLUME, start + 2, volume_row, name + " begins at its offset")
            expect(VOLUME, (start + end) / 2, volume_row, name + " across its middle")
            expect(BACKGROUND, start - 3, volume_row, name + " not before its offset")
            expect(BACKGROUND, end + 3, volume_row, name + " not past its end")

        board_offset, board_size = file_at(a, BOARD_DATA_FILE)
        acpi_offset, acpi_size = file_at(a, ACPI_FILE)
        board_x = x_of(a_at + board_offset, flash_size)
        expect(BOARD_DATA, x_of(a_at + board_offset + board_size / 2, flash_size), files_row,
               "board-data file in volume A")
        expect(BOARD_DATA, board_x + 1.5, files_row, "board-data file begins at its offset")
        check(pixel(board_x - 2, files_row) != BOARD_DATA, "board-data file not before its offset")
        # A tiny file: drawn 3 px wide at least; its first whole pixel.
        acpi_x = x_of(a_at + acpi_offset, flash_size)
        expect(ACPI, int(acpi_x) + 1, files_row, "ACPI table storage file in volume A (a few pixels wide)")

        # The nested volume (A inside B) on its own strip, to its own scale.
        if len(tops) == 2:
            nested_files = tops[1] + ROW0 + ROW1 / 2
            expect(VOLUME, WIDTH / 2, tops[1] + ROW0 / 2, "the nested volume fills its strip")
            expect(BOARD_DATA, x_of(board_offset + board_size / 2, len(a)), nested_files,
                   "board-data file in the nested volume")
            expect(ACPI, x_of(acpi_offset + acpi_size / 2, len(a)), nested_files,
                   "ACPI table storage file in the nested volume")

        # The PCI field: a triangle above the files row at where it points.
        if pci is not None:
            marked = screenshot(svg_run, "map-run.png")
            top = page(svg_run)[1][0]
            base = {0: a_at, 1: b_at}.get(pci["volume"])
            check(base is not None, "the PCI field points into a volume of the flash: %s" % pci)
            if base is not None:
                x = x_of(base + pci["offset"], flash_size)
                expect(POINTER, x, top + ROW0 - 3, "the PCI field's marker", marked, 4)
                # and not elsewhere: volume B holds nothing the record points at.
                expect(VOLUME, x_of(b_at + len(b) / 2, flash_size), top + ROW0 - 3, "no marker in volume B", marked)
        print("%d failure(s)" % len(failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
