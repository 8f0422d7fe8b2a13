#!/usr/bin/env python3
"""Facts that C++ and Python share (names, words, texts), each written once in
a `.facts` table: the build turns the table into a C++ header
(`orv_shared_facts` in cmake/SharedFacts.cmake), and Python reads the table
itself with `read`, so neither side parses the other's code or output.

A table, one fact a row:

    # A comment: a line whose first non-blank character is '#'. Blank lines
    # are skipped.
    constant                  name                  reports
    kCheckDispatch            dispatch              published stepped-aside
    kCheckSpaced              "  two blanks  "      published

The first row names the columns. Columns are separated by runs of blanks; a
value with blanks in it is quoted, except in the last column, which takes the
rest of the line, blanks and all. A row may leave off trailing columns after
the second (they are then empty). A value in double quotes is read with the
escapes \\\\ \\" \\n \\r \\t and \\xHH: for a text with blanks at its ends or
control characters. A table is ASCII; a byte beyond it is written \\xHH, and
Python sees it as the character of that code (Latin-1), as the checker's
serial lines are read.

The first column is the fact's name, a C identifier, the same on both sides:
C++ code uses the constant, Python `table.texts().kCheckDispatch` or
`table["kCheckDispatch"].reports`. The second column is its text, which the
header defines as `inline constexpr <type> kCheckDispatch[] = "dispatch";`.
Further columns are data for the Python readers. Names and texts are unique
within a table.

Why this form rather than an X-macro file the compiler includes: the table is
plain data on both sides. Python reads it with a reader of rows, not of C
syntax, the columns only Python needs sit in the same row as the constant
without being C, and a faulty row (a repeated name, a stray quote) fails the
build with its line named rather than a boot later.

    shared_facts.py header TABLE OUTPUT --namespace orv::check [--type CHAR8 --include Uefi.h]
                           [--shown-as PATH]
"""

import argparse
import collections
import re
import sys
import types
from pathlib import Path

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# One field: a quoted value up to its closing quote, or a run of non-blanks.
FIELD = re.compile(r'"(?:[^"\\]|\\.)*"(?=\s|$)|[^\s"]\S*')
BLANKS = re.compile(r"\s*")
ESCAPES = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}


class SharedFactsError(ValueError):
    """A table that cannot be read; the text names the file and the line."""


def unquote(value, where):
    """A field as written: plain, or in double quotes with escapes."""
    if not value.startswith('"'):
        if '"' in value or "\\" in value:
            raise SharedFactsError(f"{where}: a quote or backslash outside a quoted value: {value}")
        return value
    if len(value) < 2 or not value.endswith('"'):
        raise SharedFactsError(f"{where}: a quoted value without its closing quote: {value}")
    out, inner, i = [], value[1:-1], 0
    while i < len(inner):
        c = inner[i]
        if c == '"':
            raise SharedFactsError(f"{where}: an unescaped quote inside a quoted value: {value}")
        if c != "\\":
            out.append(c)
            i += 1
            continue
        code = inner[i + 1:i + 2]
        if code in ESCAPES:
            out.append(ESCAPES[code])
            i += 2
        elif code == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", inner[i + 2:i + 4]):
            out.append(chr(int(inner[i + 2:i + 4], 16)))
            i += 4
        else:
            raise SharedFactsError(f"{where}: unknown escape \\{code} in {value}")
    return "".join(out)


def split(line, count, where):
    """Up to count fields: blank-separated ones, then the rest of the line."""
    fields, at = [], 0
    while len(fields) < count - 1:
        at = BLANKS.match(line, at).end()
        if at == len(line):
            return fields
        field = FIELD.match(line, at)
        if not field:
            raise SharedFactsError(f"{where}: a quoted value must end at its closing quote, then a blank: "
                                   f"{line[at:]}")
        fields.append(field.group())
        at = field.end()
    rest = line[at:].strip()
    return fields + [rest] if rest else fields


class Table:
    """The rows of one table, in file order; each row a named tuple whose
    fields are the table's columns."""

    def __init__(self, path, columns, rows):
        self.path = path
        self.columns = columns
        self.rows = rows
        self._by_name = {row[0]: row for row in rows}

    def __getitem__(self, name):
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"{self.path}: no fact named {name}") from None

    def texts(self):
        """Every fact's text under its name: texts().kLineEnd == "END"."""
        return types.SimpleNamespace(**{row[0]: row[1] for row in self.rows})


