#!/usr/bin/env python3
"""Holds the includes between the top-level folders to one layering.

    folder_layers.py ROOT            # exit 1, naming each offending include
    folder_layers.py ROOT --graph    # print the folder graph as it is

Every #include of a C or C++ file that names a file of the repository is an
arrow from the including file's top-level folder to the included file's. An
arrow may only point down LAYERS: to a folder of a lower layer, never to one
of the same layer or a higher one, so no two folders include each other. A
folder with sources that LAYERS does not place is refused too, so a new
folder gets its place here before it gets its first include.

The libraries under the tool (LIBRARIES) know no command line either: none of
their sources names an option of boardinfo, any "--name" in a string literal
of Tools/. A refusal of theirs records the fact (a limit passed, with its
figures) and the tool words the option that changes it.
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

# Bottom first. A folder includes only folders of the layers below its own.
LAYERS = [
    ["UefiPi"],                                      # our UEFI/PI types
    ["Include"],                                     # the published header
    ["SupportLib", "StandaloneImage", "ConsumerCheck",  # freestanding runtime, image start, record check;
     "Base"],                                        # host foundation
    ["BoardInfo", "OrvInfo", "QemuScenarios",        # the EFI images
     "VolumeLib"],                                   # the volume format, on Base alone
    ["Host"],                                        # the emulation
    ["Tools"],                                       # boardinfo's commands
    ["Tests"],
    ["Fuzz", "Bench"],                               # these build their inputs with Tests/Fixtures
]
# The host libraries below Tools/, which name none of its options.
LIBRARIES = ["Base", "VolumeLib", "Host"]
# Folders whose includes resolve without a path in front, as the build's
# include directories make them.
INCLUDE_DIRS = ["", "Include", "UefiPi"]
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^"]+)"|<([^>]+)>)', re.M)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def sources(root):
    """Every C or C++ file below a top-level folder, as a path from root. Build
    folders and hidden ones are not entered (tests write into build/ while
    this runs)."""
    for top in sorted(root.iterdir()):
        if not top.is_dir() or top.name.startswith((".", "build")):
            continue
        for path in sorted(top.rglob("*")):
            if path.is_file() and SOURCE.search(path.name):
                yield path.relative_to(root).as_posix()


def arrows(root):
    """{(from folder, to folder): [(file, included file), ...]} across folders."""
    found = defaultdict(list)
    for path in sources(root):
        text = (root / path).read_text(errors="replace")
        for quoted, angled in INCLUDE.findall(text):
            folders = ([str(Path(path).parent)] if quoted else []) + INCLUDE_DIRS
            for folder in folders:
                candidate = Path(folder) / (quoted or angled)
                if (root / candidate).is_file():
                    target = candidate.as_posix()
                    if "/" in target and target.split("/")[0] != path.split("/")[0]:
                        found[(path.split("/")[0], target.split("/")[0])].append((path, target))
                    break
    return found


def faults(found, layers=LAYERS):
    """One line per arrow the layering refuses, and per folder it does not place."""
    level = {folder: i for i, layer in enumerate(layers) for folder in layer}
    out = []
    for folder in sorted({f for pair in found for f in pair} - set(level)):
        out.append(f"{folder}/: a folder with sources that LAYERS does not place")
    for (up, down), uses in sorted(found.items()):
        if up not in level or down not in level or level[down] < level[up]:
            continue
        if (down, up) in found:
            why = f"{up}/ and {down}/ include each other"
        elif level[down] == level[up]:
            why = f"{up}/ includes {down}/ of its own layer"
        else:
            why = f"{up}/ includes {down}/ above it"
        out.extend(f"{why}: {path} includes {target}" for path, target in uses)
    return out


def tool_options(root):
    """Every "--name" the tool's sources spell in a string literal."""
    names = set()
    for path in sources(root):
        if path.startswith("Tools/"):
            for literal in STRING.findall((root / path).read_text(errors="replace")):
                names.update(OPTION.findall(literal))
    return names


def named_options(root):
    """One line per library source that names an option of the tool."""
    options = tool_options(root)
    out = []
    for path in sources(root):
        if path.split("/")[0] in LIBRARIES:
            named = sorted(set(OPTION.findall((root / path).read_text(errors="replace"))) & options)
            out.extend(f"{path} names the tool's option {name}" for name in named)
    return out


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] != "--graph"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = Path(argv[1])
    found = arrows(root)
    if len(argv) == 3:
        for up in sorted({u for u, _ in found}):
            print(f"{up} -> {' '.join(sorted(d for u, d in found if u == up))}")
        return 0
    problems = faults(found) + named_options(root)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
