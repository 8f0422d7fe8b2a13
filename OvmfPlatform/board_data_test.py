#!/usr/bin/env python3
"""scripts/board-data.py: the sample's description gives the built-in sample's
board data byte for byte, a board without a table gives data the driver
finds the others in, and each fault of a description is named with its line,
nothing written.

    board_data_test.py SAMPLE_BOARD_DATA    (the CMake build's Sample/BoardData.bin)
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "scripts" / "board-data.py"
SAMPLE = HERE / "SampleBoard.txt"
SIGNATURES = {"pci": b"$PCIDATA", "sio": b"$SIODATA", "apic": b"$APIDATA"}


def run(description, output):
    return subprocess.run([sys.executable, str(SCRIPT), "-", str(output)], input=description,
                          capture_output=True, text=True, timeout=30)


class BoardData(unittest.TestCase):
    sample = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = Path(self.tmp.name) / "BoardData.bin"

    def tearDown(self):
        self.tmp.cleanup()

    def test_sample_description_gives_the_sample(self):
        result = run(SAMPLE.read_text(), self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.out.read_bytes(), self.sample.read_bytes())

    def test_a_board_without_a_table(self):
        for left_out in SIGNATURES:
            with self.subTest(left_out=left_out):
                lines = [line for line in SAMPLE.read_text().splitlines() if not line.startswith(left_out)]
                result = run("\n".join(lines), self.out)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = self.out.read_bytes()
                self.assertEqual(data[:8], b"ORVBOARD")
                self.assertEqual(int.from_bytes(data[10:12], "little"), 2, "table count")
                self.assertNotIn(SIGNATURES[left_out], data)
                for kind, signature in SIGNATURES.items():
                    if kind == left_out:
                        continue
                    start = data.index(signature)
                    length = int.from_bytes(data[start + 8:start + 10], "little")
                    count = int.from_bytes(data[start + 10:start + 12], "little")
                    self.assertEqual(count, sum(line.startswith(kind + " ") for line in lines))
                    self.assertLessEqual(start + length, len(data))

    def test_faults_are_named_and_nothing_is_written(self):
        cases = [
            ("pci 0 0x1F 2 1\n", "<stdin>:1: pci takes 5 numbers, found 4"),
            ("sio 1 0x3F8 4\nsio 1 0x10000 4\n", "<stdin>:2: 0x10000 does not fit in 2 bytes"),
            ("apic 0 0xFEC0000Z 0\n", "<stdin>:1: '0xFEC0000Z' is not a number"),
            ("pci 0 0 0 1 -1\n", "-1 does not fit in 1 byte"),
            ("# a comment\nusb 1 2\n", "<stdin>:2: unknown entry 'usb'"),
            # PCI entries that spell "$APIDATA", ahead of the IOAPIC table.
            ("pci 0x24 0x41 0x50 0x49 0x44\npci 0x41 0x54 0x41 0 0\napic 0 0xFEC00000 0\n",
             "spell $APIDATA, ahead of the apic table"),
            ("# padding\n" * 200000, "larger than 1048576 bytes"),
        ]
        for description, message in cases:
            with self.subTest(message=message):
                self.out.write_bytes(b"old")
                result = run(description, self.out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.out.read_bytes(), b"old")
                self.assertEqual(sorted(p.name for p in self.out.parent.iterdir()), ["BoardData.bin"])


if __name__ == "__main__":
    BoardData.sample = Path(sys.argv.pop(1))
    unittest.main()
