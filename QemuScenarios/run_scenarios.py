#!/usr/bin/env python3
"""Boots one firmware scenario under QEMU with OVMF and judges the checker's
report on the serial port.

The firmware is any OVMF: a single flash image (--ovmf, by default Debian's
installed OVMF.fd) or a code image with its variable store (--ovmf-code,
--ovmf-vars), with SMM for the builds that require it (--smm);
scripts/qemu_accel.py starts the machine.

For the scenario named on the command line this builds a drive folder under
--work: the checker as the removable-media boot file, a volume written by
`boardinfo mkfv` (the driver, the board data, the built sample's DSDT) and
the scenario file that tells the checker what was built. QEMU boots it
headless; the serial log stays in the scenario's folder. The run fails, printing the firmware's output,
on any FAIL line, any check missing from the report, a missing summary, or a
boot that overruns its time limit.

The no-board-data scenario ends in the driver's assertion halt, which never
returns to the checker: the runner sees the assertion text arrive, waits to
see that nothing follows, then (where it can) stops the machine through QEMU's
gdb stub, confirms that it stands in the driver's halt loop, clears the loop's
flag and lets the boot go on, so the checker can see the image unloaded.
"""

import argparse
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "scripts"))
import image_facts  # noqa: E402
import qemu_accel  # noqa: E402
import shared_facts  # noqa: E402

OVMF_CANDIDATES = ["/usr/share/ovmf/OVMF.fd", "/usr/share/qemu/OVMF.fd"]

# A subtype no board-data reader looks for: sections of it must be passed
# over. mkfv writes it (--board-data GUID:FILE); this script knows nothing of
# the volume format.
FOREIGN_SUBTYPE = "D1A5C0DE-0000-4F7E-9000-0123456789AB"


# ---- scenario inputs -------------------------------------------------------

def table(signature, body):
    """A board table: its 8-byte signature, then whatever the board defines."""
    assert len(signature) == 8
    return signature + body


def board_data(*parts):
    return b"".join(parts)


PCI = table(b"$PCIDATA", bytes(range(0x20, 0x50)))
SIO = table(b"$SIODATA", b"\x2e\x00\x4e\x00" + b"COM1" * 4)
IOAPIC = table(b"$APIDATA", struct.pack("<IIII", 0xFEC00000, 0x18, 2, 0))
# The board data does not start with a table: the addresses must point at the
# signatures, not at the section.
PREAMBLE = b"ORV-BOARD-DATA\x00\x01" + bytes(7)


# What the checker and this runner agree on, from the tables the checker's
# build turns into headers: the checks and the reports that must hold them,
# the words of the serial lines, the scenario file's keys and values.
CHECKER_FACTS = Path(__file__).resolve().parent / "Checker"


def facts(table):
    try:
        return shared_facts.read(CHECKER_FACTS / table)
    except shared_facts.SharedFactsError as error:
        raise SystemExit(f"run_scenarios: {error}") from None


CHECKS = facts("CheckNames.facts")
LINE = facts("SerialLines.facts").texts()
KEY = facts("ScenarioFile.facts").texts()

# The scenario file's pairs, by key: a published record with every table and
# the scenario volume's own ACPI file.
PUBLISHED = {KEY.kKeyOutcome: KEY.kOutcomePublished}
ALL_PRESENT = {KEY.kKeyPci: KEY.kPresent, KEY.kKeySio: KEY.kPresent, KEY.kKeyIoapic: KEY.kPresent,
               KEY.kKeyAcpiFile: KEY.kYes}

