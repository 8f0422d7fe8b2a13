#!/usr/bin/env python3
"""Derives the OrvOvmf platform from EDK II's own OvmfPkgX64 DSC and FDF.

The derived files are written to the build folder, never into the repository:
OVMF's DSC and FDF with a handful of anchored edits that paste the integration
guide's blocks (OrvBoardInfo.*.inc here, which docs/integrating.md shows as they are)
where the guide says, our two include files (OrvBoardInfo.dsc.inc,
OrvBoardInfo.fdf.inc, the guide's last two blocks), and
the sample board data and DSDT the FDF packs. Every edit names the text it
expects; when OVMF's files do not hold it, the script stops and says which.

    derive_platform.py --edk2 SRC --out DIR --board-data FILE --dsdt FILE
"""
import argparse
import re
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PACKAGE = "OrvOvmfPkg"

MODULE_INF = "OrvBoardInfoPkg/BoardInfo/OrvBoardInfo2.inf"
# A prebuilt image as the DXE driver file the INF would have made.
BINARY_DRIVER = f"""FILE DRIVER = 9F3A0016-AE55-4288-829D-D55FD3AAC347 {{
  SECTION DXE_DEPEX_EXP = {{ TRUE }}
  SECTION PE32 = {PACKAGE}/Data/OrvBoardInfo2.efi
  SECTION UI = "OrvBoardInfo2"
}}
"""


def block(name):
    """A block of the integration guide, which docs/integrating.md shows as it is."""
    return (HERE / name).read_text()


# (what to find, what it becomes); each must occur exactly once. The first
# four make a copy of OVMF's DSC a platform of its own; the rest paste the
# guide's blocks where the guide says (SHELL_EDITS only for a Shell that asks).
DSC_EDITS = [
    ("  PLATFORM_NAME                  = Ovmf\n", "  PLATFORM_NAME                  = OrvOvmf\n"),
    ("  PLATFORM_GUID                  = 5a9e7754-d81b-49ea-85ad-69eaa7b1539b\n",
     "  PLATFORM_GUID                  = 0b1d7f5c-3e53-4c1e-9a39-5b3c1f6a2d40\n"),
    ("  OUTPUT_DIRECTORY               = Build/OvmfX64\n", "  OUTPUT_DIRECTORY               = Build/OrvOvmfX64\n"),
    ("  FLASH_DEFINITION               = OvmfPkg/OvmfPkgX64.fdf\n",
     f"  FLASH_DEFINITION               = {PACKAGE}/OrvOvmfPkgX64.fdf\n" + block("OrvBoardInfo.defines.dsc.inc")),
    ("  GCC:RELEASE_*_*_CC_FLAGS             = -DMDEPKG_NDEBUG\n",
     "  GCC:RELEASE_*_*_CC_FLAGS             = -DMDEPKG_NDEBUG\n" + block("OrvBoardInfo.buildoptions.dsc.inc")),
    ("  gEfiMdeModulePkgTokenSpaceGuid.PcdStatusCodeUseSerial|FALSE\n", block("OrvBoardInfo.pcds.dsc.inc")),
]

# Only for a Shell that asks for SecureBootVariableLib (Debian's EDK II 2022.11
# patches it in); OVMF maps it only with SECURE_BOOT_ENABLE.
SHELL_INF = "ShellPkg/Application/Shell/Shell.inf"
SHELL_EDITS = [
    ("  AuthVariableLib|MdeModulePkg/Library/AuthVariableLibNull/AuthVariableLibNull.inf\n",
     "  AuthVariableLib|MdeModulePkg/Library/AuthVariableLibNull/AuthVariableLibNull.inf\n" +
     block("OrvBoardInfo.libraries.dsc.inc")),
]


def shell_needs_secure_boot_libraries(edk2):
    """Whether the tree's Shell lists SecureBootVariableLib among its library classes."""
    inf = edk2 / SHELL_INF
    if not inf.is_file():
        return False
    return re.search(r"^\s*SecureBootVariableLib\s*$", inf.read_text(errors="replace"), re.M) is not None

