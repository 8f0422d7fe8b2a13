#!/usr/bin/env python3
"""Runs the benchmarks and prints the tables, each figure beside its reference;
with --markdown-file, also writes everything printed to one Markdown file.

    Bench/report.py --build build-bench [--markdown] [--markdown-file PATH] [--no-timing]

Instruction counts come from bench_counts under callgrind (repeatable from run
to run), whole runs among them with the image loaded in that process;
nanoseconds from bench_micro (Google Benchmark; they vary with the
machine and its load); whole driver runs, in their confined child, from
bench_run (wall time). The targets are printed as met or missed: figures to
read, never a failure of this command.
"""

import argparse
import glob
import json
import os
import re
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
           os.path.join(build, "bench", "bench_counts"), image, os.path.join(build, "Sample", "OrvSample.fv")]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        sys.exit("bench_counts under callgrind failed:\n" + proc.stderr[-3000:])
    facts = {"notes": [], "run_images": {}}
    for line in proc.stdout.splitlines():
        words = line.split()
        if words[:1] == ["image-search"]:
            facts["notes"].append(line)
        elif line.startswith("run-image|"):
            _, case, base, size = line.split("|")
            facts["run_images"][case] = (int(base, 16), int(size))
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


# The formatter's routines as the image's linker map names them (LTO keeps
# them apart; the status names are inlined into FormatTextV).
FORMATTER_ROUTINES = ("FormatTextV", "FormatText", "ParseDirective", "NumberToText", "UpperCaseText", "TextLength")


def map_code_symbols(path):
    """(RVA, name) of each code symbol an lld-link map lists, in address order
    ("0001:00000280       FormatTextV   0000000140001280   obj"), and the code's end."""
    preferred, symbols, length, start = None, [], 0, None
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[:4] == ["Preferred", "load", "address", "is"]:
                preferred = int(words[4], 16)
            elif len(words) == 4 and words[0].startswith("0001:") and words[2] == ".text":
                length += int(words[1][:-1], 16)
            elif preferred is not None and len(words) >= 3 and words[0].startswith("0001:") and \
                    re.fullmatch(r"[0-9a-fA-F]{16}", words[2]):
                rva = int(words[2], 16) - preferred
                symbols.append((rva, words[1]))
                start = rva - int(words[0].split(":")[1], 16)
    symbols.sort()
    return symbols, (start + length if start is not None else None)


def routine_name(symbol):
    """FormatTextV, or ParseDirective from ?ParseDirective@?A0x...@orv@@YA..."""
    return symbol[1:].split("@", 1)[0] if symbol.startswith("?") else symbol


def split_image_cost(costs, base, size, map_path):
    """Instructions executed inside the image at base, and of them in the formatter's routines."""
    inside = {a - base: c for a, c in costs.items() if base <= a < base + size}
    symbols, code_end = map_code_symbols(map_path)
    if not symbols or code_end is None:
        sys.exit("report: no code symbols in " + map_path)
    formatter = 0
    for i, (rva, name) in enumerate(symbols):
        if routine_name(name) not in FORMATTER_ROUTINES:
            continue
        end = symbols[i + 1][0] if i + 1 < len(symbols) else code_end
        formatter += sum(c for a, c in inside.items() if rva <= a < end)
    return sum(inside.values()), formatter


def image_facts(path):
    pe = pe_image.read(path)
    sections = [(s.name, s.rva, s.virtual_size, s.raw_size,
                 " ".join(n for bit, n in SECTION_FLAGS if s.characteristics & bit)) for s in pe.sections]
    return {"file": os.path.getsize(path), "machine": pe.machine, "subsystem": pe.subsystem, "image": pe.size_of_image,
            "headers": pe.size_of_headers, "alignment": (pe.section_alignment, pe.file_alignment),
            "sections": sections}


