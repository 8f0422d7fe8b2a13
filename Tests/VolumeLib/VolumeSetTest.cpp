// Volumes as the emulation reads them: the section tree, the firmware-volume
// protocol over it, the order nested volumes get, flash-image scanning, and
// the malformed input it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "Host/Firmware.h"
#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Pi/PiMultiPhase.h"
#include "VolumeLib/SectionDecoders.h"
#include "VolumeLib/SectionSearch.h"
#include "VolumeLib/VolumeSet.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/VolumeChecksums.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using fv::VolumeSet;
using fv::Bytes;
using fv::File;

constexpr EFI_GUID kFileX = {0x1000, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kFileY = {0x2000, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr EFI_GUID kSub1 = {0x3000, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
constexpr EFI_GUID kSub2 = {0x4000, 4, 4, {4, 4, 4, 4, 4, 4, 4, 4}};

// File X: raw r0, then a not-compressed encapsulation (r1, freeform f0), an
// LZMA one (r2, freeform f1), raw r3 and a name. File Y is a raw file.
Bytes SampleVolume(const fv::VolumeLayout &Layout = {}) {
  File X{kFileX,
         EFI_FV_FILETYPE_FREEFORM,
         {fv::RawSection(Text("r0")),
          Must(fv::NotCompressedSection({fv::RawSection(Text("r1")), fv::FreeformSection(kSub1, Text("f0"))})),
          Must(fv::LzmaSection({fv::RawSection(Text("r2")), fv::FreeformSection(kSub2, Text("f1"))})),
          fv::RawSection(Text("r3")), fv::UserInterfaceSection("Sample")},
         {}};
  File Y{kFileY, EFI_FV_FILETYPE_RAW, {}, Text("raw file data")};
  return Must(fv::BuildVolume({X, Y}, Layout));
}

// Reads through the protocol the driver would use: the firmware-volume
// handle found by LocateHandleBuffer, its interface by HandleProtocol.
struct VolumeReader {
  host::Firmware &Fw;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  size_t Volume = 0;

  VolumeReader(host::Firmware &F, size_t Index) : Fw(F) {
    EFI_GUID Guid = host::kFirmwareVolume2ProtocolGuid;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(Fw.LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
    EXPECT_GT(Count, Index);
    EXPECT_EQ(Fw.HandleProtocol(Handles[Index], &Guid, reinterpret_cast<VOID **>(&Fv)), EFI_SUCCESS);
    Fw.FreePool(Handles);
    Volume = Fw.VolumeOfProtocol(Fv).value_or(~size_t{0});
    EXPECT_EQ(Volume, Index);
  }

  EFI_STATUS Read(const EFI_GUID &Name, EFI_SECTION_TYPE Type, UINTN Instance, Bytes &Out) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Auth = 0;
    EFI_STATUS S = Fw.ReadSection(Volume, &Name, Type, Instance, &Buffer, &Size, &Auth);
    Out.clear();
    if (S == EFI_SUCCESS) {
      Out.assign(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size);
      Fw.FreePool(Buffer);
    }
    return S;
  }
};

Bytes GuidThen(const EFI_GUID &G, const std::string &S) {
  Bytes Out(sizeof G + S.size());
  std::memcpy(Out.data(), &G, sizeof G);
  std::copy(S.begin(), S.end(), Out.begin() + sizeof G);
  return Out;
}

TEST(Volumes, ReadSectionCountsInstancesThroughEncapsulations) {
  for (bool Large : {false, true}) {
    SCOPED_TRACE(Large ? "FFS3 with large-file headers" : "FFS2");
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("sample.fv", SampleVolume({Large})), Error)) << Error;
    ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    EXPECT_TRUE(base::SameGuid(Set.Volumes()[0].FileSystem, Large ? fv::kFileSystem3Guid : fv::kFileSystem2Guid));
    std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
    ASSERT_TRUE(Live) << Error;
    host::Firmware &Fw = *Live;
    VolumeReader R(Fw, 0);
    Bytes Got;
    for (UINTN I = 0; I < 4; ++I) {
      EXPECT_EQ(R.Read(kFileX, EFI_SECTION_RAW, I, Got), EFI_SUCCESS);
      EXPECT_EQ(Got, Text("r" + std::to_string(I)));
    }
    EXPECT_EQ(R.Read(kFileX, EFI_SECTION_RAW, 4, Got), EFI_NOT_FOUND);
    // A freeform section comes back with its subtype GUID first.
    EXPECT_EQ(R.Read(kFileX, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 1, Got), EFI_SUCCESS);
    EXPECT_EQ(Got, GuidThen(kSub2, "f1"));
    EXPECT_EQ(R.Read(kFileY, EFI_SECTION_RAW, 0, Got), EFI_NOT_FOUND);  // a raw file has no sections
    EXPECT_EQ(R.Read(kSub1, EFI_SECTION_RAW, 0, Got), EFI_NOT_FOUND);   // no such file
    EXPECT_TRUE(Fw.LiveBlocks().empty());
  }
}

// Section type 0 asks for the file's whole section stream, as it lies after
// the file header; a file without sections has none, and lengths that do not
// add up fail it as they fail every search.
TEST(Volumes, ReadSectionOfTypeAllReturnsTheWholeSectionStream) {
  Bytes V = SampleVolume();
  VolumeSet Intact;
  std::string Error;
  ASSERT_TRUE(Succeeded(Intact.AddVolumeFile("sample.fv", V), Error)) << Error;
  const fv::FileNode &X = Intact.Volumes()[0].Files[0];
  const Bytes Stream(V.begin() + X.Offset + X.HeaderSize, V.begin() + X.Offset + X.Size);
  Bytes Broken = V;
  fv::SetSize24(reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(&Broken[X.Sections.back().Offset])->Size, 0x4000);
  FixFileChecksums(Broken, X.Offset);
  for (bool Break : {false, true}) {
    SCOPED_TRACE(Break ? "lengths past the file" : "sound");
    VolumeSet Set;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("sample.fv", Break ? Broken : V), Error) && Succeeded(Set.OpenNestedVolumes(), Error))
        << Error;
    std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
    ASSERT_TRUE(Live) << Error;
    VolumeReader R(*Live, 0);
    Bytes Got;
    EXPECT_EQ(R.Read(kFileX, EFI_SECTION_ALL, 0, Got), Break ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
    EXPECT_EQ(Got, Break ? Bytes{} : Stream);
    EXPECT_EQ(R.Read(kFileY, EFI_SECTION_ALL, 0, Got), EFI_NOT_FOUND);  // a raw file has no sections
    EXPECT_TRUE(Live->LiveBlocks().empty());
  }
}

