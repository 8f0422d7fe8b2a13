#!/usr/bin/env python3
"""scripts/assembled_code.py: the header holds nasm's bytes and the offsets
of the Slot, At and Data labels as nasm placed them (local labels left
out), and a source whose slot lies past its code is refused by name.
ORV_NASM names the assembler (ctest sets it)."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "assembled_code.py"
SOURCE = """bits 64
default rel
section image_data nobits vstart=0x2000
Data:
section .text vstart=0x1000
DataValue equ Data + 0x30
  nop
  mov eax, 0
SlotNumber equ $ - 4
AtCall:
  syscall
.local:
  mov rax, [DataValue]
  ret
"""


def assemble(directory, name, source):
    nasm = os.environ.get("ORV_NASM", "nasm")
    asm, binary, symbols = (Path(directory) / f"{name}{suffix}" for suffix in (".asm", ".bin", ".map"))
    asm.write_text(source)
    subprocess.run([nasm, "-f", "bin", "--before", f"[map symbols {symbols}]", "-o", str(binary), str(asm)],
                   check=True)
    return f"{name}={binary}:{symbols}", binary.read_bytes()


class Header(unittest.TestCase):
    def run_script(self, directory, *specs):
        header = Path(directory) / "Code.h"
        result = subprocess.run([sys.executable, str(SCRIPT), str(header), "ns", *specs],
                                capture_output=True, text=True)
        return result, header.read_text() if header.exists() else ""

    def test_bytes_and_offsets(self):
        with tempfile.TemporaryDirectory() as d:
            spec, code = assemble(d, "Sample", SOURCE)
            result, text = self.run_script(d, spec)
            self.assertEqual(result.returncode, 0, result.stderr)
            listed = bytes(int(b, 16) for b in re.findall(r"0x([0-9A-F]{2}),", text))
            self.assertEqual(listed, code)
            constants = dict(re.findall(r"static constexpr size_t (k\w+) = (0x[0-9A-F]+);", text))
            # nop (1 byte), then mov eax's immediate at 2, syscall at 6.
            self.assertEqual(constants, {"kSlotNumber": "0x2", "kAtCall": "0x6", "kDataValue": "0x30"})
            self.assertEqual(code[6:8], b"\x0f\x05")

    def test_slot_past_the_code_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            spec, _ = assemble(d, "Short", SOURCE + "SlotAfter equ $ + 8\n")
            result, _ = self.run_script(d, spec)
            self.assertEqual(result.returncode, 1)
            self.assertIn("Short: SlotAfter at", result.stderr)
            self.assertIn("past the code", result.stderr)

    def test_malformed_argument(self):
        with tempfile.TemporaryDirectory() as d:
            result, _ = self.run_script(d, "NoFiles")
            self.assertEqual(result.returncode, 1)
            self.assertIn("'NoFiles' is not NAME=CODE.bin:CODE.map", result.stderr)


if __name__ == "__main__":
    unittest.main()