PREFACE = """\
# Performance

Written by `scripts/bench.sh` from what it measured; run it again rather than
edit this file. Each figure stands beside a reference measured in the same run:

- **FindTableSignature**: instructions per byte the signature search scans, the
  shipped image's own code beside the same source built for Linux, two plain
  loops and glibc's `memmem`, on inputs that favour it and inputs that do not.
- **FormatText**: instructions per message for the driver's own format strings
  and arguments, beside glibc's `snprintf` and EDK II's `AsciiSPrint`; then the
  bytes of code each formatter brings into an EFI image.
- **Whole driver runs in this process**: instructions the shipped image
  executes in a run against the unit tests' fake firmware serving the sample,
  with every table found and with three warning groups, the formatter's share
  apart.
- **Driver runs in the confined child**: wall time of a firmware call's round
  trip over the channel beside the same service called in-process, of a whole
  run on the sample, and of a run on Debian's OVMF beside the decode of its
  LZMA section alone.
- **Volume parser**: wall time of parsing Debian's OVMF and AAVMF images, of
  `boardinfo volumes` and `run --firmware` on them, beside decoding their LZMA
  sections alone (in one process, and as a process of its own); the host's work on a 16 MiB board-data volume beside the
  driver's search of it; a flash image with a candidate volume header every 16
  bytes.
- **Image**: the driver image's size and sections.

Each table's note says how it was measured. Which figures depend on the machine:
instruction counts come from valgrind's callgrind and repeat from run to run
(but for a slight drift in a whole run's count outside the image), follow the
compiler, glibc and valgrind, and glibc's `memmem` and `snprintf` pick their
code by the processor's features; nanosecond columns (ns, ns/B) come from
Google Benchmark on the machine named below, vary with its load, and compare
only within one row; byte sizes follow the compiler and linker alone. Targets
are shown as met or missed; they never fail the run.
"""


class Table:
    """Prints each table and note as it comes (plain text or Markdown) and keeps
    them, so that everything printed can be written as one Markdown file."""

    def __init__(self, markdown):
        self.markdown = markdown
        self.blocks = []

    def note(self, *lines):
        self.blocks.append(("note", lines))
        if self.markdown:
            print()
            print(markdown_text(" ".join(lines)))
        else:
            for line in lines:
                print("  " + line)

    def print(self, title, header, rows):
        self.blocks.append(("table", (title, header, rows)))
        print()
        if self.markdown:
            print("\n".join(markdown_table(title, header, rows)))
            return
        print(title)
        widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
        # Figures right-aligned in columns of figures; two-column tables are
        # a label and a sentence.
        line = lambda r: ("  " + "  ".join(c.rjust(w) if i and numeric(c, len(header)) else c.ljust(w)
                                           for i, (c, w) in enumerate(zip(r, widths)))).rstrip()
        print(line(header))
        print("  " + "  ".join("-" * w for w in widths))
        for row in rows:
            print(line(row))

    def text(self, title, lines):
        """A block a benchmark printed itself, kept as it printed it."""
        self.blocks.append(("text", (title, lines)))
        print()
        print(title)
        if self.markdown:
            print("```")
        for line in lines:
            print(line)
        if self.markdown:
            print("```")

    def write_markdown(self, path, preface):
        """Every table and note printed so far, after the preface."""
        out = [preface.rstrip("\n")]
        for kind, content in self.blocks:
            out.append("")
            if kind == "note":
                out.append(markdown_text(" ".join(content)))
            elif kind == "text":
                out += ["### " + markdown_text(content[0]), "", "```"] + list(content[1]) + ["```"]
            else:
                out += markdown_table(*content)
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(out) + "\n")
        os.replace(tmp, path)