TEST(Volumes, ReadSectionBuffersAndProvenance) {
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("sample.fv", SampleVolume()), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error));
  std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
  ASSERT_TRUE(Live) << Error;
  host::Firmware &Fw = *Live;
  VolumeReader R(Fw, 0);

  // Allocated from pool: the block knows which bytes of the volume it holds,
  // decompressed ones included.
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Auth = 7;
  ASSERT_EQ(R.Fw.ReadSection(R.Volume, &kFileX, EFI_SECTION_RAW, 2, &Buffer, &Size, &Auth), EFI_SUCCESS);
  EXPECT_EQ(Auth, 0u);
  std::optional<host::PoolBlock> Block = Fw.BlockHolding(Buffer, Size);
  ASSERT_TRUE(Block && Block->From);
  const uint8_t *At = Set.Volumes()[0].At(Block->From->Offset, 2);
  ASSERT_NE(At, nullptr);
  EXPECT_EQ(Bytes(At, At + 2), Text("r2"));
  EXPECT_GE(Block->From->Offset, Set.Volumes()[0].Length);  // it lies in the decoded stream

  // A caller's buffer that is too small: what fits, and the size needed.
  // It must be the driver's memory: one of the firmware's own is refused.
  VOID *Into = nullptr;
  ASSERT_EQ(Fw.AllocatePool(EfiBootServicesData, 2, &Into), EFI_SUCCESS);
  uint8_t *Small = static_cast<uint8_t *>(Into);
  Small[0] = Small[1] = 0;
  Size = 1;
  EXPECT_EQ(R.Fw.ReadSection(R.Volume, &kFileX, EFI_SECTION_RAW, 3, &Into, &Size, &Auth), EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2u);
  EXPECT_EQ(Small[0], 'r');
  EXPECT_EQ(Small[1], 0);
  uint8_t Host[2] = {0, 0};
  Into = Host;
  EXPECT_EQ(R.Fw.ReadSection(R.Volume, &kFileX, EFI_SECTION_RAW, 3, &Into, &Size, &Auth), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Host[0], 0);
  EXPECT_EQ(R.Fw.ReadSection(R.Volume, &kFileX, EFI_SECTION_RAW, 0, nullptr, &Size, &Auth), EFI_INVALID_PARAMETER);
}

// Marker files tell the volumes apart.
File Marker(const std::string &Name) { return {kFileY, EFI_FV_FILETYPE_RAW, {}, Text(Name)}; }
using hostile::Holding;

std::string MarkerOf(const fv::Volume &V) {
  for (const fv::FileNode &F : V.Files)
    if (base::SameGuid(F.Name, kFileY))
      return std::string(V.Bytes.begin() + F.Offset + F.HeaderSize, V.Bytes.begin() + F.Offset + F.Size);
  return "";
}

TEST(Volumes, NestedVolumesFollowTheGivenOnesBreadthFirst) {
  Bytes A2 = Must(fv::BuildVolume({Marker("A2")}));
  Bytes A1 = Must(fv::BuildVolume({Marker("A1"), Holding(A2, false)}));
  Bytes A = Must(fv::BuildVolume({Marker("A"), Holding(A1, true)}));
  Bytes B1 = Must(fv::BuildVolume({Marker("B1")}));
  Bytes B = Must(fv::BuildVolume({Marker("B"), Holding(B1, false)}));
  // A volume image in a file that is not a volume-image file is not dispatched.
  Bytes C = Must(fv::BuildVolume({Marker("C"), {kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::VolumeImageSection(B1)}, {}}}));
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("a.fv", A), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("b.fv", B), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("c.fv", C), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
  std::vector<std::string> Order;
  for (const fv::Volume &V : Set.Volumes()) Order.push_back(MarkerOf(V));
  EXPECT_EQ(Order, (std::vector<std::string>{"A", "B", "C", "A1", "B1", "A2"}));
  EXPECT_EQ(Set.Volumes()[3].Parent, 0);
  EXPECT_EQ(Set.Volumes()[5].Parent, 3);
}

// A nested volume the DXE core would refuse is left out; its parent stays.
TEST(Volumes, ADamagedNestedVolumeIsLeftOutAndItsParentUsed) {
  Bytes Inner = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("inner"))}, {}}}));
  constexpr size_t kFile = 0x48;
  Inner[kFile + sizeof(EFI_FFS_FILE_HEADER) + 5] ^= 0x20;  // its data no longer matches the file checksum
  Bytes Outer = Must(fv::BuildVolume({Marker("outer"), Holding(Inner, false)}));
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", Outer), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
  ASSERT_EQ(Set.Volumes().size(), 1u);
  EXPECT_EQ(MarkerOf(Set.Volumes()[0]), "outer");
  ASSERT_EQ(Set.Inputs()[0].LeftOut.size(), 1u);
  const fv::LeftOutVolume &L = Set.Inputs()[0].LeftOut[0];
  EXPECT_EQ(L.Parent, 0);
  EXPECT_EQ(L.Why.Fault, "data checksum is wrong");
  EXPECT_TRUE(L.Why.InFile && base::SameGuid(L.Why.File, kFileX));
  EXPECT_EQ(L.Why.Offset, kFile);
  // Where it lies in outer.fv: its bytes there are the inner volume's.
  ASSERT_FALSE(L.At.Decoded);
  ASSERT_LE(L.At.Flash + Inner.size(), Outer.size());
  EXPECT_TRUE(std::equal(Inner.begin(), Inner.end(), Outer.begin() + L.At.Flash));
}

TEST(Volumes, FlashImageScanFindsVolumesAndSkipsFalseSignatures) {
  Bytes A = Must(fv::BuildVolume({Marker("A")})), B = Must(fv::BuildVolume({Marker("B")}));
  Bytes Flash(0x1000, 0xFF);
  std::memcpy(&Flash[0x100 + 40], "_FVH", 4);  // a signature with no volume behind it
  Flash.insert(Flash.end(), A.begin(), A.end());
  Flash.insert(Flash.end(), 0x800, 0xFF);
  Flash.insert(Flash.end(), B.begin(), B.end());
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddFlashImage("board.rom", Flash), Error)) << Error;
  ASSERT_EQ(Set.Volumes().size(), 2u);
  EXPECT_EQ(Set.Volumes()[0].Source, "board.rom at 0x1000");
  EXPECT_EQ(Set.Volumes()[1].Source, "board.rom at 0x2800");
  EXPECT_EQ(MarkerOf(Set.Volumes()[1]), "B");
  ASSERT_EQ(Set.Inputs()[0].Refused.size(), 1u);
  EXPECT_EQ(Set.Inputs()[0].Refused[0].Offset, 0x100u);

  VolumeSet Empty;
  EXPECT_FALSE(Succeeded(Empty.AddFlashImage("blank.rom", Bytes(0x4000, 0xFF)), Error));
  EXPECT_EQ(Error, "blank.rom: no firmware volume found");
}

