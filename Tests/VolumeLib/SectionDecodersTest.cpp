// The section decoders against encoders written by others: EDK II BaseTools'
// TianoCompress (both forms), LzmaCompress (with and without the x86
// converter) and GenSec (compression, GUID-defined and CRC32 sections), and
// Debian's brotli. Each runs at test time on varied data; the decoded bytes
// must be the input again. Then what a decoder must refuse: truncated and
// corrupt streams, and output past its limit, with the LZMA dictionary
// counted within that limit.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "VolumeLib/Lzma.h"
#include "VolumeLib/VolumeSet.h"
#include "Pi/PiFirmwareFile.h"
#include "Tests/Host/ChildRun.h"
#include "Tests/Tools/ProcessRunner.h"
#include "VolumeLib/VolumeWriter.h"
#include "VolumeLib/SectionDecoders.h"
#include "VolumeLib/SectionSearch.h"
#include "Tests/VolumeLib/DxeCoreModel.h"
#include "Tests/Fixtures/VolumeChecksums.h"
#include "Base/Guid.h"
#include "Base/ByteText.h"
#include "Tests/Fixtures/HostileInputs.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using fv::Decoder;
using fv::kLzmaMinDictionary;

constexpr size_t kMiB = 1u << 20;
const std::string kBaseTools = ORV_BASETOOLS;

bool Executable(const std::string &Path) { return !Path.empty() && access(Path.c_str(), X_OK) == 0; }

std::string Tool(const std::string &Name) { return kBaseTools + "/Source/C/bin/" + Name; }

// BaseTools' BrotliCompress of each configured EDK II release, as the build
// made it (':'-separated); none without a BaseTools.
std::vector<std::string> BrotliCompressTools() {
  std::vector<std::string> Out;
  std::string List = ORV_BROTLI_COMPRESS_TOOLS;
  for (size_t From = 0; From < List.size();) {
    size_t To = List.find(':', From);
    if (To == std::string::npos) To = List.size();
    if (To > From) Out.push_back(List.substr(From, To - From));
    From = To + 1;
  }
  return Out;
}

// The oracles are EDK II's own tools and Debian's brotli. One missing is a
// failure where the build requires them (-DORV_REQUIRE_ORACLES=ON) or the run
// does (ORV_REQUIRE_PLATFORM, which scripts/test.sh sets), and a tool missing
// from a BaseTools the build was configured with always is; elsewhere the test
// is skipped, saying what is missing.
bool OraclesRequired() { return ORV_REQUIRE_ORACLES || std::getenv("ORV_REQUIRE_PLATFORM") != nullptr; }

#define ORV_ORACLE_MISSING(Reason)            \
  do {                                        \
    if (OraclesRequired()) FAIL() << Reason;  \
    GTEST_SKIP() << Reason;                   \
  } while (0)

#define ORV_NEED(Path, What)                                                                                 \
  do {                                                                                                       \
    const std::string Needed = (Path);                                                                       \
    if (!Executable(Needed)) {                                                                               \
      if (!kBaseTools.empty() && Needed.rfind(kBaseTools, 0) == 0)                                           \
        FAIL() << What << " missing from the configured BaseTools: " << Needed;                              \
      ORV_ORACLE_MISSING(What << " missing (" << Needed                                                      \
                              << "): scripts/edk2-fetch.sh builds BaseTools; configure with "                \
                                 "-DORV_EDK2_WORKSPACE or -DORV_EDK2_BASETOOLS");                            \
    }                                                                                                        \
  } while (0)

Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

uint64_t Little(const Bytes &B, size_t At, size_t Width) {
  uint64_t V = 0;
  for (size_t I = Width; I-- > 0;) V = V << 8 | B.at(At + I);
  return V;
}

// ---- the data ---------------------------------------------------------------

struct Sample {
  const char *Name;
  Bytes Data;
};

Bytes Random(size_t Size, uint32_t Seed) {
  Bytes B(Size);
  for (uint8_t &X : B) {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 17;
    Seed ^= Seed << 5;
    X = static_cast<uint8_t>(Seed >> 8);
  }
  return B;
}

// Text, runs, random stretches and far repeats: several Huffman blocks, and
// matches up to 48 KiB back (beyond the EFI 1.1 window, within Tiano's).
Bytes Mixed() {
  Bytes B;
  const std::string Words = "EFI_FIRMWARE_VOLUME_HEADER FileSystemGuid $PCIDATA $SIODATA $APIDATA DSDT ";
  for (int I = 0; I < 3000; ++I) B.insert(B.end(), Words.begin() + I % 17, Words.end());
  const Bytes Noise = Random(48 * 1024, 7);
  B.insert(B.end(), Noise.begin(), Noise.end());
  B.insert(B.end(), 70000, 0);
  B.insert(B.end(), Noise.begin(), Noise.end());
  for (int I = 0; I < 40000; ++I) B.push_back(static_cast<uint8_t>(I * I >> 3));
  return B;
}

// x86-64 code with its calls and jumps, which the x86 converter rewrites.
Bytes X86Code() {
  Bytes Self = ReadFile("/proc/self/exe");
  const size_t From = Self.size() > 64 * 1024 ? 4096 : 0;
  return Bytes(Self.begin() + From, Self.begin() + std::min(Self.size(), From + 384 * 1024));
}

const std::vector<Sample> &Samples() {
  static const std::vector<Sample> All = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"repetitive", [] {
         Bytes B;
         const std::string Unit = "firmware volume ";
         while (B.size() < 256 * 1024) B.insert(B.end(), Unit.begin(), Unit.end());
         return B;
       }()},
      {"random", Random(96 * 1024, 1)},
      {"mixed, over 64 KiB", Mixed()},
      {"x86 code", X86Code()},
  };
  return All;
}

// ---- the oracles ------------------------------------------------------------

struct Encoding {
  const char *Name;
  Decoder D;
  const char *Encoder;  // BaseTools' tool, or "brotli" for Debian's
  std::string Options;
  const char *Guid;     // GenSec's wrapper around it, or nullptr
  bool PlatformRegistered;
};

const Encoding kEncodings[] = {
    {"EFI 1.1 standard compression", Decoder::EfiStandard, "TianoCompress", "-e --uefi", nullptr, false},
    {"Tiano compression", Decoder::Tiano, "TianoCompress", "-e", "A31280AD-481E-41B6-95E8-127F4C984779", true},
    {"LZMA", Decoder::Lzma, "LzmaCompress", "-e", "EE4E5898-3914-4259-9D6E-DC7BD79403CF", false},
    {"LZMA, x86 converter", Decoder::LzmaX86, "LzmaCompress", "-e --f86", "D42AE6BD-1352-4BFB-909A-CA72A6EAE889",
     true},
    {"Brotli", Decoder::Brotli, "brotli", "-q 9 -w 22", "3D532050-5CDA-4FD0-879E-0F7F630D5AFB", true},
};

// EDK II's Brotli section data (what BaseTools' BrotliCompress writes): the
// decoded size and the scratch the firmware's decoder allocates from (by
// default more than any stream here needs), little-endian UINT64 each, then
// the stream. Debian strips BrotliCompress from BaseTools, so the header is
// written here around the stream Debian's brotli makes.
Bytes BrotliSection(const Bytes &Stream, uint64_t Size, uint64_t Scratch = 64u << 20) {
  Bytes B(16);
  for (int I = 0; I < 8; ++I) {
    B[I] = static_cast<uint8_t>(Size >> 8 * I);
    B[8 + I] = static_cast<uint8_t>(Scratch >> 8 * I);
  }
  B.insert(B.end(), Stream.begin(), Stream.end());
  return B;
}


class Oracle : public ::testing::Test {
 protected:

  std::string Path(const std::string &Name) const { return Dir_ + "/" + Name; }

  // Runs a command line in the work folder; its output file is returned.
  Bytes Run(const std::string &Command, const std::string &Output) {
    const std::string Line = "cd '" + Dir_ + "' && (" + Command + ") >'" + Dir_ + "/log' 2>&1";
    const int Status = std::system(Line.c_str());
    const Bytes Log = ReadFile(Path("log"));
    EXPECT_EQ(Status, 0) << Command << ":\n" << std::string(Log.begin(), Log.end());
    return ReadFile(Path(Output));
  }

  // The stream `Encode` makes of Data, Encode given the input and output
  // file names.
  Bytes Encoded(const Bytes &Data, const std::function<std::string(const std::string &, const std::string &)> &Encode) {
    WriteFile(Path("in"), Data);
    return Run(Encode(Path("in"), Path("out")), "out");
  }

