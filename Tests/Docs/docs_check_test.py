#!/usr/bin/env python3
"""docs_check.py on small trees: each fault it looks for, and what it must let pass."""
import tempfile
import unittest
from pathlib import Path

import docs_check


class DocsCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = Path(self.tmp.name)
        (self.root / "docs").mkdir()
        (self.root / "scripts").mkdir()
        (self.root / "scripts" / "install-deps.sh").write_text(
            "packages=(\n  cmake ninja-build   # build\n  python3\n)\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        (self.root / name).write_text(text)

    def test_links(self):
        self.write("docs/guide.md", "# Guide\n\n## A map: `boardinfo map`\n\n## Notes\n\n## Notes\n")
        cases = [
            ("[g](docs/guide.md) [m](docs/guide.md#a-map-boardinfo-map) [n](docs/guide.md#notes-1)", []),
            ("[self](#top) [bad](#bottom) ![pic](docs/pic.svg)", ["has no heading #bottom", "no file docs/pic.svg"]),
            ("[g](docs/gone.md#x)", ["no file docs/gone.md"]),
            ("[g](docs/guide.md#a-map)", ["has no heading #a-map"]),
            ("[web](https://example.org/x) `[code](nowhere.md)`\n\n    [indented](nowhere.md)\n", []),
        ]
        for readme, faults in cases:
            with self.subTest(readme=readme):
                self.write("README.md", "# Top\n\n" + readme + "\n")
                found = docs_check.check_links(self.root)
                self.assertEqual(len(found), len(faults), found)
                for fault, want in zip(found, faults):
                    self.assertIn(want, fault)

    def test_packages(self):
        cases = [
            ("Packages (all CI installs):\ncmake, ninja-build,\npython3.\n", []),
            ("Packages: cmake, python3.\n", ["does not list ninja-build"]),
            ("Packages: cmake, ninja-build, python3, qemu.\n", ["lists qemu"]),
            ("No list here.\n", ["no paragraph"]),
        ]
        for readme, faults in cases:
            with self.subTest(readme=readme):
                self.write("README.md", readme)
                found = docs_check.check_packages(self.root)
                self.assertEqual(len(found), len(faults), found)
                for fault, want in zip(found, faults):
                    self.assertIn(want, fault)


if __name__ == "__main__":
    unittest.main()
