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
            "light=(\n  cmake ninja-build   # build\n  python3\n)\nfull=(\n  qemu\n)\n")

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

    def test_figures(self):
        self.write("docs/performance.md", "| run | 1672 us | 1.05x the decode | 643 instructions |\n")
        cases = [
            ("A call costs 16.75 us over the channel.", ["16.75 us"]),
            ("The whole run takes 1.05x the decode, 0.7 ms on the sample.", ["1.05x", "0.7 ms"]),
            ("The image runs 21,408 instructions; the search 0.72 ns/B.", ["21,408 instructions", "0.72 ns/B"]),
            ("About 190 runs a second, 3 MB per second.", ["190 runs a second", "3 MB per second"]),
            ("A halt after 300 ms, given up after 10 s; 4 KiB pages, a limit of the run and a second.", []),
            ("`--max-pool 1.5x` in code, and\n\n    an indented 3.2 us\n", []),
        ]
        for text, faults in cases:
            with self.subTest(text=text):
                self.write("README.md", "# Top\n\n" + text + "\n")
                found = docs_check.check_figures(self.root)
                self.assertEqual(len(found), len(faults), found)
                for fault, want in zip(found, faults):
                    self.assertIn(f"figure {want} belongs in docs/performance.md", fault)

    def test_packages(self):
        full = "Packages of the full set (what CI adds): qemu.\n"
        cases = [
            ("Packages of the light set (sample.sh):\ncmake, ninja-build,\npython3.\n\n" + full, []),
            ("Packages of the light set: cmake, python3.\n" + full, ["does not list ninja-build"]),
            ("Packages of the light set: cmake, ninja-build, python3, qemu.\n" + full, ["lists qemu in the light"]),
            ("Packages of the light set: cmake, ninja-build, python3.\nPackages of the full set: .\n",
             ["does not list qemu"]),
            ("Packages of the light set: cmake, ninja-build, python3.\n", ["no paragraph starting 'Packages of the full"]),
            ("No list here.\n", ["no paragraph", "no paragraph"]),
        ]
        for readme, faults in cases:
            with self.subTest(readme=readme):
                self.write("README.md", readme)
                found = docs_check.check_packages(self.root)
                self.assertEqual(len(found), len(faults), found)
                for fault, want in zip(found, faults):
                    self.assertIn(want, fault)

    def test_package_named_twice(self):
        (self.root / "scripts" / "install-deps.sh").write_text("light=(\n  cmake cmake\n)\nfull=(\n)\n")
        self.write("README.md", "Packages of the light set: cmake.\n\nPackages of the full set: .\n")
        found = docs_check.check_packages(self.root)
        self.assertEqual(len(found), 1, found)
        self.assertIn("cmake twice", found[0])


if __name__ == "__main__":
    unittest.main()
