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

A text may name a placeholder in braces, `{Name}` (a C identifier, no
blanks). When Name is a fact of an earlier row, the placeholder stands for
that fact's text, so a text written once (a rule, a framing) serves the facts
built of it. Otherwise Name is a parameter of the row: the header then
defines the row as a function-like macro of its parameters, in the order they
first appear, whose body is the text's literal pieces with each parameter
between them:

    ORV_STEP_ASIDE   "Status={Status} Exiting"   ->  #define ORV_STEP_ASIDE(Status) "Status=" Status " Exiting"
    kStepAside       "{ORV_STEP_ASIDE:EFI_SUCCESS}"
                                                 ->  inline constexpr char kStepAside[] = "Status=EFI_SUCCESS Exiting";

`{Name:arg,arg}` names an earlier row with parameters and gives its
arguments, one per parameter, as plain text (no braces, no commas). Python
expands a row with `table.expand("ORV_STEP_ASIDE", "EFI_NOT_FOUND")`; texts()
and the rows hold a parameterised text with its placeholders as written, and
every other text expanded. A brace that does not open a placeholder of that
form is an ordinary character.

Why this form rather than an X-macro file the compiler includes: the table is
plain data on both sides. Python reads it with a reader of rows, not of C
syntax, the columns only Python needs sit in the same row as the constant
without being C, and a faulty row (a repeated name, a stray quote) fails the
build with its line named rather than a boot later.

    shared_facts.py header TABLE OUTPUT --namespace orv::check [--type CHAR8 --include Uefi.h]
                           [--shown-as PATH] [--cxx14]
    shared_facts.py check TABLE HEADER ...the same options...
                           (exit status 1 unless HEADER is what `header` writes)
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
PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)(?::([^{},]*(?:,[^{},]*)*))?\}")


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

    def __init__(self, path, columns, rows, parameters=None):
        self.path = path
        self.columns = columns
        self.rows = rows
        self._by_name = {row[0]: row for row in rows}
        # The parameters of each row, in order; () for a plain text.
        self.parameters = {row[0]: (parameters or {}).get(row[0], ()) for row in rows}

    def expand(self, name, *arguments):
        """A row's text with its parameters given, in the order they first
        appear: expand("ORV_STEP_ASIDE", "EFI_SUCCESS")."""
        parameters = self.parameters[self[name][0]]
        if len(arguments) != len(parameters):
            raise TypeError(f"{self.path}: {name} takes {len(parameters)} argument(s) "
                            f"({', '.join(parameters) or 'none'}), not {len(arguments)}")
        return substitute(self[name][1], dict(zip(parameters, arguments)))

    def __getitem__(self, name):
        try:
            return self._by_name[name]
        except KeyError:
            raise KeyError(f"{self.path}: no fact named {name}") from None

    def texts(self):
        """Every fact's text under its name: texts().kLineEnd == "END"."""
        return types.SimpleNamespace(**{row[0]: row[1] for row in self.rows})


def substitute(text, values):
    """The text with each placeholder named in values replaced by its value."""
    return PLACEHOLDER.sub(lambda m: values.get(m.group(1), m.group(0)) if m.group(2) is None else m.group(0), text)


def placeholders(text, known, where, name):
    """The text with its references to earlier facts expanded, and the names
    of its own parameters in the order they first appear."""
    own = []

    def one(match):
        other, arguments = match.group(1), match.group(2)
        if other in known:
            text, parameters = known[other]
            given = [] if arguments is None else arguments.split(",")
            if len(given) != len(parameters):
                raise SharedFactsError(f"{where}: {{{match.group(0)[1:-1]}}} in {name} gives {len(given)} "
                                       f"argument(s); {other} takes {len(parameters)}")
            return substitute(text, dict(zip(parameters, given)))
        if arguments is not None:
            raise SharedFactsError(f"{where}: {{{match.group(0)[1:-1]}}} in {name} names no earlier fact")
        if other not in own:
            own.append(other)
        return match.group(0)

    return PLACEHOLDER.sub(one, text), tuple(own)


