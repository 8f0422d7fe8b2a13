#!/usr/bin/env python3
"""`boardinfo check` on a flash image a platform build made (OrvOvmf's, with
its own EDK II build of the driver): the run must start the flash's own
driver, found by the module's file GUID, and reach the verdict the flash's
scenario calls for, the one its QEMU boot gives.

    platform_check.py --boardinfo BOARDINFO --fd DIR --scenario all-present|dsdt-absent

Exit status 0 when it holds; 77 (skipped) when DIR holds no OVMF_CODE.fd and
ORV_REQUIRE_PLATFORM is not set; 1 otherwise.
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

# What each scenario's flash must give: the exit status, the outcome, and the
# kinds of the findings with the record field each is about.
EXPECTED = {
    "all-present": (0, "published", []),
    "dsdt-absent": (7, "board-faults", [("missing-table", "record DSDT field")]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--boardinfo", required=True)
    parser.add_argument("--fd", required=True, type=Path, help="folder with OVMF_CODE.fd")
    parser.add_argument("--scenario", required=True, choices=sorted(EXPECTED))
    args = parser.parse_args()
    flash = args.fd / "OVMF_CODE.fd"
    if not flash.is_file():
        if os.environ.get("ORV_REQUIRE_PLATFORM"):
            raise SystemExit(f"platform_check: missing {flash} (run scripts/edk2-platform.sh)")
        print(f"platform_check: skipped, missing {flash} (scripts/edk2-platform.sh builds the platform)")
        return 77
    result = subprocess.run([args.boardinfo, "check", "--json", str(flash)], capture_output=True, text=True,
                            timeout=120)
    try:
        report = json.loads(result.stdout)
    except json.JSONDecodeError:
        raise SystemExit(f"platform_check: {flash}: no report (exit {result.returncode}): {result.stderr}")
    status, outcome, findings = EXPECTED[args.scenario]
    problems = []
    image = report["image"]
    if image["from"] != "flash":
        problems.append(f"the image run was not the flash's own: {image['text']}")
    else:
        ran = image["module_files"][image["ran"]]
        print(f"platform_check: {flash}: ran {image['text']}")
        if not ran["name"]:
            problems.append("the driver's file carries no user-interface name")
    if report["outcome"] != outcome or result.returncode != status:
        problems.append(f"outcome {report['outcome']} (exit {result.returncode}), {outcome} (exit {status}) "
                        f"expected; assertion: {report['assert']}; diagnosis: {report['diagnosis']}")
    got = [(f["kind"], f["where"]) for f in report.get("findings") or []]
    if got != findings:
        problems.append(f"findings {got}, {findings} expected")
    for problem in problems:
        print(f"platform_check: {flash}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
