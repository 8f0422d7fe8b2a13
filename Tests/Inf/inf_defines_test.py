#!/usr/bin/env python3
"""scripts/inf_defines.py: the driver's own INF gives the values the build
uses, and a malformed INF is refused with the INF and what is wrong in it."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "inf_defines.py"
GOOD_DEFINES = """[Defines]
  INF_VERSION = 0x00010005
  BASE_NAME   = Sample   # trailing comment
  FILE_GUID   = 01234567-89ab-CDEF-0123-456789ABCDEF
  ENTRY_POINT = SampleEntry
"""


def run(inf, *names):
    return subprocess.run([sys.executable, str(SCRIPT), str(inf), *names], capture_output=True, text=True)


class RealInf(unittest.TestCase):
    def test_driver_inf(self):
        inf = ROOT / "BoardInfo" / "OrvBoardInfo2.inf"
        result = run(inf, "BASE_NAME", "FILE_GUID", "ENTRY_POINT")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "BASE_NAME=OrvBoardInfo2",
            "FILE_GUID=9F3A0016-AE55-4288-829D-D55FD3AAC347",
            "ENTRY_POINT=BoardInfo2Entry",
        ])


class MalformedInfs(unittest.TestCase):
    def check(self, text, names, expected):
        with tempfile.TemporaryDirectory() as d:
            inf = Path(d) / "Module.inf"
            inf.write_text(text)
            result = run(inf, *names)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertEqual(result.stdout, "")
            self.assertIn(str(inf), result.stderr)
            self.assertRegex(result.stderr, expected)

    def test_refusals(self):
        cases = [
            # (what is wrong, INF text, names asked for, what the error says)
            ("well formed, in another section", GOOD_DEFINES.replace("[Defines]", "[Sources]"), ["BASE_NAME"],
             r"no \[Defines\] section"),
            ("missing name", GOOD_DEFINES, ["BASE_NAME", "VERSION_STRING"], r"\[Defines\] has no VERSION_STRING"),
            ("GUID too short", GOOD_DEFINES.replace("456789ABCDEF", "456789ABCDE"), ["FILE_GUID"],
             r":4: FILE_GUID is '01234567-89ab-CDEF-0123-456789ABCDE', not a GUID"),
            ("name not an identifier", GOOD_DEFINES.replace("Sample ", "Sam-ple "), ["BASE_NAME"],
             r":3: BASE_NAME is 'Sam-ple', not a C identifier"),
            ("empty value", GOOD_DEFINES.replace("SampleEntry", ""), ["ENTRY_POINT"],
             r":5: ENTRY_POINT is '', not a C identifier"),
            ("given twice", GOOD_DEFINES + "  BASE_NAME = Other\n", ["FILE_GUID"],
             r":6: BASE_NAME given twice \(first on line 3\)"),
            ("no equals sign", GOOD_DEFINES + "  MODULE_TYPE DXE_DRIVER\n", ["BASE_NAME"],
             r":6: a \[Defines\] line is NAME = VALUE"),
            ("unclosed section", GOOD_DEFINES + "[Sources\n", ["BASE_NAME"], r":6: section header without"),
        ]
        for what, text, names, expected in cases:
            with self.subTest(what):
                self.check(text, names, expected)

    def test_values_from_the_defines_section_only(self):
        with tempfile.TemporaryDirectory() as d:
            inf = Path(d) / "Module.inf"
            inf.write_text("[Sources]\n  BASE_NAME = Wrong\n" + GOOD_DEFINES + "[Guids]\n  FILE_GUID = x\n")
            result = run(inf, "FILE_GUID", "BASE_NAME")
            self.assertEqual(result.stdout.splitlines(),
                             ["FILE_GUID=01234567-89ab-CDEF-0123-456789ABCDEF", "BASE_NAME=Sample"])

    def test_byte_order_mark_and_crlf_lines(self):
        # As EDK II's own INFs are often saved.
        with tempfile.TemporaryDirectory() as d:
            inf = Path(d) / "Module.inf"
            inf.write_bytes(b"\xef\xbb\xbf" + GOOD_DEFINES.replace("\n", "\r\n").encode())
            result = run(inf, "BASE_NAME", "ENTRY_POINT")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.splitlines(), ["BASE_NAME=Sample", "ENTRY_POINT=SampleEntry"])

    def test_unreadable(self):
        result = run("/nonexistent/Module.inf", "BASE_NAME")
        self.assertEqual(result.returncode, 1)
        self.assertIn("/nonexistent/Module.inf: cannot be read", result.stderr)


if __name__ == "__main__":
    unittest.main()
