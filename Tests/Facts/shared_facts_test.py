#!/usr/bin/env python3
"""scripts/shared_facts.py: the header the build makes of a table holds the
very bytes Python reads from it (Sample.facts through the compiled
OrvFactsDump, named by ORV_FACTS_DUMP), and a faulty table is refused with
its file and line named, by the reader and by the header command alike."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "scripts"))
import shared_facts  # noqa: E402


class BothSidesAgree(unittest.TestCase):
    def test_compiled_constants_equal_the_read_texts(self):
        dump = os.environ.get("ORV_FACTS_DUMP")
        if not dump:
            self.skipTest("ORV_FACTS_DUMP not set (ctest sets it)")
        compiled = dict(line.split(" ", 1) for line in
                        subprocess.run([dump], capture_output=True, text=True, check=True).stdout.splitlines())
        table = shared_facts.read(HERE / "Sample.facts")
        read = {row.constant: (table.expand(row.constant, *["x", "y"][:len(table.parameters[row.constant])])
                               .encode("latin-1") + b"\0").hex() for row in table.rows}
        self.assertEqual(compiled, read)

    def test_values_as_read(self):
        table = shared_facts.read(HERE / "Sample.facts")
        texts = table.texts()
        self.assertEqual(texts.kSpaced, "  two blanks each side  ")
        self.assertEqual(texts.kLines, "one\ntwo\r\n\tthree")
        self.assertEqual(texts.kQuoted, 'say "hi" \\ back')
        self.assertEqual(texts.kByteThenDigit, "\x017\xe9")
        self.assertEqual(table["kLast"].note, "the last column keeps  its  blanks")
        self.assertEqual(table["kSpaced"].note, "")
        self.assertEqual(table.columns, ("constant", "text", "note"))
        with self.assertRaisesRegex(KeyError, "no fact named kMissing"):
            table["kMissing"]

    def test_placeholders(self):
        table = shared_facts.read(HERE / "Sample.facts")
        texts = table.texts()
        self.assertEqual(texts.kFrame, "[plain-word]")
        self.assertEqual(texts.kPair, "<a b|c|a b")
        self.assertEqual(texts.SAMPLE_PAIR, "<{First}|{Second}|{First}")
        self.assertEqual(table.parameters["SAMPLE_PAIR"], ("First", "Second"))
        self.assertEqual(table.parameters["kPair"], ())
        self.assertEqual(table.expand("SAMPLE_PAIR", "1", "2"), "<1|2|1")
        with self.assertRaisesRegex(TypeError, "SAMPLE_PAIR takes 2 argument"):
            table.expand("SAMPLE_PAIR", "1")
        # A brace that opens no placeholder is an ordinary character.
        path = Path(tempfile.mkdtemp()) / "Braces.facts"
        self.addCleanup(shutil.rmtree, path.parent)
        path.write_text('constant text\nkA "{ a {} {1} }"\n')
        self.assertEqual(shared_facts.read(path).texts().kA, "{ a {} {1} }")


REFUSED = [
    # (table, what the error must say)
    ("constant text\nkA a\nkA b\n", ":3: kA is named twice"),
    ("constant text\nkA a\nkB a\n", ":3: the text 'a' of kB is another fact's too"),
    ("constant text\nkA \"open\n", ":2: a quoted value without its closing quote"),
    ("constant text\nkA \"a\\qb\"\n", ":2: unknown escape \\q"),
    ("constant text\nkA \"a\"b\"\n", ":2: an unescaped quote inside a quoted value"),
    ("constant text\nkA a\"b\n", ":2: a quote or backslash outside a quoted value"),
    ("constant text\n2k a\n", ":2: the name '2k' is not a C identifier"),
    ("constant text\nkA\n", ":2: a row needs a name and a text"),
    ("constant text\n  kA a\n", ":2: a row starts with its name"),
    ("constant text\nkA \"\"\n", ":2: kA has an empty text"),
    ("# only a comment\n", ": no rows"),
    ("constant\nkA a\n", ":1: the first row must name two or more distinct columns"),
    ("constant text text\nkA a\n", ":1: the first row must name two or more distinct columns"),
    ("constant text\nkA \"caf\u00e9\"\n", ":2: not ASCII"),
    ("constant text\nkA \"{kB:x}\"\n", ":2: {kB:x} in kA names no earlier fact"),
    ("constant text\nkA a\nkB \"{kA:x}\"\n", ":3: {kA:x} in kB gives 1 argument(s); kA takes 0"),
    ("constant text\nM \"{P}{Q}\"\nkB \"{M:x}\"\n", ":3: {M:x} in kB gives 1 argument(s); M takes 2"),
]


class FaultyTables(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, text):
        path = Path(self.tmp.name) / "Faulty.facts"
        path.write_text(text, encoding="utf-8")
        return path

    def test_refused_with_the_place_named(self):
        for text, said in REFUSED:
            with self.subTest(table=text):
                path = self.write(text)
                out = Path(self.tmp.name) / "Faulty.h"
                stderr = io.StringIO()
                with contextlib.redirect_stderr(stderr):
                    status = shared_facts.main(["header", str(path), str(out), "--namespace", "n"])
                self.assertEqual(status, 2)
                self.assertIn(said, stderr.getvalue())
                self.assertEqual(len(stderr.getvalue().splitlines()), 1, "one line")
                self.assertFalse(out.exists(), "no header from a refused table")

    def test_header_of_a_good_table(self):
        path = self.write("# c\nname text more\nkA \"a b\" m\nkB b\n")
        out = Path(self.tmp.name) / "sub" / "Good.h"
        self.assertEqual(shared_facts.main(["header", str(path), str(out), "--namespace", "orv::x", "--type",
                                            "CHAR8", "--include", "Uefi.h", "--shown-as", "Dir/Good.facts"]), 0)
        text = out.read_text()
        self.assertIn('#include "Uefi.h"', text)
        self.assertIn("#ifndef ORV_FACTS_DIR_GOOD_H_", text)
        self.assertIn('inline constexpr CHAR8 kA[] = "a b";', text)
        self.assertIn('inline constexpr CHAR8 kB[] = "b";', text)
        self.assertIn("namespace orv::x {", text)

    def test_check_of_a_committed_header(self):
        path = self.write("name text\nkA a\n")
        out = Path(self.tmp.name) / "Good.h"
        options = ["--namespace", "orv::x", "--shown-as", "Dir/Good.facts"]
        self.assertEqual(shared_facts.main(["header", str(path), str(out), *options]), 0)
        self.assertEqual(shared_facts.main(["check", str(path), str(out), *options]), 0)
        # A table edited without rewriting the header, or no header at all.
        path.write_text("name text\nkA b\n")
        for header in (out, out.with_name("Missing.h")):
            stderr = io.StringIO()
            with contextlib.redirect_stderr(stderr):
                self.assertEqual(shared_facts.main(["check", str(path), str(header), *options]), 1)
            self.assertIn(f"{header} is not the header", stderr.getvalue())
            self.assertEqual(len(stderr.getvalue().splitlines()), 1, "one line")


if __name__ == "__main__":
    unittest.main()