  // GenSec's GUID-defined section around a stream: the decoder its GUID
  // names and the data from its DataOffset on.
  struct Guided {
    std::optional<Decoder> D;
    uint16_t Attributes = 0;
    Bytes Data;
    Bytes AfterHeader;
  };
  Guided GuidDefined(const Bytes &Stream, const std::string &Guid) {
    WriteFile(Path("stream"), Stream);
    const std::string Options = Guid.empty() ? "" : " -g " + Guid + " -r PROCESSING_REQUIRED";
    Bytes S = Run(Tool("GenSec") + " -s EFI_SECTION_GUID_DEFINED" + Options + " stream -o guided", "guided");
    Guided G;
    EXPECT_GE(S.size(), sizeof(EFI_GUID_DEFINED_SECTION));
    if (S.size() < sizeof(EFI_GUID_DEFINED_SECTION)) return G;
    EFI_GUID_DEFINED_SECTION H;
    std::memcpy(&H, S.data(), sizeof H);
    EXPECT_EQ(H.CommonHeader.Type, EFI_SECTION_GUID_DEFINED);
    EXPECT_LE(H.DataOffset, S.size());
    G.D = fv::DecoderForGuid(H.SectionDefinitionGuid);
    G.Attributes = H.Attributes;
    G.Data.assign(S.begin() + std::min<size_t>(H.DataOffset, S.size()), S.end());
    G.AfterHeader.assign(S.begin() + sizeof H, S.end());
    return G;
  }

  // Data as the encoder of E writes it.
  Bytes Encode(const Encoding &E, const Bytes &Data) {
    if (std::string(E.Encoder) == "brotli") {
      const Bytes Stream = Encoded(Data, [&](const std::string &In, const std::string &Out) {
        return "/usr/bin/brotli " + E.Options + " -f -o '" + Out + "' '" + In + "'";
      });
      return BrotliSection(Stream, Data.size());
    }
    return Encoded(Data, [&](const std::string &In, const std::string &Out) {
      return Tool(E.Encoder) + " " + E.Options + " '" + In + "' -o '" + Out + "'";
    });
  }

  ScratchDir Scratch_;
  const std::string Dir_ = Scratch_.Path().string();
};

void ExpectDecodes(Decoder D, const Bytes &Stream, const Bytes &Want, const std::string &Where) {
  bool OverLimit = true;
  base::Result<fv::Decoded> R = fv::Decode(D, Stream.data(), Stream.size(), 64 * kMiB, OverLimit);
  ASSERT_TRUE(R.Ok()) << Where << ": " << R.Error();
  EXPECT_FALSE(OverLimit) << Where;
  ASSERT_EQ(R->Size, Want.size()) << Where;
  EXPECT_TRUE(Want.empty() || std::memcmp(R->Data.get(), Want.data(), Want.size()) == 0) << Where;
}


