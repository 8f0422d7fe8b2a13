// The PCD services' answers over a database built here: Gets as built,
// Sets seen by later Gets and checked as PcdDxe checks their sizes, and
// what PcdDxe halts on refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Host/PcdServices.h"
#include "Tests/Fixtures/PcdDatabase.h"

namespace orv::host {
namespace {

using namespace orv::test;

PcdServices Services() {
  const Bytes Pei = BuildDatabase(kPeiDecls, true, 0), Dxe = BuildDatabase(kDxeDecls, true, 3);
  auto P = fv::ReadPcdPhase(Pei.data(), Pei.size(), "PEI");
  auto D = fv::ReadPcdPhase(Dxe.data(), Dxe.size(), "DXE");
  EXPECT_TRUE(P && D);
  auto Db = fv::BuildPcdDatabase(std::move(*P), std::move(*D));
  EXPECT_TRUE(Db) << Db.Error();
  return PcdServices(std::move(*Db));
}

const fv::PcdToken &Must(const Result<const fv::PcdToken *> &T) {
  EXPECT_TRUE(T) << T.Error();
  return **T;
}

TEST(PcdServices, GetsAnswerTheBuiltValueAtTheirWidthOnly) {
  PcdServices S = Services();
  struct Case {
    UINTN Token;
    size_t Width;
    uint64_t Value;
    const char *Refusal;
  } Cases[] = {
      {1, 4, 0x12345678, nullptr},
      {2, 1, 1, nullptr},
      {4, 8, 0x0102030405060708, nullptr},
      {5, 8, 0, nullptr},       // built as zero: in the zeroed part
      {8, 2, 0x0203, nullptr},  // HII: its default
      {7, 2, 0, "Get16 of gSpace.PcdDxeBuffer, a VOID* of 3 bytes: PcdDxe asserts"},
      {1, 8, 0, "Get64 of gSpace.PcdPeiWord, a UINT32 of 4 bytes: PcdDxe asserts"},
      {10, 4, 0, "gSpace.PcdDxeVpd is a VPD token: its value lies at offset 288 of the platform's VPD region"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Token);
    auto V = S.Get(Must(S.Token(C.Token)), C.Width);
    if (C.Refusal) {
      ASSERT_FALSE(V);
      EXPECT_NE(V.Error().find(C.Refusal), std::string::npos) << V.Error();
    } else {
      ASSERT_TRUE(V) << V.Error();
      EXPECT_EQ(*V, C.Value);
    }
  }
  EXPECT_EQ(S.Token(0).Error(), "token 0 is not in the flash's PCD database (tokens 1 to 11): PcdDxe asserts");
  EXPECT_FALSE(S.Token(12));
  EXPECT_FALSE(S.Token(UINTN{1} << 32 | 1)) << "a UINTN past 32 bits is no token";
  EXPECT_EQ(&Must(S.ExToken(kSpaceB, 0x30001)), &Must(S.Token(11)));
  EXPECT_NE(S.ExToken(kSpaceB, 0x30002).Error().find("token 196610 of token space AAAAAAAA-"), std::string::npos);
  // GetPtr: the value's whole room, the current value first.
  auto String = S.GetPtr(Must(S.Token(6)));
  ASSERT_TRUE(String) << String.Error();
  EXPECT_EQ(*String, Bytes({'O', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(S.GetSize(Must(S.Token(6))), 4u);
}

TEST(PcdServices, SetsChangeTheRunsCopyAsPcdDxeChecksThem) {
  PcdServices S = Services();
  const fv::PcdToken &Word = Must(S.Token(1)), &Buffer = Must(S.Token(7)), &Hii = Must(S.Token(8));
  const uint64_t NewWord = 0xAABBCCDD;
  size_t Size = 4;
  EXPECT_EQ(*S.Set(Word, &NewWord, Size, false), EFI_SUCCESS);
  EXPECT_EQ(*S.Get(Word, 4), 0xAABBCCDDu);
  size_t Wrong = 8;
  EXPECT_EQ(*S.Set(Word, &NewWord, Wrong, false), EFI_INVALID_PARAMETER) << "a width that is not the token's";
  EXPECT_EQ(*S.Get(Word, 4), 0xAABBCCDDu);

  const uint16_t NewHii = 0x7777;
  Size = 2;
  EXPECT_EQ(*S.Set(Hii, &NewHii, Size, false), EFI_SUCCESS);
  EXPECT_EQ(*S.Get(Hii, 2), 0x7777u);

  // SetPtr: up to the room, the current size following; past it, the room
  // handed back and nothing changed.
  const uint8_t Six[6] = {1, 2, 3, 4, 5, 6};
  size_t Seven = 7;
  EXPECT_EQ(*S.Set(Buffer, Six, Seven, true), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Seven, 6u);
  EXPECT_EQ(S.GetSize(Buffer), 3u);
  size_t Two = 2;
  EXPECT_EQ(*S.Set(Buffer, Six, Two, true), EFI_SUCCESS);
  EXPECT_EQ(S.GetSize(Buffer), 2u);
  EXPECT_EQ(*S.Get(Buffer, 2), 0x0201u) << "a pointer token of 2 bytes reads as a Get16";
  EXPECT_EQ((*S.GetPtr(Buffer))[2], 7) << "bytes past the new size stay";

  // The database as built is not touched by the run.
  EXPECT_EQ(S.Built().Value(Word), Le(0x12345678, 4));
  EXPECT_EQ(S.Built().Value(Buffer), Bytes({9, 8, 7}));

  size_t Four = 4;
  auto Vpd = S.Set(Must(S.Token(10)), &NewWord, Four, false);
  ASSERT_FALSE(Vpd);
  EXPECT_EQ(Vpd.Error(), "Set of gSpace.PcdDxeVpd, a VPD token: PcdDxe asserts");
  auto PtrOfWord = S.Set(Word, Six, Four, true);
  ASSERT_FALSE(PtrOfWord);
  EXPECT_EQ(PtrOfWord.Error(), "SetPtr of gSpace.PcdPeiWord, a UINT32: PcdDxe asserts");
}

}  // namespace
}  // namespace orv::host
