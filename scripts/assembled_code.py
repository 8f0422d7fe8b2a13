#!/usr/bin/env python3
"""A C++ header of machine code assembled by nasm from the test images'
sources (cmake/AssembledCode.cmake runs both).

    assembled_code.py OUTPUT.h NAMESPACE NAME=CODE.bin:CODE.map ...

Each NAME becomes a struct holding the flat binary nasm wrote
(`static constexpr uint8_t kBytes[]`); for every label of the code section
whose name begins with `Slot`, that label's offset in the bytes
(`static constexpr size_t kSlotCount`): the place where the C++ side writes a
value the source leaves as zeros; the same for labels beginning with `At`,
instructions the C++ side names by their place (`kAtCall`); and for every label of the data section
(`image_data`, which nasm writes no bytes of) whose name begins with `Data`,
its offset from the label `Data`, the section's start (`kDataRecord`): where
the C++ side puts what the code reads there. The offsets come from nasm's own
symbol map, so no one counts bytes by hand.
"""
import re
import sys
from pathlib import Path

# A row of a section's symbol table in nasm's bin-format map: the offset in
# the output ("Real"), the address ("Virtual") and the label, in hex.
ROW = re.compile(r"\s*([0-9A-Fa-f]+)\s+([0-9A-Fa-f]+)\s+(\S+)\s*\Z")
SECTION = re.compile(r"---- Section (\S+) -")


class CodeError(Exception):
    pass


def symbols(map_path):
    """{section: {label: (offset in the output, address)}} of nasm's map."""
    found, current = {}, None
    for line in Path(map_path).read_text().splitlines():
        header = SECTION.search(line)
        if header:
            current = found.setdefault(header.group(1), {})
            continue
        row = ROW.match(line)
        if current is not None and row:
            current[row.group(3)] = (int(row.group(1), 16), int(row.group(2), 16))
    return found


def offsets(map_path):
    """{label: offset} of the Slot* and At* labels in the code and the Data*
    labels in the data; local labels (`AtCall.done`) are the source's own."""
    table = {section: {label: place for label, place in labels.items() if "." not in label}
             for section, labels in symbols(map_path).items()}
    found = {label: real for label, (real, _) in table.get(".text", {}).items() if label.startswith(("Slot", "At"))}
    data = table.get("image_data", {})
    if "Data" in data:
        start = data["Data"][1]
        found.update({label: address - start for label, (_, address) in data.items()
                      if label.startswith("Data") and label != "Data"})
    return found


def struct(name, code, places):
    for label, offset in places.items():
        kind = re.match(r"Slot|At|Data", label).group(0)
        if not re.fullmatch(r"(Slot|At|Data)[A-Za-z0-9]+", label):
            raise CodeError(f"{name}: label '{label}' is not {kind} followed by letters and digits")
        if kind != "Data" and offset >= len(code):
            raise CodeError(f"{name}: {label} at {offset:#x} lies past the code's {len(code):#x} bytes")
    rows = [", ".join(f"0x{b:02X}" for b in code[i:i + 16]) for i in range(0, len(code), 16)]
    lines = [f"struct {name} {{", "  static constexpr uint8_t kBytes[] = {"]
    lines += [f"      {row}," for row in rows]
    lines.append("  };")
    lines += [f"  static constexpr size_t k{label} = 0x{offset:X};" for label, offset in sorted(places.items())]
    lines.append("};")
    return "\n".join(lines)


def main(argv):
    if len(argv) < 4:
        print("usage: assembled_code.py OUTPUT.h NAMESPACE NAME=CODE.bin:CODE.map ...", file=sys.stderr)
        return 2
    output, namespace = Path(argv[1]), argv[2]
    guard = re.sub(r"[^A-Za-z0-9]", "_", output.name).upper()
    parts = []
    try:
        for spec in argv[3:]:
            name, _, files = spec.partition("=")
            binary, _, symbol_map = files.partition(":")
            if not name or not binary or not symbol_map:
                raise CodeError(f"'{spec}' is not NAME=CODE.bin:CODE.map")
            parts.append(struct(name, Path(binary).read_bytes(), offsets(symbol_map)))
    except (CodeError, OSError) as e:
        print(f"assembled_code: {e}", file=sys.stderr)
        return 1
    text = "\n".join([
        "// Made by scripts/assembled_code.py from the nasm sources it names; do not edit.",
        f"#ifndef ORV_ASSEMBLED_{guard}_",
        f"#define ORV_ASSEMBLED_{guard}_",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        f"namespace {namespace} {{",
        "",
        "\n\n".join(parts),
        "",
        f"}}  // namespace {namespace}",
        "",
        "#endif",
        "",
    ])
    output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