// Each volume is read as the DXE core reads it, the same whether it is given
// or nested in another volume's file: installed (its file found, or stepped
// over), or left out for the rule it breaks. A given volume file whose
// header fails is no volume at all: that input is refused.
TEST(Volumes, EachVolumeIsReadAsTheDxeCoreReadsIt) {
  constexpr size_t kFile = 0x48, kSection = kFile + 24, kState = kFile + 23;
  Bytes Base = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("abcdefgh"))}, {}}}));
  // A large file in FFS2: built in FFS3, then named FFS2.
  Bytes Large = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("abcdefgh"))}, {}}},
                                        hostile::LargeFileLayout()));
  std::memcpy(&Large[offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid)], &fv::kFileSystem2Guid, sizeof(EFI_GUID));
  FixVolumeChecksum(Large);
  // The file state as its bits read with erase polarity 1.
  auto State = [](UINT8 Bits) { return [Bits](Bytes &V) { V[kState] = static_cast<UINT8>(~Bits); }; };
  constexpr UINT8 kHeaderValid = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID;
  constexpr UINT8 kDeleted = kHeaderValid | EFI_FILE_DATA_VALID | EFI_FILE_DELETED;
  enum Verdict { Found, Skipped, LeftOut };
  using R = fv::CoreRule;
  struct Case {
    const char *Name;
    Bytes Volume;
    std::function<void(Bytes &)> Break;
    Verdict Want;
    R Rule;
  } Cases[] = {
      {"sound", Base, nullptr, Found, R::None},
      {"revision 1", Base, [](Bytes &V) { V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = 1; FixVolumeChecksum(V); },
       Found, R::None},
      {"a block map covering less than the volume", Base,
       [](Bytes &V) { V[0x38] = 1, V[0x3C] = 0x80, V[0x3D] = 0; FixVolumeChecksum(V); }, Found, R::None},
      {"a header of 0x40 bytes, no block-map end", Base,
       [](Bytes &V) {
         V.erase(V.begin() + 0x40, V.begin() + 0x48);
         V.insert(V.end(), 8, 0xFF);
         V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength)] = 0x40;
         FixVolumeChecksum(V);
       },
       Found, R::None},
      {"no signature", Base, [](Bytes &V) { V[40] = 'X'; }, LeftOut, R::VolumeSignature},
      {"header checksum", Base, [](Bytes &V) { V[0x00] ^= 1; }, LeftOut, R::VolumeHeaderSum},
      {"not readable", Base,
       [](Bytes &V) { V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes)] &= ~EFI_FVB2_READ_STATUS; FixVolumeChecksum(V); },
       LeftOut, R::VolumeReadDisabled},
      {"a block map ending before the header does", Base,
       [](Bytes &V) { V[0x38] = 0; FixVolumeChecksum(V); }, LeftOut, R::VolumeBlockMapShort},
      {"a header length shorter than a header", Base,
       [](Bytes &V) { V[offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength)] = 0x30; FixVolumeChecksum(V); }, LeftOut,
       R::VolumeHeaderShort},
      {"file header checksum", Base, [](Bytes &V) { V[kFile + 1] ^= 1; }, LeftOut, R::FileHeaderSum},
      {"file data checksum", Base, [](Bytes &V) { V[kSection + 5] ^= 1; }, LeftOut, R::FileDataSum},
      {"a file in state header valid", Base, State(kHeaderValid), LeftOut, R::FileHeaderOnly},
      {"a deleted file whose data checksum is wrong", Base,
       [&](Bytes &V) { State(kDeleted)(V); V[kSection + 5] ^= 1; }, LeftOut, R::FileDataSum},
      {"a state of no bit the format defines", Base, State(0x40), LeftOut, R::FileNoState},
      {"a file size past the volume", Base, [](Bytes &V) { V[kFile + 21] = 0x20; FixFileChecksums(V, kFile); }, LeftOut,
       R::FileSizeImpossible},
      {"a deleted file", Base, State(kDeleted), Skipped, R::FileSkippedState},
      // Only the header of a file under construction is stepped over: the
      // walk reads on in its data (here erased bytes, then a header-sized
      // stretch of its section).
      {"a file under construction", Base, State(EFI_FILE_HEADER_CONSTRUCTION), LeftOut, R::FileNoState},
      {"a large file in FFS2", Large, nullptr, Skipped, R::FileLargeInFfs2},
      {"a large file in FFS2, under construction", Large, State(EFI_FILE_HEADER_CONSTRUCTION), LeftOut,
       R::FileNoState},
      {"a large file in FFS2 whose data checksum is wrong", Large, [](Bytes &V) { V[kFile + 32 + 5] ^= 1; }, LeftOut,
       R::FileDataSum},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes V = C.Volume;
    if (C.Break) C.Break(V);
    for (bool Nested : {false, true}) {
      SCOPED_TRACE(Nested ? "nested" : "given");
      VolumeSet Set;
      std::string Error;
      const bool HeaderRule = C.Rule >= R::VolumeTruncated && C.Rule <= R::VolumeFileSystem;
      if (!Nested && C.Want == LeftOut && HeaderRule) {
        EXPECT_FALSE(Succeeded(Set.AddVolumeFile("v.fv", V), Error));
        ASSERT_EQ(Set.Inputs().at(0).Refused.size(), 1u);
        EXPECT_EQ(Set.Inputs()[0].Refused[0].Rule, C.Rule) << Error;
        continue;
      }
      Bytes Input = Nested ? Must(fv::BuildVolume({Marker("outer"), Holding(V, false)})) : V;
      ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v.fv", Input), Error)) << Error;
      ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
      const std::vector<fv::LeftOutVolume> &Out = Set.Inputs()[0].LeftOut;
      if (C.Want == LeftOut) {
        ASSERT_EQ(Out.size(), 1u);
        EXPECT_EQ(Out[0].Why.Rule, C.Rule) << fv::DamageText(Out[0].Why);
        EXPECT_EQ(Out[0].Parent, Nested ? 0 : -1);
        EXPECT_EQ(Set.Volumes().size(), Nested ? 1u : 0u);
        continue;
      }
      EXPECT_TRUE(Out.empty()) << fv::DamageText(Out.at(0).Why);
      ASSERT_EQ(Set.Volumes().size(), Nested ? 2u : 1u);
      const fv::Volume &Read = Set.Volumes().back();
      const bool HasX = std::any_of(Read.Files.begin(), Read.Files.end(),
                                    [](const fv::FileNode &F) { return base::SameGuid(F.Name, kFileX); });
      EXPECT_EQ(HasX, C.Want == Found);
      if (C.Want == Skipped) {
        ASSERT_EQ(Read.Skipped.size(), 1u);
        EXPECT_EQ(Read.Skipped[0].Rule, C.Rule);
      }
    }
  }
}

// Bounds of this host, and what the DXE core itself would misread: the
// volume is left out with the note saying so, the run goes on.
TEST(Volumes, WhatTheDxeCoreWouldMisreadIsLeftOut) {
  Bytes Deep = Must(fv::BuildVolume({Marker("bottom")}));
  for (int I = 0; I < 10; ++I) Deep = Must(fv::BuildVolume({Holding(Deep, false)}));
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("deep.fv", Deep), Error)) << Error;
  ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
  EXPECT_EQ(Set.Volumes().size(), 9u);
  ASSERT_EQ(Set.Inputs()[0].LeftOut.size(), 1u);
  EXPECT_EQ(Set.Inputs()[0].LeftOut[0].Why.Rule, fv::CoreRule::VolumeNestedTooDeep);
  EXPECT_NE(fv::CoreVerdictText(fv::CoreRule::VolumeNestedTooDeep).find("no such limit"), std::string::npos);

  // Bytes a volume file holds past its volume: not one volume, refused.
  Bytes Longer = Must(fv::BuildVolume({Marker("A")}));
  Longer.insert(Longer.end(), 0x100, 0xFF);
  VolumeSet Extra;
  EXPECT_FALSE(Succeeded(Extra.AddVolumeFile("bad.fv", Longer), Error));
  EXPECT_EQ(Error, "bad.fv: 256 bytes after the volume's end");
  ASSERT_EQ(Extra.Inputs().size(), 1u);
  ASSERT_EQ(Extra.Inputs()[0].Refused.size(), 1u);
  EXPECT_EQ(Extra.Inputs()[0].Refused[0].BytesAfterEnd, 0x100u);
}