FDF_EDITS = [
    ("APRIORI DXE {\n"
     "  INF  MdeModulePkg/Universal/DevicePathDxe/DevicePathDxe.inf\n"
     "  INF  MdeModulePkg/Universal/PCD/Dxe/Pcd.inf\n",
     "APRIORI DXE {\n"
     "  INF  MdeModulePkg/Universal/DevicePathDxe/DevicePathDxe.inf\n"
     "  INF  MdeModulePkg/Universal/PCD/Dxe/Pcd.inf\n" + block("OrvBoardInfo.apriori.fdf.inc")),
    ("INF MdeModulePkg/Logo/LogoDxe.inf\n",
     f"INF MdeModulePkg/Logo/LogoDxe.inf\n\n!include {PACKAGE}/OrvBoardInfo.fdf.inc\n"),
]


def rebase_includes(text):
    """OVMF's FDF includes some files by bare name, relative to its own folder;
    from the derived package they are named through OvmfPkg/."""
    return re.sub(r"^(\s*!include\s+)([^/\s]+)$", r"\1OvmfPkg/\2", text, flags=re.M)


def apply(text, edits, name):
    for old, new in edits:
        count = text.count(old)
        if count != 1:
            raise SystemExit(f"derive_platform: {name}: expected the line {old.splitlines()[0].strip()!r} "
                             f"once, found it {count} times (not the OVMF of EDK II 2022.11 or 2025.02?)")
        text = text.replace(old, new)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--edk2", required=True, type=Path, help="EDK II source folder")
    parser.add_argument("--out", required=True, type=Path, help="folder that receives the OrvOvmfPkg package")
    parser.add_argument("--board-data", required=True, type=Path)
    parser.add_argument("--dsdt", required=True, type=Path)
    parser.add_argument("--driver-binary", type=Path,
                        help="pack this prebuilt driver image instead of building the module (and the EDK II "
                             "OrvInfo) from the package")
    args = parser.parse_args()

    ovmf = args.edk2 / "OvmfPkg"
    inputs = [ovmf / "OvmfPkgX64.dsc", ovmf / "OvmfPkgX64.fdf", args.board_data, args.dsdt]
    for path in inputs + ([args.driver_binary] if args.driver_binary else []):
        if not path.is_file():
            raise SystemExit(f"derive_platform: {path}: no such file")

    edits = DSC_EDITS + (SHELL_EDITS if shell_needs_secure_boot_libraries(args.edk2) else [])
    dsc = apply((ovmf / "OvmfPkgX64.dsc").read_text(), edits, "OvmfPkgX64.dsc")
    dsc += f"\n!include {PACKAGE}/OrvBoardInfo.dsc.inc\n"
    fdf = rebase_includes(apply((ovmf / "OvmfPkgX64.fdf").read_text(), FDF_EDITS, "OvmfPkgX64.fdf"))

    # Written beside and then renamed, so an interrupted run leaves the old
    # platform or none, never half of one.
    out = args.out / PACKAGE
    tmp = args.out / (PACKAGE + ".tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    (tmp / "Data").mkdir(parents=True)
    (tmp / "OrvOvmfPkgX64.dsc").write_text(dsc)
    (tmp / "OrvOvmfPkgX64.fdf").write_text(fdf)
    dsc_inc = (HERE / "OrvBoardInfo.dsc.inc").read_text()
    fdf_inc = (HERE / "OrvBoardInfo.fdf.inc").read_text()
    if args.driver_binary:
        inf = f"INF  {MODULE_INF}\n"
        if fdf_inc.count(inf) != 1:
            raise SystemExit(f"derive_platform: OrvBoardInfo.fdf.inc: expected the line {inf.strip()!r} once")
        shutil.copyfile(args.driver_binary, tmp / "Data" / "OrvBoardInfo2.efi")
        fdf_inc = fdf_inc.replace(inf, BINARY_DRIVER)
        # Nothing of the package is built then: no module, no EDK II OrvInfo.
        dsc_inc = re.sub(r"^\s*OrvBoardInfoPkg/.*?\.inf(\s*\{.*?^\s*\})?\s*$\n?", "", dsc_inc, flags=re.M | re.S)
    (tmp / "OrvBoardInfo.dsc.inc").write_text(dsc_inc)
    (tmp / "OrvBoardInfo.fdf.inc").write_text(fdf_inc)
    shutil.copyfile(args.board_data, tmp / "Data" / "BoardData.bin")
    shutil.copyfile(args.dsdt, tmp / "Data" / "Dsdt.aml")
    shutil.rmtree(out, ignore_errors=True)
    tmp.rename(out)
    print(out)


if __name__ == "__main__":
    sys.exit(main())
