// The PCD database reader against databases built here token by token (the
// layout EDK II's build writes), placed in volumes as a flash places them,
// and damaged one field at a time; and against Debian's OVMF.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "VolumeLib/PcdDatabase.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/PcdDatabase.h"

namespace orv::fv {

using base::Result;
namespace {

using namespace orv::test;

// Prints lower-case hex behind 0x with no padding, the form the expected refusal texts carry. The
// longest result, 0xffffffff, takes 11 bytes with its terminator, so 16 is enough.
std::string Hex(uint32_t V) {
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "0x%x", V);
  return Buf;
}

// Takes the two databases through both stages: each image is read alone under its phase label,
// then the two are joined into one numbering. PEI goes first, so a fault there is returned before
// the DXE bytes are looked at.
Result<PcdDatabase> Read(const Bytes &Pei, const Bytes &Dxe) {
  auto P = ReadPcdPhase(Pei.data(), Pei.size(), "PEI");
  if (!P) return P.AsFailure();
  auto D = ReadPcdPhase(Dxe.data(), Dxe.size(), "DXE");
  if (!D) return D.AsFailure();
  return BuildPcdDatabase(std::move(*P), std::move(*D));
}

TEST(PcdDatabase, ReadsEveryKindOfTokenNumberedPeiFirst) {
  // Without a name table the reader has to make names up: a plain token becomes "token 1", an Ex
  // token its space's GUID and Ex number. Everything else must come out the same in both rounds.
  for (bool Named : {true, false}) {
    SCOPED_TRACE(Named ? "with names" : "without names");
    // The DXE database is built with 3, the number of PEI tokens ahead of it: PEI holds tokens 1
    // to 3, so the first DXE declaration is token 4 and the eighth is token 11.
    auto Db = Read(BuildDatabase(kPeiDecls, Named, 0), BuildDatabase(kDxeDecls, Named, 3));
    ASSERT_TRUE(Db) << Db.Error();
    ASSERT_EQ(Db->Tokens.size(), kPeiDecls.size() + kDxeDecls.size());
    // Size is the current size and MaxSize the room kept for the value; they differ only for the
    // VOID* rows, such as "Orv", 4 bytes with its terminator out of 16. The VPD row expects no
    // bytes although its size is 4, since the database gives only an offset for it.
    struct Want {
      uint32_t Number;
      PcdPhase Phase;
      PcdStorage Storage;
      const char *Datum;
      size_t Size, MaxSize;
      Bytes Value;
      const char *Name, *Unnamed;
    } Wants[] = {
        {1, PcdPhase::Pei, PcdStorage::Data, "UINT32", 4, 4, Le(0x12345678, 4), "gSpace.PcdPeiWord", "token 1"},
        {2, PcdPhase::Pei, PcdStorage::Data, "BOOLEAN", 1, 1, {1}, "gSpace.PcdPeiFlag", "token 2"},
        {3, PcdPhase::Pei, PcdStorage::Data, "UINT16", 2, 2, Le(0xBEEF, 2), "gSpace.PcdPeiEx",
         "11111111-2222-3333-4444-555555555555 0x30001 (token 3)"},
        {4, PcdPhase::Dxe, PcdStorage::Data, "UINT64", 8, 8, Le(0x0102030405060708, 8), "gSpace.PcdDxeQuad", "token 4"},
        {5, PcdPhase::Dxe, PcdStorage::Data, "UINT64", 8, 8, Le(0, 8), "gSpace.PcdDxeZero", "token 5"},
        {6, PcdPhase::Dxe, PcdStorage::String, "VOID*", 4, 16, Str("Orv"), "gSpace.PcdDxeString", "token 6"},
        {7, PcdPhase::Dxe, PcdStorage::Data, "VOID*", 3, 6, {9, 8, 7}, "gSpace.PcdDxeBuffer", "token 7"},
        {8, PcdPhase::Dxe, PcdStorage::Hii, "UINT16", 2, 2, Le(0x0203, 2), "gSpace.PcdDxeHii", "token 8"},
        {9, PcdPhase::Dxe, PcdStorage::HiiString, "VOID*", 3, 8, Str("en"), "gSpace.PcdDxeHiiLang", "token 9"},
        {10, PcdPhase::Dxe, PcdStorage::Vpd, "UINT32", 4, 4, {}, "gSpace.PcdDxeVpd", "token 10"},
        {11, PcdPhase::Dxe, PcdStorage::Data, "UINT32", 4, 4, Le(0xCAFE, 4), "gSpace.PcdDxeEx",
         "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE 0x30001 (token 11)"},
    };
    for (const Want &W : Wants) {
      SCOPED_TRACE(W.Name);
      // Looked up by number, not by position in Tokens, and asserted because the lines below
      // dereference it.
      const PcdToken *T = Db->Token(W.Number);
      ASSERT_NE(T, nullptr);
      EXPECT_EQ(T->Number, W.Number);
      EXPECT_EQ(T->Phase, W.Phase);
      EXPECT_EQ(T->Storage, W.Storage);
      EXPECT_STREQ(PcdDatumName(T->Datum, T->Boolean), W.Datum);
      EXPECT_EQ(T->Size, W.Size);
      EXPECT_EQ(T->MaxSize, W.MaxSize);
      EXPECT_EQ(Db->Value(*T), W.Value);
      EXPECT_EQ(Db->TokenName(*T), Named ? W.Name : W.Unnamed);
    }
    // Numbers run from 1 to 11 here, so 0 and 12 are the nearest ones outside and must give null.
    EXPECT_EQ(Db->Token(0), nullptr);
    EXPECT_EQ(Db->Token(12), nullptr);
    // The same Ex number in two token spaces: each space's own token.
    EXPECT_EQ(Db->ExToken(kSpaceA, 0x30001), Db->Token(3));
    EXPECT_EQ(Db->ExToken(kSpaceB, 0x30001), Db->Token(11));
    // Both halves of the key must match: first a known space with an unknown number, then a known
    // number under a GUID that this database uses for a variable, not as a token space.
    EXPECT_EQ(Db->ExToken(kSpaceA, 0x30002), nullptr);
    EXPECT_EQ(Db->ExToken(kVariableGuid, 0x30001), nullptr);
    const PcdToken &Hii = *Db->Token(8);
    EXPECT_EQ(Hii.VariableName, u"Setup");
    EXPECT_EQ(std::memcmp(&Hii.VariableGuid, &kVariableGuid, sizeof(EFI_GUID)), 0);
    EXPECT_EQ(Hii.VariableOffset, 2);
    // A VPD token carries where its value lies, not the value itself, so HasValue is false and the
    // table above expects empty bytes.
    EXPECT_EQ(Db->Token(10)->VpdOffset, 0x120u);
    EXPECT_FALSE(Db->Token(10)->HasValue);
  }
}

// Each damage refused, with the field at fault named.
TEST(PcdDatabase, RefusesADamagedDatabaseNamingTheFault) {
  // BuildDatabase fills L with the offsets of the parts it laid out, so a damage can hit one exact
  // field. The lambdas below hold L, Length and Word by reference, and Good itself stays
  // unchanged.
  Layout L;
  const Bytes Good = BuildDatabase(kDxeDecls, true, 0, &L);
  const uint32_t Length = static_cast<uint32_t>(Good.size());
  // Token counts from 0 here while the messages count from 1, so Word(0) is the word of token 1.
  // It reads Good, not the damaged copy, so the storage type case can work out its expected text
  // before any damage is done.
  auto Word = [&](size_t Token) {
    uint32_t W;
    std::memcpy(&W, Good.data() + L.LocalTokens + 4 * Token, 4);
    return W;
  };
  // Reason is a part of the expected message, not the whole. Two cases can share one: raising the
  // length field by 8 and cutting 8 bytes off the image both leave a length larger than the bytes
  // present.
  struct Case {
    const char *Name;
    std::function<void(Bytes &)> Damage;
    std::string Reason;
  } Cases[] = {
      {"cut short of its header", [](Bytes &B) { B.resize(0x40); }, "64 bytes is shorter than the 80-byte header"},
      {"signature", [](Bytes &B) { B[3] ^= 1; }, "is not the PCD database's"},
      {"build version", [](Bytes &B) { Put<UINT32>(B, 16, 6); }, "build version 6 is not 7"},
      {"length past the section", [&](Bytes &B) { Put<UINT32>(B, 20, Length + 8); }, "does not lie between"},
      {"cut short of its length", [](Bytes &B) { B.resize(B.size() - 8); }, "does not lie between"},
      {"uninitialised size", [](Bytes &B) { Put<UINT32>(B, 36, 0xFFFFFFF0); }, "uninitialised size 0xfffffff0"},
      {"token count past the table room", [](Bytes &B) { Put<UINT16>(B, 0x44, 0xFFFF); }, "local token table at"},
      {"Ex map offset", [&](Bytes &B) { Put<UINT32>(B, 0x2C, Length - 4); }, "Ex map at"},
      {"name table inside the header", [](Bytes &B) { Put<UINT32>(B, 0x40, 8); }, "name table at 0x8"},
      {"more Ex tokens than tokens", [](Bytes &B) { Put<UINT16>(B, 0x46, 9); }, "9 Ex tokens are more than its 8 tokens"},
      {"value offset past the image",
       [&](Bytes &B) { Put<uint32_t>(B, L.LocalTokens, (Word(0) & ~PCD_DATABASE_OFFSET_MASK) | 0xFFFFF); },
       "token 1: value at 0xfffff lies past the database"},
      {"storage type", [&](Bytes &B) { Put<uint32_t>(B, L.LocalTokens, Word(0) | PCD_TYPE_VPD | PCD_TYPE_STRING); },
       "token 1: local token " + Hex(Word(0) | PCD_TYPE_VPD | PCD_TYPE_STRING) + " has no storage type"},
      {"datum type", [&](Bytes &B) { Put<uint32_t>(B, L.LocalTokens, Word(0) | (0x3U << PCD_DATUM_TYPE_SHIFT)); },
       "unknown datum type"},
      {"string head past the table", [&](Bytes &B) { Put<STRING_HEAD>(B, L.Heads[2], 0xFFFF0); },
       "token 3: string value at"},
      {"current size over the maximum", [&](Bytes &B) { Put<SIZE_INFO>(B, L.SizeTable + 2, 17); },
       "current size 17 exceeds the maximum 16"},
      {"HII GUID index", [&](Bytes &B) { Put<UINT16>(B, L.Heads[4] + 8, 3); }, "token 5: variable GUID index 3"},
      {"HII variable name unterminated", [&](Bytes &B) { Put<UINT32>(B, L.Heads[4], 0x7FFFFF); },
       "variable name at string table 0x7fffff runs past the database"},
      {"PCD name past the image", [&](Bytes &B) { Put<UINT32>(B, L.NameTable + 4, 0xFFFFFF); },
       "token 1: PCD name at string table 0xffffff lies past"},
      {"Ex map to another database's token", [&](Bytes &B) { Put<UINT16>(B, L.ExMap + 4, 0); },
       "Ex map entry 0: token 0 is not one of this database's (1 to 8)"},
      {"SKU ID count past the database", [](Bytes &B) { Put<SKU_ID>(B, 0x50, 1000); },
       "SKU ID table at 0x50 counts 1000 IDs past"},
      {"Ex map GUID index", [&](Bytes &B) { Put<UINT16>(B, L.ExMap + 6, 3); }, "Ex map entry 0: GUID index 3"},
  };
  {
    // The control: the undamaged image must read, or the refusals below might come from the way it
    // was built and not from the damage.
    auto Db = Read(BuildDatabase(kPeiDecls, true, 0), Good);
    ASSERT_TRUE(Db) << Db.Error();
  }
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A fresh copy for each case, so that damages don't add up.
    Bytes B = Good;
    C.Damage(B);
    auto Phase = ReadPcdPhase(B.data(), B.size(), "DXE");
    std::string Error;
    if (!Phase) {
      Error = Phase.Error();
    } else {
      // Some faults may pass the first stage and show only when the database is built, so either
      // stage may refuse. With no PEI database the DXE tokens number from 1, which is why the
      // reasons speak of token 1 and not token 4.
      auto Db = BuildPcdDatabase(std::nullopt, std::move(*Phase));
      ASSERT_FALSE(Db) << "read as sound";
      Error = Db.Error();
    }
    // Finding the label at position 0 means the message starts with it, so the phase at fault is
    // named whichever stage refused.
    EXPECT_EQ(Error.rfind("DXE: ", 0), 0u) << Error;
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << Error;
  }
}

