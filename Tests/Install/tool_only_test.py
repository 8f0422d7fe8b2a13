#!/usr/bin/env python3
"""The tool-only build (-DORV_TOOL_ONLY=ON), as scripts/sample.sh makes it.

    tool_only_test.py SOURCE_DIR

Configured into a throw-away folder, it has the tool's targets and none of the
tests, fuzz targets, benchmarks or firmware runs, and every program, library
and CMake package its configure found belongs to a package of the light set of
scripts/install-deps.sh, to one those depend on, or to Debian's required set:
what a fresh machine has once `install-deps.sh --light` is done.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

TOOL_TARGETS = ["boardinfo", "OrvBoardInfo2Image", "OrvInfoImage", "OrvSampleVolume", "OrvShellFiles"]
LEFT_OUT = re.compile(r"^(Tests|Fuzz|Bench|QemuScenarios|OvmfPlatform)/")


def dpkg_query(*args):
    return subprocess.run(["dpkg-query", *args], capture_output=True, text=True).stdout


def light_set(source):
    script = (source / "scripts" / "install-deps.sh").read_text()
    array = re.search(r"^light=\(\n(.*?)^\)", script, re.S | re.M)
    return [w for line in array.group(1).splitlines() for w in line.split("#")[0].split()]


def closure(packages):
    """The packages and all they depend on (every alternative that is installed)."""
    seen, todo = set(), list(packages)
    while todo:
        name = todo.pop().split(":")[0]
        if name in seen or not dpkg_query("-W", name):
            continue
        seen.add(name)
        depends = dpkg_query("-W", "-f=${Depends}, ${Pre-Depends}", name)
        todo += [re.sub(r"\(.*?\)", "", alt).strip() for alt in re.split(r"[,|]", depends) if alt.strip()]
    return seen


def required():
    lines = dpkg_query("-W", "-f=${Package} ${Priority} ${Essential}\n").splitlines()
    return {line.split()[0] for line in lines if " required" in line or line.endswith(" yes")}


def owner(path):
    """The one package that installed path, as dpkg recorded it (through
    symbolic links, /bin for /usr/bin), or None for a folder packages share."""
    resolved = path.resolve()
    for candidate in (path, resolved, Path(str(resolved).removeprefix("/usr"))):
        out = subprocess.run(["dpkg-query", "-S", str(candidate)], capture_output=True, text=True).stdout
        owners = {o.strip() for line in out.splitlines() for o in line.rsplit(": ", 1)[0].split(",")}
        if owners:
            return owners.pop().split(":")[0] if len(owners) == 1 else None
    return None


def main(source):
    faults = []
    with tempfile.TemporaryDirectory() as tmp:
        build = Path(tmp)
        configure = subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja",
                                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DORV_TOOL_ONLY=ON"],
                                   capture_output=True, text=True)
        if configure.returncode != 0:
            print(configure.stdout + configure.stderr)
            return ["cmake -DORV_TOOL_ONLY=ON failed"]
        targets = subprocess.run(["ninja", "-C", str(build), "-t", "targets", "all"],
                                 capture_output=True, text=True, check=True).stdout
        names = {line.split(":")[0] for line in targets.splitlines()}
        faults += [f"the tool-only build has no target {t}" for t in TOOL_TARGETS if t not in names]
        folders = {str(Path(n).relative_to(build)) if n.startswith(str(build)) else n for n in names}
        faults += sorted({f"the tool-only build builds {n}" for n in folders if LEFT_OUT.match(n)})

        allowed = closure(light_set(source)) | required()
        cache = (build / "CMakeCache.txt").read_text()
        for key, value in re.findall(r"^([A-Za-z_0-9]+):(?:FILEPATH|PATH|STRING|INTERNAL)=(/usr/\S+)$", cache, re.M):
            path = Path(value)
            if not path.exists() or str(path).startswith(str(source)):
                continue
            package = owner(path)
            if package and package not in allowed:
                faults.append(f"the tool-only configure found {key}={value} of package {package}, "
                              "outside the light set and what it depends on")
    return faults


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    found = main(Path(sys.argv[1]).resolve())
    for fault in found:
        print(f"FAIL {fault}")
    print("tool-only build: all checks hold" if not found else f"{len(found)} fault(s)")
    sys.exit(1 if found else 0)