# Each scenario: the board-data sections (in file order), which of them get a
# foreign subtype, whether the DSDT goes in, whether the checker publishes a
# record before dispatch, and what the checker is to expect of the volume as
# built (it confirms that through the firmware before judging the driver).
SCENARIOS = {
    "all-present": dict(
        sections=[board_data(PREAMBLE, PCI, SIO, IOAPIC)], dsdt=True,
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeyBoardInstance: 0}),
    "sio-missing": dict(
        sections=[board_data(PREAMBLE, IOAPIC, PCI)], dsdt=True,
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeySio: KEY.kAbsent}),
    "optional-missing": dict(
        sections=[board_data(PREAMBLE, PCI)], dsdt=False,
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeySio: KEY.kAbsent, KEY.kKeyIoapic: KEY.kAbsent,
                KEY.kKeyAcpiFile: KEY.kNo}),
    "step-aside": dict(
        sections=[board_data(PREAMBLE, PCI, SIO, IOAPIC)], dsdt=True, preinstall=True,
        expect={KEY.kKeyOutcome: KEY.kOutcomeSteppedAside, KEY.kKeyPreinstall: KEY.kYes}),
    # Two sections before the real one carry the tables at other offsets and
    # with other contents, so a reader that takes the wrong one is caught by
    # the byte comparison, not only by the instance number.
    "later-section": dict(
        sections=[board_data(b"decoy one", SIO, PCI, IOAPIC),
                  board_data(IOAPIC, b"decoy two", PCI),
                  board_data(PREAMBLE, PCI, SIO, IOAPIC, b"tail")],
        foreign=[0, 1], dsdt=True,
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeyBoardInstance: 2}),
    # The signature's 8 bytes end exactly where the board data ends.
    "table-at-end": dict(
        sections=[board_data(PREAMBLE, PCI, SIO, b"\x00" * 3, b"$APIDATA")], dsdt=True,
        expect={**PUBLISHED, **ALL_PRESENT}),
    "no-board-data": dict(
        sections=[], dsdt=True,
        expect={KEY.kKeyOutcome: KEY.kOutcomeHalted}),
    # All present, and after its report the checker writes to the driver's code:
    # the firmware must report a page fault at that address.
    "write-code": dict(
        sections=[board_data(PREAMBLE, PCI, SIO, IOAPIC)], dsdt=True,
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeyBoardInstance: 0, KEY.kKeyWriteCode: KEY.kYes}),
    # The driver linked packed below the page size (32-byte sections): it still
    # publishes, and the firmware leaves every page of it writable and
    # executable.
    "packed-image": dict(
        sections=[board_data(PREAMBLE, PCI, SIO, IOAPIC)], dsdt=True, driver="packed",
        expect={**PUBLISHED, **ALL_PRESENT, KEY.kKeyProtection: KEY.kProtectionNone, KEY.kKeyBoardInstance: 0}),
}


def required_checks(checks):
    """For each report, the names of the checks it must hold; a checker that
    skips one fails. A resident driver's pages are judged too: protected as
    its sections ask, or, for a scenario with protection none, left open."""
    required = {report: [] for report in REPORTS}
    for check in checks.rows:
        for report in check.reports.split():
            if report not in REPORTS:
                raise SystemExit(f"run_scenarios: {checks.path}: check {check.name} names an unknown report "
                                 f"{report!r}")
            required[report].append(check.name)
    return required


# A report is named by the scenario's outcome, or halted-released for a halt
# this runner released, or by the protection expected of a resident driver.
RELEASED = f"{KEY.kOutcomeHalted}-released"
OUTCOME_REPORTS = (KEY.kOutcomePublished, KEY.kOutcomeSteppedAside, KEY.kOutcomeHalted, RELEASED)
PROTECTIONS = (KEY.kProtectionApplied, KEY.kProtectionNone)
REPORTS = OUTCOME_REPORTS + tuple(f"protection-{p}" for p in PROTECTIONS)
REQUIRED = required_checks(CHECKS)
PROTECTION_CHECKS = {p: REQUIRED[f"protection-{p}"] for p in PROTECTIONS}
REQUIRED_CHECKS = {outcome: REQUIRED[outcome] for outcome in OUTCOME_REPORTS}