// Names the files that are not PCD drivers: the filler in the inner volume and the file that wraps
// that volume in the outer one.
const EFI_GUID kOtherFile = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// Nested volumes must be opened before the search, as PcdDxe may lie inside one. There are three
// outcomes: a failure for a flash or database that can't be read, an empty optional when there is
// no PcdDxe, and otherwise the database.
Result<std::optional<PcdDatabase>> ReadFlash(const Bytes &Flash) {
  VolumeSet Set;
  if (auto R = Set.AddFlashImage("flash.fd", Flash); !R) return R.AsFailure();
  if (auto R = Set.OpenNestedVolumes(); !R) return R.AsFailure();
  return ReadPcdDatabase(Set);
}

// PcdDxe's file in a compressed volume nested in the outer one (as OVMF's
// DXEFV is), PcdPeim's in the outer one.
Bytes Flash(const Bytes &PeiDb, const Bytes &DxeDb, bool WithDxe) {
  // The filler file is there in both variants, so leaving PcdDxe out still gives a nested volume
  // that opens.
  std::vector<File> Inner = {{kOtherFile, EFI_FV_FILETYPE_FREEFORM, {RawSection({1, 2, 3})}}};
  if (WithDxe) {
    // The database ends up compressed twice, once in its own file's section and again with the
    // whole inner volume. The checks are EXPECT because gtest's ASSERT macros return without a
    // value and can't be used in a function that returns Bytes.
    auto Packed = LzmaSection({DxeDepexTrueSection(), RawSection(DxeDb), UserInterfaceSection("PcdDxe")}, 0);
    EXPECT_TRUE(Packed);
    Inner.push_back({kPcdDxeFileGuid, EFI_FV_FILETYPE_DRIVER, {*Packed}});
  }
  auto Dxe = BuildVolume(Inner);
  EXPECT_TRUE(Dxe);
  auto Nested = LzmaSection({VolumeImageSection(*Dxe)}, 0);
  EXPECT_TRUE(Nested);
  auto Outer = BuildVolume({{kPcdPeimFileGuid, EFI_FV_FILETYPE_PEIM, {PeiDepexTrueSection(), RawSection(PeiDb)}},
                            {kOtherFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, {*Nested}}});
  EXPECT_TRUE(Outer);
  return *Outer;
}

