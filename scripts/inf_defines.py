#!/usr/bin/env python3
"""The values of an EDK II module INF's [Defines] section that the CMake build
takes from it, so that the INF stays their one home.

    inf_defines.py MODULE.inf BASE_NAME FILE_GUID

prints one line per name asked for, `NAME=VALUE`, in the order asked. Each
name must appear once in [Defines] with a value of its kind (a C identifier
for BASE_NAME and ENTRY_POINT, a registry-format GUID for FILE_GUID, any
non-empty text otherwise); anything else is refused with the INF and what is
wrong named, and exit status 1.
"""
import re
import sys

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
GUID = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\Z")
# What a value must look like, by name; other names take any non-empty text.
KINDS = {
    "BASE_NAME": (IDENTIFIER, "a C identifier"),
    "ENTRY_POINT": (IDENTIFIER, "a C identifier"),
    "FILE_GUID": (GUID, "a GUID of the form 01234567-89AB-CDEF-0123-456789ABCDEF"),
}


class InfError(Exception):
    pass


def read_defines(path):
    """{name: (value, line number)} of the [Defines] section of the INF at path."""
    try:
        with open(path, encoding="utf-8-sig") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise InfError(f"{path}: cannot be read: {e}") from None
    defines, section, seen_defines = {}, None, False
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        if text.startswith("["):
            if not text.endswith("]"):
                raise InfError(f"{path}:{number}: section header without its closing ']'")
            section = text[1:-1].strip().lower()
            seen_defines |= section == "defines"
            continue
        if section != "defines":
            continue
        name, equals, value = text.partition("=")
        name, value = name.strip(), value.strip()
        if not equals or not name:
            raise InfError(f"{path}:{number}: a [Defines] line is NAME = VALUE, not '{text}'")
        if name in defines:
            raise InfError(f"{path}:{number}: {name} given twice (first on line {defines[name][1]})")
        defines[name] = (value, number)
    if not seen_defines:
        raise InfError(f"{path}: no [Defines] section")
    return defines


def values(path, names):
    """The checked values of names in the INF at path, in order."""
    defines = read_defines(path)
    out = []
    for name in names:
        if name not in defines:
            raise InfError(f"{path}: [Defines] has no {name}")
        value, number = defines[name]
        pattern, kind = KINDS.get(name, (re.compile(r".+\Z"), "a value"))
        if not pattern.match(value):
            raise InfError(f"{path}:{number}: {name} is '{value}', not {kind}")
        out.append(value)
    return out


def main(argv):
    if len(argv) < 3:
        print("usage: inf_defines.py MODULE.inf NAME...", file=sys.stderr)
        return 2
    try:
        found = values(argv[1], argv[2:])
    except InfError as e:
        print(f"inf_defines: {e}", file=sys.stderr)
        return 1
    for name, value in zip(argv[2:], found):
        print(f"{name}={value}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
