"""The headers and section table of a PE32+ image, as llvm-readobj reads them,
so that the Python tools know no header offsets of their own.

    facts = image_facts.read("build/OrvBoardInfo2.efi")
    facts.machine, facts.subsystem, facts.section_alignment, facts.sections[0].name

A missing tool or an image llvm-readobj refuses raises ImageFactsError naming
the image and the reason.
"""

import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

READOBJ_NAMES = ["llvm-readobj"] + [f"llvm-readobj-{v}" for v in range(19, 13, -1)]


class ImageFactsError(RuntimeError):
    pass


@dataclass
class Section:
    name: str
    rva: int
    virtual_size: int
    raw_size: int
    raw_offset: int
    characteristics: int


@dataclass
class ImageFacts:
    machine: int
    characteristics: int
    magic: int
    entry_rva: int
    image_base: int
    section_alignment: int
    file_alignment: int
    size_of_image: int
    size_of_headers: int
    subsystem: int
    dll_characteristics: int
    sections: list = field(default_factory=list)


def readobj():
    for name in READOBJ_NAMES:
        found = shutil.which(name)
        if found:
            return found
    raise ImageFactsError("no llvm-readobj on PATH (Debian package llvm)")


def number(text):
    """'4096', '0x20B', 'IMAGE_FILE_MACHINE_AMD64 (0x8664)' or '[ (0x22)' as a number."""
    inner = re.search(r"\((0x[0-9A-Fa-f]+)\)\s*$", text)
    return int(inner.group(1) if inner else text.split()[0], 0)


def parse(text):
    """llvm-readobj's nested blocks ('Name {', 'Name [', '}', ']') and 'Key: value'
    lines as {block path: {key: value}}, one dict per section."""
    blocks, path, sections = {}, [], []
    for line in text.splitlines():
        line = line.strip()
        opened = re.fullmatch(r"(\w+):? ?([\[{])(.*)", line)
        if opened:
            name, _, rest = opened.groups()
            if name == "Characteristics" and rest.strip():
                target = sections[-1] if path and path[-1] == "Section" else blocks.setdefault(path[-1], {})
                target[name] = rest
            path.append(name)
            if name == "Section":
                sections.append({})
            continue
        if line in ("}", "]"):
            path.pop()
            continue
        pair = re.fullmatch(r"(\w+): (.*)", line)
        if pair and path:
            target = sections[-1] if path[-1] == "Section" else blocks.setdefault(path[-1], {})
            target[pair.group(1)] = pair.group(2)
    return blocks, sections


def read(image):
    image = Path(image)
    run = subprocess.run([readobj(), "--file-headers", "--sections", str(image)], capture_output=True, text=True)
    if run.returncode != 0:
        raise ImageFactsError(f"{image}: llvm-readobj: {run.stderr.strip() or 'failed'}")
    blocks, sections = parse(run.stdout)
    try:
        file_header, optional = blocks["ImageFileHeader"], blocks["ImageOptionalHeader"]
        return ImageFacts(
            machine=number(file_header["Machine"]), characteristics=number(file_header["Characteristics"]),
            magic=number(optional["Magic"]), entry_rva=number(optional["AddressOfEntryPoint"]),
            image_base=number(optional["ImageBase"]), section_alignment=number(optional["SectionAlignment"]),
            file_alignment=number(optional["FileAlignment"]), size_of_image=number(optional["SizeOfImage"]),
            size_of_headers=number(optional["SizeOfHeaders"]), subsystem=number(optional["Subsystem"]),
            dll_characteristics=number(optional["Characteristics"]),
            sections=[Section(name=s["Name"].split()[0], rva=number(s["VirtualAddress"]),
                              virtual_size=number(s["VirtualSize"]), raw_size=number(s["RawDataSize"]),
                              raw_offset=number(s["PointerToRawData"]),
                              characteristics=number(s["Characteristics"])) for s in sections])
    except (KeyError, ValueError, IndexError) as error:
        raise ImageFactsError(f"{image}: llvm-readobj gave no PE32+ headers ({error})") from None
