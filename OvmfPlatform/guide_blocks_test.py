#!/usr/bin/env python3
"""guide_blocks.py on small READMEs: a block that differs from its file by one
line fails with the file named, --write mends it and leaves the text around it
alone, and a marker naming no file is an error, not a pass."""
import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import guide_blocks  # noqa: E402

BLOCK = "OvmfPlatform/OrvBoardInfo.apriori.fdf.inc"


class GuideBlocks(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.readme = Path(self.tmp.name) / "README.md"
        text = (guide_blocks.ROOT / BLOCK).read_text()
        self.good = (f"Before.\n\n<!-- guide block: {BLOCK} -->\n\n" + guide_blocks.indented(text) +
                     "\nAfter the block.\n")

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args):
        old, sys.argv = sys.argv, ["guide_blocks.py", *args, str(self.readme)]
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
                status = guide_blocks.main()
        finally:
            sys.argv = old
        return status, out.getvalue()

    def test_a_changed_line_fails_and_write_mends_it(self):
        self.readme.write_text(self.good)
        self.assertEqual(self.run_tool("--check")[0], 0)
        drifted = self.good.replace("StatusCodeHandlerRuntimeDxe.inf", "StatusCodeHandlerRuntimeDxe2.inf", 1)
        self.assertNotEqual(drifted, self.good)
        self.readme.write_text(drifted)
        status, out = self.run_tool("--check")
        self.assertEqual(status, 1)
        self.assertIn(f"FAIL {BLOCK}", out)
        self.assertEqual(self.run_tool("--write")[0], 0)
        self.assertEqual(self.readme.read_text(), self.good)

    def test_a_marker_without_its_file_is_an_error(self):
        self.readme.write_text(self.good.replace(BLOCK, "OvmfPlatform/NoSuch.inc"))
        status, out = self.run_tool("--check")
        self.assertEqual(status, 2)
        self.assertIn("NoSuch.inc does not exist", out)


if __name__ == "__main__":
    unittest.main()