def measured_with(build):
    """The compiler, C library, valgrind and processor behind the figures."""
    compiler = "compiler unknown"
    for path in glob.glob(os.path.join(build, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        found = dict(re.findall(r'set\(CMAKE_CXX_COMPILER_(ID|VERSION) "([^"]*)"\)', open(path).read()))
        if found:
            compiler = "%s %s" % (found.get("ID", "?"), found.get("VERSION", "?"))
    try:
        valgrind = subprocess.run(["valgrind", "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    except OSError:
        valgrind = "valgrind unknown"
    processor = "processor unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                processor = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    libc = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names else "libc unknown"
    return "Measured with %s, %s, %s; processor: %s." % (compiler, libc, valgrind, processor)


def markdown_text(text):
    """Text as Markdown shows it: GitHub reads a pair of '$' as mathematics."""
    return text.replace("$", "\\$")


def numeric(cell, columns):
    return columns > 2 and (cell.replace(".", "", 1).isdigit() or cell in ("-", "met", "missed"))


def markdown_table(title, header, rows):
    """### title, then a GitHub table: figures right-aligned, a label's leading
    indent kept as em spaces, '|' escaped."""
    def cell(text):
        stripped = text.lstrip(" ")
        return "&emsp;" * ((len(text) - len(stripped)) // 2) + markdown_text(stripped).replace("|", "\\|")

    align = ["---:" if i and rows and all(numeric(r[i], len(header)) or not r[i] for r in rows) else "---"
             for i in range(len(header))]
    lines = ["### " + markdown_text(title), "",
             "| " + " | ".join(cell(c) for c in header) + " |", "|" + "|".join(align) + "|"]
    lines += ["| " + " | ".join(cell(c) for c in row) + " |" for row in rows]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--image", help="driver image (default: BUILD/OrvBoardInfo2.efi)")
    parser.add_argument("--markdown", action="store_true", help="print Markdown tables")
    parser.add_argument("--markdown-file", metavar="PATH",
                        help="also write every table printed, after a preface, to PATH as Markdown")
    parser.add_argument("--no-timing", action="store_true", help="instruction counts only")
    args = parser.parse_args()
    table = Table(args.markdown)
    report(args, table)
    if args.markdown_file:
        table.write_markdown(args.markdown_file, PREFACE)
    return 0


def report(args, table):
    image = args.image or os.path.join(args.build, "OrvBoardInfo2.efi")

    with tempfile.TemporaryDirectory() as workdir:
        dumps, facts = run_callgrind(args.build, image, workdir)
    times = {} if args.no_timing else run_timing(args.build, image)
    table.note(measured_with(args.build))

    def ns(name, per_byte=False):
        if name not in times:
            return "-"
        real, bps = times[name]
        return "%.3f" % (1e9 / bps) if per_byte and bps else "%.0f" % real

    # ---- FindTableSignature
    # A case is "<size>, <data>, <match>"; the implementations in the order the program ran them.
    cases, impls = [], []
    for name in dumps:
        parts = name.split("|")
        if parts[0] == "search":
            if parts[1] not in cases:
                cases.append(parts[1])
            if parts[2] not in impls:
                impls.append(parts[2])
    judged = "image" if "image" in impls else "host build"
    units = {"KiB": 1 << 10, "MiB": 1 << 20}

    def case_size(case):
        count, unit = case.split(",")[0].split()
        return int(count) * units[unit]

    rows = []
    for case in sorted(cases, key=lambda c: (c.split(", ")[1] != "pseudo-random", case_size(c), c)):
        size, (label, data, match) = case_size(case), case.split(", ", 2)
        per_byte = {i: dumps["search|%s|%s" % (case, i)][0] / size for i in impls}
        verdict = "met" if per_byte[judged] <= 1.0 and per_byte[judged] < per_byte["memmem"] else "missed"
        row = [label, data, match] + ["%.3f" % per_byte[i] for i in impls] + [verdict]
        if times:
            row += [ns("search|%s|%s" % (case, i), True) for i in impls]
        rows.append(row)
    header = ["buffer", "data", "signature"] + impls + ["%s: <= 1, < memmem" % judged]
    if times:
        header += ["ns/B " + i for i in impls]
    table.print("FindTableSignature: instructions per byte scanned (callgrind)", header, rows)
    table.note("image: the shipped code, called inside the loaded image; host build: the same source, clang -Os",
               "for Linux; 8-byte loop: one unaligned 8-byte compare per start; byte loop: each start compared a",
               "byte at a time, stopping at the first difference; memmem: glibc's. Pseudo-random data holds a '$'",
               "(the signature's first byte) once per 256 bytes; the search tests 16 starts at a time for a '$' and",
               "gives only the starts it flags the 8-byte compare, so its figure depends on the input: with a '$'",
               "in every byte each start is flagged and compared, and it falls behind memmem.")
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
    table.note("host build, clang -Os (the image's own cost per message shows in the whole runs below); a group is",
               "the three messages of one missing table, from the driver's own format strings and arguments (the rule",
               "as '%s', the table and settings names as '%s', the status as '%r'); snprintf gets the status's name.",
               "The ASSERT line is the text the image sends, its path as every build records it",
               "(BoardInfo/OrvBoardInfo2.cpp, checked against the image); the 117-character path is a deep vendor",
               "tree's, which no build of ours prints: it shows how each formatter's cost grows with the text.")
    if edk2:
        table.note("AsciiSPrint: EDK II 2022.11's BasePrintLib compiled for the host from the fetched tree as a RELEASE",
                   "build has it (no assertions), '%a' for the driver's 8-bit '%s'; it writes \\r\\n for each \\n and",
                   "\"Not Found\" for EFI_NOT_FOUND, otherwise the same text (checked before measuring).")
    else:
        table.note("(no AsciiSPrint column: built without EDK II's source; scripts/bench.sh fetches it)")

    # ---- Whole runs of the image in this process
    rows = []
    for case, (base, size) in facts["run_images"].items():
        total, costs = dumps["run|" + case]
        inside, formatter = split_image_cost(costs, base, size, image + ".map")
        rows.append([case, str(inside), str(formatter), str(inside - formatter), str(total - inside)])
    table.print("Whole driver runs: instructions the shipped image executes, in this process against the fake "
                "firmware (callgrind)", ["run", "in the image", "formatter", "the rest of the image",
                                         "outside the image"], rows)
    table.note("The shipped OrvBoardInfo2.efi loaded by the emulation's PE loader into the benchmark's own process,",
               "its entry called against the unit tests' fake firmware (the firmware model of Host/ServiceStubs.h)",
               "serving the sample volume: every table found; and the same board data with its SIO and IOAPIC",
               "signatures spoiled and no ACPI table storage file, three warning groups of three messages each.",
               "Each image loaded afresh for the counted run, after an uncounted one. In the image: every",
               "instruction at an address inside it; formatter: those in",
               "%s (the image's map);" % ", ".join(FORMATTER_ROUTINES),
               "outside: the fake firmware, its trampolines and the listener's copy of each message.")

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
        table.note("The in-process line is the same service called with no channel between: the round trip's",
                   "figure is what the channel adds. The flash run's figure is set beside the decode of its LZMA",
                   "sections alone.")

    # ---- The volume parser, beside decoding the LZMA sections alone
    volumes = os.path.join(args.build, "bench", "bench_volumes")
    flashes = [f for f in ("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/AAVMF/AAVMF_CODE.fd") if os.path.isfile(f)]
    if not args.no_timing and os.path.isfile(volumes) and flashes:
        proc = subprocess.run([volumes] + flashes, capture_output=True, text=True)
        if proc.returncode != 0:
            sys.exit("bench_volumes failed:\n" + proc.stderr[-3000:])
        table.text("Volume parser: wall clock, best of several runs, each beside decoding the image's LZMA sections "
                   "alone (figures vary with the machine's load)", proc.stdout.strip("\n").splitlines())
        table.note("An image's figures are taken in turns, one of each per round; in brackets, the median over the",
                   "rounds of each figure divided by the decode of the same round. The target is judged on the bests.",
                   "The decode alone runs again and again in one process, whose allocator hands each run the pages",
                   "the run before made resident; the fresh-process line is the same decode in a process of its own,",
                   "started, linked and torn down, with pages the kernel must fault in and zero. `volumes` and",
                   "`run` map their input instead of reading it (no 64 MiB of fresh pages to fill on AAVMF), search",
                   "a large image for volume signatures in a second thread while the first decodes, fault the LZMA",
                   "dictionary and output in from a second thread ahead of the decoder, and the diagnosis of a",
                   "missing board-data file searches every file with memmem rather than a compare at each byte.",
                   "What remains above the decode: process start and exit, the scan of the input's bytes, and for",
                   "`run` the driver's child (the runner started, its calls, the halt after its grace, the reap) and the diagnosis.")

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


if __name__ == "__main__":
    sys.exit(main())