// What each input gave, kept as data for a diagnosis: refused candidates with
// their reason, volumes of other file systems, and at most a few notes.
// An LZMA stream whose header says "size unknown" (as `xz --format=lzma`
// writes it) is decoded to its end marker and read like any other.
// The firmware's LZMA handler reads the declared size as a UINT32: a header
// saying "unknown" (as `xz --format=lzma` writes it) or past 4 GiB - 1 fails
// it, and ReadSection answers EFI_PROTOCOL_ERROR at that section.
TEST(Volumes, LzmaOfASizeTheFirmwareCannotTakeFailsItsHandler) {
  const Bytes Unknown = test::hostile::LzmaSizeUnknown({fv::RawSection(Text("r0"))}, kFileX);
  // The declared size's 8 bytes, after the section, GUID-defined and property headers.
  constexpr size_t kSizeAt = 0x48 + 24 + 4 + 20 + 5;
  auto Declare = [&](uint64_t Size) {
    Bytes V = Unknown;
    std::memcpy(&V[kSizeAt], &Size, sizeof Size);
    FixFileChecksums(V, 0x48);
    return V;
  };
  struct Case {
    const char *Name;
    Bytes Volume;
    const char *Fault;
  } Cases[] = {
      {"size unknown", Unknown, "LZMA header declares its size unknown"},
      {"4 GiB", Declare(1ull << 32), "LZMA header declares 4294967296 bytes decoded, past the 4 GiB - 1"},
      {"4 GiB - 1: within the handler, past the decode budget", Declare(0xFFFFFFFFull), "budget for decoded data"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("xz.fv", C.Volume), Error)) << Error;
    ASSERT_EQ(Set.Broken().size(), 1u);
    EXPECT_EQ(Set.Broken()[0].Why.Status, EFI_PROTOCOL_ERROR);
    EXPECT_NE(Set.Broken()[0].Why.Fault.find(C.Fault), std::string::npos) << Set.Broken()[0].Why.Fault;
    const fv::SectionNode *Found = nullptr;
    EXPECT_EQ(fv::FindSection(Set.Volumes()[0].Files[0], EFI_SECTION_RAW, 0, Found), EFI_PROTOCOL_ERROR);
  }
}

// A section the DXE core's ReadSection cannot read fails reads of its file
// only, with the status the DXE core answers; the volume and its other files
// are used. Each file X holds sections around the fault, so the table shows
// which reads still reach a section (those before it in ReadSection's order,
// and, past a fault inside an encapsulation, those after that encapsulation).
// What ReadSection answers for a file by its type, its section forms and its
// volume's file system: every type but raw holds sections, a file of no
// sections fails every read, and a large-form section is returned only from
// an FFS3 volume.
TEST(Volumes, ReadSectionAnswersByFileTypeAndSectionForm) {
  const Bytes Raw = Must(fv::EncodeSections({fv::RawSection(Text("abcd"))}));
  Bytes LargeRaw = {0xFF, 0xFF, 0xFF, EFI_SECTION_RAW, 12, 0, 0, 0};
  for (char C : std::string("abcd")) LargeRaw.push_back(static_cast<uint8_t>(C));
  struct Case {
    const char *Name;
    EFI_FV_FILETYPE Type;
    Bytes Data;  // the file's data, as it lies after its header
    bool Ffs3;
    EFI_STATUS Want;
  } Cases[] = {
      {"freeform", EFI_FV_FILETYPE_FREEFORM, Raw, false, EFI_SUCCESS},
      {"an OEM type", 0xC0, Raw, false, EFI_SUCCESS},
      {"a debug type", 0xE0, Raw, false, EFI_SUCCESS},
      {"raw", EFI_FV_FILETYPE_RAW, Raw, false, EFI_NOT_FOUND},
      {"no sections", EFI_FV_FILETYPE_FREEFORM, {}, false, EFI_INVALID_PARAMETER},
      {"two bytes", EFI_FV_FILETYPE_DRIVER, {1, 2}, false, EFI_INVALID_PARAMETER},
      {"a large-form section in FFS2", EFI_FV_FILETYPE_FREEFORM, LargeRaw, false, EFI_NOT_FOUND},
      {"a large-form section in FFS3", EFI_FV_FILETYPE_FREEFORM, LargeRaw, true, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Written as a raw file, then given its type.
    Bytes V = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_RAW, {}, C.Data}}, hostile::LargeFileLayout(C.Ffs3)));
    constexpr size_t kFile = 0x48;
    V[kFile + offsetof(EFI_FFS_FILE_HEADER, Type)] = C.Type;
    FixFileChecksums(V, kFile);
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v.fv", V), Error)) << Error;
    ASSERT_EQ(Set.Volumes().at(0).Files.size(), 1u);
    const fv::FileNode &File = Set.Volumes()[0].Files[0];
    const fv::SectionNode *Found = nullptr;
    EXPECT_EQ(fv::FindSection(File, EFI_SECTION_RAW, 0, Found), C.Want);
    if (C.Want == EFI_SUCCESS) {
      ASSERT_NE(Found, nullptr);
      const uint8_t *Data = Set.Volumes()[0].At(Found->DataOffset(), Found->DataSize());
      EXPECT_EQ(std::string(Data, Data + Found->DataSize()), "abcd");
    }
    // The whole stream is refused alike when the file's lengths fail.
    if (C.Want == EFI_INVALID_PARAMETER) EXPECT_EQ(fv::StreamStatus(File), EFI_INVALID_PARAMETER);
  }
}