def build_drive(args, name, scenario, folder):
    inputs = folder / "inputs"
    drive = folder / "drive"
    shutil.rmtree(folder, ignore_errors=True)
    (drive / "EFI" / "BOOT").mkdir(parents=True)
    (drive / "ORVTEST").mkdir()
    inputs.mkdir()
    shutil.copyfile(args.checker, drive / "EFI" / "BOOT" / "BOOTX64.EFI")

    driver = args.packed_driver if scenario.get("driver") == "packed" else args.driver
    command = [args.boardinfo, "mkfv", "-o", str(inputs / "volume.fv"), "--driver", driver]
    foreign = scenario.get("foreign", [])
    for i, section in enumerate(scenario["sections"]):
        path = inputs / f"board-data-{i}.bin"
        path.write_bytes(section)
        command += ["--board-data", f"{FOREIGN_SUBTYPE}:{path}" if i in foreign else str(path)]
    if scenario.get("dsdt"):
        command += ["--dsdt", args.dsdt]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"mkfv failed ({result.returncode}): {' '.join(command)}\n{result.stderr}")
    shutil.copyfile(inputs / "volume.fv", drive / "ORVTEST" / "VOLUME.FV")

    lines = [f"# written by {Path(__file__).name}", f"{KEY.kKeyScenario} {name}",
             f"{KEY.kKeyDriverFile} {args.driver_guid}"]
    lines += [f"{key} {value}" for key, value in scenario["expect"].items()]
    (drive / "ORVTEST" / "SCENARIO.TXT").write_text("\n".join(lines) + "\n")
    return drive


# ---- QEMU ------------------------------------------------------------------