TEST(PcdDatabase, FindsBothDatabasesInTheFlashNestedVolumesIncluded) {
  const Bytes Pei = BuildDatabase(kPeiDecls, false, 0), Dxe = BuildDatabase(kDxeDecls, false, 3);
  auto Db = ReadFlash(Flash(Pei, Dxe, true));
  // Three layers are checked in turn: the read succeeded, a database was found, and it has a PEI
  // part. Each is dereferenced further on.
  ASSERT_TRUE(Db) << Db.Error();
  ASSERT_TRUE(*Db);
  ASSERT_TRUE((*Db)->Pei);
  // The source text tells the volumes apart: the outer one is volume 0 and the nested one volume
  // 1.
  EXPECT_NE((*Db)->Dxe.Source.find("PcdDxe's PCD database (volume 1 file 80CF7257"), std::string::npos)
      << (*Db)->Dxe.Source;
  EXPECT_NE((*Db)->Pei->Source.find("PcdPeim's PCD database (volume 0 file 9B3ADA4F"), std::string::npos)
      << (*Db)->Pei->Source;
  EXPECT_EQ((*Db)->Value(*(*Db)->Token(11)), Le(0xCAFE, 4));

  // The PEI database is still in this flash, yet the answer is an empty optional and not an error.
  auto None = ReadFlash(Flash(Pei, Dxe, false));
  ASSERT_TRUE(None) << None.Error();
  EXPECT_FALSE(*None) << "no PcdDxe, no database";

  Bytes Bad = Dxe;
  // Offset 16 holds the build version. The refusal must say where the database was found as well
  // as what is wrong with it.
  Put<UINT32>(Bad, 16, 8);
  auto Refused = ReadFlash(Flash(Pei, Bad, true));
  ASSERT_FALSE(Refused);
  EXPECT_NE(Refused.Error().find("PcdDxe's PCD database (volume 1 file 80CF7257-87AB-47F9-A3FE-D50B76D89541) "
                                 "RAW section at 0x"),
            std::string::npos)
      << Refused.Error();
  EXPECT_NE(Refused.Error().find("build version 8 is not 7"), std::string::npos) << Refused.Error();
}

