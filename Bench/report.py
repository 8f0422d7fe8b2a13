#!/usr/bin/env python3
"""Runs the benchmarks and prints one table, each figure beside its reference.

    Bench/report.py --build build-bench [--markdown] [--no-timing]

Instruction counts come from bench_counts under callgrind (repeatable from run
to run); nanoseconds from bench_micro (Google Benchmark; they vary with the
machine and its load); whole driver runs, in their confined child, from
bench_run (wall time). The targets are printed as met or missed: figures to
read, never a failure of this command.
"""

import argparse
import glob
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts"))
import image_facts as pe_image  # noqa: E402


def run_callgrind(build, image, workdir):
    out = os.path.join(workdir, "callgrind.out")
    cmd = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--dump-instr=yes", "--dump-line=no",
           "--compress-pos=no", "--compress-strings=no", "--callgrind-out-file=" + out,
           os.path.join(build, "bench", "bench_counts"), image]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit("bench_counts under callgrind failed:\n" + proc.stderr[-3000:])
    facts = {"notes": []}
    for line in proc.stdout.splitlines():
        words = line.split()
        if words[:1] == ["image-search"]:
            facts["notes"].append(line)
    dumps = {}
    # In the program's order: dumps are numbered as they were written.
    for path in sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1])):
        name, total, costs = parse_dump(path)
        if name:
            dumps[name] = (total, costs)
    return dumps, facts


def run_driver_timing(build, image):
    """bench_run's lines: the round trip of a call, whole runs on the sample
    and, when Debian's OVMF is there, on its flash image."""
    cmd = [os.path.join(build, "bench", "bench_run"), image, os.path.join(build, "Sample", "OrvSample.fv")]
    if os.path.exists(OVMF_FLASH):
        cmd.append(OVMF_FLASH)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit("bench_run failed:\n" + proc.stderr[-3000:])
    return [line.split("|")[1:4] for line in proc.stdout.splitlines() if line.startswith("run|")]


OVMF_FLASH = "/usr/share/OVMF/OVMF_CODE_4M.fd"


def parse_dump(path):
    """The dump's trigger name, its total Ir and the Ir of each instruction
    address (self cost only: the line after a calls= line is the call's
    inclusive cost and is skipped)."""
    name, total, costs, skip = None, 0, {}, False
    with open(path) as f:
        for line in f:
            if line.startswith("desc: Trigger: Client Request: "):
                name = line[len("desc: Trigger: Client Request: "):].strip()
            elif line.startswith("summary:"):
                total = int(line.split()[1])
            elif line.startswith("calls="):
                skip = True
            elif line.startswith("0x"):
                if skip:
                    skip = False
                    continue
                address, cost = line.split()[:2]
                address = int(address, 16)
                costs[address] = costs.get(address, 0) + int(cost)
    return name, total, costs


def run_timing(build, image):
    cmd = [os.path.join(build, "bench", "bench_micro"), image, "--benchmark_format=json", "--benchmark_min_time=0.05"]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit("bench_micro failed:\n" + proc.stderr[-3000:])
    times = {}
    for b in json.loads(proc.stdout)["benchmarks"]:
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        times[b["name"]] = (b["real_time"] * scale, b.get("bytes_per_second"))
    return times


SECTION_FLAGS = ((0x20, "code"), (0x40, "data"), (0x80, "bss"), (0x02000000, "discardable"),
                 (0x40000000, "R"), (0x80000000, "W"), (0x20000000, "X"))


def map_sections(path):
    """Lengths of the sections an lld-link map lists ("0001:00000000 00001348H .text CODE")."""
    sections = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) == 4 and words[1].endswith("H") and words[3] in ("CODE", "DATA"):
                sections[words[2]] = sections.get(words[2], 0) + int(words[1][:-1], 16)
    return sections


