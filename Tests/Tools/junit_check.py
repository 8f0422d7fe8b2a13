#!/usr/bin/env python3
"""`boardinfo check --junit` read as a CI reporter reads it: parsed as XML,
one test case per board, each finding of a failed board one <failure> whose
type is the finding's kind, a refused board an <error>, the diagnosis as
test-case properties, and the same causes as the JSON of the same run (which
must follow the schema).

Usage: junit_check.py BOARDINFO IMAGE SAMPLE_VOLUME SCHEMA
"""

import json
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import jsonschema

OVMF = "/usr/share/OVMF/OVMF_CODE_4M.fd"


def main(argv):
    boardinfo, image, sample, schema = argv[1:5]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        (work / "board.bin").write_bytes(b"HDR-0001$PCIDATApci-body")
        bare = work / "bare.fv"
        subprocess.run([boardinfo, "mkfv", "-o", str(bare), "--board-data", str(work / "board.bin")], check=True)
        # A DSDT of zero bytes: input bytes in a failure's body, escaped, so the XML still parses.
        (work / "full.bin").write_bytes(b"HDR-0001$PCIDATApci-body$SIODATAsio-body$APIDATAapic-bdy")
        (work / "zeros.aml").write_bytes(bytes(36))
        zeros = work / "zeros.fv"
        subprocess.run([boardinfo, "mkfv", "-o", str(zeros), "--board-data", str(work / "full.bin"),
                        "--dsdt", str(work / "zeros.aml")], check=True)
        boards = [sample, str(bare), OVMF, str(work / "missing.fd"), str(zeros)]
        report = work / "report.xml"
        args = [boardinfo, "check", "--image", image, "--junit", str(report), *boards]
        done = subprocess.run(args + ["--json"], capture_output=True, text=True)
        check(done.returncode == 7, f"exit status {done.returncode}, not 7 (the highest of 0, 7, 1 and 2)")
        verdict = json.loads(done.stdout)
        errors = list(jsonschema.Draft202012Validator(json.loads(Path(schema).read_text())).iter_errors(verdict))
        check(not errors, f"the JSON does not follow the schema: {errors[0].message[:300] if errors else ''}")

        root = ET.parse(report).getroot()
        suite = root.find("testsuite")
        cases = suite.findall("testcase")
        check(root.tag == "testsuites" and suite is not None, "not <testsuites><testsuite>")
        check(len(cases) == len(boards), f"{len(cases)} test cases for {len(boards)} boards")
        check(suite.get("tests") == "5" and suite.get("failures") == "3" and suite.get("errors") == "1",
              f"counts tests={suite.get('tests')} failures={suite.get('failures')} errors={suite.get('errors')}")
        for case, board, name in zip(cases, verdict["boards"], boards):
            check(case.get("name") == name, f"test case named {case.get('name')!r}, not {name!r}")
            failed = case.findall("failure")
            errors = case.findall("error")
            kinds = [f["kind"] for f in board.get("findings", []) if f["group"] != "pool"]
            # The diagnosis as data: each finding's parts a property of the test case, as the JSON has them.
            props = {p.get("name"): p.get("value") for p in case.iter("property")}
            for i, d in enumerate(board.get("diagnosis_findings", [])):
                for key in ("kind", "volume", "flash", "found"):
                    want = None if d[key] is None else str(d[key])
                    if want is not None and not want.isprintable():
                        continue  # escaped in the XML, as every input string is
                    check(props.get(f"diagnosis.{i}.{key}") == want,
                          f"{name}: diagnosis.{i}.{key} is {props.get(f'diagnosis.{i}.{key}')!r}, JSON {want!r}")
            if board["outcome"] == "published":
                check(not failed and not errors, f"{name}: a passing board with failures")
            elif board["outcome"] == "refused":
                check(len(errors) == 1 and "missing.fd" in errors[0].get("message"), f"{name}: no error naming it")
            else:
                types = [f.get("type") for f in failed]
                check(sorted(types) == sorted(kinds), f"{name}: failure types {types}, JSON findings {kinds}")
                # The causes lead; how the run ended comes last.
                ends = [f["kind"] for f in board["findings"] if f["group"] == "run"]
                check(types[len(types) - len(ends):] == ends, f"{name}: {types} does not end in {ends}")
                check(all(f.get("message") for f in failed), f"{name}: a failure without a message")
        bare_case = cases[1]
        check(any(f.get("type") == "missing-table" and "SIO" in f.get("message") for f in bare_case.findall("failure")),
              "the bare board names its missing SIO table")
        zero = [f for f in cases[4].findall("failure") if f.get("type") == "not-a-dsdt"]
        check(len(zero) == 1 and "found: \\x00\\x00\\x00\\x00" in (zero[0].text or ""),
              f"the zero DSDT's failure: {[ET.tostring(f) for f in zero]}")
        halted = [f.get("type") for f in cases[2].findall("failure")]
        check("no-board-file" in halted and "assertion" in halted, f"OVMF's causes: {halted}")
        # A lone board refused: its refusal object, and still its report, one test case with one error.
        lone = work / "lone.xml"
        done = subprocess.run([boardinfo, "check", "--image", image, "--junit", str(lone), "--json",
                               str(work / "missing.fd")], capture_output=True, text=True)
        check(done.returncode == 2, f"a lone refused board: exit status {done.returncode}, not 2")
        refusal = json.loads(done.stdout)
        errors = list(jsonschema.Draft202012Validator(json.loads(Path(schema).read_text())).iter_errors(refusal))
        check(not errors and refusal["outcome"] == "refused", f"a lone refused board's JSON: {refusal}")
        check(lone.exists(), "a lone refused board writes no JUnit report")
        if lone.exists():
            suite = ET.parse(lone).getroot().find("testsuite")
            errors = [e for case in suite.findall("testcase") for e in case.findall("error")]
            check(len(suite.findall("testcase")) == 1 and suite.get("errors") == "1" and len(errors) == 1
                  and "missing.fd" in errors[0].get("message"), f"a lone refused board's report: {ET.tostring(suite)}")
        said = [p.get("value") for p in cases[2].iter("property") if p.get("name").endswith(".kind")]
        check("no-board-file" in said and "assertion" in said, f"OVMF's diagnosis kinds: {said}")

    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