def read(path):
    path = Path(path)
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise SharedFactsError(f"{path}: cannot be read: {error}") from None
    columns, Row, rows, names, texts = None, None, [], set(), set()
    known, parameters = {}, {}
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
        values[0], own = placeholders(values[0], known, where, name)
        known[name] = (values[0], own)
        if own:
            parameters[name] = own
        if values[0] in texts:
            raise SharedFactsError(f"{where}: the text {values[0]!r} of {name} is another fact's too")
        if values[0] == "":
            raise SharedFactsError(f"{where}: {name} has an empty text")
        names.add(name)
        texts.add(values[0])
        rows.append(Row(name, *values, *[""] * (len(columns) - 1 - len(values))))
    if columns is None or not rows:
        raise SharedFactsError(f"{path}: no rows")
    return Table(path, columns, rows, parameters)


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


def macro(name, text, parameters):
    """A parameterised text as a macro: its literal pieces, each parameter
    between them, joined by the compiler as adjacent literals."""
    body, at = [], 0
    for match in PLACEHOLDER.finditer(text):
        if match.group(1) in parameters and match.group(2) is None:
            if match.start() > at:
                body.append(c_literal(text[at:match.start()]))
            body.append(match.group(1))
            at = match.end()
    if at < len(text):
        body.append(c_literal(text[at:]))
    return f"#define {name}({', '.join(parameters)}) {' '.join(body)}"


def header(table, namespace, char_type, include, shown_as, cxx14=False):
    guard = "ORV_FACTS_" + re.sub(r"[^A-Za-z0-9]", "_", re.sub(r"\.facts$", "", shown_as)).upper() + "_H_"
    more = table.columns[2:]
    lines = [f"// Generated by scripts/shared_facts.py from {shown_as}: edit that table, not this file.",
             f"// Each row's {table.columns[0]} holds its {table.columns[1]}" +
             (f" (the {', '.join(more)} column{'s are' if len(more) > 1 else ' is'} for Python)." if more else "."),
             f"#ifndef {guard}", f"#define {guard}", ""]
    if include:
        lines += [f'#include "{include}"', ""]
    macros = [macro(row[0], row[1], table.parameters[row[0]]) for row in table.rows if table.parameters[row[0]]]
    if macros:
        lines += macros + [""]
    # C++14 (clang's default, which EDK II's clang toolchains keep) has neither
    # nested namespace definitions nor inline variables: one namespace a level,
    # and constants of internal linkage, a copy in each translation unit.
    levels = namespace.split("::") if cxx14 else [namespace]
    storage = "static constexpr" if cxx14 else "inline constexpr"
    lines += [" ".join(f"namespace {level} {{" for level in levels), ""]
    lines += [f"{storage} {char_type} {row[0]}[] = {c_literal(row[1])};"
              for row in table.rows if not table.parameters[row[0]]]
    lines += ["", f"{'}' * len(levels)}  // namespace {namespace}", "", "#endif", ""]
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
    h.add_argument("--cxx14", action="store_true", help="a header C++14 compilers take too")
    c = sub.add_parser("check", parents=[], help="a committed header is the one the table gives")
    for action in h._actions[1:]:
        c._add_action(action)
    args = parser.parse_args(argv)
    try:
        text = header(read(args.table), args.namespace, args.type, args.include, args.shown_as or args.table,
                      args.cxx14)
    except SharedFactsError as error:
        print(f"shared_facts: {error}", file=sys.stderr)
        return 2
    output = Path(args.output)
    if args.command == "check":
        # For a header committed beside its table, for a build that cannot run
        # this script (EDK II's).
        committed = output.read_text() if output.is_file() else None
        if committed != text:
            print(f"shared_facts: {output} is not the header {args.table} gives "
                  f"({'missing' if committed is None else 'differs'}); rewrite it with: "
                  f"scripts/shared_facts.py header {' '.join(argv[1:])}", file=sys.stderr)
            return 1
        return 0
    output.parent.mkdir(parents=True, exist_ok=True)
    # Unchanged text keeps the file's time, so its includers are not rebuilt.
    if not output.exists() or output.read_text() != text:
        output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