def image_facts(path):
    pe = pe_image.read(path)
    sections = [(s.name, s.rva, s.virtual_size, s.raw_size,
                 " ".join(n for bit, n in SECTION_FLAGS if s.characteristics & bit)) for s in pe.sections]
    return {"file": os.path.getsize(path), "machine": pe.machine, "subsystem": pe.subsystem, "image": pe.size_of_image,
            "headers": pe.size_of_headers, "alignment": (pe.section_alignment, pe.file_alignment),
            "sections": sections}


class Table:
    def __init__(self, markdown):
        self.markdown = markdown

    def note(self, *lines):
        if self.markdown:
            print()
            print(" ".join(lines))
        else:
            for line in lines:
                print("  " + line)

    def print(self, title, header, rows):
        print()
        print(("### " if self.markdown else "") + title)
        if self.markdown:
            print()
            print("| " + " | ".join(header) + " |")
            print("|" + "|".join("---" for _ in header) + "|")
            for row in rows:
                print("| " + " | ".join(row) + " |")
            return
        widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
        # Figures right-aligned in columns of figures; two-column tables are
        # a label and a sentence.
        numeric = lambda c: len(header) > 2 and (c.replace(".", "", 1).isdigit() or c in ("-", "met", "missed"))
        line = lambda r: ("  " + "  ".join(c.rjust(w) if i and numeric(c) else c.ljust(w)
                                           for i, (c, w) in enumerate(zip(r, widths)))).rstrip()
        print(line(header))
        print("  " + "  ".join("-" * w for w in widths))
        for row in rows:
            print(line(row))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--image", help="driver image (default: BUILD/OrvBoardInfo2.efi)")
    parser.add_argument("--markdown", action="store_true", help="print Markdown tables")
    parser.add_argument("--no-timing", action="store_true", help="instruction counts only")
    args = parser.parse_args()
    image = args.image or os.path.join(args.build, "OrvBoardInfo2.efi")

    with tempfile.TemporaryDirectory() as workdir:
        dumps, facts = run_callgrind(args.build, image, workdir)
    times = {} if args.no_timing else run_timing(args.build, image)
    table = Table(args.markdown)

    def ns(name, per_byte=False):
        if name not in times:
            return "-"
        real, bps = times[name]
        return "%.3f" % (1e9 / bps) if per_byte and bps else "%.0f" % real

    # ---- FindTableSignature
    cases, impls = [], []
    for name in dumps:
        parts = name.split("|")
        if parts[0] == "search":
            if parts[1] not in cases:
                cases.append(parts[1])
            if parts[2] not in impls:
                impls.append(parts[2])
    order = [i for i in ("image", "host build", "byte loop", "memmem") if i in impls]
    judged = "image" if "image" in order else "host build"
    rows = []
    for case in sorted(cases, key=lambda c: ({"4 KiB": 0, "64 KiB": 1, "1 MiB": 2}[c.split(",")[0]], c)):
        size = {"4 KiB": 4 << 10, "64 KiB": 64 << 10, "1 MiB": 1 << 20}[case.split(",")[0]]
        per_byte = {i: dumps["search|%s|%s" % (case, i)][0] / size for i in order}
        verdict = "met" if per_byte[judged] <= 1.0 and per_byte[judged] < per_byte["memmem"] else "missed"
        row = [case] + ["%.3f" % per_byte[i] for i in order] + [verdict]
        if times:
            row += [ns("search|%s|%s" % (case, i), True) for i in order]
        rows.append(row)
    header = ["buffer"] + order + ["%s: <= 1, < memmem" % judged]
    if times:
        header += ["ns/B " + i for i in order]
    table.print("FindTableSignature: instructions per byte scanned (callgrind)", header, rows)
    table.note("image: the shipped code, called inside the loaded image; host build: the same source, clang -Os",
               "for Linux; byte loop: one unaligned 8-byte compare per start; pseudo-random data, a '$' per 256 bytes.")
    for note in facts["notes"]:
        table.note("(" + note + ")")

    # ---- FormatText
    rows = []
    edk2 = any(name.endswith("|AsciiSPrint") for name in dumps)
    for name in dumps:
        if name.startswith("format|") and name.endswith("|ours"):
            case = name.split("|")[1]
            ours, ref = dumps[name][0], dumps["format|%s|snprintf" % case][0]
            row = [case, str(ours), str(ref), "%.2f" % (ours / ref), "met" if ours * 2 <= ref else "missed"]
            if edk2:
                asp = dumps["format|%s|AsciiSPrint" % case][0]
                row += [str(asp), "%.2f" % (ours / asp)]
            if times:
                row += [ns("format|%s|%s" % (case, f)) for f in ["ours", "snprintf"] + (["AsciiSPrint"] if edk2 else [])]
            rows.append(row)
    header = ["message", "FormatText", "snprintf", "ratio", "<= 1/2 of snprintf"]
    if edk2:
        header += ["AsciiSPrint", "ratio"]
    if times:
        header += ["ns ours", "ns snprintf"] + (["ns AsciiSPrint"] if edk2 else [])
    table.print("FormatText against glibc snprintf%s, the driver's format strings, room 2008: instructions (callgrind)" % (
        " and EDK II's AsciiSPrint" if edk2 else ""), header, rows)
    table.note("host build, clang -Os (the image's own cost per message shows in the warnings run below); a group is",
               "the three messages of one missing table, from the driver's own format strings and arguments (the rule",
               "as '%s', the table and settings names as '%s', the status as '%r'); snprintf gets the status's name.")
    if edk2:
        table.note("AsciiSPrint: EDK II 2022.11's BasePrintLib compiled for the host from the fetched tree as a RELEASE",
                   "build has it (no assertions), '%a' for the driver's 8-bit '%s'; it writes \\r\\n for each \\n and",
                   "\"Not Found\" for EFI_NOT_FOUND, otherwise the same text (checked before measuring).")
    else:
        table.note("(no AsciiSPrint column: built without EDK II's source; scripts/bench.sh fetches it)")

    sizes = {}
    for name in ("FormatText", "AsciiSPrint"):
        path = os.path.join(args.build, "bench", "size", name + ".efi.map")
        if os.path.exists(path):
            sizes[name] = map_sections(path)
    if len(sizes) == 2:
        rows = []
        for name, sections in sizes.items():
            rows.append([name, str(sections.get(".text", 0)), str(sections.get(".rdata", 0)),
                         str(sum(sections.values()))])
        total = {n: sum(s.values()) for n, s in sizes.items()}
        rows.append(["FormatText / AsciiSPrint", "", "", "%.2f" % (total["FormatText"] / total["AsciiSPrint"])])
        table.print("Formatter code in an image: bytes the linker keeps for it (lld-link /opt:ref)",
                    ["formatter", "code", "read-only data", "in all"], rows)
        table.note("Each in an EFI image of its own whose entry only takes the formatter's address, both compiled with",
                   "the image's code flags (clang -Oz for x86_64 UEFI) without link-time optimisation. FormatText with",
                   "its number and status-name routines; AsciiSPrint with the BasePrintLib, BaseLib and BaseMemoryLib",
                   "code it reaches. The entries' few bytes are counted in both.")

    # ---- The driver runs, in their child
    if not args.no_timing:
        rows = run_driver_timing(args.build, image)
        table.print("Driver runs in the confined child: wall time (median; figures vary with the machine's load)",
                    ["", "figure", ""], rows)
        table.note("A run before the child model called the firmware in its own process: the in-process line is",
                   "that cost. The flash run's figure is set beside the decode of its LZMA sections alone.")

    # ---- The image
    try:
        img = image_facts(image)
    except pe_image.ImageFactsError as error:
        sys.exit(f"report: {error}")
    rows = [["file", "%d bytes (image %d in memory, headers %d, alignment %d/%d, subsystem %d)" % (
        img["file"], img["image"], img["headers"], img["alignment"][0], img["alignment"][1], img["subsystem"])]]
    for name, rva, vsize, raw, flags in img["sections"]:
        rows.append([name, "RVA 0x%04x, %d bytes in memory, %d in the file, %s" % (rva, vsize, raw, flags)])
    table.print("Image %s" % os.path.basename(image), ["", "figure"], rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
