#!/usr/bin/env python3
"""derive_platform.py against a small stand-in for OVMF's DSC and FDF that holds
each line the edits anchor on: the platform it writes carries every edit and
our include files; an OVMF without one of those lines, or with it twice, is
refused with the line named, and the platform written before stays whole."""
import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import derive_platform  # noqa: E402


class DerivePlatform(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = Path(self.tmp.name)
        self.edk2 = root / "edk2"
        (self.edk2 / "OvmfPkg").mkdir(parents=True)
        self.dsc = ("[Defines]\n" + "".join(old for old, _ in derive_platform.DSC_EDITS + derive_platform.SHELL_EDITS)
                    + "[Components]\n")
        self.fdf = ("[Defines]\n!include OvmfPkgDefines.fdf.inc\n[FV.DXEFV]\n" +
                    "".join(old for old, _ in derive_platform.FDF_EDITS) + "}\n")
        self.write(self.dsc, self.fdf)
        self.board = root / "BoardData.bin"
        self.board.write_bytes(b"$PCIDATA")
        self.dsdt = root / "Dsdt.aml"
        self.dsdt.write_bytes(b"DSDT")
        self.out = root / "out"

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, dsc, fdf):
        (self.edk2 / "OvmfPkg" / "OvmfPkgX64.dsc").write_text(dsc)
        (self.edk2 / "OvmfPkg" / "OvmfPkgX64.fdf").write_text(fdf)

    def derive(self, *extra):
        argv = ["derive_platform.py", "--edk2", str(self.edk2), "--out", str(self.out),
                "--board-data", str(self.board), "--dsdt", str(self.dsdt), *extra]
        old, sys.argv = sys.argv, argv
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                derive_platform.main()
        finally:
            sys.argv = old
        return self.out / derive_platform.PACKAGE

    def test_platform_carries_every_edit(self):
        package = self.derive()
        dsc = (package / "OrvOvmfPkgX64.dsc").read_text()
        fdf = (package / "OrvOvmfPkgX64.fdf").read_text()
        for old, new in derive_platform.DSC_EDITS:
            self.assertIn(new, dsc)
        for old, new in derive_platform.FDF_EDITS:
            self.assertIn(new, fdf)
        self.assertTrue(dsc.endswith("\n!include OrvOvmfPkg/OrvBoardInfo.dsc.inc\n"))
        self.assertIn("!include OvmfPkg/OvmfPkgDefines.fdf.inc\n", fdf)
        self.assertIn(derive_platform.MODULE_INF, (package / "OrvBoardInfo.dsc.inc").read_text())
        self.assertEqual((package / "Data" / "BoardData.bin").read_bytes(), b"$PCIDATA")
        self.assertEqual((package / "Data" / "Dsdt.aml").read_bytes(), b"DSDT")

    def test_driver_binary_replaces_the_module_and_builds_nothing_of_the_package(self):
        image = Path(self.tmp.name) / "driver.efi"
        image.write_bytes(b"MZ")
        package = self.derive("--driver-binary", str(image))
        fdf_inc = (package / "OrvBoardInfo.fdf.inc").read_text()
        self.assertNotIn(derive_platform.MODULE_INF, fdf_inc)
        self.assertIn("SECTION PE32 = OrvOvmfPkg/Data/OrvBoardInfo2.efi", fdf_inc)
        self.assertNotIn("OrvBoardInfoPkg/", (package / "OrvBoardInfo.dsc.inc").read_text())
        self.assertEqual((package / "Data" / "OrvBoardInfo2.efi").read_bytes(), b"MZ")

    def test_secure_boot_libraries_only_for_a_shell_that_asks_for_them(self):
        libraries = derive_platform.block("OrvBoardInfo.libraries.dsc.inc")
        shell = self.edk2 / derive_platform.SHELL_INF
        cases = [("Debian's 2022.11 Shell", "[LibraryClasses]\n  UefiLib\n  SecureBootVariableLib\n", True),
                 ("upstream Shell", "[LibraryClasses]\n  UefiLib\n  # SecureBootVariableLib once\n", False),
                 ("no ShellPkg", None, False)]
        for name, inf, pasted in cases:
            with self.subTest(name):
                if inf is None:
                    shell.unlink(missing_ok=True)
                else:
                    shell.parent.mkdir(parents=True, exist_ok=True)
                    shell.write_text(inf)
                dsc = (self.derive() / "OrvOvmfPkgX64.dsc").read_text()
                self.assertEqual(libraries in dsc, pasted)

    def test_an_ovmf_without_an_anchor_line_is_refused_and_the_old_platform_kept(self):
        before = (self.derive() / "OrvOvmfPkgX64.fdf").read_text()
        cases = [(name, old, count) for name, edits in (("dsc", derive_platform.DSC_EDITS),
                                                         ("fdf", derive_platform.FDF_EDITS))
                 for old, _ in edits for count in (0, 2)]
        for name, old, count in cases:
            with self.subTest(file=name, line=old.splitlines()[0], times=count):
                dsc, fdf = self.dsc, self.fdf
                if name == "dsc":
                    dsc = dsc.replace(old, old * count)
                else:
                    fdf = fdf.replace(old, old * count)
                self.write(dsc, fdf)
                with self.assertRaises(SystemExit) as refused:
                    self.derive()
                self.assertIn(repr(old.splitlines()[0].strip()), str(refused.exception))
                self.assertIn(f"found it {count} times", str(refused.exception))
                self.assertEqual((self.out / derive_platform.PACKAGE / "OrvOvmfPkgX64.fdf").read_text(), before)

    def test_a_missing_input_is_named(self):
        self.dsdt.unlink()
        with self.assertRaises(SystemExit) as refused:
            self.derive()
        self.assertIn(f"{self.dsdt}: no such file", str(refused.exception))


if __name__ == "__main__":
    unittest.main()
