// The PCD protocols as the firmware model offers them: found only on a flash
// carrying PcdDxe's database, each call carried as the driver's process
// frames it and answered from that database, a Set seen by later Gets, a
// pointer value placed in the firmware's own memory, and what PcdDxe would
// ASSERT on the run's halt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/Firmware.h"
#include "Host/KnownGuids.h"
#include "Host/ImageRun.h"
#include "Tests/Fixtures/HostResult.h"
#include "Tests/Fixtures/PcdDatabase.h"
#include "Tests/Fixtures/PcdImages.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::host {
namespace {

using namespace orv::test;

class PcdProtocols : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Set.AddFlashImage("flash.fd", PcdFlash()));
    ASSERT_TRUE(Set.OpenNestedVolumes());
    Live = Must(Firmware::Create(Set));
  }
  // One call as the driver's process frames it.
  uint64_t Call(ServiceTable Table, size_t Member, std::initializer_list<uint64_t> Arguments) {
    ChildFrame F{};
    F.Kind = FrameKind::Call;
    F.Service = ChildService::Pcd;
    F.Words[frame::Pcd::Table] = static_cast<uint64_t>(Table);
    F.Words[frame::Pcd::Member] = Member;
    size_t N = frame::Pcd::Arguments;
    for (uint64_t A : Arguments) F.Words[N++] = A;
    return Live->Serve(F, N);
  }
  // Memory of the driver's, holding Bytes.
  uint64_t DriverCopy(const void *Bytes, size_t Size) {
    VOID *Block = nullptr;
    EXPECT_EQ(Live->AllocatePool(EfiBootServicesData, Size, &Block), EFI_SUCCESS);
    std::memcpy(Block, Bytes, Size);
    return reinterpret_cast<uintptr_t>(Block);
  }
  fv::VolumeSet Set;
  std::shared_ptr<Firmware> Live;
};

constexpr size_t Of(PcdMember M) { return static_cast<size_t>(M); }
constexpr size_t Of(PiPcdMember M) { return static_cast<size_t>(M); }

TEST_F(PcdProtocols, AreFoundOnlyWhereTheFlashCarriesPcdDxe) {
  for (EFI_GUID Guid : {kPcdProtocolGuid, kEfiPcdProtocolGuid}) {
    VOID *Found = nullptr;
    EXPECT_EQ(Live->LocateProtocol(&Guid, nullptr, &Found), EFI_SUCCESS);
    EXPECT_TRUE(Live->DriverRegion().Readable(Found, sizeof(EFI_PCD_PROTOCOL)));
    fv::VolumeSet None;
    std::shared_ptr<Firmware> Bare = Must(Firmware::Create(None));
    EXPECT_EQ(Bare->LocateProtocol(&Guid, nullptr, &Found), EFI_NOT_FOUND);
    // A PCD frame sent all the same is the driver's fault, answered as one.
    ChildFrame F{};
    F.Kind = FrameKind::Call;
    F.Service = ChildService::Pcd;
    F.Words[frame::Pcd::Table] = static_cast<uint64_t>(ServiceTable::Pcd);
    F.Words[frame::Pcd::Member] = static_cast<uint64_t>(PcdMember::Get32);
    F.Words[frame::Pcd::Arguments] = 1;
    EXPECT_EQ(Bare->Serve(F, frame::Pcd::Arguments + 1), EFI_INVALID_PARAMETER);
    ASSERT_EQ(Bare->Faults().size(), 1u);
    EXPECT_NE(Bare->Faults()[0].find("does not offer"), std::string::npos) << Bare->Faults()[0];
  }
}

