// Writes the seed corpora of the fuzz targets from the project's own inputs:
// the driver's messages, board data with its three tables, volumes as mkfv
// and real firmware build them (nested, compressed, large headers), the test
// PE image and, when given, the built driver image.
//
//   fuzz_make_seeds CORPUS_DIR [DRIVER.efi]
//
// The seeds are kept in Fuzz/corpus; run this again when an input format of a
// target changes. Files named finding-* there are reproducers of past
// findings, kept as regression inputs; this program does not write them.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Host/KnownGuids.h"
#include "Tests/Fixtures/AcpiTable.h"
#include "Tests/Fixtures/DriverMessages.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PcdDatabase.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/VolumeWriter.h"

namespace {

using orv::fv::Bytes;
namespace tools = orv::tools;
namespace host = orv::host;

// Set once by main before any seed function runs; Write builds each path from it, so no seed may
// be written earlier.
std::string gCorpus;

// Replaces a seed of the same name and leaves other files in the directory alone, so a renamed
// seed's old file stays until it is removed by hand. mkdir makes one level at a time, hence the
// two calls; the parent of the corpus directory must exist already.
void Write(const std::string &Target, const std::string &Name, const Bytes &Data) {
  const std::string Dir = gCorpus + "/" + Target;
  // The results are ignored because on a second run both directories exist and mkdir fails with
  // EEXIST. A directory that is really missing shows up below, when the file cannot be opened.
  mkdir(gCorpus.c_str(), 0755);
  mkdir(Dir.c_str(), 0755);
  std::ofstream Out(Dir + "/" + Name, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // A failed open leaves the stream in its failed state and the write does not clear it, so this
  // one test covers the open as well.
  if (!Out) {
    std::fprintf(stderr, "fuzz_make_seeds: cannot write %s/%s\n", Dir.c_str(), Name.c_str());
    std::exit(2);
  }
}

// Appends the bytes as they lie in memory, so numbers go out in the host's byte order. P must not
// point into B: growing the vector could move the bytes being read.
void Put(Bytes &B, const void *P, size_t N) {
  B.insert(B.end(), static_cast<const uint8_t *>(P), static_cast<const uint8_t *>(P) + N);
}
// Adds neither a length nor a terminator; a caller whose format needs one writes it itself.
void PutText(Bytes &B, const std::string &S) { Put(B, S.data(), S.size()); }
void Put64(Bytes &B, uint64_t V) { Put(B, &V, 8); }

// ---- fuzz_format: room, mode, format, NUL, argument material ---------------

struct FormatSeed {
  uint16_t Room = 2008;  // what a trace record leaves for the text
  uint8_t Mode = 0;
  std::string Format;
  Bytes Material;
  // Each of these builders appends to Material and returns the seed, so calls chain. The material
  // lies in call order, which therefore has to follow the order of the directives in Format.
  FormatSeed &Integer(uint64_t V) { return Put64(Material, V), *this; }
  FormatSeed &Text(const std::string &S) {
    // The length is a single byte, so a text may have at most 255 characters; 256 would be written
    // as 0. The longest used here has 200.
    Material.push_back(static_cast<uint8_t>(S.size()));
    return PutText(Material, S), *this;
  }
  FormatSeed &Wide(const std::string &S) {
    // Counts characters, not bytes: "wide" is stored as 4 followed by 8 bytes.
    Material.push_back(static_cast<uint8_t>(S.size()));
    // Each character becomes a 16-bit unit, low byte first, with a zero high byte, which is right
    // for ASCII text only.
    for (char C : S) Material.insert(Material.end(), {static_cast<uint8_t>(C), 0});
    return *this;
  }
  FormatSeed &Guid(const EFI_GUID &G) { return Put(Material, &G, sizeof G), *this; }
  Bytes Encode() const {
    // Room goes low byte first: 2008 is 0x07D8 and is written as D8 07.
    Bytes B = {static_cast<uint8_t>(Room), static_cast<uint8_t>(Room >> 8), Mode};
    PutText(B, Format);
    // The NUL is what separates the format from the material, so Format itself must not contain
    // one, while the material may hold any byte.
    B.push_back(0);
    B.insert(B.end(), Material.begin(), Material.end());
    return B;
  }
};

FormatSeed Fmt(const std::string &Format, uint16_t Room = 2008) {
  FormatSeed S;
  S.Format = Format;
  S.Room = Room;
  return S;
}

void FormatSeeds() {
  // EFI_NOT_FOUND as a 64-bit EFI_STATUS: the error bit on top and code 14 below it.
  const uint64_t NotFound = 0x800000000000000Eull;
  const char *Warnings[] = {ORV_DSDT_WARNING("%r"), ORV_SIO_WARNING("%r"), ORV_APIC_WARNING("%r")};
  const char *Names[] = {"warning-dsdt", "warning-sio", "warning-ioapic"};
  Write("fuzz_format", "rule-open", Fmt(orv::test::kRuleOpen).Encode());
  Write("fuzz_format", "rule-close", Fmt(orv::test::kRuleClose).Encode());
  // Warnings and Names are paired by index, so a new entry needs the same place in both and a
  // higher loop bound.
  for (int I = 0; I < 3; ++I) Write("fuzz_format", Names[I], Fmt(Warnings[I]).Integer(NotFound).Encode());
  Write("fuzz_format", "assert",
        Fmt("ASSERT in %s on %i: %s\n").Text("BoardInfo/OrvBoardInfo2.cpp").Integer(142).Text("!EFI_ERROR(Status)").Encode());
  Write("fuzz_format", "step-aside", Fmt(ORV_STEP_ASIDE("%r")).Integer(0).Encode());
  // Fourteen directives take fifteen arguments, because %*d consumes two: the width 6, then the
  // value 7. Adding or moving a directive means doing the same to its argument in the chain, or
  // every later one reads the wrong material.
  Write("fuzz_format", "every-conversion",
        Fmt("%g|%G|%S|%c|%5d|%-4x|%08lX|%*d|%lp|%a|%i|%li|%X|%r", 200)
            .Guid(host::kBoardInfo2ProtocolGuid)
            .Guid(host::kBoardDataFileGuid)
            .Wide("wide")
            .Integer('c')
            .Integer(static_cast<uint64_t>(-42))
            .Integer(0x1F)
            .Integer(0xFEDCBA9876543210ull)
            .Integer(6)
            .Integer(7)
            .Integer(0xFEC00000)
            .Text("eight")
            .Integer(0x80000000u)
            .Integer(0x8000000000000000ull)
            .Integer(0xABCDEF)
            .Integer(0xA000000000000002ull)
            .Encode());
  // The width 2147483648 is one more than a signed 32-bit integer can hold.
  Write("fuzz_format", "unknown-directives",
        Fmt("%u%ls%.2d%lld%5%d%*u%d% \n%+5d%2147483648d|", 120).Integer(7).Integer(5).Integer(7).Integer(3).Integer(9).Encode());
  // The value is the smallest 64-bit integer, whose negation does not fit in 64 bits. Its 20
  // characters after "abc" far exceed a room of 8, so the cut falls inside the number.
  Write("fuzz_format", "cut-in-number", Fmt("abc%ld", 8).Integer(0x8000000000000000ull).Encode());
  Write("fuzz_format", "cut-in-guid", Fmt("%G", 12).Guid(host::kBoardDataSectionGuid).Encode());
  Write("fuzz_format", "cut-in-text", Fmt("%s", 40).Text(std::string(200, 'x')).Encode());
  Write("fuzz_format", "room-1", Fmt("abc", 1).Encode());
  Write("fuzz_format", "room-2", Fmt("abc", 2).Encode());
  // Mode is set by hand because Fmt leaves it 0, as it is in the other format seeds.
  FormatSeed NullFormat = Fmt("", 16);
  NullFormat.Mode = 0xF1;
  Write("fuzz_format", "null-format", NullFormat.Encode());
}

// ---- fuzz_find_signature: mode, signature, buffer --------------------------

Bytes BoardTable(const char *Signature, size_t BodySize) {
  // Signature must have 8 characters: the 12 in Length counts them, the two length bytes and the
  // two bytes after those. A body of 15 thus gives a Length of 27.
  Bytes T;
  PutText(T, Signature);
  uint16_t Length = static_cast<uint16_t>(12 + BodySize);
  Put(T, &Length, 2);
  T.insert(T.end(), {3, 0});
  // 37 is odd, so no byte value repeats within 256 bytes of body.
  for (size_t I = 0; I < BodySize; ++I) T.push_back(static_cast<uint8_t>(I * 37 + 1));
  return T;
}

Bytes BoardData() {
  Bytes B;
  PutText(B, "ORVBOARD");
  B.insert(B.end(), {1, 0, 3, 0, 0, 0, 0, 0});
  // The tables follow the 16-byte header without padding: the PCI table at 16 (27 bytes), the SIO
  // table at 43 (24), the APIC table at 67 (21), 88 bytes in all. The from-buffer search seed
  // counts on the PCI table being at 16.
  for (const Bytes &T : {BoardTable("$PCIDATA", 15), BoardTable("$SIODATA", 12), BoardTable("$APIDATA", 9)}) {
    B.insert(B.end(), T.begin(), T.end());
  }
  return B;
}

// No length is stored for the signature, so callers pass exactly 8 characters; a shorter one would
// take its last bytes from the buffer.
Bytes SearchSeed(uint8_t Mode, const std::string &Signature, const Bytes &Buffer) {
  Bytes B = {Mode};
  PutText(B, Signature);
  B.insert(B.end(), Buffer.begin(), Buffer.end());
  return B;
}

void SearchSeeds() {
  const Bytes Board = BoardData();
  Write("fuzz_find_signature", "board-pci", SearchSeed(0, "$PCIDATA", Board));
  Write("fuzz_find_signature", "board-apic-misaligned", SearchSeed(5, "$APIDATA", Board));
  // 0x24 is '$', the first character of the signature, so every position begins like a match.
  Bytes AtEnd(300, 0x24);
  const std::string Sio = "$SIODATA";
  // Fills bytes 292 to 299 of 300, the last place where 8 bytes still fit.
  std::memcpy(AtEnd.data() + AtEnd.size() - 8, Sio.data(), 8);
  Write("fuzz_find_signature", "last-start", SearchSeed(3, Sio, AtEnd));
  Bytes Absent(64, 'A');
  Write("fuzz_find_signature", "absent", SearchSeed(0, "$PCIDATA", Absent));
  // Signature taken from the buffer at offset 16: the PCI table.
  Write("fuzz_find_signature", "from-buffer", SearchSeed(8 | 2, std::string(1, '\x10') + "xxxxxxx", Board));
}

// ---- fuzz_byte_routines: mode, four parameters, contents -------------------

void ByteSeeds() {
  Bytes Contents;
  // 7 is odd, so the 64 bytes all differ even though I * 7 wraps past 255.
  for (int I = 0; I < 64; ++I) Contents.push_back(static_cast<uint8_t>(I * 7));
  auto Seed = [&](std::initializer_list<uint8_t> Head) {
    Bytes B(Head);
    B.insert(B.end(), Contents.begin(), Contents.end());
    return B;
  };
  // The shift binds before the or: 3 | 40 puts 43 into the one byte.
  Write("fuzz_byte_routines", "compare-differ", Seed({0, 3 | 5 << 3, 41, 0, 0x80}));
  Write("fuzz_byte_routines", "compare-equal", Seed({0, 0, 0, 0, 0}));
  Write("fuzz_byte_routines", "copy-up-overlap", Seed({1, 3, 12, 40, 1}));
  Write("fuzz_byte_routines", "copy-down-overlap", Seed({1, 12, 3, 40, 6}));
}

// ---- fuzz_volumes: mode, file -----------------------------------------------

fv::File BoardDataFile(const Bytes &Board) {
  // The section with the other GUID comes first, so a reader that takes the first freeform section
  // without comparing GUIDs gets these four bytes instead of the board data.
  const EFI_GUID Other = host::kBoardInfo2ProtocolGuid;
  return {host::kBoardDataFileGuid,
          EFI_FV_FILETYPE_FREEFORM,
          {fv::FreeformSection(Other, {1, 2, 3, 4}), fv::FreeformSection(host::kBoardDataSectionGuid, Board)},
          {}};
}

// A 40-byte DSDT: the header and the start of a Scope (\_SB) cut short.
Bytes Dsdt() { return orv::test::AcpiTable({"DSDT", 2, "ORVBRD", "ORVSAMPL", 1, "ORVC", 1}, {0x10, 0x05, 0, 0}); }

fv::File DsdtFile() {
  return {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Dsdt())}, {}};
}