class Boot:
    """One QEMU run (started by qemu_accel); the serial log is read as it grows."""

    def __init__(self, process, serial_log, qemu_log):
        self.process = process
        self.serial_log = serial_log
        self.stderr_log = qemu_log
        self.started = time.monotonic()

    def serial(self):
        try:
            return self.serial_log.read_bytes().decode("latin-1")
        except FileNotFoundError:
            return ""

    def stderr(self):
        try:
            return self.stderr_log.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def lines(self):
        return [line.strip("\r") for line in self.serial().split("\n") if line.startswith(MARKER)]

    def running(self):
        return self.process.poll() is None

    def elapsed(self):
        return time.monotonic() - self.started

    def stop(self):
        qemu_accel.stop(self.process)

    def wait_for(self, predicate, timeout):
        """Polls until predicate(lines) holds, QEMU exits, or timeout passes."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if predicate(self.lines()):
                return True
            if not self.running():
                return predicate(self.lines())
            if "KVM internal error" in self.stderr():
                return False
            time.sleep(0.05)
        return False


# ---- releasing the halt through the gdb stub -----------------------------

class GdbStub:
    """The few remote-protocol packets the release needs."""

    def __init__(self, path, timeout=10):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(str(path))
        self.buffer = b""

    def _read_packet(self):
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                payload = self.buffer[start + 1:end]
                self.buffer = self.buffer[end + 3:]
                self.sock.sendall(b"+")
                return payload.decode("latin-1")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("gdb stub closed the connection")
            self.buffer += chunk

    def command(self, text):
        checksum = sum(text.encode()) & 0xFF
        self.sock.sendall(f"${text}#{checksum:02x}".encode())
        return self._read_packet()

    def interrupt(self):
        self.sock.sendall(b"\x03")
        return self._read_packet()

    def resume(self):
        self.sock.sendall(b"$c#63")

    def registers(self):
        raw = bytes.fromhex(self.command("g"))
        general = struct.unpack_from("<16Q", raw, 0)
        rip = struct.unpack_from("<Q", raw, 128)[0]
        return {"rsp": general[7], "rbp": general[6], "rip": rip}

    def read(self, address, length):
        reply = self.command(f"m{address:x},{length:x}")
        if reply.startswith("E"):
            raise IOError(f"gdb stub cannot read {length} bytes at {address:#x}: {reply}")
        return bytes.fromhex(reply)

    def write(self, address, data):
        reply = self.command(f"M{address:x},{len(data):x}:{data.hex()}")
        if reply != "OK":
            raise IOError(f"gdb stub cannot write at {address:#x}: {reply}")

    def close(self):
        self.sock.close()


def decode_flag_test(code, at):
    """A compare of a stack variable with 0, as the halt loop re-reads its
    flag: cmpb/cmpl $0, disp(%rsp|%rbp) (clang), or movb disp(%rsp), %al;
    testb %al, %al (GCC, in the EDK II image). Returns (length, base register,
    displacement, flag width) or None."""
    if code[at:at + 3] == b"\x8a\x44\x24" and code[at + 4:at + 6] == b"\x84\xc0":
        return 6, "rsp", struct.unpack_from("<b", code, at + 3)[0], 1
    for opcode, width in ((0x80, 1), (0x83, 4)):
        if code[at] != opcode:
            continue
        if code[at + 1:at + 3] == b"\x7c\x24" and code[at + 4] == 0:
            return 5, "rsp", struct.unpack_from("<b", code, at + 3)[0], width
        if code[at + 1:at + 3] == b"\xbc\x24" and code[at + 7] == 0:
            return 8, "rsp", struct.unpack_from("<i", code, at + 3)[0], width
        if code[at + 1] == 0x7d and code[at + 3] == 0:
            return 4, "rbp", struct.unpack_from("<b", code, at + 2)[0], width
    return None


def halt_loops(image_path):
    """Offsets (RVAs) in the driver image of every loop of the shape
    `L: cmpb $0, disp(reg); jne L`: the assertion halt."""
    image = Path(image_path).read_bytes()
    loops = []
    for section in image_facts.read(image_path).sections:
        if not section.characteristics & 0x20000000:  # executable
            continue
        rva, raw_at = section.rva, section.raw_offset
        code = image[raw_at:raw_at + min(section.raw_size, section.virtual_size)] + bytes(16)
        for at in range(len(code) - 16):
            test = decode_flag_test(code, at)
            if test and code[at + test[0]] == 0x75 and at + test[0] + 2 + struct.unpack_from(
                    "<b", code, at + test[0] + 1)[0] == at:
                loops.append(dict(rva=rva + at, test_length=test[0], base=test[1], disp=test[2], width=test[3],
                                  code=code[at:at + test[0] + 2]))
    return loops


def release_halt(gdb_socket, image_path, log):
    """Stops the machine, proves it stands in one of the driver's halt loops,
    clears that loop's flag and resumes. Returns a description of what was
    done; raises on anything unexpected."""
    loops = halt_loops(image_path)
    if not loops:
        raise RuntimeError("no halt loop found in the driver image")
    stub = GdbStub(gdb_socket)
    try:
        for attempt in range(20):
            stub.interrupt()
            regs = stub.registers()
            for loop in loops:
                # The stop may land on either instruction of the loop.
                for offset in (0, loop["test_length"]):
                    base = regs["rip"] - offset - loop["rva"]
                    if base & 0xFFF:
                        continue
                    try:
                        if stub.read(base, 2) != b"MZ" or stub.read(base + loop["rva"], len(loop["code"])) != loop["code"]:
                            continue
                    except IOError:
                        continue
                    flag = regs[loop["base"]] + loop["disp"]
                    before = stub.read(flag, loop["width"])
                    if not any(before):
                        raise RuntimeError(f"the halt loop's flag at {flag:#x} is already 0")
                    stub.write(flag, bytes(loop["width"]))
                    log.append(f"stopped at {regs['rip']:#x}: driver image at {base:#x}, halt loop at image offset "
                               f"{loop['rva']:#x}; flag at {flag:#x} was {before.hex()}, now cleared")
                    stub.resume()
                    return log[-1]
            # Stopped elsewhere (a timer interrupt, say): let it run a little.
            stub.resume()
            time.sleep(0.1)
        raise RuntimeError(f"the machine never stood in a halt loop of the driver (last rip {regs['rip']:#x})")
    finally:
        stub.close()


# ---- judging the report ----------------------------------------------------

def line_of(kind):
    """The start of a checker line of that kind, "ORVCHK KIND"."""
    return f"{LINE.kLineMarker} {kind}"


MARKER = line_of("")
RESULT = re.compile(rf"^{re.escape(MARKER)}({re.escape(LINE.kLinePass)}|{re.escape(LINE.kLineFail)}) "
                    r"([a-z0-9-]+): (.*)$")
FIELD = re.compile(r' ([a-z0-9-]+)=("(?:[^"\\]|\\.)*"|\S*)')


def fields(line):
    """The " key=value" fields of a checker line; a quoted value as written."""
    return dict(FIELD.findall(line))


def judge_code_write(boot, problems):
    """After its report the checker wrote to the driver's first code byte. The
    firmware's exception handler must report a page fault for a write to a
    present page (ExceptionData W:1 P:1) at exactly that address (CR2), and the
    write must never complete. Returns a note naming what was seen."""
    fault = re.compile(r"X64 Exception Type - 0E\(#PF - Page-Fault\).*?ExceptionData - [0-9A-F]+\s+I:0 R:0 U:0 "
                       r"W:(\d) P:(\d).*?CR2 - ([0-9A-F]+)", re.S)
    completed = line_of(LINE.kLineWriteCodeCompleted)
    boot.wait_for(lambda lines: completed in lines or fault.search(boot.serial()), 30)
    lines = boot.lines()
    address = re.compile(rf"{re.escape(line_of(LINE.kLineWriteCode))} 0x([0-9A-F]+)")
    target = next((int(m.group(1), 16) for m in map(address.fullmatch, lines) if m), None)
    if target is None:
        problems.append("the checker did not write to the driver's code (no WRITE-CODE line)")
        return None
    if completed in lines:
        problems.append(f"the write to the driver's code at {target:#x} completed: the code is writable")
        return None
    m = fault.search(boot.serial())
    if not m:
        problems.append(f"no page-fault report from the firmware after the write to {target:#x}")
        return None
    if (m.group(1), m.group(2)) != ("1", "1") or int(m.group(3), 16) != target:
        problems.append(f"the firmware reported a page fault with W:{m.group(1)} P:{m.group(2)} at "
                        f"{int(m.group(3), 16):#x}, not a write to the present page at {target:#x}")
        return None
    return f"the write to the driver's code at {target:#x} ended in the firmware's page-fault report (W:1 P:1, CR2)"


def judge(lines, required, problems):
    results = [RESULT.match(line) for line in lines]
    results = [m for m in results if m]
    for m in results:
        if m.group(1) == LINE.kLineFail:
            problems.append(f"check failed: {m.group(2)}: {m.group(3)}")
    seen = {m.group(2) for m in results}
    for name in required:
        if name not in seen:
            problems.append(f"check missing from the report: {name}")
    return (sum(1 for m in results if m.group(1) == LINE.kLinePass),
            sum(1 for m in results if m.group(1) == LINE.kLineFail))


def judge_summary(lines, passed, failed, problems):
    summary = [line for line in lines if line.startswith(line_of(LINE.kLineSummary) + " ")]
    if not summary:
        problems.append("no summary line: the checker did not finish")
        return
    said = fields(summary[-1])
    counts = [said.get(LINE.kFieldPassed, ""), said.get(LINE.kFieldFailed, "")]
    run = said.get(LINE.kFieldRun, "")
    if not all(c.isdigit() for c in counts) or not run:
        problems.append(f"summary line not understood: {summary[-1]}")
        return
    if (int(counts[0]), int(counts[1])) != (passed, failed):
        problems.append(f"summary counts {counts[0]}/{counts[1]} differ from the lines seen ({passed}/{failed})")
    if run != "EFI_SUCCESS":
        problems.append(f"the checker stopped early: {run}")


def unescape(quoted):
    """A quoted field's text: the checker escapes as C does (\\n, \\", \\xHH)."""
    return quoted[1:-1].encode("latin-1").decode("unicode_escape")


