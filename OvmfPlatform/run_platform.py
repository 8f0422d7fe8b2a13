#!/usr/bin/env python3
"""Boots the OrvOvmf platform in QEMU and checks, from the serial port, what the
driver published: the OrvInfo shell application runs from startup.nsh (each
build of it given) and prints its facts for machines ("ORVINFO key=value",
the keys in OrvInfo/OrvInfoFacts.facts), and the status-code handler prints
the driver's messages, whose expected texts are Tests/Fixtures/DriverMessages.facts.

    run_platform.py --fd DIR --scenario all-present|dsdt-absent|sio-absent --info NAME=FILE...
                    --messages Tests/Fixtures/DriverMessages.facts --boardinfo BOARDINFO --work DIR
                    [--check-image FILE [--check-pending]]

Scenarios:
  all-present   each app: every table and the DSDT found with their signatures,
                the DSDT's length and OEM ID those of the sample (as
                `boardinfo run --json` reads the built-in sample, which packs
                the same Dsdt.aml), all checks hold; the driver printed no
                warning.
  dsdt-absent   each app: the board tables found, the DSDT absent, all checks
                hold; the DSDT warning group reached the serial port byte for
                byte, and no other warning.
  sio-absent    as all-present, but the SIO table absent and its warning group
                on the serial port instead.

With --check-image (the driver image the flash was built with, itself held
to carry no build path), `boardinfo check` runs on the flash's code volume,
starting the driver the flash carries, and its verdict must be the boot's: published, or published with the same tables missing. A cell
marked --check-pending is one whose check needs services of the firmware
model boardinfo does not offer yet (the DXE environment EDK II's DEBUG
library instances expect): its disagreement is reported, not counted, and
its agreement fails the run, so the mark goes once it is no longer needed.

Exit status 0 when every check holds; 77 (skipped) when the platform was not
built and ORV_REQUIRE_PLATFORM is not set; 1 otherwise.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts"))
import qemu_accel  # noqa: E402
import shared_facts  # noqa: E402

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
# An absolute path of a source or object file, as assertion texts (__FILE__)
# and the debug entry (the linked file's name) would hold one of the build
# machine's.
BUILD_PATH = re.compile(rb"(?<![\w.+-])/(?:[\w.+-]+/)+[\w.+-]+\.(?:c|cpp|h|dll|debug|pdb)\b")
BOOT_LIMIT = 180  # seconds; a software-emulated boot takes about ten


def facts(path):
    try:
        return shared_facts.read(path)
    except shared_facts.SharedFactsError as error:
        raise SystemExit(f"run_platform: {error}") from None


INFO = facts(Path(__file__).resolve().parents[1] / "OrvInfo" / "OrvInfoFacts.facts").texts()


# ---- the boot ---------------------------------------------------------------

def startup_script(apps):
    lines = ["@echo -off", "fs0:"]
    for name in apps:
        lines += [f"echo ORVPLAT BEGIN {name}", f"{name}.efi", f"echo ORVPLAT END {name} %lasterror%"]
    lines += ["reset -s"]
    return "\r\n".join(lines) + "\r\n"


# The shell counts down five seconds before startup.nsh unless a key other
# than ESC is pressed; the boot presses one once the countdown shows.
SHELL_COUNTDOWN = b"any other key to continue"


def boot(fd, drive, folder, accel):
    """One boot; returns (serial bytes, QEMU's own output, seconds, finished)."""
    serial = folder / "serial.log"
    firmware = qemu_accel.Firmware(code=fd / "OVMF_CODE.fd", vars=fd / "OVMF_VARS.fd")
    start = time.monotonic()
    qemu_log = folder / "qemu.log"
    finished = False
    process = qemu_accel.launch(firmware, folder, drive, serial, qemu_log, accel, serial_input=True)
    pressed = False
    # KVM that cannot run the firmware stops the guest but not QEMU.
    while time.monotonic() - start < BOOT_LIMIT:
        if process.poll() is not None:
            finished = True
            break
        if b"KVM internal error" in qemu_log.read_bytes():
            break
        if not pressed and SHELL_COUNTDOWN in serial.read_bytes():
            qemu_accel.type_keys(serial, b" ")
            pressed = True
        time.sleep(0.1)
    if not finished:
        process.kill()
        process.wait()
    seconds = time.monotonic() - start
    text = serial.read_bytes() if serial.exists() else b""
    return text, qemu_log.read_text(errors="replace"), seconds, finished


# ---- judging ----------------------------------------------------------------

class Judge:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
        print(f"  {'ok  ' if ok else 'FAIL'} {what}")
        return ok


def app_facts(serial_text, name):
    """The facts OrvInfo stated between the app's markers, by key, and the exit
    status the shell reported; (None, None) when the markers are missing.
    A key OrvInfo does not have, or one stated twice, ends the run."""
    text = ANSI.sub(b"", serial_text).decode("latin-1").replace("\r", "")
    match = re.search(rf"^ORVPLAT BEGIN {name}\n(.*?)^ORVPLAT END {name} (\S+)$", text, re.M | re.S)
    if not match:
        return None, None
    keys = {value for constant, value in vars(INFO).items() if constant.startswith("kKey")}
    said = {}
    for line in match.group(1).split("\n"):
        if not line.startswith(INFO.kInfoPrefix):
            continue
        key, equals, value = line[len(INFO.kInfoPrefix):].partition("=")
        if not equals or key not in keys or key in said:
            raise SystemExit(f"run_platform: {name}: a fact line with {'a repeated' if key in said else 'no known'} "
                             f"key: {line!r}")
        said[key] = value
    return said, match.group(2)


def sample_dsdt(boardinfo):
    """The built-in sample's DSDT header facts, as `boardinfo run` decodes them."""
    result = subprocess.run([boardinfo, "run", "--json"], capture_output=True, text=True, timeout=60)
    try:
        table = json.loads(result.stdout)["record"]["dsdt_table"]
        if table and table.get("is_dsdt"):
            return {"length": table["length"], "oem_id": table["oem_id"]}
    except (ValueError, KeyError, TypeError):
        pass
    raise SystemExit(f"run_platform: `{boardinfo} run --json` gave no sample DSDT (status {result.returncode})\n"
                     f"{result.stderr}")


# What each scenario leaves out of the board; every other table is there.
ABSENT = {"all-present": set(), "dsdt-absent": {"dsdt"}, "sio-absent": {"sio"}}
TABLE_NAMES = ("pci", "sio", "apic", "dsdt")
WARNINGS = {"dsdt": "kDsdtWarning", "sio": "kSioWarning", "apic": "kApicWarning"}


def verdict(published, absent):
    """One word for what a board publishes: "published", or which tables it
    published without ("dsdt-absent", "sio-dsdt-absent")."""
    if not published:
        return "no-record"
    missing = [t for t in TABLE_NAMES if t in absent]
    return "-".join(missing) + "-absent" if missing else "published"


def boot_verdict(said):
    return verdict(said.get(INFO.kKeyRecord) == INFO.kValuePublished,
                   {t for t in TABLE_NAMES if said.get(f"{t}-table", INFO.kValueAbsent) == INFO.kValueAbsent})


def check_verdict(boardinfo, fd):
    """`boardinfo check` on the flash's code volume, running the driver the
    flash carries: (verdict, detail)."""
    command = [boardinfo, "check", "--firmware", str(fd / "OVMF_CODE.fd"), "--json"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    try:
        report = json.loads(result.stdout)
    except ValueError:
        return "no-report", f"exit {result.returncode}: {result.stderr.strip()[:300]}"
    boards = report.get("boards") or [{}]
    board = boards[0]
    image = board.get("image") or {}
    if image.get("from") != "flash":
        return "not-the-flash's-driver", f"the image run: {image.get('text')}"
    outcome = board.get("outcome")
    findings = board.get("findings") or []
    detail = f"outcome {outcome}, exit {result.returncode}, ran {image.get('text')}"
    diagnosis = board.get("diagnosis")
    if diagnosis:
        detail += ": " + ("; ".join(map(str, diagnosis)) if isinstance(diagnosis, list) else str(diagnosis))
    if outcome == "published":
        return verdict(True, set()), detail
    board_findings = [f for f in findings if f.get("group") == "board" or f.get("kind") == "missing-table"]
    if outcome == "board-faults" and board_findings and all(f.get("kind") == "missing-table" for f in board_findings):
        absent = {t for f in board_findings for t in TABLE_NAMES if t in str(f.get("expected", "")).lower()}
        return verdict(True, absent), "; ".join([detail] + [f.get("text", "") for f in board_findings])
    return outcome or "no-outcome", "; ".join([detail] + [str(f.get("text", f)) for f in findings])


def judge_app(judge, name, said, status, scenario, dsdt):
    prefix = f"{name}:"
    if not judge.check(said is not None, f"{prefix} ran from startup.nsh"):
        return
    judge.check(status == "0x0", f"{prefix} exit status {status}, expected 0x0")
    judge.check(said.get(INFO.kKeyRecord) == INFO.kValuePublished, f"{prefix} record published")
    absent = ABSENT[scenario]
    for table, signature in (("pci", "$PCIDATA"), ("sio", "$SIODATA"), ("apic", "$APIDATA")):
        address = said.get(f"{table}-table", INFO.kValueAbsent)
        if table in absent:
            judge.check(address == INFO.kValueAbsent, f"{prefix} {table} table absent")
        else:
            judge.check(address != INFO.kValueAbsent and said.get(f"{table}-signature") == signature,
                        f"{prefix} {table} table found, signature {signature}")
    if "dsdt" not in absent:
        judge.check(said.get(INFO.kKeyDsdtTable, INFO.kValueAbsent) != INFO.kValueAbsent
                    and said.get(INFO.kKeyDsdtLength) == str(dsdt["length"]),
                    f"{prefix} DSDT found, {dsdt['length']} bytes as the sample's")
        judge.check(said.get(INFO.kKeyDsdtSignature) == "DSDT", f"{prefix} DSDT header: signature DSDT")
        oem = dsdt["oem_id"]
        judge.check(said.get(INFO.kKeyDsdtOemId) == oem, f'{prefix} DSDT header: OEM ID "{oem}" as the sample\'s')
        judge.check(said.get(INFO.kKeyDsdtHeaderLength) == said.get(INFO.kKeyDsdtLength),
                    f"{prefix} DSDT header length equals the record's")
        judge.check(said.get(INFO.kKeyDsdtChecksum) == INFO.kValueHolds, f"{prefix} DSDT checksum holds")
    else:
        judge.check(said.get(INFO.kKeyDsdtTable) == INFO.kValueAbsent and said.get(INFO.kKeyDsdtLength) == "0",
                    f"{prefix} DSDT absent, length 0")
    judge.check(said.get(INFO.kKeyReserved) == INFO.kValueZero, f"{prefix} reserved fields zero")
    judge.check(said.get(INFO.kKeyFailedChecks) == "0", f"{prefix} no check failed")
    judge.check(said.get(INFO.kKeyResult) == INFO.kValueAllHold, f"{prefix} result: all checks hold")


def judge_messages(judge, serial_text, scenario, messages):
    text = serial_text.decode("latin-1")
    rest = text
    for table in sorted(ABSENT[scenario]):
        group = messages.kRuleOpen + getattr(messages, WARNINGS[table]) + messages.kRuleClose
        judge.check(text.count(group) == 1,
                    f"the {table.upper()} warning group reached the serial port once, byte for byte")
        rest = rest.replace(group, "")
    judge.check("!!!WARNING!!!" not in rest and messages.kRuleClose not in rest, "no other warning")
    judge.check("ASSERT" not in text, "no assertion")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fd", required=True, type=Path, help="folder with OVMF_CODE.fd and OVMF_VARS.fd")
    parser.add_argument("--scenario", required=True, choices=sorted(ABSENT))
    parser.add_argument("--info", action="append", required=True, metavar="NAME=FILE",
                        help="an OrvInfo build to run, under the name NAME")
    parser.add_argument("--messages", required=True, type=Path)
    parser.add_argument("--boardinfo", required=True, help="the boardinfo command, which reads the sample's DSDT")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--check-image", type=Path, help="the flash's own driver image, for `boardinfo check`")
    parser.add_argument("--check-pending", action="store_true",
                        help="the check is expected to disagree until the firmware model offers what it needs")
    parser.add_argument("--accel", choices=["auto", "kvm", "tcg"], default=os.environ.get("ORV_QEMU_ACCEL", "auto"))
    args = parser.parse_args()

    apps = {}
    for item in args.info:
        name, _, file = item.partition("=")
        if not re.fullmatch(r"[A-Za-z0-9]+", name) or not file:
            raise SystemExit(f"run_platform: --info {item!r}: expected NAME=FILE with a plain name")
        apps[name] = Path(file)
    needed = [args.fd / "OVMF_CODE.fd", args.fd / "OVMF_VARS.fd", *apps.values()]
    missing = [p for p in needed + ([args.check_image] if args.check_image else []) if not p.is_file()]
    if missing:
        text = ", ".join(str(p) for p in missing)
        if os.environ.get("ORV_REQUIRE_PLATFORM"):
            raise SystemExit(f"run_platform: missing {text} (run scripts/edk2-platform.sh)")
        print(f"run_platform: skipped, missing {text} (scripts/edk2-platform.sh builds the platform)")
        return 77
    if shutil.which("qemu-system-x86_64") is None:
        raise SystemExit("run_platform: qemu-system-x86_64 not found: install Debian's qemu-system-x86")
    messages = facts(args.messages).texts()
    dsdt = sample_dsdt(args.boardinfo)

    folder = args.work / f"{args.fd.name}-{args.scenario}"
    shutil.rmtree(folder, ignore_errors=True)
    drive = folder / "drive"
    drive.mkdir(parents=True)
    for name, file in apps.items():
        shutil.copyfile(file, drive / f"{name}.efi")
    (drive / "startup.nsh").write_text(startup_script(apps), newline="")

    accels = qemu_accel.accelerators(args.accel)
    for accel in accels:
        serial, qemu_log, seconds, finished = boot(args.fd, drive, folder, accel)
        if accel == "kvm" and "KVM internal error" in qemu_log and len(accels) > 1:
            continue  # nested or restricted KVM cannot run the firmware: emulate
        break
    print(f"{args.fd.name}/{args.scenario}: booted on {accel} in {seconds:.1f} s; serial log {folder / 'serial.log'}")

    judge = Judge()
    judge.check(finished, f"the machine powered off within {BOOT_LIMIT} s (startup.nsh ends with reset -s)")
    for name in apps:
        said, status = app_facts(serial, name)
        judge_app(judge, name, said, status, args.scenario, dsdt)
    judge_messages(judge, serial, args.scenario, messages)
    pending = None
    for image in [*apps.values(), *([args.check_image] if args.check_image else [])]:
        paths = sorted({m.decode("latin-1") for m in BUILD_PATH.findall(image.read_bytes())})
        judge.check(not paths, f"{image.name} holds no path of the build machine" +
                    (f": {', '.join(paths[:3])}" if paths else ""))
    if args.check_image:
        booted = [boot_verdict(said) for said, _ in (app_facts(serial, name) for name in apps) if said is not None]
        booted = booted[0] if booted and all(v == booted[0] for v in booted) else "no-boot-verdict"
        checked, detail = check_verdict(args.boardinfo, args.fd)
        what = f"boardinfo check of the flash: {checked} ({detail}); the boot: {booted}"
        if args.check_pending:
            pending = checked != booted
            judge.check(pending, f"{what}: pending cell, expected to disagree until the firmware model serves it"
                        + ("" if pending else ": it agrees, drop its pending mark"))
        else:
            judge.check(checked == booted == verdict(True, ABSENT[args.scenario]), what)
    (folder / "result.txt").write_text(f"scenario {args.scenario}\nfd {args.fd}\naccel {accel}\nseconds {seconds:.1f}\n"
                                       f"passed {judge.passed}\nfailed {len(judge.failed)}\n")
    if judge.failed:
        print(f"---- serial ({folder / 'serial.log'}), last lines ----", file=sys.stderr)
        tail = ANSI.sub(b"", serial).decode("latin-1").replace("\r", "").split("\n")[-40:]
        print("\n".join(tail), file=sys.stderr)
        print(f"{len(judge.failed)} check(s) failed", file=sys.stderr)
        return 1
    print(f"{judge.passed} checks hold" + (" (the boardinfo check disagrees: a pending cell)" if pending else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