TEST(Volumes, ASectionReadSectionCannotReadFailsOnlyItsFile) {
  using fv::Section;
  constexpr size_t kDefaultDecodeBudget = fv::kDefaultDecodeBudget;
  auto Raw = [](const char *T) { return fv::RawSection(Text(T)); };
  auto Nest = [](Section Inner, int Times) {
    for (int I = 0; I < Times; ++I) Inner = Must(fv::NotCompressedSection({Inner}));
    return Inner;
  };
  const Section BadStandard = hostile::UndecodableCompressionSection();
  Section EmptyStandard = BadStandard;
  std::fill_n(EmptyStandard.Body.begin(), sizeof(UINT32), 0);  // the uncompressed length
  // GUID-defined, processing required, by a GUID no handler knows.
  Bytes Guided(sizeof(EFI_GUID) + 4);
  std::memcpy(Guided.data(), &kSub2, sizeof kSub2);
  Guided[16] = sizeof(EFI_GUID_DEFINED_SECTION);
  Guided[18] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
  Bytes Inside = Must(fv::EncodeSections({Raw("inside")}));
  Guided.insert(Guided.end(), Inside.begin(), Inside.end());

  using Edit = std::function<void(Bytes &, const fv::FileNode &)>;
  auto Length = [](std::function<size_t(const fv::FileNode &)> Where, uint32_t Value) -> Edit {
    return [=](Bytes &V, const fv::FileNode &F) {
      fv::SetSize24(reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(&V[Where(F)])->Size, Value);
    };
  };
  auto Top = [](size_t I) { return [=](const fv::FileNode &F) { return F.Sections[I].Offset; }; };
  auto Second = [](const fv::FileNode &F) { return F.Sections[0].Children[1].Offset; };
  struct Read {
    EFI_STATUS Status;
    const char *Data;  // of a raw section read
  };
  struct Case {
    const char *Name;
    std::vector<Section> X;
    Edit Break;
    size_t Budget;
    const char *Fault;  // of the one unreadable section, nullptr for none
    std::vector<Read> Raw;  // ReadSection(X, RAW, 0), (X, RAW, 1), ...
  } Cases[] = {
      // The file's own stream is checked before any search (OpenSectionStream):
      // lengths that do not add up to its end fail every read, even of the
      // section before the fault.
      {"file stream, length past the file: EFI_INVALID_PARAMETER for every read",
       {Raw("before"), Raw("after")}, Length(Top(1), 0x400), kDefaultDecodeBudget, "length 0x400 overruns its file",
       {{EFI_INVALID_PARAMETER, nullptr}, {EFI_INVALID_PARAMETER, nullptr}}},
      {"file stream, length below its header: EFI_INVALID_PARAMETER for every read",
       {Raw("before"), Raw("after")}, Length(Top(1), 2), kDefaultDecodeBudget, "length 0x2 is shorter than its header",
       {{EFI_INVALID_PARAMETER, nullptr}, {EFI_INVALID_PARAMETER, nullptr}}},
      // The lengths must end where the file does: bytes left after the last
      // section fail the check too.
      {"file stream, 2 bytes after its last section: EFI_INVALID_PARAMETER for every read",
       {Raw("before"), Raw("after!!")}, Length(Top(1), 9), kDefaultDecodeBudget, "ends 0x2 bytes before its file",
       {{EFI_INVALID_PARAMETER, nullptr}, {EFI_INVALID_PARAMETER, nullptr}}},
      // The DXE core's check never ends on a length 0; answered as the check failing.
      {"file stream, length 0", {Raw("before"), Raw("after")}, Length(Top(1), 0), kDefaultDecodeBudget, "length 0",
       {{EFI_INVALID_PARAMETER, nullptr}, {EFI_INVALID_PARAMETER, nullptr}}},
      // A failing handler's ExtractSection is answered EFI_PROTOCOL_ERROR;
      // nothing after the section in its stream is reached.
      {"LZMA stream corrupt: EFI_PROTOCOL_ERROR past it",
       {Raw("before"), Must(fv::LzmaSection({Raw("inside")})), Raw("after")},
       [](Bytes &V, const fv::FileNode &F) { V[F.Sections[1].Offset + sizeof(EFI_GUID_DEFINED_SECTION) + 16] ^= 0x55; }, kDefaultDecodeBudget,
       "LZMA", {{EFI_SUCCESS, "before"}, {EFI_PROTOCOL_ERROR, nullptr}}},
      // The decompress protocol's own failure.
      {"standard compression corrupt: EFI_INVALID_PARAMETER past it", {Raw("before"), BadStandard, Raw("after")}, nullptr,
       kDefaultDecodeBudget, "standard-compression", {{EFI_SUCCESS, "before"}, {EFI_INVALID_PARAMETER, nullptr}}},
      // Inside an encapsulation lengths go unchecked: the walk of that
      // stream ends, and the search goes on after the encapsulation.
      {"length past its encapsulation: the walk goes on after the encapsulation",
       {Must(fv::NotCompressedSection({Raw("inside1"), Raw("inside2")})), Raw("after")}, Length(Second, 0x300),
       kDefaultDecodeBudget, "length 0x300 overruns its encapsulation",
       {{EFI_SUCCESS, "inside1"}, {EFI_SUCCESS, "after"}, {EFI_NOT_FOUND, nullptr}}},
      // The encapsulation depth limit (16) aborts the whole search: not
      // found, even for the section after the deep one.
      {"16 encapsulations deep: the search ends, EFI_NOT_FOUND", {Raw("before"), Nest(Raw("deep"), 16), Raw("after")},
       nullptr, kDefaultDecodeBudget, "nested deeper than 15",
       {{EFI_SUCCESS, "before"}, {EFI_NOT_FOUND, nullptr}, {EFI_NOT_FOUND, nullptr}}},
      {"15 encapsulations deep: read", {Raw("before"), Nest(Raw("deep"), 15), Raw("after")}, nullptr,
       kDefaultDecodeBudget, nullptr, {{EFI_SUCCESS, "before"}, {EFI_SUCCESS, "deep"}, {EFI_SUCCESS, "after"}}},
      // Past the budget for decoded bytes: refused as memory the firmware
      // lacks, which fails the core's own allocation for a compression
      // section and the handler (EFI_PROTOCOL_ERROR) for a GUID-defined one.
      {"a GUID-defined section past the decode budget: EFI_PROTOCOL_ERROR past it",
       {Raw("before"), Must(fv::LzmaSection({fv::RawSection(Bytes(64 * 1024, 0))}, 0)), Raw("after")}, nullptr,
       4096, "budget", {{EFI_SUCCESS, "before"}, {EFI_PROTOCOL_ERROR, nullptr}}},
      {"a compression section past the decode budget: EFI_OUT_OF_RESOURCES past it",
       {Raw("before"), hostile::OneSymbolBlocks(5000), Raw("after")}, nullptr, 4096, "budget",
       {{EFI_SUCCESS, "before"}, {EFI_OUT_OF_RESOURCES, nullptr}}},
      // Not a broken section: standard compression declaring length 0 opens
      // as an empty stream, its body never decoded.
      {"standard compression of length 0: an empty stream",
       {Raw("before"), EmptyStandard, Raw("after")}, nullptr, kDefaultDecodeBudget, nullptr,
       {{EFI_SUCCESS, "before"}, {EFI_SUCCESS, "after"}, {EFI_NOT_FOUND, nullptr}}},
      // Not a broken section: with no handler the search notes
      // EFI_PROTOCOL_ERROR and goes on.
      {"GUID-defined with no handler: EFI_PROTOCOL_ERROR once nothing is found",
       {Raw("before"), Section{EFI_SECTION_GUID_DEFINED, Guided}, Raw("after")}, nullptr, kDefaultDecodeBudget, nullptr,
       {{EFI_SUCCESS, "before"}, {EFI_SUCCESS, "after"}, {EFI_PROTOCOL_ERROR, nullptr}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const File Y{kFileY, EFI_FV_FILETYPE_FREEFORM, {Raw("good")}, {}};
    Bytes V = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FREEFORM, C.X, {}}, Y}));
    constexpr size_t kFile = 0x48;
    if (C.Break) {
      VolumeSet Intact;
      std::string Error;
      ASSERT_TRUE(Succeeded(Intact.AddVolumeFile("intact.fv", V), Error)) << Error;
      C.Break(V, Intact.Volumes()[0].Files[0]);
      FixFileChecksums(V, kFile);
    }
    VolumeSet Set(C.Budget);
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("x.fv", V), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    ASSERT_EQ(Set.Volumes().size(), 1u);
    EXPECT_TRUE(Set.Inputs()[0].LeftOut.empty());
    ASSERT_EQ(Set.Volumes()[0].Files.size(), 2u);  // the file is kept, as its checksums hold
    if (C.Fault) {
      ASSERT_EQ(Set.Broken().size(), 1u);
      const fv::BrokenSection &B = Set.Broken()[0];
      EXPECT_TRUE(base::SameGuid(B.File, kFileX));
      EXPECT_NE(fv::SectionFaultText(B.Why).find(C.Fault), std::string::npos) << fv::SectionFaultText(B.Why);
      EXPECT_FALSE(B.Why.Fault.empty());
      // Refused for the budget alone, as a fact the caller can act on: its
      // figures, and the clause giving them closed where the fault says so.
      ASSERT_EQ(B.Why.OverLimit.has_value(), C.Budget != kDefaultDecodeBudget);
      if (B.Why.OverLimit) {
        EXPECT_EQ(B.Why.OverLimit->Budget, C.Budget);
        ASSERT_LT(B.Why.OverLimit->FiguresEnd, B.Why.Fault.size());
        EXPECT_EQ(B.Why.Fault[B.Why.OverLimit->FiguresEnd], ')') << B.Why.Fault;
      }
      // In flash coordinates: a volume file's offsets are its own, and the
      // section's header is there.
      EXPECT_FALSE(B.At.Decoded);
      EXPECT_EQ(B.At.Flash, B.Offset);
      ASSERT_LT(B.Offset + 3, V.size());
      EXPECT_EQ(V[B.Offset + 3], B.Type);
    } else {
      EXPECT_TRUE(Set.Broken().empty());
    }
    std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
    ASSERT_TRUE(Live) << Error;
    VolumeReader R(*Live, 0);
    Bytes Out;
    for (size_t I = 0; I < C.Raw.size(); ++I) {
      EXPECT_EQ(R.Read(kFileX, EFI_SECTION_RAW, I, Out), C.Raw[I].Status) << "raw section " << I;
      if (C.Raw[I].Data) EXPECT_EQ(Out, Text(C.Raw[I].Data)) << "raw section " << I;
    }
    EXPECT_EQ(R.Read(kFileY, EFI_SECTION_RAW, 0, Out), EFI_SUCCESS);
    EXPECT_EQ(Out, Text("good"));
  }
}