def judge_assertion_source(lines, source_root, problems):
    """The assertion names a source file of this tree, by the path the build
    records (relative to the repository root), and a line of it that asserts."""
    said = [fields(line) for line in lines if line.startswith(line_of(LINE.kLineMessage) + " ")]
    texts = [unescape(f[LINE.kFieldText]) for f in said if f.get(LINE.kFieldText, "").startswith('"')]
    if len(texts) != 1:
        problems.append(f"expected exactly one message before the halt, got {len(texts)}")
        return None
    m = re.fullmatch(r"ASSERT in (\S+) on (\d+): !EFI_ERROR\(Status\)\n", texts[0])
    if not m:
        problems.append(f"assertion text not of the expected form: {texts[0]!r}")
        return None
    path, line = m.group(1), int(m.group(2))
    source = Path(source_root) / path
    if os.path.isabs(path) or not source.is_file():
        problems.append(f"assertion names {path!r}, not a file of this tree relative to its root")
        return None
    source_lines = source.read_text(errors="replace").splitlines()
    if not 1 <= line <= len(source_lines) or "ASSERT" not in source_lines[line - 1]:
        problems.append(f"line {line} of {path} is not an assertion")
        return None
    return f"{path}:{line}: {source_lines[line - 1].strip()}"


def show_failure(name, firmware, boot, problems, folder):
    print(f"FAILED firmware scenario {name} on {firmware.describe()}", file=sys.stderr)
    for p in problems:
        print(f"  - {p}", file=sys.stderr)
    print(f"---- serial output ({folder / 'serial.log'}) ----", file=sys.stderr)
    text = re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", boot.serial()).replace("\r", "")
    print(text, file=sys.stderr)
    print(f"---- qemu ({folder / 'qemu.log'}) ----", file=sys.stderr)
    print(boot.stderr(), file=sys.stderr)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--boardinfo", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--packed-driver", required=True, help="the driver linked packed below the page size")
    parser.add_argument("--driver-guid", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--dsdt", required=True, help="the DSDT the scenarios pack (the built sample's)")
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--work", required=True)
    firmware = parser.add_argument_group(
        "firmware", "a single flash image (--ovmf, default Debian's OVMF.fd) or a code image with its variable "
        "store (--ovmf-code, --ovmf-vars; the store is copied into the scenario's folder), with or without SMM; "
        "each defaults to its environment variable")
    firmware.add_argument("--ovmf", metavar="IMAGE", help="a single flash image (ORV_OVMF)")
    firmware.add_argument("--ovmf-code", metavar="CODE", help="the code image of a pair (ORV_OVMF_CODE)")
    firmware.add_argument("--ovmf-vars", metavar="VARS", help="the variable store of the pair (ORV_OVMF_VARS)")
    firmware.add_argument("--smm", action="store_true", default=None,
                          help="a machine with SMM and secure flash, as OVMF's SMM builds need (ORV_OVMF_SMM=1)")
    firmware.add_argument("--optional", action="store_true",
                          help="report the scenario skipped (status 77) when a firmware file is missing, "
                               "unless ORV_REQUIRE_OVMF is set")
    parser.add_argument("--accel", choices=["auto", "kvm", "tcg"], default=os.environ.get("ORV_QEMU_ACCEL", "auto"))
    parser.add_argument("--boot-timeout", type=float, default=float(os.environ.get("ORV_BOOT_TIMEOUT", "120")))
    parser.add_argument("--no-release", action="store_true", help="stop QEMU at the halt instead of releasing it")
    args = parser.parse_args()
    # The command line's firmware replaces the environment's as a whole, SMM included.
    if args.ovmf is None and args.ovmf_code is None and args.ovmf_vars is None:
        args.ovmf = os.environ.get("ORV_OVMF") or None
        args.ovmf_code = os.environ.get("ORV_OVMF_CODE") or None
        args.ovmf_vars = os.environ.get("ORV_OVMF_VARS") or None
        if args.smm is None:
            args.smm = os.environ.get("ORV_OVMF_SMM", "") not in ("", "0")
    args.smm = bool(args.smm)
    if args.ovmf and (args.ovmf_code or args.ovmf_vars):
        parser.error("--ovmf is a single flash image: give it, or --ovmf-code with --ovmf-vars, not both")
    if bool(args.ovmf_code) != bool(args.ovmf_vars):
        parser.error("--ovmf-code and --ovmf-vars go together: a code image needs its variable store")
    return args


SKIPPED = 77


def find_firmware(args):
    """The firmware the scenario boots, or an exit: SKIPPED for an optional one
    that is missing (unless ORV_REQUIRE_OVMF), an error otherwise."""
    if shutil.which("qemu-system-x86_64") is None:
        raise SystemExit("qemu-system-x86_64 not found: install Debian's qemu-system-x86")
    if args.ovmf_code:
        firmware = qemu_accel.Firmware(code=args.ovmf_code, vars=args.ovmf_vars, smm=args.smm)
    else:
        ovmf = args.ovmf or next((p for p in OVMF_CANDIDATES if os.path.isfile(p)), None)
        if ovmf is None:
            raise SystemExit("OVMF firmware not found: install Debian's ovmf (or set ORV_OVMF)")
        firmware = qemu_accel.Firmware(image=ovmf, smm=args.smm)
    missing = [f for f in firmware.files() if not os.path.isfile(f)]
    if missing:
        text = f"firmware file missing: {', '.join(missing)}"
        if args.optional and not os.environ.get("ORV_REQUIRE_OVMF"):
            print(f"{args.scenario}: skipped, {text} (scripts/ovmf-fetch.sh fetches Debian trixie's OVMF)")
            raise SystemExit(SKIPPED)
        raise SystemExit(f"run_scenarios: {text}")
    return firmware


def start_boot(args, name, firmware, drive, folder, gdb_socket):
    """QEMU booting the scenario's drive, and the accelerator it runs with."""
    serial_log, qemu_log = folder / "serial.log", folder / "qemu.log"
    extra = ["-gdb", f"unix:{gdb_socket},server=on,wait=off"] if gdb_socket else []
    # A KVM that opens but cannot run this guest fails at once: no report line.
    process, accel = qemu_accel.start(
        firmware, folder, drive, serial_log, qemu_log, args.accel, extra=extra,
        runs=lambda process: Boot(process, serial_log, qemu_log).wait_for(lambda lines: lines, 20),
        note=lambda text: print(f"{name}: {text}", file=sys.stderr))
    return Boot(process, serial_log, qemu_log), accel


def watch_report(boot, scenario, args, problems, notes):
    """A scenario that runs to the end of the checker's report."""
    if not boot.wait_for(lambda lines: line_of(LINE.kLineEnd) in lines, args.boot_timeout):
        problems.append(f"no end of report within {args.boot_timeout:.0f} s")
    elif scenario["expect"].get(KEY.kKeyWriteCode) == KEY.kYes:
        seen = judge_code_write(boot, problems)
        if seen:
            notes.append(seen)


def watch_halt(boot, accel, args, gdb_socket, required, problems, notes):
    """A scenario whose driver halts on an assertion: the checks that then
    apply (those after the release when the gdb stub lets it go on)."""
    if not boot.wait_for(lambda lines: any(l.startswith(line_of(LINE.kLineHaltExpected)) for l in lines),
                         args.boot_timeout):
        problems.append("the assertion text never arrived")
        return required
    # Halted means: nothing more comes, dispatch does not return.
    quiet = 3.0 if accel == "kvm" else 6.0
    returned = boot.wait_for(lambda lines: any(l.startswith(line_of(LINE.kLineDispatchReturned)) for l in lines),
                             quiet)
    if returned:
        problems.append("dispatch returned after the assertion: the driver did not halt")
        return required
    if not boot.running():
        problems.append("QEMU ended during the halt")
        return required
    notes.append(f"halted: no further output for {quiet:.0f} s after the assertion")
    where = judge_assertion_source(boot.lines(), args.source_root, problems)
    if where:
        notes.append(f"assertion at {where}")
    if gdb_socket:
        try:
            notes.append(release_halt(gdb_socket, args.driver, []))
            required = REQUIRED_CHECKS[RELEASED]
            if not boot.wait_for(lambda lines: line_of(LINE.kLineEnd) in lines, args.boot_timeout):
                problems.append("no end of report after the halt was released")
        except (OSError, RuntimeError, ConnectionError) as error:
            problems.append(f"releasing the halt through the gdb stub failed: {error}")
    return required


def write_result(folder, name, firmware, accel, elapsed, passed, failed, notes, problems):
    smm = " smm" if firmware.smm else ""
    (folder / "result.txt").write_text(
        f"scenario {name}\nfirmware {' '.join(firmware.files())}{smm}\naccel {accel}\nseconds {elapsed:.1f}\n"
        f"passed {passed}\nfailed {failed}\n"
        + "".join(f"note {n}\n" for n in notes) + "".join(f"problem {p}\n" for p in problems))


def main():
    args = parse_arguments()
    name = args.scenario
    scenario = SCENARIOS[name]
    folder = Path(args.work) / name
    firmware = find_firmware(args)

    drive = build_drive(args, name, scenario, folder)
    serial_log = folder / "serial.log"
    halting = scenario["expect"][KEY.kKeyOutcome] == KEY.kOutcomeHalted
    # A unix socket path has room for about 100 bytes; a build folder may not.
    socket_dir = tempfile.mkdtemp(prefix="orv-gdb-") if halting and not args.no_release else None
    gdb_socket = Path(socket_dir) / "gdb.sock" if socket_dir else None
    boot, accel = start_boot(args, name, firmware, drive, folder, gdb_socket)

    problems, notes = [], []
    if accel == "kvm" and "KVM internal error" in boot.stderr():
        problems.append("KVM could not run the firmware (see qemu.log); use --accel tcg or auto")
    outcome = scenario["expect"][KEY.kKeyOutcome]
    required = REQUIRED_CHECKS[outcome]
    if not halting:
        required = required + PROTECTION_CHECKS[scenario["expect"].get(KEY.kKeyProtection, KEY.kProtectionApplied)]
    try:
        if not halting:
            watch_report(boot, scenario, args, problems, notes)
        else:
            required = watch_halt(boot, accel, args, gdb_socket, required, problems, notes)
    finally:
        elapsed = boot.elapsed()
        boot.stop()
        if socket_dir:
            shutil.rmtree(socket_dir, ignore_errors=True)

    lines = boot.lines()
    passed, failed = judge(lines, required, problems)
    if not halting or required is REQUIRED_CHECKS[RELEASED]:
        judge_summary(lines, passed, failed, problems)
    write_result(folder, name, firmware, accel, elapsed, passed, failed, notes, problems)
    if problems:
        show_failure(name, firmware, boot, problems, folder)
        return 1
    for n in notes:
        print(f"{name}: {n}")
    print(f"{name}: {passed} checks passed on {firmware.describe()} ({accel}, {elapsed:.1f} s); log {serial_log}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