def read(path):
    path = Path(path)
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise SharedFactsError(f"{path}: cannot be read: {error}") from None
    columns, Row, rows, names, texts = None, None, [], set(), set()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if not line.isascii():
            raise SharedFactsError(f"{where}: not ASCII (write a byte beyond it as \\xHH in a quoted value)")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if columns is None:
            columns = tuple(line.split())
            bad = [c for c in columns if not IDENTIFIER.fullmatch(c)]
            if len(columns) < 2 or bad or len(set(columns)) != len(columns):
                raise SharedFactsError(f"{where}: the first row must name two or more distinct columns "
                                       f"(identifiers): {line.strip()}")
            Row = collections.namedtuple("Row", columns)
            continue
        if line[0].isspace():
            raise SharedFactsError(f"{where}: a row starts with its name, not with blanks")
        fields = split(line, len(columns), where)
        if len(fields) < 2:
            raise SharedFactsError(f"{where}: a row needs a name and a text: {line.strip()}")
        name, values = fields[0], [unquote(f, where) for f in fields[1:]]
        if not IDENTIFIER.fullmatch(name):
            raise SharedFactsError(f"{where}: the name {name!r} is not a C identifier")
        if name in names:
            raise SharedFactsError(f"{where}: {name} is named twice")
        if values[0] in texts:
            raise SharedFactsError(f"{where}: the text {values[0]!r} of {name} is another fact's too")
        if values[0] == "":
            raise SharedFactsError(f"{where}: {name} has an empty text")
        names.add(name)
        texts.add(values[0])
        rows.append(Row(name, *values, *[""] * (len(columns) - 1 - len(values))))
    if columns is None or not rows:
        raise SharedFactsError(f"{path}: no rows")
    return Table(path, columns, rows)


def c_literal(text):
    """A C string literal of the text's bytes (Latin-1): printable ASCII as it
    is but for the escaped quote, backslash and question mark (no trigraph in
    any C dialect), the rest as three-digit octal escapes, which no following
    digit can extend."""
    out = []
    for c in text:
        code = ord(c)
        if c in '"\\?':
            out.append("\\" + c)
        elif 0x20 <= code < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{code:03o}")
    return '"' + "".join(out) + '"'


def header(table, namespace, char_type, include, shown_as):
    guard = "ORV_FACTS_" + re.sub(r"[^A-Za-z0-9]", "_", re.sub(r"\.facts$", "", shown_as)).upper() + "_H_"
    more = table.columns[2:]
    lines = [f"// Generated by scripts/shared_facts.py from {shown_as}: edit that table, not this file.",
             f"// Each row's {table.columns[0]} holds its {table.columns[1]}" +
             (f" (the {', '.join(more)} column{'s are' if len(more) > 1 else ' is'} for Python)." if more else "."),
             f"#ifndef {guard}", f"#define {guard}", ""]
    if include:
        lines += [f'#include "{include}"', ""]
    lines += [f"namespace {namespace} {{", ""]
    lines += [f"inline constexpr {char_type} {row[0]}[] = {c_literal(row[1])};" for row in table.rows]
    lines += ["", f"}}  // namespace {namespace}", "", "#endif", ""]
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the C++ header of a shared-facts table.")
    sub = parser.add_subparsers(dest="command", required=True)
    h = sub.add_parser("header")
    h.add_argument("table")
    h.add_argument("output")
    h.add_argument("--namespace", required=True)
    h.add_argument("--type", default="char", help="the character type of the constants")
    h.add_argument("--include", help="the header that defines that type")
    h.add_argument("--shown-as", help="the table's path as the header names it (default: as given)")
    args = parser.parse_args(argv)
    try:
        text = header(read(args.table), args.namespace, args.type, args.include, args.shown_as or args.table)
    except SharedFactsError as error:
        print(f"shared_facts: {error}", file=sys.stderr)
        return 2
    output = Path(args.output)
    output.parent.mkdir(parents=True, exist_ok=True)
    # Unchanged text keeps the file's time, so its includers are not rebuilt.
    if not output.exists() or output.read_text() != text:
        output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