// A volume image whose section cannot be read is never dispatched: the DXE
// core cannot read the section, so the volume in it is not opened, while the
// same image in a sound section is.
TEST(Volumes, AVolumeImageInABrokenSectionIsNotOpened) {
  const Bytes Inner = Must(fv::BuildVolume({Marker("inner")}));
  for (bool Broken : {false, true}) {
    SCOPED_TRACE(Broken ? "broken" : "sound");
    Bytes V = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                        {Must(fv::NotCompressedSection({fv::VolumeImageSection(Inner)}))}, {}}}));
    constexpr size_t kFile = 0x48, kImage = kFile + 24 + sizeof(EFI_COMPRESSION_SECTION);
    ASSERT_EQ(V[kImage + 3], EFI_SECTION_FIRMWARE_VOLUME_IMAGE);
    if (Broken) {
      V[kImage + 2] = 0x7F;  // a length past its encapsulation
      FixFileChecksums(V, kFile);
    }
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", V), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    EXPECT_EQ(Set.Volumes().size(), Broken ? 1u : 2u);
    EXPECT_EQ(Set.Broken().size(), Broken ? 1u : 0u);
  }
}

// The DXE core opens a volume-image file's volumes by reading its volume
// image sections, instance 0, 1, ... until a read fails: a fault that fails
// the file's reads, or one met before the next image, ends that, while a
// GUID-defined section no handler opens only notes an error and the search
// goes on.
TEST(Volumes, VolumeImagesAreOpenedUntilReadSectionFails) {
  const Bytes First = Must(fv::BuildVolume({Marker("first")}));
  const Bytes Second = Must(fv::BuildVolume({Marker("second")}));
  Bytes Guided(sizeof(EFI_GUID) + 4);
  std::memcpy(Guided.data(), &kSub2, sizeof kSub2);
  Guided[16] = sizeof(EFI_GUID_DEFINED_SECTION);
  Guided[18] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
  fv::Section Deep = fv::RawSection(Text("deep"));
  for (int I = 0; I < 16; ++I) Deep = Must(fv::NotCompressedSection({Deep}));
  using Edit = std::function<void(Bytes &, const fv::FileNode &)>;
  struct Case {
    const char *Name;
    fv::Section Between;
    Edit Break;
    std::vector<std::string> Opened;  // the markers of the volumes offered, in order
  } Cases[] = {
      {"sound", fv::RawSection(Text("between")), nullptr, {"outer", "first", "second"}},
      {"a length past the file fails every read", fv::RawSection(Text("between")),
       [](Bytes &V, const fv::FileNode &F) {
         fv::SetSize24(reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(&V[F.Sections[1].Offset])->Size, 0x4000);
       },
       {"outer"}},
      {"a corrupt LZMA stream before the second image ends the reads",
       Must(fv::LzmaSection({fv::RawSection(Text("inside"))})),
       [](Bytes &V, const fv::FileNode &F) { V[F.Sections[1].Offset + sizeof(EFI_GUID_DEFINED_SECTION) + 16] ^= 0x55; },
       {"outer", "first"}},
      {"encapsulations past the depth limit end the search", Deep, nullptr, {"outer", "first"}},
      {"a GUID-defined section without a handler is passed",
       fv::Section{EFI_SECTION_GUID_DEFINED, Guided}, nullptr, {"outer", "first", "second"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes V = Must(fv::BuildVolume(
        {Marker("outer"),
         {kFileX, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
          {fv::VolumeImageSection(First), C.Between, fv::VolumeImageSection(Second)}, {}}}));
    std::string Error;
    if (C.Break) {
      VolumeSet Intact;
      ASSERT_TRUE(Succeeded(Intact.AddVolumeFile("intact.fv", V), Error)) << Error;
      const fv::FileNode &X = Intact.Volumes()[0].Files[1];
      C.Break(V, X);
      FixFileChecksums(V, X.Offset);
    }
    VolumeSet Set;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", V), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    std::vector<std::string> Order;
    for (const fv::Volume &N : Set.Volumes()) Order.push_back(MarkerOf(N));
    EXPECT_EQ(Order, C.Opened);
  }
}

// A volume opened from a section carries that section's authentication
// status: the DXE core adds it to every ReadSection of the volume's files.
TEST(Volumes, ANestedVolumeCarriesTheStatusOfTheSectionItCameFrom) {
  const Bytes Inner = Must(fv::BuildVolume({{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("in"))}, {}}}));
  const Bytes Image = Must(fv::EncodeSections({fv::VolumeImageSection(Inner)}));
  auto Crc32Around = [&](uint32_t Carried) {
    Bytes Body(sizeof(EFI_GUID) + 4 + 4);
    std::memcpy(Body.data(), fv::GuidOf(fv::Decoder::Crc32), sizeof(EFI_GUID));
    const uint16_t DataOffset = sizeof(EFI_GUID_DEFINED_SECTION) + 4, Attributes = EFI_GUIDED_SECTION_AUTH_STATUS_VALID;
    std::memcpy(&Body[16], &DataOffset, 2);
    std::memcpy(&Body[18], &Attributes, 2);
    std::memcpy(&Body[20], &Carried, 4);
    Body.insert(Body.end(), Image.begin(), Image.end());
    return fv::Section{EFI_SECTION_GUID_DEFINED, Body};
  };
  const uint32_t Sum = fv::Crc32(Image.data(), Image.size());
  struct Case {
    const char *Name;
    fv::Section Holder;
    UINT32 Authentication;
  } Cases[] = {
      {"in the file's own stream", fv::VolumeImageSection(Inner), 0},
      {"in a CRC32 section", Crc32Around(Sum), EFI_AUTH_STATUS_IMAGE_SIGNED},
      {"in a CRC32 section failing its check", Crc32Around(Sum ^ 1),
       EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_TEST_FAILED},
      {"in an LZMA section", Must(fv::LzmaSection({fv::VolumeImageSection(Inner)})), 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Outer = Must(fv::BuildVolume(
        {Marker("outer"), {kFileY, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {C.Holder}, {}}}));
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("outer.fv", Outer), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    ASSERT_EQ(Set.Volumes().size(), 2u);
    std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
    ASSERT_TRUE(Live) << Error;
    const EFI_GUID Name = kFileX;
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Auth = 0xFFFF;
    ASSERT_EQ(Live->ReadSection(1, &Name, EFI_SECTION_RAW, 0, &Buffer, &Size, &Auth), EFI_SUCCESS);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size), Text("in"));
    EXPECT_EQ(Auth, C.Authentication);
    Live->FreePool(Buffer);
  }
}

