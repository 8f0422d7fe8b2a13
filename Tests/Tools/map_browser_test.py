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

Then the real flash images (Debian's OVMF_CODE_4M and AAVMF_CODE, OVMF once
with a board volume appended and once with that volume damaged): the browser
lays out every text of each map and reports its box (an HTML page holding
the SVG and a script, read back with --dump-dom). No two texts overlap, each
label sits over its region or at the end of a leader from it, every volume,
left-out volume, board-data and ACPI file is labelled on its strip or in an
inset, and the screenshot shows the damaged volume at its offset.

usage: map_browser_test.py TOOL IMAGE SAMPLE_DIR
"""
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import json_corpus  # noqa: E402  (Tests/json_corpus.py)

# The colours the map promises for each kind (Tools/Render/FlashMap.cpp); stated
# here apart from the code that draws them, as the expected values.
VOLUME = (0x4E, 0x79, 0xA7)
BOARD_DATA = (0xF2, 0x8E, 0x2B)
ACPI = (0x94, 0x67, 0xBD)
BACKGROUND = (0xEC, 0xEC, 0xEC)
POINTER = (0xD6, 0x27, 0x28)
LEFT_OUT = (0x9C, 0x1B, 0x1F)
# The page: 1200 px wide, strips 16 px in from either side.
WIDTH, MARGIN = 1200, 16
ACROSS = WIDTH - 2 * MARGIN
ROW0, ROW1 = 18, 26

BOARD_DATA_FILE = "7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4"
ACPI_FILE = "7E374E25-8E01-4FEE-87F2-390C23C606CD"
FILLER_SUBTYPE = "0C4A1E57-7E57-4BAD-8001-020304050607"
OVMF = "/usr/share/OVMF/OVMF_CODE_4M.fd"
AAVMF = "/usr/share/AAVMF/AAVMF_CODE.fd"

# Reads every text's box and every region's rectangle as the browser lays
# them out, into <pre id="out"> for --dump-dom.
MEASURE = """
<script>
const own = (e) => Array.from(e.childNodes).filter((n) => n.nodeType === 3).map((n) => n.data).join("");
const title = (e) => { const t = e.querySelector("title"); return t ? t.textContent : ""; };
const texts = Array.from(document.querySelectorAll("svg text")).map((t) => {
  const b = t.getBBox();
  return {cls: t.getAttribute("class"), box: t.getAttribute("data-box"), anchor: t.getAttribute("data-anchor"),
          text: own(t), x: b.x, y: b.y, w: b.width, h: b.height};
});
const rects = Array.from(document.querySelectorAll("svg rect[data-box]")).map((r) => {
  const b = r.getBBox();
  return {box: r.getAttribute("data-box"), cls: r.getAttribute("class"), named: r.getAttribute("data-named"),
          title: title(r), x: b.x, y: b.y, w: b.width, h: b.height};
});
document.getElementById("out").textContent = JSON.stringify({texts: texts, rects: rects});
</script>
"""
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
        def page(svg_path, strips=2):
            """The page's height, and each strip's top (its background), in order."""
            text = open(svg_path).read()
            check("<script" not in text and "href" not in text, "the SVG is self-contained")
            height = int(float(re.search(r'<svg[^>]* height="([0-9.]+)"', text).group(1)))
            tops = [float(m) for m in
                    re.findall(r'<rect data-box="[0-9]+" class="strip" x="[0-9.]+" y="([0-9.]+)" width="[0-9.]+" height="44"', text)]
            if strips:
                check(len(tops) == strips, "two strips (the flash, the nested volume): %d" % len(tops))
            return height, tops

        height, tops = page(svg)
        report = json_corpus.loads(run("run", "--json", "--image", image, "--firmware", path("flash.fd")).stdout,
                                   "map-browser-run")
        pci = report["record"]["pci"]
        check(report["outcome"] == "published" and pci is not None, "the run publishes: " + report["outcome"])

        def screenshot(svg_path, name, strips=2):
            height, _ = page(svg_path, strips)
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
        # The real flash images.
        def measure(svg_path, name):
            """Every text's and region's box, as the browser lays them out."""
            page_path = path(name + ".html")
            with open(page_path, "w") as out:
                out.write("<!DOCTYPE html><html><body style=\"margin:0\">" + open(svg_path).read() +
                          "<pre id=\"out\"></pre>" + MEASURE + "</body></html>")
            args = [browser, "--headless", "--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run",
                    "--user-data-dir=" + tempfile.mkdtemp(dir=work), "--dump-dom", "file://" + page_path]
            if os.geteuid() == 0:
                args.insert(2, "--no-sandbox")
            dom = subprocess.run(args, check=True, capture_output=True, timeout=120, text=True).stdout
            found = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
            check(found is not None, name + ": the page reports its boxes")
            return json.loads(html.unescape(found.group(1))) if found else {"texts": [], "rects": []}

        def overlap(a, b, slack=0.5):
            return (a["x"] + slack < b["x"] + b["w"] and b["x"] + slack < a["x"] + a["w"] and
                    a["y"] + slack < b["y"] + b["h"] and b["y"] + slack < a["y"] + a["h"])

        def check_labels(name, boxes):
            """No two texts overlap; each label sits over its region or at the end of its leader; every named
            region is labelled on its strip or in an inset. Returns the named regions by title."""
            texts, rects = boxes["texts"], boxes["rects"]
            by_box = {r["box"]: r for r in rects}
            for i, a in enumerate(texts):
                check(a["x"] >= 0 and a["x"] + a["w"] <= WIDTH + 0.5, "%s: %r lies on the page" % (name, a["text"]))
                for b in texts[i + 1:]:
                    check(not overlap(a, b), "%s: %r overlaps %r" % (name, a["text"], b["text"]))
            labelled = set()
            for t in texts:
                r = by_box.get(t["box"])
                if t["cls"] == "label" and r:
                    inside = (t["x"] >= r["x"] - 0.5 and t["x"] + t["w"] <= r["x"] + r["w"] + 0.5 and
                              t["y"] >= r["y"] - 0.5 and t["y"] + t["h"] <= r["y"] + r["h"] + 0.5)
                    check(inside, "%s: label %r inside its region %s" % (name, t["text"], r))
                    labelled.add(r["title"])
                elif t["cls"] == "callout" and r:
                    anchor = float(t["anchor"])
                    check(r["x"] - 0.5 <= anchor <= r["x"] + r["w"] + 0.5,
                          "%s: %r's leader starts on its region" % (name, t["text"]))
                    check(t["x"] - 4 <= anchor <= t["x"] + t["w"] + 0.5,
                          "%s: %r at its leader's end" % (name, t["text"]))
                    check(t["y"] >= r["y"] + r["h"], "%s: %r below its region" % (name, t["text"]))
                    labelled.add(r["title"])
            named = [r for r in rects if r["named"]]
            for r in named:
                check(r["title"] in labelled, "%s: %s %r is labelled" % (name, r["named"], r["title"]))
            return named

        def strip_tops(boxes, cls):
            return sorted(r["y"] for r in boxes["rects"] if r["cls"] == cls)

        board = open(path("a.fv"), "rb").read()
        damaged = bytearray(board)
        first = struct.unpack_from("<H", damaged, 0x30)[0]
        damaged[first + 24 + 5] ^= 0x20  # the board-data file's data no longer matches its checksum
        ovmf = open(OVMF, "rb").read()
        open(path("ovmf-board.fd"), "wb").write(ovmf + board)
        open(path("ovmf-damaged.fd"), "wb").write(ovmf + bytes(damaged))
        maps = [("ovmf-damaged", ["--run", "--image", image, path("ovmf-damaged.fd")]),
                ("ovmf-board", ["--run", "--image", image, path("ovmf-board.fd")]),
                ("aavmf", [AAVMF])]
        for name, args in maps:
            svg_path = path(name + ".svg")
            run("map", *(args + ["-o", svg_path]))
            boxes = measure(svg_path, name)
            named = check_labels(name, boxes)
            picture = screenshot(svg_path, name + ".png", None)
            kinds = {r["title"]: r["named"] for r in named}.values()
            main = strip_tops(boxes, "strip")[0]
            insets = strip_tops(boxes, "inset")
            if name == "ovmf-damaged":
                left = [r for r in named if r["named"] == "volume left out" and r["y"] == main]
                check(len(left) == 1, "ovmf-damaged: one left-out volume on the flash's strip")
                if left:
                    # A sliver at the strip's end, drawn the minimum width and kept on the strip.
                    x, r = x_of(len(ovmf), len(ovmf) + len(damaged)), left[0]
                    check(r["x"] - 0.5 <= x <= r["x"] + r["w"], "ovmf-damaged: the left-out volume at its offset")
                    expect(LEFT_OUT, r["x"] + r["w"] / 2, main + ROW0 / 2, "ovmf-damaged: left-out colour at its offset",
                           picture, 40)
                    check("data checksum is wrong" in left[0]["title"], "ovmf-damaged: says why")
                check(any(t["text"].startswith("left out: file " + BOARD_DATA_FILE + " at 0x48: data checksum is wrong")
                          for t in boxes["texts"]), "ovmf-damaged: the label says why")
                # Magnified: half the page or so.
                check(len(insets) >= 1, "ovmf-damaged: an inset for the small volume")
                if insets:
                    expect(LEFT_OUT, WIDTH * 0.75, insets[0] + ROW0 / 2, "ovmf-damaged: left out in the inset",
                           picture)
            if name == "ovmf-board":
                check("board-data file" in kinds and "ACPI table storage file" in kinds,
                      "ovmf-board: the board-data and ACPI table storage files are named: %s" % kinds)
                fields = [t["text"] for t in boxes["texts"] if t["cls"] == "callout" and t["box"] is None]
                check(sorted(f.split(":")[0] for f in fields) == ["DSDT", "IOAPIC", "PCI", "SIO"],
                      "ovmf-board: the four record fields marked: %s" % fields)
            if name in ("ovmf-board", "aavmf"):
                volumes = {r["title"] for r in named if r["named"] == "volume"}
                check(len(volumes) >= (5 if name == "ovmf-board" else 2), "%s: every volume named: %s" % (name, volumes))
            if name == "aavmf":
                check(len(insets) == 1, "aavmf: volume 0 magnified")
            # A person looks at these: kept on request.
            keep = os.environ.get("ORV_MAP_SCREENSHOTS")
            if keep:
                os.makedirs(keep, exist_ok=True)
                shutil.copy(path(name + ".png"), os.path.join(keep, name + ".png"))
        print("%d failure(s)" % len(failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
