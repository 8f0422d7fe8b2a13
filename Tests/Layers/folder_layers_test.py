#!/usr/bin/env python3
"""scripts/folder_layers.py over small trees: what it refuses and what it lets pass."""
import io
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import folder_layers  # noqa: E402

# Files every tree starts with: the layering as it should be.
BASE_TREE = {
    "UefiPi/Uefi.h": "",
    "Include/Protocol/BoardInfo2.h": '#include "Uefi.h"\n',
    "Base/Result.h": "#include <string>\n",
    "Base/Guid.h": '#include "Uefi.h"\n#include "Result.h"\n',
    "VolumeLib/VolumeSet.h": '#include "Base/Result.h"\n#include <Protocol/BoardInfo2.h>\n',
    "Host/Firmware.h": '#include "VolumeLib/VolumeSet.h"\n#include "Base/Guid.h"\n',
    "BoardInfo/Driver.c": '#include "Protocol/BoardInfo2.h"\n',
    "OrvInfo/OrvInfo.c": '#include "Uefi.h"\n',
    "build/Tests/Generated.h": '#include "Tools/Anything.h"\n',  # build folders are not read
    "Tools/Anything.h": "",
    "Tools/Options.cpp": 'Add("--max-input", "-o,--output");\n',
}


def run(extra):
    """folder_layers' exit status and printed lines for BASE_TREE plus extra."""
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        for name, text in {**BASE_TREE, **extra}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        out = io.StringIO()
        with redirect_stdout(out):
            status = folder_layers.main(["folder_layers.py", tmp])
        return status, out.getvalue().splitlines()


class FolderLayers(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("nothing added: every arrow points down", {}, []),
            ("an arrow up", {"Base/InputFile.h": '#include "Tools/Anything.h"\n'},
             ["Base/ includes Tools/ above it: Base/InputFile.h includes Tools/Anything.h"]),
            ("a pair pointing both ways", {"VolumeLib/Lzma.h": '#include "Host/Firmware.h"\n'},
             ["VolumeLib/ and Host/ include each other: VolumeLib/Lzma.h includes Host/Firmware.h"]),
            ("two folders of one layer", {"BoardInfo/Info.c": '#include "OrvInfo/OrvInfo.c"\n'},
             ["BoardInfo/ includes OrvInfo/ of its own layer: BoardInfo/Info.c includes OrvInfo/OrvInfo.c"]),
            ("both ways, one found through an include directory", {"UefiPi/Pi.h": "#include <Protocol/BoardInfo2.h>\n"},
             ["UefiPi/ and Include/ include each other: UefiPi/Pi.h includes Include/Protocol/BoardInfo2.h"]),
            ("a folder the table does not place", {"Extra/Tool.cpp": '#include "Base/Result.h"\n'},
             ["Extra/: a folder with sources that LAYERS does not place"]),
            ("a name the tree does not hold is a system header", {"Base/Io.h": '#include "stdio.h"\n'}, []),
            ("a library's message naming an option",
             {"VolumeLib/Budget.cpp": 'Err("raise it with --max-input");\n'},
             ["VolumeLib/Budget.cpp names the tool's option --max-input"]),
            ("a library's comment naming an option, one of several in a literal",
             {"Host/Out.h": "// written where --output says\n"},
             ["Host/Out.h names the tool's option --output"]),
            ("another program's option, or the tool's within a longer name, is not the tool's",
             {"VolumeLib/Lzma.h": "// as `xz --format=lzma` writes it; --max-inputs\n"}, []),
            ("the tool's own sources name its options", {"Tools/Limits.cpp": '"--max-input"\n'}, []),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                status, lines = run(extra)
                self.assertEqual(lines, expected)
                self.assertEqual(status, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