// A CRC32 section is read whatever its sum: the DXE core's CRC32 handler
// returns the data marked signed, and tested and failed where the sum
// differs; the mark counts only where the section's attributes say its
// authentication status is valid (otherwise the stream's own, none, holds).
TEST(Volumes, ACrc32SectionThatFailsItsCheckIsReadMarkedTestFailed) {
  const Bytes Inner = Must(fv::EncodeSections({fv::RawSection(Text("checked"))}));
  const uint32_t Sum = fv::Crc32(Inner.data(), Inner.size());
  auto Crc32Section = [&](uint32_t Carried, uint16_t Attributes) {
    Bytes Body(sizeof(EFI_GUID) + 4 + 4);
    std::memcpy(Body.data(), fv::GuidOf(fv::Decoder::Crc32), sizeof(EFI_GUID));
    const uint16_t DataOffset = sizeof(EFI_GUID_DEFINED_SECTION) + 4;
    std::memcpy(&Body[16], &DataOffset, 2);
    std::memcpy(&Body[18], &Attributes, 2);
    std::memcpy(&Body[20], &Carried, 4);
    Body.insert(Body.end(), Inner.begin(), Inner.end());
    return fv::Section{EFI_SECTION_GUID_DEFINED, Body};
  };
  struct Case {
    const char *Name;
    uint32_t Carried;
    uint16_t Attributes;
    UINT32 Authentication;
    bool Noted;
  } Cases[] = {
      {"sum holds", Sum, EFI_GUIDED_SECTION_AUTH_STATUS_VALID, EFI_AUTH_STATUS_IMAGE_SIGNED, false},
      {"sum differs", Sum ^ 1, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
       EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_TEST_FAILED, true},
      {"sum differs, status not valid", Sum ^ 1, 0, 0, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes V = Must(fv::BuildVolume(
        {{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("plain")), Crc32Section(C.Carried, C.Attributes)}, {}}}));
    VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("crc.fv", V), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    EXPECT_TRUE(Set.Broken().empty());
    const std::vector<fv::FailedCrc32> &Failed = Set.Volumes()[0].FailedChecks;
    ASSERT_EQ(Failed.size(), C.Noted ? 1u : 0u);
    if (C.Noted) {
      EXPECT_EQ(Failed[0].Expected, Sum);
      EXPECT_EQ(Failed[0].Found, C.Carried);
      EXPECT_EQ(Failed[0].Offset, Set.Volumes()[0].Files[0].Sections[1].Offset);
    }
    std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);
    ASSERT_TRUE(Live) << Error;
    const EFI_GUID Name = kFileX;
    for (UINTN Instance : {0, 1}) {
      VOID *Buffer = nullptr;
      UINTN Size = 0;
      UINT32 Auth = 0xFFFF;
      ASSERT_EQ(Live->ReadSection(0, &Name, EFI_SECTION_RAW, Instance, &Buffer, &Size, &Auth), EFI_SUCCESS);
      EXPECT_EQ(Bytes(static_cast<uint8_t *>(Buffer), static_cast<uint8_t *>(Buffer) + Size),
                Text(Instance == 0 ? "plain" : "checked"));
      EXPECT_EQ(Auth, Instance == 0 ? 0u : C.Authentication);  // the file's own stream carries none
      Live->FreePool(Buffer);
    }
  }
}