// Mode bits of fuzz_volumes.
constexpr uint8_t kFlash = 1, kRepair = 2;

Bytes WithMode(uint8_t Mode, const Bytes &File) {
  Bytes B = {Mode};
  B.insert(B.end(), File.begin(), File.end());
  return B;
}

void VolumeSeeds(const Bytes &Driver) {
  fv::VolumeLayout Small;
  Small.BlockSize = 0x100;
  const Bytes Board = BoardData();

  // Sample is also the inner volume of both nested seeds and the first volume of the flash images;
  // changing it changes all of those.
  const Bytes Sample = Must(fv::BuildVolume({BoardDataFile(Board), DsdtFile()}, Small));
  Write("fuzz_volumes", "sample", WithMode(0, Sample));

  fv::VolumeLayout Large = Small;
  Large.LargeFileHeaders = true;
  Write("fuzz_volumes", "ffs3-large-headers", WithMode(kRepair, Must(fv::BuildVolume({BoardDataFile(Board), DsdtFile()}, Large))));

  fv::File Packed = BoardDataFile(Board);
  // The right side is evaluated before the assignment, so the new single section wraps the file's
  // original sections.
  Packed.Sections = {Must(fv::LzmaSection(Packed.Sections))};
  fv::File Wrapped = DsdtFile();
  Wrapped.Sections = {Must(fv::NotCompressedSection(Wrapped.Sections))};
  Write("fuzz_volumes", "compressed", WithMode(kRepair, Must(fv::BuildVolume({Packed, Wrapped}, Small))));

  const fv::File Inner = {{0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}},
                             EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                             {Must(fv::LzmaSection({fv::VolumeImageSection(Sample)}))},
                             {}};
  Write("fuzz_volumes", "nested-volume", WithMode(kRepair, Must(fv::BuildVolume({Inner}, Small))));
  // Same file, but without compression: here the repair finds the inner volume's signature in the
  // raw bytes and reseals it too, which it cannot do inside the LZMA section above.
  fv::File Plain = Inner;
  Plain.Sections = {fv::VolumeImageSection(Sample)};
  Write("fuzz_volumes", "nested-volume-plain", WithMode(kRepair, Must(fv::BuildVolume({Plain}, Small))));

  const EFI_GUID DriverName = {0x9F3A0016, 0xAE55, 0x4288, {0x82, 0x9D, 0xD5, 0x5F, 0xD3, 0xAA, 0xC3, 0x47}};
  const fv::File DriverFile = {DriverName,
                                  EFI_FV_FILETYPE_DRIVER,
                                  {fv::DxeDepexTrueSection(), fv::Pe32Section(Driver),
                                   fv::UserInterfaceSection("OrvBoardInfo2")},
                                  {}};
  // A raw file has no sections; its contents are the plain bytes in the last field.
  const fv::File RawFile = {{0xAAAAAAAA, 0xBBBB, 0xCCCC, {1, 2, 3, 4, 5, 6, 7, 8}}, EFI_FV_FILETYPE_RAW, {}, {9, 9, 9}};
  Write("fuzz_volumes", "driver-and-raw", WithMode(kRepair, Must(fv::BuildVolume({DriverFile, RawFile}, Small))));

  // A flash image: erased space, a volume, more erased space, a second one.
  Bytes Flash(0x100, 0xFF);
  Flash.insert(Flash.end(), Sample.begin(), Sample.end());
  Flash.insert(Flash.end(), 0x100, 0xFF);
  const Bytes Second = Must(fv::BuildVolume({DsdtFile()}, Small));
  Flash.insert(Flash.end(), Second.begin(), Second.end());
  Write("fuzz_volumes", "flash-two-volumes", WithMode(kFlash | kRepair, Flash));

  // The same with damage the DXE core reads past: the second volume's file
  // data no longer matches its checksum (left out), and a file of the first
  // is marked deleted (skipped). Not repaired, or the damage would go.
  Bytes Damaged = Flash;
  // Second ends the image, so its start is counted back from the end. Both file positions assume a
  // volume header of minimum length; with a longer one the damage would land somewhere else.
  const size_t SecondAt = Flash.size() - Second.size(), FirstFile = 0x100 + orv::fv::kMinVolumeHeaderLength;
  // The first data byte after the file header. Flipping a single bit always changes an 8-bit sum.
  Damaged[SecondAt + orv::fv::kMinVolumeHeaderLength + sizeof(EFI_FFS_FILE_HEADER)] ^= 0x01;
  // Erased flash reads as ones, so a state bit counts as set when it is 0: clearing the bit is
  // what marks the file deleted.
  Damaged[FirstFile + orv::fv::kFileStateAt] &= static_cast<uint8_t>(~EFI_FILE_DELETED);
  Write("fuzz_volumes", "flash-damaged", WithMode(kFlash, Damaged));
}