// Debian's OVMF: PcdDxe in the compressed DXE volume, PcdPeim in PEIFV.
TEST(PcdDatabase, ReadsDebiansOvmf) {
  const char *Path = "/usr/share/OVMF/OVMF_CODE_4M.fd";
  std::ifstream In(Path, std::ios::binary);
  // A missing package fails the test instead of skipping it.
  ASSERT_TRUE(In) << Path << " (Debian's ovmf package) is missing";
  Bytes B((std::istreambuf_iterator<char>(In)), {});
  auto Db = ReadFlash(B);
  ASSERT_TRUE(Db) << Db.Error();
  ASSERT_TRUE(*Db);
  ASSERT_TRUE((*Db)->Pei);
  const PcdDatabase &D = **Db;
  // Every token that the two headers count must come out, none dropped or added.
  EXPECT_EQ(D.Tokens.size(), size_t{D.Pei->Header.LocalTokenCount} + D.Dxe.Header.LocalTokenCount);
  // OVMF's DSC builds gEfiMdePkgTokenSpaceGuid.PcdFSBClock as 1000000000,
  // a dynamic UINT32 no other dynamic PCD of it shares.
  size_t FsbClock = 0;
  // The token is found by type, storage and value, so the check doesn't depend on the image having
  // a name table.
  for (const PcdToken &T : D.Tokens)
    if (T.Datum == PcdDatum::Uint32 && T.Storage == PcdStorage::Data && D.Value(T) == Le(1000000000, 4)) ++FsbClock;
  EXPECT_EQ(FsbClock, 1u);
}

}  // namespace
}  // namespace orv::fv