TEST(Volumes, InputsKeepWhatWasRefusedAndWhy) {
  Bytes Good = Must(fv::BuildVolume({Marker("A")}));
  Bytes BadSum = Good;
  BadSum[0x00] ^= 1;  // the zero vector: only the checksum covers it
  Bytes Vars = Good;  // a sound header of another file system, as a variable store has
  Vars[0x10] ^= 1;
  FixVolumeChecksum(Vars);
  auto Cat = [](std::vector<Bytes> Parts) {
    Bytes Out;
    for (const Bytes &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
  };
  Bytes Falses(0x1000, 0xFF);
  for (size_t I = 0; I < 20; ++I) std::memcpy(&Falses[I * 0x80 + 40], "_FVH", 4);

  struct Case {
    const char *Name;
    Bytes Flash;
    bool Accepted;
    size_t Offered, RefusedCount, RefusedKept, Other;
    std::string FirstReason;
  } Cases[] = {
      {"bad checksum, then a good volume", Cat({BadSum, Good}), true, 1, 1, 1, 0, "volume header checksum is wrong"},
      {"only a bad checksum", BadSum, false, 0, 1, 1, 0, "volume header checksum is wrong"},
      {"only a variable store", Vars, true, 0, 0, 0, 1, ""},
      {"twenty false signatures, then a volume", Cat({Falses, Good}), true, 1, 20, fv::kMaxNotedEntries, 0,
       "volume header length 0xffff is odd"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    VolumeSet Set;
    std::string Error;
    EXPECT_EQ(Succeeded(Set.AddFlashImage("f.rom", C.Flash), Error), C.Accepted) << Error;
    ASSERT_EQ(Set.Inputs().size(), 1u);
    const fv::InputFacts &F = Set.Inputs()[0];
    EXPECT_TRUE(F.FlashImage);
    EXPECT_EQ(F.Volumes.size(), C.Offered);
    EXPECT_EQ(F.RefusedCount, C.RefusedCount);
    ASSERT_EQ(F.Refused.size(), C.RefusedKept);
    EXPECT_EQ(F.OtherFileSystems.size(), C.Other);
    if (!C.FirstReason.empty()) EXPECT_NE(F.Refused[0].Reason.find(C.FirstReason), std::string::npos) << F.Refused[0].Reason;
    // A refusal says why in the error too, not only "none found".
    if (!C.Accepted) EXPECT_NE(Error.find(C.FirstReason), std::string::npos) << Error;
  }

  VolumeSet Single;
  std::string Error;
  EXPECT_FALSE(Succeeded(Single.AddVolumeFile("bad.fv", BadSum), Error));
  ASSERT_EQ(Single.Inputs().size(), 1u);
  ASSERT_EQ(Single.Inputs()[0].Refused.size(), 1u);
  EXPECT_EQ(Single.Inputs()[0].Refused[0].Reason, "volume header checksum is wrong");
  // The zero vector's first byte went from 0 to 1: the sum is 1 too high, so
  // the right checksum is one less than the one the header has.
  const uint16_t Stored = base::ReadField<uint16_t>(&Good[fv::kVolumeChecksumAt]);
  ASSERT_TRUE(Single.Inputs()[0].Refused[0].HasValues);
  EXPECT_EQ(Single.Inputs()[0].Refused[0].Found, Stored);
  EXPECT_EQ(Single.Inputs()[0].Refused[0].Expected, static_cast<uint16_t>(Stored - 1));
  EXPECT_TRUE(Single.Inputs()[0].Volumes.empty());
}

TEST(Volumes, DuplicateFileNamesAreNotedAndTheFirstIsRead) {
  File X1{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("first"))}, {}};
  File X2{kFileX, EFI_FV_FILETYPE_FREEFORM, {fv::RawSection(Text("second"))}, {}};
  File Y{kFileY, EFI_FV_FILETYPE_RAW, {}, Text("y")};
  VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("dup.fv", Must(fv::BuildVolume({X1, Y, X2, X2}))), Error)) << Error;
  const fv::Volume &V = Set.Volumes()[0];
  ASSERT_EQ(V.DuplicateCount, 2u);
  ASSERT_EQ(V.Duplicates.size(), 2u);
  EXPECT_EQ(V.Duplicates[0].FirstOffset, V.Files[0].Offset);
  EXPECT_EQ(V.Duplicates[0].Offset, V.Files[2].Offset);
  EXPECT_EQ(V.Duplicates[1].Offset, V.Files[3].Offset);

  std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(Set), Error);

  ASSERT_TRUE(Live) << Error;

  host::Firmware &Fw = *Live;
  Bytes Out;
  ASSERT_EQ(VolumeReader(Fw, 0).Read(kFileX, EFI_SECTION_RAW, 0, Out), EFI_SUCCESS);
  EXPECT_EQ(Out, Text("first"));
}

}  // namespace
}  // namespace orv::test

namespace orv::test {
namespace {

// The GUIDed handlers are the platform's: those Debian's DXE cores link in,
// read from the DXE core's image (OVMF's LZMA alone: a CRC32 section
// requiring processing cannot be read there). The volumes holding the DXE
// core's were opened before DXE, and stay read. Given handlers stand.
TEST(Volumes, TheGuidedHandlersAreTheDxeCoresOwn) {
  const EFI_GUID Board = {0xB0A4D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A CRC32 section, processing required, holding a raw section.
  Bytes Inner = Must(fv::EncodeSections({fv::RawSection(Text("crc"))}));
  const Bytes BoardVolume = Must(fv::BuildVolume({{Board, EFI_FV_FILETYPE_FREEFORM, {Crc32Section(Inner)}, {}}}));
  struct Case {
    const char *Firmware;
    std::optional<fv::HandlerSet> Given;
    fv::HandlerSet Want;
    EFI_STATUS Read;
  } Cases[] = {
      {"/usr/share/OVMF/OVMF_CODE_4M.fd", std::nullopt, fv::HandlerBit(fv::Decoder::Lzma), EFI_PROTOCOL_ERROR},
      // ArmVirtQemu links the CRC32 handler into its DXE core, LZMA only
      // into the PEI phase that opens the DXE volume.
      {"/usr/share/AAVMF/AAVMF_CODE.fd", std::nullopt, fv::HandlerBit(fv::Decoder::Crc32), EFI_SUCCESS},
      {"/usr/share/OVMF/OVMF_CODE_4M.fd", fv::HandlerBit(fv::Decoder::Lzma) | fv::HandlerBit(fv::Decoder::Crc32),
       fv::HandlerBit(fv::Decoder::Lzma) | fv::HandlerBit(fv::Decoder::Crc32), EFI_SUCCESS},
      {nullptr, std::nullopt, fv::kEveryHandler, EFI_SUCCESS},  // no DXE core: every handler
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Firmware ? C.Firmware : "the board volume alone");
    Bytes Flash;
    if (C.Firmware) {
      std::ifstream In(C.Firmware, std::ios::binary);
      Flash.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
      ASSERT_FALSE(Flash.empty());
    }
    Flash.insert(Flash.end(), BoardVolume.begin(), BoardVolume.end());
    VolumeSet Set;
    if (C.Given) Set.GiveHandlers(*C.Given);
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddFlashImage("board.fd", Flash), Error)) << Error;
    ASSERT_TRUE(Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    EXPECT_EQ(fv::HandlersText(Set.Handlers()), fv::HandlersText(C.Want));
    EXPECT_EQ(Set.HandlersFromVolume().has_value(), C.Firmware && !C.Given);
    const fv::FileNode *File = nullptr;
    for (const fv::Volume &V : Set.Volumes())
      for (const fv::FileNode &F : V.Files)
        if (base::SameGuid(F.Name, Board)) File = &F;
    ASSERT_NE(File, nullptr);
    const fv::SectionNode *Found = nullptr;
    EXPECT_EQ(fv::FindSection(*File, EFI_SECTION_RAW, 0, Found), C.Read);
    // The DXE core's volume is read the second time too.
    if (Set.HandlersFromVolume()) {
      bool Core = false;
      for (const fv::FileNode &F : Set.Volumes().at(*Set.HandlersFromVolume()).Files)
        Core = Core || F.Type == EFI_FV_FILETYPE_DXE_CORE;
      EXPECT_TRUE(Core);
    }
  }
}

}  // namespace
}  // namespace orv::test