// Inputs built to exhaust the host, scaled to the targets' input sizes: a
// decompression bomb, an LZMA header that lies about its size, a stream of
// unknown size, volume signatures everywhere.
void HostileSeeds() {
  namespace hostile = orv::test::hostile;
  Write("fuzz_volumes", "hostile-lzma-bomb", WithMode(0, hostile::LzmaBomb(1u << 20, 7)));
  Write("fuzz_volumes", "hostile-lzma-declares-511m", WithMode(0, hostile::LzmaLiar(511ull << 20)));
  Write("fuzz_volumes", "hostile-lzma-size-unknown",
        WithMode(0, hostile::LzmaSizeUnknown({fv::RawSection(Bytes(64, 'r')),
                                              fv::FreeformSection(host::kBoardDataSectionGuid, BoardData())})));
  // Flash mode matters here: only a scan of the whole image looks for volumes at each signature.
  Write("fuzz_volumes", "hostile-repeated-fvh", WithMode(kFlash, hostile::RepeatedSignature(16384)));
  Write("fuzz_volumes", "hostile-nested-chain", WithMode(0, hostile::NestedChain(512, 3)));
  Write("fuzz_volumes", "hostile-dense-candidates", WithMode(kFlash, hostile::DenseCandidates(16384)));
}

// ---- fuzz_pe_loader: the image file -----------------------------------------