TEST_F(PcdProtocols, AnswerTheDatabaseAndKeepWhatIsSet) {
  const EFI_GUID Space = kSpaceA;
  const uint64_t SpaceAt = DriverCopy(&Space, sizeof Space);
  // Tokens 1-3 are PEI's, 4 on DXE's (kPeiDecls, kDxeDecls).
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::Get32), {1}), 0x12345678u);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::GetBool), {2}), 1u);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::Get64), {4}), 0x0102030405060708u);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::Set32), {1, 0xA5A5}), EFI_SUCCESS);
  // The Ex token (token space A, 0x30001): PEI's map is searched first.
  const fv::PcdToken *Ex = Live->Pcd()->Built().ExToken(Space, 0x30001);
  ASSERT_NE(Ex, nullptr);
  const bool Pei = Ex->Name == "PcdPeiEx";
  EXPECT_EQ(Call(ServiceTable::PiPcd, Of(Pei ? PiPcdMember::PiGet16 : PiPcdMember::PiGet32), {SpaceAt, 0x30001}),
            Pei ? 0xBEEFu : 0xCAFEu);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::Get32), {1}), 0xA5A5u);

  // A pointer token: its value in the firmware's memory, the same place on
  // each read, showing what SetPtr gave.
  const uint64_t At = Call(ServiceTable::Pcd, Of(PcdMember::GetPtr), {6});
  ASSERT_TRUE(Live->DriverRegion().Readable(reinterpret_cast<void *>(At), 16));
  EXPECT_STREQ(reinterpret_cast<const char *>(At), "Orv");
  const char Text[] = "Board";
  uint64_t Size = sizeof Text;
  const uint64_t SizeAt = DriverCopy(&Size, sizeof Size), TextAt = DriverCopy(Text, sizeof Text);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::SetPtr), {6, SizeAt, TextAt}), EFI_SUCCESS);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::GetPtr), {6}), At);
  EXPECT_STREQ(reinterpret_cast<const char *>(At), "Board");
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::GetSize), {6}), sizeof Text);
  // Past the room: refused, and told the room.
  uint64_t Big = 64;
  const uint64_t BigAt = DriverCopy(&Big, sizeof Big);
  EXPECT_EQ(Call(ServiceTable::Pcd, Of(PcdMember::SetPtr), {6, BigAt, TextAt}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(*reinterpret_cast<uint64_t *>(BigAt), 16u);

  EXPECT_FALSE(Live->Halt());
  const std::vector<Firmware::PcdUse> Uses = Live->PcdUses();
  ASSERT_FALSE(Uses.empty());
  EXPECT_EQ(Uses[0].Member, "Get32");
  EXPECT_NE(Uses[0].Token.find("PcdPeiWord"), std::string::npos) << Uses[0].Token;
  EXPECT_EQ(Uses[0].Value, Le(0x12345678, 4));
}

TEST_F(PcdProtocols, WhatPcdDxeAssertsOnHaltsTheRun) {
  struct Case {
    ServiceTable Table;
    size_t Member;
    std::initializer_list<uint64_t> Arguments;
    const char *Reason;
  } Cases[] = {
      {ServiceTable::Pcd, Of(PcdMember::Get16), {1}, "Get16"},
      {ServiceTable::Pcd, Of(PcdMember::Get8), {0}, "0"},
      {ServiceTable::Pcd, Of(PcdMember::Get8), {99}, "99"},
      {ServiceTable::PiPcd, Of(PiPcdMember::PiGet8), {0, 1}, "NULL"},
  };
  for (const Case &C : Cases) {
    Live = Must(Firmware::Create(Set));  // a fresh run: a halt stays
    Call(C.Table, C.Member, C.Arguments);
    const std::optional<std::string> Halt = Live->Halt();
    ASSERT_TRUE(Halt) << C.Reason;
    EXPECT_NE(Halt->find(C.Reason), std::string::npos) << *Halt;
  }
}

// The driver in its confined process: both protocols found, the Set seen
// by the Get after it, each use kept by name; without PcdDxe in the flash
// the first LocateProtocol answers EFI_NOT_FOUND and no PCD is used.
TEST_F(PcdProtocols, ADriverInItsConfinedProcessReadsAndSetsTokens) {
  fv::VolumeSet None;
  ASSERT_TRUE(None.OpenNestedVolumes());
  for (const fv::VolumeSet *Flash : {&Set, &None}) {
    std::shared_ptr<Firmware> Fw = Must(Firmware::Create(*Flash));
    std::shared_ptr<LoadedImage> Image = Must(Fw->LoadImage(PcdReaderImage()));
    EntryResult R = RunEntry(Fw, Image, RunLimits{});
    ASSERT_EQ(R.End, EntryEnd::Returned) << (R.Fault ? R.Fault->Text : R.Error);
    ASSERT_TRUE(R.Confined);
    const std::vector<Firmware::PcdUse> Uses = Fw->PcdUses();
    if (Flash == &None) {
      EXPECT_EQ(R.Status, EFI_NOT_FOUND);
      EXPECT_TRUE(Uses.empty());
      continue;
    }
    EXPECT_EQ(R.Status, 0xA5A5u);
    ASSERT_EQ(Uses.size(), 3u);
    const fv::PcdToken *Ex = Fw->Pcd()->Built().ExToken(kSpaceA, 0x30001);
    ASSERT_NE(Ex, nullptr);
    struct Expected {
      ServiceTable Table;
      const char *Member;
      std::string Token;
      size_t Size;
    } Want[] = {{ServiceTable::Pcd, "Set32", "gSpace.PcdPeiWord", 4},
                {ServiceTable::PiPcd, "GetSize", Fw->Pcd()->Built().TokenName(*Ex), Ex->Size},
                {ServiceTable::Pcd, "Get32", "gSpace.PcdPeiWord", 4}};
    for (size_t I = 0; I < 3; ++I) {
      EXPECT_EQ(Uses[I].Table, Want[I].Table) << I;
      EXPECT_EQ(Uses[I].Member, Want[I].Member) << I;
      EXPECT_EQ(Uses[I].Token, Want[I].Token) << I;
      EXPECT_EQ(Uses[I].Size, Want[I].Size) << I;
    }
    EXPECT_EQ(Uses[2].Value, Le(0xA5A5, 4));
  }
}

// Get16 of a 32-bit token, which PcdDxe asserts on: the confined run halts
// there, the reason its ASSERT text, and no use is kept for the call.
TEST_F(PcdProtocols, AConfinedRunHaltsWherePcdDxeWouldAssert) {
  std::shared_ptr<LoadedImage> Image = Must(Live->LoadImage(PcdReaderImage(0x10)));
  EntryResult R = RunEntry(Live, Image, RunLimits{});
  ASSERT_EQ(R.End, EntryEnd::Halted) << (R.Fault ? R.Fault->Text : R.Error);
  EXPECT_NE(R.AssertText.find("ASSERT in the PCD services: PCD Get16: "), std::string::npos) << R.AssertText;
  EXPECT_NE(R.AssertText.find("PcdPeiWord"), std::string::npos) << R.AssertText;
  EXPECT_EQ(Live->PcdUses().size(), 2u);
}

}  // namespace
}  // namespace orv::host
