#!/usr/bin/env python3
"""Checks the repository's Markdown as a reader meets it.

    docs_check.py links ROOT      # every relative link and #anchor resolves
    docs_check.py packages ROOT   # the README's package lists are install-deps.sh's
    docs_check.py figures ROOT    # measured figures only in docs/performance.md

Links are checked in README.md and docs/*.md, outside code: the target file must
exist, and an anchor must be a heading of the target (GitHub's slugs). Each
fault is one line naming the file, its line and the link.

Figures are what scripts/bench.sh measures: timings below a second, ratios to a
reference, instruction counts. They are kept in docs/performance.md alone, so
another page's prose that states one is a fault; the limits and intervals the
code sets (a 300 ms halt grace, a 10 s timeout) are whole milliseconds or
seconds and pass.
"""
import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    ") or line.startswith("\t"):
            continue
        yield number, line


def slug(heading):
    text = heading.strip().lower().replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path.read_text()):
        match = HEADING.match(line) if line.startswith("#") else None
        if not match:
            continue
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def check_links(root):
    faults = []
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for page in pages:
        for number, line in prose_lines(page.read_text()):
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"[a-z]+:", target):
                    continue
                name, _, anchor = target.partition("#")
                dest = (page.parent / name).resolve() if name else page
                where = f"{page.relative_to(root)}:{number}: link {target}"
                if not dest.exists():
                    faults.append(f"{where}: no file {name}")
                elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                    faults.append(f"{where}: {dest.name} has no heading #{anchor}")
    return faults


# A measured figure: microseconds or nanoseconds, fractional milliseconds, a
# ratio such as 1.05x, a count of instructions, a rate ("190 runs a second").
FIGURE = re.compile(r"\b\d[\d,.]*\s?(?:ns/B|us|µs|ns)\b|\b\d+\.\d+\s?ms\b|\b\d+\.\d+x\b"
                    r"|\b\d[\d,]*\s+instructions\b|\b\d[\d,.]*\s+\w+\s+(?:a|per)\s+second\b")
FIGURES_HOME = "performance.md"


def check_figures(root):
    faults = []
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    for page in pages:
        if page.name == FIGURES_HOME:
            continue
        for number, line in prose_lines(page.read_text()):
            for figure in FIGURE.findall(re.sub(r"`[^`]*`", "", line)):
                faults.append(f"{page.relative_to(root)}:{number}: the figure {figure.strip()} belongs in "
                              f"docs/{FIGURES_HOME} (link to it instead)")
    return faults


# The package sets of scripts/install-deps.sh, each an array of the script
# and a paragraph of the README ("Packages of the light set ...: a, b, c.").
PACKAGE_SETS = ("light", "full")


def check_packages(root):
    script = (root / "scripts" / "install-deps.sh").read_text()
    readme = (root / "README.md").read_text()
    faults = []
    for name in PACKAGE_SETS:
        array = re.search(rf"^{name}=\(\n(.*?)^\)", script, re.S | re.M)
        if not array:
            faults.append(f"scripts/install-deps.sh: no {name}=( ... ) list")
            continue
        wanted = [w for line in array.group(1).splitlines() for w in line.split("#")[0].split()]
        listed = re.search(rf"^Packages of the {name} set[^:]*:\s*(.*?)\.\n", readme, re.S | re.M)
        if not listed:
            faults.append(f"README.md: no paragraph starting 'Packages of the {name} set ...:'")
            continue
        have = [w.strip() for w in listed.group(1).replace("\n", " ").split(",") if w.strip()]
        faults += [f"README.md lists {p} in the {name} set, which scripts/install-deps.sh does not"
                   for p in have if p not in wanted]
        faults += [f"README.md does not list {p}, which scripts/install-deps.sh has in its {name} set"
                   for p in wanted if p not in have]
        faults += [f"scripts/install-deps.sh lists {p} twice in its {name} set"
                   for p in sorted(set(wanted)) if wanted.count(p) > 1]
    return faults


def main(argv):
    checks = {"links": check_links, "packages": check_packages, "figures": check_figures}
    if len(argv) != 3 or argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    faults = checks[argv[1]](Path(argv[2]))
    for fault in faults:
        print(f"FAIL {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