void PeSeeds(const Bytes &Driver) {
  Write("fuzz_pe_loader", "test-image", orv::test::PeBuilder().Build());
  if (!Driver.empty()) Write("fuzz_pe_loader", "driver", Driver);
}

Bytes ReadFile(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "fuzz_make_seeds: cannot read %s\n", Path);
    std::exit(2);
  }
  // An empty file gives empty Bytes, which the callers treat like no driver given.
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

}  // namespace

// PCD databases of every kind of token, with and without names and a PEI
// database, and with a SKU's deltas.
void PcdSeeds() {
  using namespace orv::test;
  // An empty Pei means no PEI database: flag 0 and no length field. Otherwise the length follows
  // the flag low byte first, as the target reads it; two bytes limit the PEI database to 65535
  // bytes.
  auto Seed = [](const Bytes &Pei, const Bytes &Dxe) {
    Bytes Out;
    if (Pei.empty()) {
      Out.push_back(0);
    } else {
      Out = {1, static_cast<uint8_t>(Pei.size()), static_cast<uint8_t>(Pei.size() >> 8)};
      Out.insert(Out.end(), Pei.begin(), Pei.end());
    }
    Out.insert(Out.end(), Dxe.begin(), Dxe.end());
    return Out;
  };
  Layout At;
  Bytes Dxe = BuildDatabase(kDxeDecls, true, 0, &At, {5});
  Write("fuzz_pcd_database", "dxe-named", Seed({}, Dxe));
  Write("fuzz_pcd_database", "pei-and-dxe",
        Seed(BuildDatabase(kPeiDecls, false, 0), BuildDatabase(kDxeDecls, false, 3)));
  // Dxe has already been written as dxe-named, so it can now be extended in place. The padding
  // comes first so that the delta record starts on a multiple of 8.
  Align(Dxe, 8);
  // This Put is the fixture's, which takes a position, not a pointer. The record's length covers
  // itself and the one 4-byte entry appended next; each further entry needs 4 more. The 5 is the
  // same SKU the database was built with.
  Put(Dxe, Dxe.size(), PCD_DATABASE_SKU_DELTA{5, 0, sizeof(PCD_DATABASE_SKU_DELTA) + 4});
  // One entry packs an offset into the low 24 bits and the new byte, 0xEE, into the top 8, so the
  // offset must stay below 0x1000000.
  Put(Dxe, Dxe.size(), static_cast<uint32_t>(At.Heads[0] | 0xEEu << 24));
  Write("fuzz_pcd_database", "sku-delta", Seed({}, Dxe));
}

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR [DRIVER.efi]\n");
    return 2;
  }
  gCorpus = argv[1];
  // Read before any seed is written, so an unreadable driver path ends the program with the corpus
  // untouched.
  const Bytes Driver = argc == 3 ? ReadFile(argv[2]) : Bytes{};
  FormatSeeds();
  SearchSeeds();
  ByteSeeds();
  // Without a driver the test PE image takes its place, so driver-and-raw is written either way
  // but its contents depend on the command line.
  VolumeSeeds(Driver.empty() ? orv::test::PeBuilder().Build() : Driver);
  PeSeeds(Driver);
  HostileSeeds();
  PcdSeeds();
  return 0;
}