TEST_F(Oracle, EachDecoderReadsWhatTheIndependentEncodersWrite) {
  ORV_NEED(Tool("GenSec"), "BaseTools' GenSec");
  for (const Encoding &E : kEncodings) {
    if (std::string(E.Encoder) == "brotli") {
      ORV_NEED(std::string("/usr/bin/brotli"), "Debian's brotli");
    } else {
      ORV_NEED(Tool(E.Encoder), "BaseTools' " + std::string(E.Encoder));
    }
    EXPECT_EQ(fv::Describe(E.D).PlatformRegistered, E.PlatformRegistered) << E.Name;
    for (const Sample &S : Samples()) {
      // LzmaCompress refuses an empty input.
      if (S.Data.empty() && std::string(E.Encoder) == "LzmaCompress") continue;
      const std::string Where = std::string(E.Name) + ", " + S.Name;
      const Bytes Stream = Encode(E, S.Data);
      ExpectDecodes(E.D, Stream, S.Data, Where);
      if (E.D == Decoder::LzmaX86 && std::string(S.Name) == "x86 code") {
        // The converter changed these bytes: without it they decode otherwise.
        bool OverLimit = false;
        base::Result<fv::Decoded> Plain = fv::Decode(Decoder::Lzma, Stream.data(), Stream.size(), 64 * kMiB, OverLimit);
        ASSERT_TRUE(Plain.Ok()) << Plain.Error();
        EXPECT_NE(std::memcmp(Plain->Data.get(), S.Data.data(), S.Data.size()), 0) << Where;
      }
      if (!E.Guid) continue;
      // The same stream inside GenSec's section, the decoder found from its GUID.
      Guided G = GuidDefined(Stream, E.Guid);
      ASSERT_TRUE(G.D.has_value()) << Where;
      EXPECT_EQ(*G.D, E.D) << Where;
      EXPECT_EQ(G.Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED, EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
      ExpectDecodes(*G.D, G.Data, S.Data, Where + ", in GenSec's section");
    }
  }
}

// BaseTools' own Brotli tool, built from each configured release's source
// against Debian's libbrotli (Debian's BaseTools build leaves it out): its
// header is the one BrotliSection writes. With a BaseTools configured the
// tool is built, so only a build without EDK II skips.
TEST_F(Oracle, BrotliCompressSectionsOfEachBaseTools) {
  const std::vector<std::string> Tools = BrotliCompressTools();
  if (Tools.empty())
    ORV_ORACLE_MISSING("no BaseTools configured, so no BrotliCompress was built (-DORV_EDK2_WORKSPACE or "
                       "-DORV_EDK2_BASETOOLS)");
  for (const std::string &T : Tools) {
    ASSERT_TRUE(Executable(T)) << T << " was configured but is not there";
    for (const Sample &S : Samples()) {
      // The options EDK II's build passes (BaseTools/BinWrappers' BrotliCompress).
      const Bytes Stream = Encoded(S.Data, [&](const std::string &In, const std::string &Out) {
        return T + " -e -q 9 -w 22 '" + In + "' -o '" + Out + "'";
      });
      ASSERT_GE(Stream.size(), 16u) << T;
      EXPECT_EQ(Little(Stream, 0, 8), S.Data.size()) << T;
      ExpectDecodes(Decoder::Brotli, Stream, S.Data, std::string(S.Name) + ", " + T);
    }
  }
}

// GenSec -c PI_STD: a compression section of the EFI 1.1 form around a
// section; the decoded bytes are that section again.
TEST_F(Oracle, CompressionSectionsOfGenSec) {
  ORV_NEED(Tool("GenSec"), "BaseTools' GenSec");
  for (const Sample &S : Samples()) {
    WriteFile(Path("in"), S.Data);
    const Bytes Raw = Run(Tool("GenSec") + " -s EFI_SECTION_RAW in -o raw", "raw");
    const Bytes C = Run(Tool("GenSec") + " -s EFI_SECTION_COMPRESSION -c PI_STD raw -o compressed", "compressed");
    ASSERT_GE(C.size(), sizeof(EFI_COMPRESSION_SECTION)) << S.Name;
    EXPECT_EQ(C[3], EFI_SECTION_COMPRESSION);
    EXPECT_EQ(C[8], EFI_STANDARD_COMPRESSION);
    EXPECT_EQ(Little(C, 4, 4), Raw.size()) << S.Name;
    ExpectDecodes(Decoder::EfiStandard, Bytes(C.begin() + sizeof(EFI_COMPRESSION_SECTION), C.end()), Raw, S.Name);
  }
}

// GenSec's CRC32 section (its default GUID-defined section): the checksum
// after the header, the data passed through; a changed byte is refused.
TEST_F(Oracle, Crc32SectionsOfGenSec) {
  ORV_NEED(Tool("GenSec"), "BaseTools' GenSec");
  for (const Sample &S : Samples()) {
    if (S.Data.empty()) continue;  // GenSec refuses to checksum nothing
    Guided G = GuidDefined(S.Data, "");
    ASSERT_TRUE(G.D.has_value()) << S.Name;
    EXPECT_EQ(*G.D, Decoder::Crc32) << S.Name;
    EXPECT_EQ(G.Attributes, EFI_GUIDED_SECTION_AUTH_STATUS_VALID);
    ASSERT_EQ(G.AfterHeader.size(), S.Data.size() + 4);
    ExpectDecodes(Decoder::Crc32, G.AfterHeader, S.Data, S.Name);
    G.AfterHeader.back() ^= 0x40;
    bool OverLimit = true;
    base::Result<fv::Decoded> R =
        fv::Decode(Decoder::Crc32, G.AfterHeader.data(), G.AfterHeader.size(), 64 * kMiB, OverLimit);
    ASSERT_FALSE(R.Ok()) << S.Name;
    EXPECT_FALSE(OverLimit);
    EXPECT_NE(R.Error().find("CRC32 section's data sums to 0x"), std::string::npos) << R.Error();
  }
}

// The volume parser opens GenSec's compression section as the DXE core's own
// decompressor does: the freeform section inside is found with its bytes.
TEST_F(Oracle, TheVolumeParserOpensGenSecsCompressionSection) {
  ORV_NEED(Tool("GenSec"), "BaseTools' GenSec");
  const EFI_GUID SubType = {0x5EC7, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const Bytes Data = Mixed();
  // GenSec wraps a finished section: the freeform one, written by the writer.
  const Bytes Inner = *fv::EncodeSections({fv::FreeformSection(SubType, Data)});
  WriteFile(Path("inner"), Inner);
  const Bytes C = Run(Tool("GenSec") + " -s EFI_SECTION_COMPRESSION -c PI_STD inner -o compressed", "compressed");
  ASSERT_GT(C.size(), sizeof(EFI_COMMON_SECTION_HEADER));
  fv::Section Compressed{EFI_SECTION_COMPRESSION, Bytes(C.begin() + sizeof(EFI_COMMON_SECTION_HEADER), C.end())};
  const EFI_GUID Name = {0xF11E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const Bytes Volume = *fv::BuildVolume({fv::File{Name, EFI_FV_FILETYPE_FREEFORM, {Compressed}, {}}});

  fv::VolumeSet Set;
  base::Result<void> Added = Set.AddVolumeFile("compressed.fv", Volume);
  ASSERT_TRUE(Added.Ok()) << Added.Error();
  base::Result<void> Done = Set.OpenNestedVolumes();
  ASSERT_TRUE(Done.Ok()) << Done.Error();
  ASSERT_EQ(Set.Volumes().size(), 1u);
  ASSERT_EQ(Set.Volumes()[0].Files.size(), 1u);
  const fv::FileNode &F = Set.Volumes()[0].Files[0];
  ASSERT_EQ(F.Sections.size(), 1u);
  const fv::SectionNode &S = F.Sections[0];
  EXPECT_EQ(S.Type, EFI_SECTION_COMPRESSION);
  EXPECT_EQ(S.Open, fv::Opening::Decoded);
  EXPECT_STREQ(S.Decoder, Describe(Decoder::EfiStandard).Name);
  ASSERT_EQ(S.Children.size(), 1u);
  const fv::SectionNode &Found = S.Children[0];
  EXPECT_EQ(Found.Type, EFI_SECTION_FREEFORM_SUBTYPE_GUID);
  EXPECT_EQ(std::memcmp(&Found.Guid, &SubType, sizeof SubType), 0);
  const uint8_t *Bytes0 = Set.Volumes()[0].At(Found.DataOffset() + sizeof(EFI_GUID), Data.size());
  ASSERT_NE(Bytes0, nullptr);
  EXPECT_EQ(std::memcmp(Bytes0, Data.data(), Data.size()), 0);
}

// The same section declaring an uncompressed length other than its stream
// decodes to: the DXE core compares the two before decoding and answers
// EFI_BAD_BUFFER_SIZE, for that file only.
TEST_F(Oracle, ACompressionSectionDeclaringAnotherLengthFailsItsFile) {
  ORV_NEED(Tool("GenSec"), "BaseTools' GenSec");
  const Bytes Inner = *fv::EncodeSections({fv::RawSection(Mixed())});
  WriteFile(Path("inner"), Inner);
  const Bytes C = Run(Tool("GenSec") + " -s EFI_SECTION_COMPRESSION -c PI_STD inner -o compressed", "compressed");
  ASSERT_GT(C.size(), sizeof(EFI_COMPRESSION_SECTION));
  Bytes Body(C.begin() + sizeof(EFI_COMMON_SECTION_HEADER), C.end());
  const uint32_t Declared = static_cast<uint32_t>(Inner.size() + 4);
  std::memcpy(Body.data(), &Declared, sizeof Declared);  // UncompressedLength
  const EFI_GUID Name = {0xF11E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 11}};
  const Bytes Volume = *fv::BuildVolume(
      {fv::File{Name, EFI_FV_FILETYPE_FREEFORM, {fv::Section{EFI_SECTION_COMPRESSION, Body}}, {}}});
  fv::VolumeSet Set;
  base::Result<void> Added = Set.AddVolumeFile("declared.fv", Volume);
  ASSERT_TRUE(Added.Ok()) << Added.Error();
  ASSERT_EQ(Set.Broken().size(), 1u);
  const fv::SectionFault &F = Set.Broken()[0].Why;
  EXPECT_EQ(F.Status, EFI_BAD_BUFFER_SIZE);
  ASSERT_TRUE(F.HasValues);
  EXPECT_EQ(F.Expected, Declared);
  EXPECT_EQ(F.Found, Inner.size());
}

// A volume made wholly by EDK II's tools (GenSec, GenFfs, GenFv), its board
// data inside each encoding EDK II's encoders write: `boardinfo run`
// publishes the record, as a DXE core with the section's handler does (Debian's
// OVMF for the standard compression, measured), and names the handler where
// platforms register it for themselves.
TEST_F(Oracle, BoardDataInsideEachEncodingOfBaseToolsIsPublished) {
  for (const char *T : {"GenSec", "GenFfs", "GenFv", "LzmaCompress", "TianoCompress"})
    ORV_NEED(Tool(T), std::string("BaseTools' ") + T);
  const std::vector<std::string> Brotli = BrotliCompressTools();
  ASSERT_FALSE(Brotli.empty()) << "BaseTools is configured, but its BrotliCompress was not built";
  struct Case {
    const char *Name;
    std::string Encode;  // board.sec -> encoded.sec
    const char *Handler;  // named in the notes, or null
  };
  const std::string G = Tool("GenSec"), F = Tool("GenFfs");
  auto Guided = [&](const std::string &Encoder, const char *Guid) {
    return Encoder + " board.sec -o board.enc && " + G + " -s EFI_SECTION_GUID_DEFINED -g " + Guid +
           " -r PROCESSING_REQUIRED board.enc -o encoded.sec";
  };
  const Case Cases[] = {
      {"standard compression", G + " -s EFI_SECTION_COMPRESSION -c PI_STD board.sec -o encoded.sec", nullptr},
      {"LZMA", Guided(Tool("LzmaCompress") + " -e", "EE4E5898-3914-4259-9D6E-DC7BD79403CF"), nullptr},
      {"LZMA, x86 converter", Guided(Tool("LzmaCompress") + " -e --f86", "D42AE6BD-1352-4BFB-909A-CA72A6EAE889"),
       "LzmaCustomDecompressF86"},
      {"Tiano compression", Guided(Tool("TianoCompress") + " -e", "A31280AD-481E-41B6-95E8-127F4C984779"),
       "TianoCustomDecompress"},
      {"Brotli", Guided(Brotli.front() + " -e -q 9 -w 22", "3D532050-5CDA-4FD0-879E-0F7F630D5AFB"),
       "BrotliCustomDecompress"},
  };
  const std::string Sample = ORV_SAMPLE_DIR;
  for (const Case &C : Cases) {
    Run(G + " -s EFI_SECTION_FREEFORM_SUBTYPE_GUID -g 9BEC7109-6D7A-413A-8E4B-019CED0503E1 '" + Sample +
            "/BoardData.bin' -o board.sec && " + C.Encode + " && " + F +
            " -t EFI_FV_FILETYPE_FREEFORM -g 7B9A0A12-42F8-4D4C-82B6-32F0CA1953F4 -i encoded.sec -o board.ffs && " + G +
            " -s EFI_SECTION_RAW '" + Sample + "/Dsdt.aml' -o dsdt.sec && " + F +
            " -t EFI_FV_FILETYPE_FREEFORM -g 7E374E25-8E01-4FEE-87F2-390C23C606CD -i dsdt.sec -o dsdt.ffs",
        "board.ffs");
    const std::string Inf = "[options]\nEFI_BLOCK_SIZE = 0x1000\nEFI_NUM_BLOCKS = 0x20\n[attributes]\n"
                            "EFI_ERASE_POLARITY = 1\nEFI_READ_STATUS = TRUE\nEFI_FVB2_ALIGNMENT_16 = TRUE\n[files]\n"
                            "EFI_FILE_NAME = board.ffs\nEFI_FILE_NAME = dsdt.ffs\n";
    WriteFile(Path("fv.inf"), Bytes(Inf.begin(), Inf.end()));
    Run(Tool("GenFv") + " -i fv.inf -o encoded.fv -g 8C8CE578-8A3D-4F1C-9935-896185C32DD3", "encoded.fv");
    const Bytes Report = Run(std::string(ORV_BOARDINFO_TOOL) + " run --image '" + ORV_TEST_IMAGE +
                                 "' --fv encoded.fv --json >report.json",
                             "report.json");
    const nlohmann::json J = nlohmann::json::parse(Report.begin(), Report.end(), nullptr, false);
    ASSERT_FALSE(J.is_discarded()) << C.Name << ": " << std::string(Report.begin(), Report.end());
    EXPECT_EQ(J.value("outcome", ""), "published") << C.Name << ": " << J.dump();
    ASSERT_TRUE(J.contains("record") && J["record"].contains("pci")) << C.Name << ": " << J.dump();
    EXPECT_EQ(J["record"]["pci"]["volume"], 0) << C.Name << ": " << J.dump();
    bool Named = false;
    const nlohmann::json Notes = J.value("volumes", nlohmann::json::object()).value("notes", nlohmann::json::array());
    for (const nlohmann::json &N : Notes)
      Named = Named || (C.Handler && N.is_string() && N.get<std::string>().find(C.Handler) != std::string::npos);
    EXPECT_EQ(Named, C.Handler != nullptr) << C.Name << ": " << Notes.dump();
  }
}

// ---- what each decoder refuses ---------------------------------------------

struct Refusal {
  const char *Name;
  std::function<Bytes(const Bytes &Good)> Damage;
  const char *Said;  // part of the message
};

TEST_F(Oracle, TruncatedAndCorruptStreamsAreRefusedWithTheFaultNamed) {
  ORV_NEED(Tool("TianoCompress"), "BaseTools' TianoCompress");
  ORV_NEED(Tool("LzmaCompress"), "BaseTools' LzmaCompress");
  ORV_NEED(std::string("/usr/bin/brotli"), "Debian's brotli");
  const Bytes Data = Mixed();
  auto Cut = [](size_t Keep) { return [Keep](const Bytes &B) { return Bytes(B.begin(), B.begin() + Keep); }; };
  auto Half = [](const Bytes &B) { return Bytes(B.begin(), B.begin() + B.size() / 2); };
  // Cut, with the compressed size in the header made to match: the bits
  // then run out before the output is complete.
  auto HalfResized = [](const Bytes &B) {
    Bytes C(B.begin(), B.begin() + B.size() / 2);
    const uint32_t Size = static_cast<uint32_t>(C.size() - 8);
    std::memcpy(C.data(), &Size, 4);
    return C;
  };
  auto Ones = [](size_t From) {
    return [From](const Bytes &B) {
      Bytes C = B;
      std::fill(C.begin() + From, C.begin() + std::min(C.size(), From + 64), 0xFF);
      return C;
    };
  };
  auto DeclareMore = [](size_t At, size_t Width) {
    return [At, Width](const Bytes &B) {
      Bytes C = B;
      const uint64_t Size = Little(B, At, Width) + 1000;
      std::memcpy(C.data() + At, &Size, Width);
      return C;
    };
  };
  auto DeclareLess = [](size_t At, size_t Width) {
    return [At, Width](const Bytes &B) {
      Bytes C = B;
      const uint64_t Size = Little(B, At, Width) - 1000;
      std::memcpy(C.data() + At, &Size, Width);
      return C;
    };
  };
  struct Row {
    const Encoding &E;
    std::vector<Refusal> Refusals;
  } Rows[] = {
      {kEncodings[0],
       {{"header cut", Cut(5), "standard-compression header truncated"},
        {"half the bits", Half, "standard-compression stream truncated: its header declares"},
        {"half the bits, header resized", HalfResized, "standard-compression stream truncated: its bits end"},
        {"first block's tables all ones", Ones(8), "standard-compression code-length code has 31 lengths"},
        {"original size larger", DeclareMore(4, 4), "standard-compression stream truncated"}}},
      {kEncodings[1],
       {{"half the bits", Half, "Tiano-compression stream truncated"},
        {"half the bits, header resized", HalfResized, "Tiano-compression stream truncated: its bits end"},
        {"first block's tables all ones", Ones(8), "Tiano-compression code-length code has 31 lengths"}}},
      {kEncodings[2],
       {{"header cut", Cut(9), "LZMA header truncated"},
        {"half the stream", Half, "LZMA stream truncated"},
        {"properties byte out of range", [](const Bytes &B) { Bytes C = B; C[0] = 0xE1; return C; },
         "LZMA properties invalid"},
        {"stream overwritten with ones", Ones(13), "LZMA stream corrupt"},
        {"declared size smaller", DeclareLess(5, 8), "LZMA stream corrupt"},
        {"declared size larger", DeclareMore(5, 8), "LZMA stream"}}},
      {kEncodings[3], {{"half the stream", Half, "LZMA stream truncated"}}},
      {kEncodings[4],
       {{"header cut", Cut(12), "Brotli header truncated"},
        {"half the stream", Half, "Brotli stream truncated"},
        {"stream overwritten with ones", Ones(16), "Brotli stream corrupt ("},
        {"declared size smaller", DeclareLess(0, 8), "Brotli stream decodes to more than the"},
        {"declared size larger", DeclareMore(0, 8), "its header declares"}}},
  };
  for (const Row &R : Rows) {
    const Bytes Good = Encode(R.E, Data);
    ExpectDecodes(R.E.D, Good, Data, R.E.Name);
    for (const Refusal &F : R.Refusals) {
      const Bytes Bad = F.Damage(Good);
      bool OverLimit = true;
      base::Result<fv::Decoded> Out = fv::Decode(R.E.D, Bad.data(), Bad.size(), 64 * kMiB, OverLimit);
      ASSERT_FALSE(Out.Ok()) << R.E.Name << ", " << F.Name;
      EXPECT_FALSE(OverLimit) << R.E.Name << ", " << F.Name;
      EXPECT_NE(Out.Error().find(F.Said), std::string::npos)
          << R.E.Name << ", " << F.Name << ": wanted \"" << F.Said << "\", got \"" << Out.Error() << "\"";
    }
  }
  bool OverLimit = true;
  const uint8_t Short[3] = {1, 2, 3};
  base::Result<fv::Decoded> Out = fv::Decode(Decoder::Crc32, Short, sizeof Short, 64 * kMiB, OverLimit);
  ASSERT_FALSE(Out.Ok());
  EXPECT_NE(Out.Error().find("CRC32 section truncated"), std::string::npos) << Out.Error();
}

// One byte of room too few stops every decoder with OverLimit set; the exact
// room decodes.
TEST_F(Oracle, EveryDecoderStopsAtItsLimit) {
  ORV_NEED(Tool("TianoCompress"), "BaseTools' TianoCompress");
  ORV_NEED(Tool("LzmaCompress"), "BaseTools' LzmaCompress");
  ORV_NEED(std::string("/usr/bin/brotli"), "Debian's brotli");
  const Bytes Data = Mixed();
  std::vector<std::pair<Decoder, Bytes>> Streams;
  for (const Encoding &E : kEncodings) Streams.emplace_back(E.D, Encode(E, Data));
  Bytes Crc(4);
  const uint32_t Sum = 0;  // the check comes after the limit
  std::memcpy(Crc.data(), &Sum, 4);
  Crc.insert(Crc.end(), Data.begin(), Data.end());
  Streams.emplace_back(Decoder::Crc32, Crc);
  // LZMA of unknown size (end marker): stopped when the output runs past.
  Streams.emplace_back(Decoder::Lzma, *fv::LzmaEncode(Data, false));
  for (const auto &[D, Stream] : Streams) {
    SCOPED_TRACE(fv::Describe(D).Name);
    bool OverLimit = false;
    base::Result<fv::Decoded> Out = fv::Decode(D, Stream.data(), Stream.size(), Data.size() - 1, OverLimit);
    ASSERT_FALSE(Out.Ok());
    EXPECT_TRUE(OverLimit) << Out.Error();
    EXPECT_NE(Out.Error().find(std::to_string(Data.size() - 1)), std::string::npos) << Out.Error();
    if (D == Decoder::Crc32) continue;
    // LZMA needs room for its dictionary beside the output.
    const bool Lzma = D == Decoder::Lzma || D == Decoder::LzmaX86;
    const size_t Room = Lzma ? 2 * Data.size() + kLzmaMinDictionary : Data.size();
    Out = fv::Decode(D, Stream.data(), Stream.size(), Room, OverLimit);
    ASSERT_TRUE(Out.Ok()) << Out.Error();
    EXPECT_FALSE(OverLimit);
    EXPECT_EQ(Out->Size, Data.size());
  }
}

// Brotli's window is allocated by the decoder beside the output: it counts
// within the limit too, so a limit just above the output refuses a stream
// with a large window (the decoder grows its ring buffer, briefly holding the
// old one beside the new), and a larger one decodes it.
TEST_F(Oracle, TheBrotliWindowCountsWithinTheLimit) {
  ORV_NEED(std::string("/usr/bin/brotli"), "Debian's brotli");
  const Bytes Data = Random(6 * kMiB, 9);
  const Bytes Stream = BrotliSection(Encoded(Data, [](const std::string &In, const std::string &Out) {
    return "/usr/bin/brotli -q 1 -w 24 -f -o '" + Out + "' '" + In + "'";
  }), Data.size());
  bool OverLimit = false;
  base::Result<fv::Decoded> Out =
      fv::Decode(Decoder::Brotli, Stream.data(), Stream.size(), Data.size() + kMiB, OverLimit);
  ASSERT_FALSE(Out.Ok());
  EXPECT_TRUE(OverLimit);
  EXPECT_NE(Out.Error().find("Brotli stream's window and tables need "), std::string::npos) << Out.Error();
  Out = fv::Decode(Decoder::Brotli, Stream.data(), Stream.size(), 3 * Data.size(), OverLimit);
  ASSERT_TRUE(Out.Ok()) << Out.Error();
  EXPECT_FALSE(OverLimit);
  EXPECT_EQ(std::memcmp(Out->Data.get(), Data.data(), Data.size()), 0);
}

// ---- the LZMA dictionary within the limit -------------------------------------

// The dictionary size sits in bytes 1 to 4 of the LZMA header.
Bytes WithDictionary(Bytes Stream, uint32_t Size) {
  std::memcpy(Stream.data() + 1, &Size, 4);
  return Stream;
}

// A header asking for a 4 GiB dictionary, decoding to 96 MiB under a limit of
// 100 MiB: output and dictionary together stay within the limit (decoding
// into a dictionary as large as the output took twice the output).
// The firmware's Brotli handler takes the low 32 bits of the declared size
// and allocates only from the scratch the header declares, never freeing.
TEST_F(Oracle, TheBrotliHeaderIsReadAsTheFirmwareReadsIt) {
  ORV_NEED(std::string("/usr/bin/brotli"), "Debian's brotli");
  const Bytes Data = Random(256 * 1024, 5);
  const Bytes Stream = Encoded(Data, [](const std::string &In, const std::string &Out) {
    return "/usr/bin/brotli -q 5 -w 18 -f -o '" + Out + "' '" + In + "'";
  });
  struct Case {
    const char *Name;
    uint64_t Size, Scratch;
    const char *Fault;  // nullptr: decoded
  } Cases[] = {
      {"as BaseTools writes it", Data.size(), 4u << 20, nullptr},
      {"a declared size past 32 bits, its low 32 bits right", (1ull << 32) + Data.size(), 4u << 20, nullptr},
      {"a declared size past 32 bits, its low 32 bits wrong", 1ull << 32, 4u << 20, "more than the 0 bytes its header declares"},
      {"no scratch", Data.size(), 0, "more than the 0 its header declares"},
      {"scratch for the two buffers only", Data.size(), 2 * 65536, "bytes of scratch"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Section = BrotliSection(Stream, C.Size, C.Scratch);
    bool OverLimit = false;
    base::Result<fv::Decoded> Out = fv::Decode(Decoder::Brotli, Section.data(), Section.size(), 64 * kMiB, OverLimit);
    if (!C.Fault) {
      ASSERT_TRUE(Out.Ok()) << Out.Error();
      ASSERT_EQ(Out->Size, Data.size());
      EXPECT_EQ(std::memcmp(Out->Data.get(), Data.data(), Data.size()), 0);
      continue;
    }
    ASSERT_FALSE(Out.Ok());
    EXPECT_FALSE(OverLimit);
    EXPECT_NE(Out.Error().find(C.Fault), std::string::npos) << Out.Error();
  }
}

TEST(LzmaDictionary, CountsWithinTheLimit) {
  const Bytes Stream = WithDictionary(*fv::LzmaEncode(Bytes(96 * kMiB, 0x90), true, 1), 0xFFFFFFFF);
  const size_t Limit = 100 * kMiB;
  ChildResult R = RunInChild([&] {
    bool OverLimit = false;
    base::Result<fv::Decoded> Out = fv::Decode(Decoder::Lzma, Stream.data(), Stream.size(), Limit, OverLimit);
    if (!Out) return "refused: " + Out.Error();
    for (size_t I = 0; I < Out->Size; I += 4096)
      if (Out->Data[I] != 0x90) return std::string("wrong byte");
    return "decoded " + std::to_string(Out->Size);
  });
  ASSERT_EQ(R.ExitCode, 0) << R.Said;
  EXPECT_EQ(R.Said, "decoded " + std::to_string(96 * kMiB));
  if (kPeakMemoryMeaningful) EXPECT_LT(R.GrowthKb, static_cast<long>((Limit + 4 * kMiB) >> 10));
}

// A stream whose matches reach 1 MiB back: a limit that leaves less than that
// beside the output refuses it as over the limit, saying so; enough room
// decodes it.
TEST(LzmaDictionary, AStreamReachingPastTheRoomLeftIsRefusedAsOverTheLimit) {
  Bytes Data = Random(kMiB, 3);
  Data.insert(Data.end(), Data.begin(), Data.end());
  const Bytes Stream = *fv::LzmaEncode(Data, true, 6);
  bool OverLimit = false;
  base::Result<fv::Decoded> Out =
      fv::Decode(Decoder::Lzma, Stream.data(), Stream.size(), Data.size() + 64 * 1024, OverLimit);
  ASSERT_FALSE(Out.Ok());
  EXPECT_TRUE(OverLimit);
  EXPECT_NE(Out.Error().find("reaching back further than the 65536-byte dictionary"), std::string::npos)
      << Out.Error();
  Out = fv::Decode(Decoder::Lzma, Stream.data(), Stream.size(), 2 * Data.size(), OverLimit);
  ASSERT_TRUE(Out.Ok()) << Out.Error();
  EXPECT_FALSE(OverLimit);
  EXPECT_EQ(std::memcmp(Out->Data.get(), Data.data(), Data.size()), 0);
}

// In a volume, the same stream under a decode budget that leaves too little
// beside its output is refused as over the budget, with the figures the
// caller needs to raise it: a fault of its file, the volume kept.
TEST(LzmaDictionary, AVolumeWhoseDictionaryDoesNotFitIsRefusedAsOverTheBudget) {
  Bytes Data = Random(kMiB, 5);
  Data.insert(Data.end(), Data.begin(), Data.end());
  const fv::Section Compressed = *fv::LzmaSection({fv::RawSection(Data)});
  const EFI_GUID Name = {0xD1C7, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const Bytes Volume = *fv::BuildVolume({fv::File{Name, EFI_FV_FILETYPE_FREEFORM, {Compressed}, {}}});
  fv::VolumeSet Tight(Data.size() + 64 * 1024);
  base::Result<void> Added = Tight.AddVolumeFile("tight.fv", Volume);
  ASSERT_TRUE(Added.Ok()) << Added.Error();
  ASSERT_EQ(Tight.Broken().size(), 1u);
  const std::string Fault = fv::SectionFaultText(Tight.Broken()[0].Why);
  EXPECT_NE(Fault.find("decoded bytes and its dictionary need more than the budget for decoded data leaves"),
            std::string::npos)
      << Fault;
  const std::optional<fv::SectionFault::DecodeLimit> &Limit = Tight.Broken()[0].Why.OverLimit;
  ASSERT_TRUE(Limit);
  EXPECT_EQ(Limit->What, fv::SectionFault::DecodeLimit::Spent::DecodedBytes);
  EXPECT_EQ(Limit->Budget, Data.size() + 64 * 1024);
  EXPECT_EQ(Limit->Used, 0u);
  EXPECT_EQ(Fault.find("--"), std::string::npos) << Fault;  // the option is the tool's to name
  EXPECT_EQ(Tight.Broken()[0].Why.Status, EFI_PROTOCOL_ERROR);  // its handler fails
  EXPECT_EQ(Tight.DecodedBytes(), 0u);
  fv::VolumeSet Roomy(3 * Data.size());
  base::Result<void> Fits = Roomy.AddVolumeFile("roomy.fv", Volume);
  EXPECT_TRUE(Fits.Ok()) << Fits.Error();
  EXPECT_TRUE(Roomy.Broken().empty());
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// EDK II's decoder reads one symbol more after a literal that fills the
// output; when that literal ended its block, the next block's header is read
// too, and a bad code there fails the stream. Bits past the data read as
// zeros, which make a good header.
TEST(StandardCompression, AFinalLiteralEndingItsBlockReadsTheNextHeader) {
  struct Case {
    const char *Name;
    fv::Section Section;
    const char *Fault;  // nullptr: decoded
  } Cases[] = {
      {"zeros after the last block", hostile::OneSymbolBlocks(3), nullptr},
      {"a bad code-length code after it", hostile::OneSymbolBlocks(3, true), "next block's code-length code is bad"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The stream follows the compression section's length and type.
    const std::vector<uint8_t> Stream(C.Section.Body.begin() + 5, C.Section.Body.end());
    bool OverLimit = false;
    base::Result<fv::Decoded> Out = fv::Decode(fv::Decoder::EfiStandard, Stream.data(), Stream.size(), 1 << 20, OverLimit);
    if (!C.Fault) {
      ASSERT_TRUE(Out.Ok()) << Out.Error();
      EXPECT_EQ(std::string(Out->Data.get(), Out->Data.get() + Out->Size), "AAA");
      continue;
    }
    ASSERT_FALSE(Out.Ok());
    EXPECT_FALSE(OverLimit);
    EXPECT_NE(Out.Error().find(C.Fault), std::string::npos) << Out.Error();
  }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// EDK II's own decompressors, built for the host (OrvEdk2Decoders), against
// the volume parser: a section whose stream EDK II's decoder fails cannot be
// read, and one it decodes reads back the same bytes. Streams as BaseTools
// writes them, and the edges where the statuses once differed.
class Edk2Decoders : public Oracle {
 protected:
  struct Verdict {
    bool Decoded = false;
    Bytes Data;
    std::string Said;
  };

  Verdict Edk2(const char *Kind, const Bytes &Stream) {
    WriteFile(Path("stream"), Stream);
    const std::string Line = std::string(ORV_EDK2_DECODERS) + " " + Kind + " '" + Path("stream") + "' '" +
                             Path("decoded") + "' >'" + Path("said") + "' 2>&1";
    const int Status = std::system(Line.c_str());
    Verdict V;
    const Bytes Said = ReadFile(Path("said"));
    V.Said.assign(Said.begin(), Said.end());
    V.Decoded = Status == 0 && V.Said.rfind("status 0x0 ", 0) == 0;
    if (V.Decoded) V.Data = ReadFile(Path("decoded"));
    return V;
  }

  // The parser's verdict on the stream in a section of its kind: a
  // compression section declaring Declared bytes, or a GUID-defined one.
  static Verdict Parsed(const char *Kind, const Bytes &Stream, uint32_t Declared) {
    fv::Section S;
    if (std::string(Kind) == "uefi") {
      S.Type = EFI_SECTION_COMPRESSION;
      S.Body.resize(5);
      std::memcpy(S.Body.data(), &Declared, 4);
      S.Body[4] = EFI_STANDARD_COMPRESSION;
    } else {
      S.Type = EFI_SECTION_GUID_DEFINED;
      const EFI_GUID Guid = *fv::GuidOf(std::string(Kind) == "lzma" ? Decoder::Lzma : Decoder::Tiano);
      S.Body.resize(20);
      std::memcpy(S.Body.data(), &Guid, sizeof Guid);
      S.Body[16] = sizeof(EFI_GUID_DEFINED_SECTION);
      S.Body[18] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
    }
    S.Body.insert(S.Body.end(), Stream.begin(), Stream.end());
    const EFI_GUID Name = {0xED2, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    base::Result<Bytes> Volume = fv::BuildVolume({fv::File{Name, EFI_FV_FILETYPE_FREEFORM, {S}, {}}});
    Verdict V;
    if (!Volume) return V;
    fv::VolumeSet Set;
    if (!Set.AddVolumeFile("oracle.fv", *Volume).Ok()) return V;
    const fv::SectionNode &Node = Set.Volumes()[0].Files[0].Sections[0];
    if (Node.Broken) {
      V.Said = fv::SectionFaultText(*Node.Broken);
      return V;
    }
    V.Decoded = true;
    const uint8_t *At = Set.Volumes()[0].At(Node.DecodedAt, Node.DecodedSize);
    if (At) V.Data.assign(At, At + Node.DecodedSize);
    return V;
  }
};

TEST_F(Edk2Decoders, TheParserAnswersAsEdk2sOwnDecoders) {
  if (std::string(ORV_EDK2_DECODERS).empty())
    ORV_ORACLE_MISSING("EDK II's decompressors not built: configure with -DORV_EDK2_BASETOOLS or -DORV_EDK2_SOURCE");
  ORV_NEED(Tool("TianoCompress"), "BaseTools' TianoCompress");
  ORV_NEED(Tool("LzmaCompress"), "BaseTools' LzmaCompress");
  struct Case {
    std::string Name;
    const char *Kind;
    Bytes Stream;
    uint32_t Declared;  // for a compression section
  };
  std::vector<Case> Cases;
  const std::pair<const char *, Bytes> Samples[] = {
      {"one byte", Bytes{0x41}}, {"text", Bytes(4096, 'x')}, {"random", Random(96 * 1024, 3)}};
  for (const auto &[What, Data] : Samples) {
    for (const Encoding &E : kEncodings) {
      const char *Kind = E.D == Decoder::EfiStandard ? "uefi" : E.D == Decoder::Tiano ? "tiano"
                         : E.D == Decoder::Lzma      ? "lzma"
                                                     : nullptr;
      if (Kind) Cases.push_back({std::string(E.Name) + ", " + What, Kind, Encode(E, Data), static_cast<uint32_t>(Data.size())});
    }
  }
  auto Body = [](const fv::Section &S) { return Bytes(S.Body.begin() + 5, S.Body.end()); };
  Cases.push_back({"one-symbol blocks, zeros after", "uefi", Body(hostile::OneSymbolBlocks(3)), 3});
  Cases.push_back({"one-symbol blocks, a bad code after", "uefi", Body(hostile::OneSymbolBlocks(3, true)), 3});
  const Bytes Lzma = Encode(kEncodings[2], Random(4096, 8));
  Bytes Unknown = Lzma, Past = Lzma, Short(Lzma.begin(), Lzma.begin() + 12);
  std::fill_n(Unknown.begin() + 5, 8, 0xFF);
  std::fill_n(Past.begin() + 5, 8, 0), Past[9] = 1;  // 4 GiB
  Cases.push_back({"LZMA of unknown size", "lzma", Unknown, 0});
  Cases.push_back({"LZMA declaring 4 GiB", "lzma", Past, 0});
  Cases.push_back({"LZMA header cut short", "lzma", Short, 0});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Verdict Theirs = Edk2(C.Kind, C.Stream);
    const Verdict Ours = Parsed(C.Kind, C.Stream, C.Declared);
    EXPECT_EQ(Ours.Decoded, Theirs.Decoded) << "EDK II: " << Theirs.Said << "\nparser: " << Ours.Said;
    if (Ours.Decoded && Theirs.Decoded) EXPECT_TRUE(Ours.Data == Theirs.Data);
  }
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// The differential test: volumes BaseTools builds (each encoding, nested
// encapsulations, aligned files, both erase polarities), mutated, and read
// by the parser and by the model of the DXE core's reading
// (DxeCoreModel.h): whether the volume is installed, the files it lists,
// and what ReadSection answers for each file, section type and instance.
// Every disagreement fails. ORV_DIFFERENTIAL_ROUNDS sets the mutations per
// volume (scripts/fuzz.sh runs many), ORV_DIFFERENTIAL_SEED the first seed.
class Differential : public Oracle {
 protected:
  // One volume of files of every kind, its sections encoded as Encoding
  // says, erase polarity Polarity, file system FFS3 when Ffs3.
  Bytes Build(int Polarity, const std::string &Encoding, bool Ffs3) {
    const std::string G = Tool("GenSec"), F = Tool("GenFfs");
    WriteFile(Path("a.bin"), Random(300, 11));
    WriteFile(Path("b.bin"), Bytes(2000, 'b'));
    std::string Cmd = G + " -s EFI_SECTION_RAW a.bin -o raw.sec && " + G +
                      " -s EFI_SECTION_USER_INTERFACE -n Alpha -o ui.sec && " + G +
                      " -s EFI_SECTION_PE32 b.bin -o pe.sec && " + G + " -s EFI_SECTION_RAW b.bin -o raw2.sec && ";
    // Inner: raw and UI, encoded; then that inside a not-compressed
    // encapsulation beside a raw section.
    if (Encoding == "standard") {
      Cmd += G + " -s EFI_SECTION_COMPRESSION -c PI_STD raw.sec ui.sec -o inner.sec && ";
    } else {
      const std::string Encoder = Encoding == "lzma" ? Tool("LzmaCompress") : Tool("TianoCompress");
      const char *Guid = Encoding == "lzma" ? "EE4E5898-3914-4259-9D6E-DC7BD79403CF" : "A31280AD-481E-41B6-95E8-127F4C984779";
      Cmd += "cat raw.sec ui.sec >plain.bin && " + Encoder + " -e plain.bin -o plain.enc && " + G +
             " -s EFI_SECTION_GUID_DEFINED -g " + Guid + " -r PROCESSING_REQUIRED plain.enc -o inner.sec && ";
    }
    Cmd += G + " -s EFI_SECTION_COMPRESSION -c PI_NONE raw2.sec inner.sec -o outer.sec && ";
    Cmd += F + " -t EFI_FV_FILETYPE_FREEFORM -g 11111111-0000-0000-0000-000000000001 -i raw.sec -i outer.sec -i ui.sec -o a.ffs && ";
    Cmd += F + " -t EFI_FV_FILETYPE_DRIVER -g 11111111-0000-0000-0000-000000000002 -a 128 -i pe.sec -i ui.sec -o b.ffs && ";
    Cmd += F + " -t EFI_FV_FILETYPE_RAW -g 11111111-0000-0000-0000-000000000003 -i a.bin -o c.ffs && ";
    Cmd += F + " -t EFI_FV_FILETYPE_FREEFORM -g 11111111-0000-0000-0000-000000000004 -s -i raw2.sec -o d.ffs";
    Run(Cmd, "d.ffs");
    const std::string Inf = "[options]\nEFI_BLOCK_SIZE = 0x1000\nEFI_NUM_BLOCKS = 0x8\n[attributes]\nEFI_ERASE_POLARITY = " +
                            std::to_string(Polarity) +
                            "\nEFI_READ_STATUS = TRUE\nEFI_FVB2_ALIGNMENT_64 = TRUE\n[files]\nEFI_FILE_NAME = a.ffs\n"
                            "EFI_FILE_NAME = b.ffs\nEFI_FILE_NAME = c.ffs\nEFI_FILE_NAME = d.ffs\n";
    WriteFile(Path("fv.inf"), Bytes(Inf.begin(), Inf.end()));
    const char *System = Ffs3 ? "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A" : "8C8CE578-8A3D-4F1C-9935-896185C32DD3";
    return Run(Tool("GenFv") + " -i fv.inf -o d.fv -g " + System, "d.fv");
  }
};

// Seals the volume's header and the files a walk of it meets, so mutations
// reach past the sums.
void Reseal(Bytes &V) {
  if (V.size() < 0x48 || fv::VolumeHeaderLength(V.data()) > V.size()) return;
  const bool Polarity = base::ReadField<UINT32>(&V[0x2C]) & EFI_FVB2_ERASE_POLARITY;
  for (size_t Pos = (fv::VolumeHeaderLength(V.data()) + 7) & ~size_t{7}; Pos + 24 <= V.size();) {
    if (std::all_of(V.begin() + Pos, V.begin() + Pos + 24, [&](uint8_t B) { return B == (Polarity ? 0xFF : 0); })) break;
    const size_t Size = fv::Size24(&V[Pos + 20]);
    if (Size < 24 || Size > V.size() - Pos) break;
    fv::SealFile(&V[Pos], V.size() - Pos);
    Pos = (Pos + Size + 7) & ~size_t{7};
  }
  fv::SealVolumeHeader(V.data());
}

size_t FromEnvironment(const char *Name, size_t Default) {
  const char *V = std::getenv(Name);
  return V ? std::strtoull(V, nullptr, 10) : Default;
}

TEST_F(Differential, MutatedVolumesReadAsTheDxeCoreModelReadsThem) {
  for (const char *T : {"GenSec", "GenFfs", "GenFv", "LzmaCompress", "TianoCompress"})
    ORV_NEED(Tool(T), std::string("BaseTools' ") + T);
  const size_t Rounds = FromEnvironment("ORV_DIFFERENTIAL_ROUNDS", 1000);
  uint32_t Seed = static_cast<uint32_t>(FromEnvironment("ORV_DIFFERENTIAL_SEED", 1));
  struct Base {
    const char *Name;
    int Polarity;
    const char *Encoding;
    bool Ffs3;
  } Bases[] = {{"standard, polarity 1", 1, "standard", false},
               {"LZMA, polarity 0", 0, "lzma", false},
               {"Tiano, FFS3, polarity 1", 1, "tiano", true}};
  const EFI_SECTION_TYPE Types[] = {EFI_SECTION_RAW, EFI_SECTION_USER_INTERFACE, EFI_SECTION_PE32, EFI_SECTION_COMPRESSION};
  size_t Compared = 0, Installed = 0;
  for (const Base &B : Bases) {
    SCOPED_TRACE(B.Name);
    const Bytes Clean = Build(B.Polarity, B.Encoding, B.Ffs3);
    ASSERT_GT(Clean.size(), 0x100u);
    // Header bytes, where an edit changes a verdict most: the volume's, the
    // files', the sections' in the volume's own bytes.
    std::vector<size_t> Headers;
    {
      fv::VolumeSet Parsed;
      ASSERT_TRUE(Parsed.AddVolumeFile("clean.fv", Clean).Ok());
      const fv::Volume &C = Parsed.Volumes()[0];
      for (size_t I = 0; I < fv::VolumeHeaderLength(Clean.data()); ++I) Headers.push_back(I);
      std::function<void(const std::vector<fv::SectionNode> &)> Sections = [&](const std::vector<fv::SectionNode> &List) {
        for (const fv::SectionNode &S : List) {
          if (S.Offset < C.Length)
            for (size_t I = 0; I < std::min<size_t>(S.Size, 24); ++I) Headers.push_back(S.Offset + I);
          Sections(S.Children);
        }
      };
      for (const fv::FileNode &F : C.Files) {
        for (size_t I = 0; I < F.HeaderSize; ++I) Headers.push_back(F.Offset + I);
        Sections(F.Sections);
      }
    }
    for (size_t Round = 0; Round <= Rounds; ++Round, ++Seed) {
      Bytes V = Clean;
      uint32_t R = Seed * 2654435761u + 1;
      auto Next = [&R] { return R ^= R << 13, R ^= R >> 17, R ^= R << 5; };
      const unsigned Edits = Round == 0 ? 0 : 1 + Next() % 4;
      // Most edits land in the used part: headers and sections.
      size_t Used = V.size();
      while (Used > 0x48 && V[Used - 1] == (B.Polarity ? 0xFF : 0)) --Used;
      std::string Did;
      for (unsigned E = 0; E < Edits; ++E) {
        const size_t At = Next() % 2 ? Headers[Next() % Headers.size()] : Next() % (Next() % 8 ? Used : V.size());
        const uint8_t Special[] = {0, 0xFF, 1, 0x10, 0x19, 0x02, 0x13};
        V[At] = Next() % 2 ? static_cast<uint8_t>(V[At] ^ (1u << Next() % 8)) : Special[Next() % sizeof Special];
        Did += " " + base::Hex(At) + "=" + base::Hex(V[At]);
      }
      if (Round && Next() % 3) Reseal(V);
      SCOPED_TRACE("seed " + std::to_string(Seed) + ":" + Did);
      // A disagreement leaves its volume behind, to be read again.
      struct Keep {
        const Bytes &V;
        uint32_t Seed;
        ~Keep() {
          if (!::testing::Test::HasFailure()) return;
          const std::string Where = "/tmp/orv-differential-" + std::to_string(Seed) + ".fv";
          WriteFile(Where, V);
          std::fprintf(stderr, "the volume: %s\n", Where.c_str());
        }
      } Kept{V, Seed};
      fv::VolumeSet Set;
      const bool Added = Set.AddVolumeFile("d.fv", V).Ok() && Set.OpenNestedVolumes().Ok();
      const DxeCoreModel Model(V.data(), V.size(), fv::kDefaultDecodeBudget, Set.Handlers());
      const bool Ours = Added && !Set.Volumes().empty() && Set.Volumes()[0].Parent < 0 && Set.Inputs()[0].LeftOut.empty();
      ASSERT_EQ(Ours, Model.Installed());
      ++Compared;
      if (!Ours) continue;
      ++Installed;
      const fv::Volume &Vol = Set.Volumes()[0];
      std::vector<std::string> OurNames, ModelNames;
      for (const fv::FileNode &F : Vol.Files) OurNames.push_back(base::FormatGuid(F.Name));
      for (const EFI_GUID &G : Model.Files()) ModelNames.push_back(base::FormatGuid(G));
      ASSERT_EQ(OurNames, ModelNames);
      for (const fv::FileNode &F : Vol.Files) {
        if (&F != &*std::find_if(Vol.Files.begin(), Vol.Files.end(),
                                 [&](const fv::FileNode &G) { return base::SameGuid(G.Name, F.Name); }))
          continue;  // ReadSection finds the first of a name
        for (EFI_SECTION_TYPE T : Types) {
          for (size_t I = 0; I < 3; ++I) {
            const fv::SectionNode *Found = nullptr;
            const EFI_STATUS Status = fv::FindSection(F, T, I, Found);
            const ModelRead Want = Model.ReadSection(F.Name, T, I);
            ASSERT_EQ(Status, Want.Status) << base::FormatGuid(F.Name) << " type " << int(T) << " instance " << I;
            if (Status != EFI_SUCCESS) continue;
            const uint8_t *Data = Vol.At(Found->DataOffset(), Found->DataSize());
            ASSERT_NE(Data, nullptr);
            ASSERT_TRUE(Bytes(Data, Data + Found->DataSize()) == Want.Data)
                << base::FormatGuid(F.Name) << " type " << int(T) << " instance " << I;
          }
        }
      }
    }
  }
  // The mutations reach both verdicts.
  EXPECT_GT(Installed, Compared / 10);
  EXPECT_LT(Installed, Compared);
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// The decoder for literal contexts wider than liblzma takes decodes what
// liblzma's encoder writes, and refuses what is cut short.
TEST(LzmaWide, DecodesWhatLiblzmaWrites) {
  for (const Sample &S : Samples()) {
    if (S.Data.empty()) continue;
    SCOPED_TRACE(S.Name);
    const Bytes Stream = *fv::LzmaEncode(S.Data, true, 6);
    base::Result<fv::LzmaOutput> Out = fv::LzmaDecodeWide(Stream.data(), Stream.size(), S.Data.size());
    ASSERT_TRUE(Out.Ok()) << Out.Error();
    ASSERT_EQ(Out->Size, S.Data.size());
    EXPECT_EQ(std::memcmp(Out->Data.get(), S.Data.data(), S.Data.size()), 0);
    // Cut in half it runs out of bytes. (Declaring a byte more is not
    // refused for certain: the flush bytes may read as one more symbol.)
    EXPECT_FALSE(fv::LzmaDecodeWide(Stream.data(), Stream.size() / 2, S.Data.size()).Ok());
  }
  // Random bodies stay within their bytes (the sanitizer build checks) and
  // give all or nothing.
  size_t Refused = 0;
  for (uint32_t Seed = 1; Seed <= 3000; ++Seed) {
    Bytes Stream = {4 + 1 * 9 + 2 * 45, 0, 0, 1, 0};
    const uint64_t Size = Seed % 300;
    for (int I = 0; I < 8; ++I) Stream.push_back(static_cast<uint8_t>(Size >> 8 * I));
    Bytes Body = Random(Seed % 97, Seed);
    if (!Body.empty()) Body[0] = 0;
    Stream.insert(Stream.end(), Body.begin(), Body.end());
    base::Result<fv::LzmaOutput> Out = fv::LzmaDecodeWide(Stream.data(), Stream.size(), Size);
    if (Out.Ok()) EXPECT_EQ(Out->Size, Size) << Seed;
    else ++Refused;
  }
  EXPECT_GT(Refused, 2000u);
}

// An LZMA stream of literals only, as an encoder of any literal context
// writes it: the range coder, IsMatch 0 and each literal's eight bits
// (state 0 throughout), flushed. What no encoder at hand writes for lc + lp
// of 5.
Bytes LiteralsOnlyLzma(const Bytes &Data, unsigned Lc, unsigned Lp, unsigned Pb) {
  Bytes Out = {static_cast<uint8_t>(Lc + Lp * 9 + Pb * 45), 0, 0, 1, 0};
  for (int I = 0; I < 8; ++I) Out.push_back(static_cast<uint8_t>(uint64_t{Data.size()} >> 8 * I));
  uint64_t Low = 0;
  uint32_t Range = 0xFFFFFFFF;
  uint8_t Cache = 0;
  uint64_t CacheSize = 1;
  auto ShiftLow = [&] {
    if (static_cast<uint32_t>(Low) < 0xFF000000u || (Low >> 32) != 0) {
      uint8_t Temp = Cache;
      do {
        Out.push_back(static_cast<uint8_t>(Temp + (Low >> 32)));
        Temp = 0xFF;
      } while (--CacheSize != 0);
      Cache = static_cast<uint8_t>(static_cast<uint32_t>(Low) >> 24);
    }
    ++CacheSize;
    Low = (Low & 0x00FFFFFF) << 8;
  };
  auto Bit = [&](uint16_t &P, unsigned B) {
    const uint32_t Bound = (Range >> 11) * P;
    if (B == 0) {
      Range = Bound;
      P = static_cast<uint16_t>(P + ((2048 - P) >> 5));
    } else {
      Low += Bound;
      Range -= Bound;
      P = static_cast<uint16_t>(P - (P >> 5));
    }
    while (Range < (1u << 24)) {
      Range <<= 8;
      ShiftLow();
    }
  };
  std::vector<uint16_t> IsMatch(16, 1024), Literal(size_t{0x300} << (Lc + Lp), 1024);
  for (size_t Pos = 0; Pos < Data.size(); ++Pos) {
    Bit(IsMatch[Pos & ((1u << Pb) - 1)], 0);
    const unsigned Prev = Pos ? Data[Pos - 1] : 0;
    uint16_t *Probs = &Literal[size_t{0x300} * (((Pos & ((1u << Lp) - 1)) << Lc) + (Prev >> (8 - Lc)))];
    unsigned M = 1;
    for (int I = 7; I >= 0; --I) {
      const unsigned B = (Data[Pos] >> I) & 1;
      Bit(Probs[M], B);
      M = M << 1 | B;
    }
  }
  for (int I = 0; I < 5; ++I) ShiftLow();
  return Out;
}

// A 5-bit literal context (lc 4, lp 1; lc 3, lp 2): decoded as EDK II's LZMA
// handler decodes it, and a spoiled stream refused by both.
TEST_F(Edk2Decoders, AFiveBitLiteralContextDecodesAsEdk2s) {
  if (std::string(ORV_EDK2_DECODERS).empty())
    ORV_ORACLE_MISSING("EDK II's decompressors not built: configure with -DORV_EDK2_BASETOOLS or -DORV_EDK2_SOURCE");
  const Bytes Text = Mixed();
  struct Case {
    const char *Name;
    unsigned Lc, Lp;
    Bytes Data;
  } Cases[] = {{"lc 4, lp 1, text", 4, 1, Bytes(3000, 'q')}, {"lc 4, lp 1, random", 4, 1, Random(5000, 4)},
               {"lc 3, lp 2, mixed", 3, 2, Bytes(Text.begin(), Text.begin() + 20000)},
               {"lc 3, lp 0 (within liblzma)", 3, 0, Random(2000, 6)}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Stream = LiteralsOnlyLzma(C.Data, C.Lc, C.Lp, 2);
    for (bool Spoil : {false, true}) {
      Bytes S = Stream;
      if (Spoil) S[S.size() / 2] ^= 0x40;
      const Verdict Theirs = Edk2("lzma", S);
      bool OverLimit = false;
      base::Result<fv::Decoded> Ours = fv::Decode(Decoder::Lzma, S.data(), S.size(), 1 << 20, OverLimit);
      ASSERT_EQ(Ours.Ok(), Theirs.Decoded) << "EDK II: " << Theirs.Said << (Ours.Ok() ? "" : "\nours: " + Ours.Error());
      if (!Ours.Ok()) continue;
      EXPECT_TRUE(Bytes(Ours->Data.get(), Ours->Data.get() + Ours->Size) == Theirs.Data);
      if (!Spoil) EXPECT_TRUE(Theirs.Data == C.Data);
    }
  }
}

}  // namespace
}  // namespace orv::test
