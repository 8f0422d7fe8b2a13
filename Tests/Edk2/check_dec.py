#!/usr/bin/env python3
"""The package declaration and the published header give each GUID the same
value: EDK II's AutoGen defines the globals from OrvBoardInfoPkg.dec, the
standalone build and every consumer use the header's macros."""

import re
import sys
from pathlib import Path

# .dec name -> header macro
PAIRS = {
    "gBoardInfo2ProtocolGuid": "BOARD_INFO2_PROTOCOL_GUID",
    "gBoardDataFileGuid": "BOARD_DATA_FILE_GUID",
    "gBoardDataSectionGuid": "BOARD_DATA_SECTION_GUID",
    "gAcpiTableStorageFileGuid": "ACPI_TABLE_STORAGE_FILE_GUID",
}


def numbers(text):
    return [int(n, 16) for n in re.findall(r"0x([0-9A-Fa-f]+)", text)]


def main():
    root = Path(sys.argv[1])
    dec = (root / "OrvBoardInfoPkg.dec").read_text()
    header = (root / "Include/Protocol/BoardInfo2.h").read_text().replace("\\\n", " ")
    declared = {m.group(1): numbers(m.group(2)) for m in re.finditer(r"^\s*(g\w+)\s*=\s*(\{.*\})\s*$", dec, re.M)}
    defined = {m.group(1): numbers(m.group(2)) for m in re.finditer(r"#define\s+(\w+_GUID)\s+(\{.*?\}\})", header)}
    failed = False
    for name, macro in PAIRS.items():
        a, b = declared.get(name), defined.get(macro)
        if a is None or b is None or len(a) != 11 or a != b:
            print(f"FAIL {name} = {a} in OrvBoardInfoPkg.dec, {macro} = {b} in the header")
            failed = True
        else:
            print(f"ok   {name} = {macro}")
    extra = set(declared) - set(PAIRS)
    if extra:
        print(f"FAIL the package declares GUIDs the header does not publish: {sorted(extra)}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
