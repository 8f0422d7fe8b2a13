#!/usr/bin/env python3
"""Validates every JSON object the tool tests kept (a corpus folder) against
docs/boardinfo.schema.json with Debian's python3-jsonschema, and holds the
schema's lists of outcomes and finding kinds to the ones boardinfo prints in
its help.

Usage: json_schema_check.py SCHEMA CORPUS BOARDINFO
"""

import json
import re
import subprocess
import sys
from pathlib import Path

import jsonschema

# The exit status ctest reads as "skipped": no test wrote JSON to check.
SKIPPED = 77


def help_names(boardinfo, command, heading):
    """The names listed under a heading of a command's --help footer."""
    text = subprocess.run([boardinfo, command, "--help"], capture_output=True, text=True, check=True,
                          env={"COLUMNS": "1000"}).stdout
    names, inside = [], False
    for line in text.splitlines():
        if line.startswith(heading):
            inside = True
            continue
        match = re.match(r" +(?:\d+ +)?([a-z][a-z-]*): ", line) if inside else None
        if inside and not match:
            break
        if match:
            names.append(match.group(1))
    return names


def main(argv):
    schema_path, corpus, boardinfo = Path(argv[1]), Path(argv[2]), argv[3]
    schema = json.loads(schema_path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    failures = []

    defs = schema["$defs"]
    for what, listed, heading in (("outcomes", defs["outcome"]["enum"], "Exit status"),
                                  ("finding kinds", defs["finding"]["properties"]["kind"]["enum"], "Finding kinds")):
        printed = help_names(boardinfo, "check", heading)
        if sorted(listed) != sorted(printed):
            failures.append(f"the schema's {what} {sorted(set(listed) ^ set(printed))} differ from check --help's")

    validator = jsonschema.Draft202012Validator(schema)
    files = sorted(corpus.glob("*.json")) if corpus.is_dir() else []
    shapes = set()
    for path in files:
        instance = json.loads(path.read_text())
        errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.absolute_path))
        if errors:
            best = jsonschema.exceptions.best_match(errors)
            failures.append(f"{path.name}: {'/'.join(map(str, best.absolute_path))}: {best.message[:300]}")
        refused = instance.get("outcome") in ("refused", "internal-error") and "error" in instance
        shapes.add("refusal" if refused else instance.get("command"))
    for failure in failures:
        print("FAIL " + failure)
    print(f"{len(files)} JSON object(s) checked against {schema_path.name}")
    # Run with a subset of the tests, the corpus may lack a shape (the whole
    # suite has each); said, so a reader knows what was not checked.
    missing = {"run", "check", "volumes", "refusal"} - shapes
    if missing:
        print(f"note: no {', '.join(sorted(missing))} object among them")
    if failures:
        return 1
    return 0 if files else SKIPPED


if __name__ == "__main__":
    sys.exit(main(sys.argv))
