// The PCD services' answers over a database built here: Gets as built,
// Sets seen by later Gets and checked as PcdDxe checks their sizes, and
// what PcdDxe halts on refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "Host/PcdServices.h"
#include "Tests/Fixtures/PcdDatabase.h"

namespace orv::host {

using base::Result;
namespace {

using namespace orv::test;

// Pei and Dxe may be temporaries that die with the calling statement, so the result must not point
// into them. Both images are parsed even when WithPei is false, and the PEI phase is then left out
// of the merged database.
PcdServices Services(const Bytes &Pei = BuildDatabase(kPeiDecls, true, 0),
                     const Bytes &Dxe = BuildDatabase(kDxeDecls, true, 3), bool WithPei = true) {
  auto P = fv::ReadPcdPhase(Pei.data(), Pei.size(), "PEI");
  auto D = fv::ReadPcdPhase(Dxe.data(), Dxe.size(), "DXE");
  EXPECT_TRUE(P && D);
  auto Db = fv::BuildPcdDatabase(WithPei ? std::optional(std::move(*P)) : std::nullopt, std::move(*D));
  EXPECT_TRUE(Db) << Db.Error();
  return PcdServices(std::move(*Db));
}

// The reference outlives T because T holds only a pointer to the token. It is good for as long as
// the PcdServices it came from. EXPECT_TRUE does not stop the test, so a failed lookup is still
// dereferenced here.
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
    // Null means the Get succeeds with Value. Otherwise it is a piece of the expected error, and
    // Value is not looked at.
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
  // Tokens count from 1, so 0 and 12 are the values just outside each end of the range 1 to 11.
  EXPECT_EQ(S.Token(0).Error(), "token 0 is not in the flash's PCD database (tokens 1 to 11): PcdDxe asserts");
  EXPECT_FALSE(S.Token(12));
  // Cut to 32 bits this would be 1, a token that exists, so the range check has to come before any
  // narrowing.
  EXPECT_FALSE(S.Token(UINTN{1} << 32 | 1)) << "a UINTN past 32 bits is no token";
  // Comparing addresses shows that both lookups reach the same entry, not merely equal ones.
  EXPECT_EQ(&Must(S.ExToken(kSpaceB, 0x30001)), &Must(S.Token(11)));
  EXPECT_NE(S.ExToken(kSpaceB, 0x30002).Error().find("token 196610 of token space AAAAAAAA-"), std::string::npos);
  // GetPtr: the value's whole room, the current value first.
  auto String = S.GetPtr(Must(S.Token(6)));
  ASSERT_TRUE(String) << String.Error();
  EXPECT_EQ(*String, Bytes({'O', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The current size is 4, the three letters and their terminator, although GetPtr hands out the
  // whole room behind them.
  EXPECT_EQ(S.GetSize(Must(S.Token(6))), 4u);
}

TEST(PcdServices, SetsChangeTheRunsCopyAsPcdDxeChecksThem) {
  PcdServices S = Services();
  const fv::PcdToken &Word = Must(S.Token(1)), &Buffer = Must(S.Token(7)), &Hii = Must(S.Token(8));
  const uint64_t NewWord = 0xAABBCCDD;
  size_t Size = 4;
  // Set answers in two layers: the Result fails where PcdDxe would halt, and the status inside it
  // is what a caller would get back. The size goes in as a variable because Set can write to it.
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
  // The room is 6 bytes, so 7 is one too many. Six is never read past its end as long as the size
  // is checked before the copy.
  EXPECT_EQ(*S.Set(Buffer, Six, Seven, true), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Seven, 6u);
  EXPECT_EQ(S.GetSize(Buffer), 3u);
  size_t Two = 2;
  EXPECT_EQ(*S.Set(Buffer, Six, Two, true), EFI_SUCCESS);
  EXPECT_EQ(S.GetSize(Buffer), 2u);
  // Bytes 1 and 2 read little-endian give 0x0201.
  EXPECT_EQ(*S.Get(Buffer, 2), 0x0201u) << "a pointer token of 2 bytes reads as a Get16";
  // The built value is 9, 8, 7. The two-byte Set replaced the first two, so index 2 still holds 7.
  EXPECT_EQ((*S.GetPtr(Buffer))[2], 7) << "bytes past the new size stay";

  // The database as built is not touched by the run.
  EXPECT_EQ(S.Built().Value(Word), Le(0x12345678, 4));
  EXPECT_EQ(S.Built().Value(Buffer), Bytes({9, 8, 7}));

  size_t Four = 4;
  auto Vpd = S.Set(Must(S.Token(10)), &NewWord, Four, false);
  ASSERT_FALSE(Vpd);
  EXPECT_EQ(Vpd.Error(), "Set of gSpace.PcdDxeVpd, a VPD token: PcdDxe asserts");
  // Four matches the token's width, so only the pointer flag can be the cause of this refusal.
  auto PtrOfWord = S.Set(Word, Six, Four, true);
  ASSERT_FALSE(PtrOfWord);
  EXPECT_EQ(PtrOfWord.Error(), "SetPtr of gSpace.PcdPeiWord, a UINT32: PcdDxe asserts");
}

// A SKU delta as the build appends it: header, then (offset, byte) words.
// Length, when given, in place of the one the words make.
void AppendDelta(Bytes &Db, SKU_ID Sku, const std::vector<std::pair<uint32_t, uint8_t>> &Bytes_,
                 std::optional<uint32_t> Length = std::nullopt) {
  // Called again on the same database, this appends the next delta behind the last, each header
  // starting on an 8-byte boundary.
  Align(Db, 8);
  PCD_DATABASE_SKU_DELTA H{Sku, 0, Length.value_or(static_cast<UINT32>(sizeof H + 4 * Bytes_.size()))};
  Put(Db, Db.size(), H);
  // The offset takes the low 24 bits and the byte the top 8, so offset 0x60 with value 1 becomes
  // 0x01000060. An offset above 0xFFFFFF would run into the value.
  for (auto [Offset, Value] : Bytes_) Put(Db, Db.size(), static_cast<uint32_t>(Offset | uint32_t{Value} << 24));
}

TEST(PcdServices, SetSkuPatchesBothDatabasesOnceAsPcdDxeDoes) {
  Layout PeiAt, DxeAt;
  Bytes Pei = BuildDatabase(kPeiDecls, true, 0, &PeiAt, {5, 6});
  Bytes Dxe = BuildDatabase(kDxeDecls, true, 3, &DxeAt, {5, 6});
  // With SKU 6 in front, the search for SKU 5 must step over a delta by its length. Applying the
  // wrong one would leave 0x11 in the low byte instead of 0x99.
  AppendDelta(Pei, 6, {{static_cast<uint32_t>(PeiAt.Heads[0]), 0x11}});  // another SKU's first
  AppendDelta(Pei, 5, {{static_cast<uint32_t>(PeiAt.Heads[0]), 0x99}});
  // The first pair turns the low byte of token 4 from 0x08 into 0xEE. The second hits the second
  // byte of token 5, which was zero, giving 0x4200.
  AppendDelta(Dxe, 5, {{static_cast<uint32_t>(DxeAt.Heads[0]), 0xEE}, {static_cast<uint32_t>(DxeAt.Heads[1] + 1), 0x42}});
  {
    PcdServices S = Services(Pei, Dxe);
    ASSERT_TRUE(S.SetSku(7)) << "a SKU not in the table leaves the default";
    EXPECT_EQ(S.Sku(), 0u);
    ASSERT_TRUE(S.SetSku(5));
    EXPECT_EQ(S.Sku(), 5u);
    EXPECT_EQ(*S.Get(Must(S.Token(1)), 4), 0x12345699u);
    EXPECT_EQ(*S.Get(Must(S.Token(4)), 8), 0x01020304050607EEu);
    EXPECT_EQ(*S.Get(Must(S.Token(5)), 8), 0x4200u) << "a byte of the zeroed part";
    EXPECT_TRUE(S.SetSku(5)) << "the SKU already chosen";
    auto Again = S.SetSku(6);
    ASSERT_FALSE(Again);
    EXPECT_EQ(Again.Error(), "SetSku(0x6) once SKU 0x5 is chosen: PcdDxe asserts");
  }
  {
    // PEI's database has no delta for SKU 6: PcdDxe keeps the default SKU.
    PcdServices S = Services(BuildDatabase(kPeiDecls, true, 0, nullptr, {6}), Dxe);
    ASSERT_TRUE(S.SetSku(6));
    EXPECT_EQ(S.Sku(), 0u);
  }
  struct Damage {
    const char *Name;
    std::vector<std::pair<uint32_t, uint8_t>> Bytes_;
    std::optional<uint32_t> Length;
    const char *Reason;
  } Damages[] = {
      {"offset past the database", {{0xFFFFFF, 1}}, std::nullopt, "lies past the database, where PcdDxe would write"},
      {"length past the deltas", {{0x60, 1}}, 64, "length 0x40 does not lie within the deltas"},
  };
  for (const Damage &D : Damages) {
    SCOPED_TRACE(D.Name);
    Bytes Bad = BuildDatabase(kDxeDecls, true, 0, nullptr, {5});
    AppendDelta(Bad, 5, D.Bytes_, D.Length);
    // Without a PEI phase, the damaged DXE deltas are the only ones SetSku can meet, so the error
    // must come from them.
    PcdServices S = Services(Pei, Bad, false);
    auto R = S.SetSku(5);
    ASSERT_FALSE(R);
    EXPECT_NE(R.Error().find(D.Reason), std::string::npos) << R.Error();
  }
  Bytes Endless = BuildDatabase(kDxeDecls, true, 0, nullptr, {5});
  // A search that advances by the length would stay on this header forever, so the zero must be
  // refused even though the delta belongs to another SKU.
  AppendDelta(Endless, 6, {}, 0);  // another SKU's, before the one asked for
  PcdServices S = Services(Pei, Endless, false);
  auto R = S.SetSku(5);
  ASSERT_FALSE(R);
  EXPECT_NE(R.Error().find("length 0, which PcdDxe's search never passes"), std::string::npos) << R.Error();
}

}  // namespace
}  // namespace orv::host
