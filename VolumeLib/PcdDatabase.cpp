#include "VolumeLib/PcdDatabase.h"

#include <cstring>

#include "Base/ByteText.h"
#include "Base/Guid.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::fv {

using base::Result;
using base::Err;
using base::SameGuid;
using base::Hex;


namespace {

// PcdDxe allocates Length + UninitDataBaseSize; a build's databases are a
// few KiB, so anything near this is a damaged header, not a database.
constexpr size_t kMaxImage = 16u << 20;


template <typename T>
T Load(const std::vector<uint8_t> &Image, size_t At) {
  return base::ReadField<T>(Image.data() + At);
}

bool Fits(size_t At, uint64_t Size, size_t Limit) { return At <= Limit && Size <= Limit - At; }

// A NUL-terminated ASCII name at At of the string table, within the image.
Result<std::string> NameAt(const PcdPhaseImage &P, uint32_t Index, const char *What) {
  const size_t At = size_t{P.Header.StringTableOffset} + Index;
  if (At >= P.Image.size()) return Err(std::string(What) + " at string table " + Hex(Index) + " lies past the database");
  const void *End = std::memchr(P.Image.data() + At, 0, P.Image.size() - At);
  if (!End) return Err(std::string(What) + " at string table " + Hex(Index) + " runs past the database");
  return std::string(reinterpret_cast<const char *>(P.Image.data() + At));
}

Result<std::u16string> WideNameAt(const PcdPhaseImage &P, uint32_t Index) {
  std::u16string Name;
  for (size_t At = size_t{P.Header.StringTableOffset} + Index;; At += 2) {
    if (!Fits(At, 2, P.Image.size()))
      return Err("variable name at string table " + Hex(Index) + " runs past the database");
    const char16_t C = Load<char16_t>(P.Image, At);
    if (C == 0) return Name;
    Name.push_back(C);
  }
}

struct DatumSize {
  uint32_t Bits;
  PcdDatum Datum;
  size_t Size;
};
constexpr DatumSize kDatums[] = {
    {PCD_DATUM_TYPE_POINTER, PcdDatum::Pointer, 0}, {PCD_DATUM_TYPE_UINT8, PcdDatum::Uint8, 1},
    {PCD_DATUM_TYPE_UINT16, PcdDatum::Uint16, 2},   {PCD_DATUM_TYPE_UINT32, PcdDatum::Uint32, 4},
    {PCD_DATUM_TYPE_UINT64, PcdDatum::Uint64, 8},
};

struct StorageBits {
  uint32_t Bits;
  PcdStorage Storage;
};
constexpr StorageBits kStorages[] = {
    {PCD_TYPE_DATA, PcdStorage::Data},
    {PCD_TYPE_STRING, PcdStorage::String},
    {PCD_TYPE_HII, PcdStorage::Hii},
    {PCD_TYPE_HII | PCD_TYPE_STRING, PcdStorage::HiiString},
    {PCD_TYPE_VPD, PcdStorage::Vpd},
};

// A STRING_HEAD at At, pointing into the string table: the value's offset.
Result<size_t> StringValue(const PcdPhaseImage &P, size_t At, size_t MaxSize) {
  if (!Fits(At, sizeof(STRING_HEAD), P.Image.size())) return Err("string head at " + Hex(At) + " lies past the database");
  const size_t Value = size_t{P.Header.StringTableOffset} + Load<STRING_HEAD>(P.Image, At);
  if (!Fits(Value, MaxSize, P.Image.size()))
    return Err("string value at " + Hex(Value) + " (" + std::to_string(MaxSize) + " bytes) runs past the database");
  return Value;
}

// Token Index (from 0) of P, numbered First + Index + 1; SizeEntry the
// size-table entry the next pointer token takes.
Result<PcdToken> ReadToken(const PcdPhaseImage &P, PcdPhase Phase, size_t Index, uint32_t First, size_t &SizeEntry) {
  const PCD_DATABASE_INIT &H = P.Header;
  PcdToken T;
  T.Number = First + static_cast<uint32_t>(Index) + 1;
  T.Phase = Phase;
  T.LocalToken = Load<uint32_t>(P.Image, H.LocalTokenNumberTableOffset + 4 * Index);
  const uint32_t Word = T.LocalToken;
  const size_t Offset = Word & PCD_DATABASE_OFFSET_MASK;

  const StorageBits *Storage = nullptr;
  for (const StorageBits &S : kStorages)
    if ((Word & PCD_TYPE_ALL_SET) == S.Bits) Storage = &S;
  if (!Storage) return Err("local token " + Hex(Word) + " has no storage type PcdDxe reads");
  T.Storage = Storage->Storage;
  const DatumSize *Datum = nullptr;
  for (const DatumSize &D : kDatums)
    if ((Word & PCD_DATUM_TYPE_ALL_SET) == D.Bits) Datum = &D;
  if (!Datum) return Err("local token " + Hex(Word) + " has an unknown datum type");
  T.Datum = Datum->Datum;
  T.Boolean = (Word & PCD_DATUM_TYPE_UINT8_BOOLEAN) != 0;
  if (T.Boolean && T.Datum != PcdDatum::Uint8) return Err("local token " + Hex(Word) + " marks a non-UINT8 BOOLEAN");
  const bool IsString = T.Storage == PcdStorage::String || T.Storage == PcdStorage::HiiString;
  if (IsString && T.Datum != PcdDatum::Pointer) return Err("local token " + Hex(Word) + " is a string but not VOID*");

  if (T.Datum == PcdDatum::Pointer) {
    T.SizeEntry = SizeEntry;
    SizeEntry += 2;
    const size_t At = H.SizeTableOffset + 2 * T.SizeEntry;
    if (!Fits(At, 4, H.Length)) return Err("size table entry " + std::to_string(T.SizeEntry) + " lies past the database");
    T.MaxSize = Load<SIZE_INFO>(P.Image, At);
    // PcdDxe takes a VPD pointer's current size as its maximum.
    T.Size = T.Storage == PcdStorage::Vpd ? T.MaxSize : Load<SIZE_INFO>(P.Image, At + 2);
    if (T.Size > T.MaxSize)
      return Err("current size " + std::to_string(T.Size) + " exceeds the maximum " + std::to_string(T.MaxSize));
  } else {
    T.Size = T.MaxSize = Datum->Size;
  }

  switch (T.Storage) {
    case PcdStorage::Data:
      if (!Fits(Offset, T.MaxSize, P.Image.size())) return Err("value at " + Hex(Offset) + " lies past the database");
      T.HasValue = true;
      T.ValueOffset = Offset;
      break;
    case PcdStorage::String: {
      auto Value = StringValue(P, Offset, T.MaxSize);
      if (!Value) return Value.AsFailure();
      T.HasValue = true;
      T.ValueOffset = *Value;
      break;
    }
    case PcdStorage::Hii:
    case PcdStorage::HiiString: {
      if (!Fits(Offset, sizeof(VARIABLE_HEAD), P.Image.size()))
        return Err("variable head at " + Hex(Offset) + " lies past the database");
      VARIABLE_HEAD V = Load<VARIABLE_HEAD>(P.Image, Offset);
      if (V.GuidTableIndex >= P.Guids.size())
        return Err("variable GUID index " + std::to_string(V.GuidTableIndex) + " is past the GUID table's " +
                   std::to_string(P.Guids.size()));
      T.VariableGuid = P.Guids[V.GuidTableIndex];
      auto Name = WideNameAt(P, V.StringIndex);
      if (!Name) return Name.AsFailure();
      T.VariableName = *Name;
      T.VariableOffset = V.Offset;
      T.VariableAttributes = V.Attributes;
      if (T.Storage == PcdStorage::HiiString) {
        auto Value = StringValue(P, V.DefaultValueOffset, T.MaxSize);
        if (!Value) return Value.AsFailure();
        T.ValueOffset = *Value;
      } else {
        if (!Fits(V.DefaultValueOffset, T.MaxSize, P.Image.size()))
          return Err("HII default at " + Hex(V.DefaultValueOffset) + " lies past the database");
        T.ValueOffset = V.DefaultValueOffset;
      }
      T.HasValue = true;
      break;
    }
    case PcdStorage::Vpd:
      if (!Fits(Offset, sizeof(VPD_HEAD), P.Image.size()))
        return Err("VPD head at " + Hex(Offset) + " lies past the database");
      T.VpdOffset = Load<VPD_HEAD>(P.Image, Offset).Offset;
      break;
  }

  if (H.PcdNameTableOffset != 0) {
    const PCD_NAME_INDEX N = Load<PCD_NAME_INDEX>(P.Image, H.PcdNameTableOffset + sizeof(PCD_NAME_INDEX) * Index);
    auto Space = NameAt(P, N.TokenSpaceCNameIndex, "token space name");
    if (!Space) return Space.AsFailure();
    auto Name = NameAt(P, N.PcdCNameIndex, "PCD name");
    if (!Name) return Name.AsFailure();
    T.TokenSpaceName = *Space;
    T.Name = *Name;
  }
  return T;
}

// Every token of P, numbered after First, and its Ex map applied.
Result<void> ReadTokens(const PcdPhaseImage &P, PcdPhase Phase, uint32_t First, std::vector<PcdToken> &Tokens) {
  size_t SizeEntry = 0;
  for (size_t I = 0; I < P.Header.LocalTokenCount; ++I) {
    auto T = ReadToken(P, Phase, I, First, SizeEntry);
    if (!T) return std::move(T).Context(P.Source + ": token " + std::to_string(First + I + 1)).AsFailure();
    Tokens.push_back(std::move(*T));
  }
  for (size_t I = 0; I < P.Header.ExTokenCount; ++I) {
    const auto M = Load<DYNAMICEX_MAPPING>(P.Image, P.Header.ExMapTableOffset + sizeof(DYNAMICEX_MAPPING) * I);
    const std::string Where = P.Source + ": Ex map entry " + std::to_string(I);
    if (M.TokenNumber <= First || M.TokenNumber > First + P.Header.LocalTokenCount)
      return Err(Where + ": token " + std::to_string(M.TokenNumber) + " is not one of this database's (" +
                 std::to_string(First + 1) + " to " + std::to_string(First + P.Header.LocalTokenCount) + ")");
    if (M.ExGuidIndex >= P.Guids.size())
      return Err(Where + ": GUID index " + std::to_string(M.ExGuidIndex) + " is past the GUID table's " +
                 std::to_string(P.Guids.size()));
    PcdToken &T = Tokens[M.TokenNumber - 1];
    if (T.Ex) return Err(Where + ": token " + std::to_string(M.TokenNumber) + " is mapped twice");
    T.Ex = true;
    T.TokenSpace = P.Guids[M.ExGuidIndex];
    T.ExNumber = M.ExTokenNumber;
  }
  return {};
}

}  // namespace

const char *PcdStorageName(PcdStorage S) {
  switch (S) {
    case PcdStorage::Data: return "data";
    case PcdStorage::String: return "string";
    case PcdStorage::Hii: return "HII";
    case PcdStorage::HiiString: return "HII string";
    case PcdStorage::Vpd: return "VPD";
  }
  return "?";
}

const char *PcdDatumName(PcdDatum D, bool Boolean) {
  switch (D) {
    case PcdDatum::Pointer: return "VOID*";
    case PcdDatum::Uint8: return Boolean ? "BOOLEAN" : "UINT8";
    case PcdDatum::Uint16: return "UINT16";
    case PcdDatum::Uint32: return "UINT32";
    case PcdDatum::Uint64: return "UINT64";
  }
  return "?";
}

Result<PcdPhaseImage> ReadPcdPhase(const uint8_t *Data, size_t Size, const std::string &Source) {
  auto Refuse = [&](const std::string &Why) { return Err(Source + ": " + Why); };
  PcdPhaseImage P;
  P.Source = Source;
  PCD_DATABASE_INIT &H = P.Header;
  if (Size < sizeof H)
    return Refuse(std::to_string(Size) + " bytes is shorter than the " + std::to_string(sizeof H) + "-byte header");
  std::memcpy(&H, Data, sizeof H);
  const EFI_GUID Signature = PCD_DATA_BASE_SIGNATURE_GUID;
  if (!SameGuid(H.Signature, Signature)) return Refuse("signature " + base::FormatGuid(H.Signature) + " is not the PCD database's");
  if (H.BuildVersion != PCD_DATABASE_BUILD_VERSION)
    return Refuse("build version " + std::to_string(H.BuildVersion) + " is not " +
                  std::to_string(PCD_DATABASE_BUILD_VERSION));
  if (H.Length < sizeof H || H.Length > Size)
    return Refuse("length " + Hex(H.Length) + " does not lie between the header's and the section's " + Hex(Size));
  if (uint64_t{H.Length} + H.UninitDataBaseSize > kMaxImage)
    return Refuse("uninitialised size " + Hex(H.UninitDataBaseSize) + " is beyond any database");
  struct Table {
    const char *Name;
    uint32_t Offset;
    uint64_t Bytes;
    bool Optional;  // an offset of 0 says the database has none
  } Tables[] = {
      {"local token table", H.LocalTokenNumberTableOffset, 4ull * H.LocalTokenCount, false},
      {"Ex map", H.ExMapTableOffset, uint64_t{sizeof(DYNAMICEX_MAPPING)} * H.ExTokenCount, false},
      {"GUID table", H.GuidTableOffset, uint64_t{sizeof(EFI_GUID)} * H.GuidTableCount, false},
      {"string table", H.StringTableOffset, 0, false},
      {"size table", H.SizeTableOffset, 0, false},
      {"SKU ID table", H.SkuIdTableOffset, sizeof(SKU_ID), false},
      {"name table", H.PcdNameTableOffset, uint64_t{sizeof(PCD_NAME_INDEX)} * H.LocalTokenCount, true},
  };
  for (const Table &T : Tables) {
    if (T.Optional && T.Offset == 0) continue;
    if (T.Offset < sizeof H || !Fits(T.Offset, T.Bytes, H.Length))
      return Refuse(std::string(T.Name) + " at " + Hex(T.Offset) + " (" + Hex(T.Bytes) +
                    " bytes) does not lie within the database's " + Hex(H.Length));
  }
  if (H.ExTokenCount > H.LocalTokenCount)
    return Refuse(std::to_string(H.ExTokenCount) + " Ex tokens are more than its " + std::to_string(H.LocalTokenCount) +
                  " tokens");
  SKU_ID SkuCount;
  std::memcpy(&SkuCount, Data + H.SkuIdTableOffset, sizeof SkuCount);
  if (SkuCount > (H.Length - H.SkuIdTableOffset) / sizeof(SKU_ID) - 1)
    return Refuse("SKU ID table at " + Hex(H.SkuIdTableOffset) + " counts " + std::to_string(SkuCount) +
                  " IDs past the database's " + Hex(H.Length));
  P.Skus.resize(SkuCount);
  if (SkuCount) std::memcpy(P.Skus.data(), Data + H.SkuIdTableOffset + sizeof(SKU_ID), sizeof(SKU_ID) * SkuCount);
  const size_t Deltas = (size_t{H.Length} + 7) / 8 * 8;
  if (Deltas < Size) P.SkuDeltas.assign(Data + Deltas, Data + Size);
  P.Image.assign(Data, Data + H.Length);
  P.Image.resize(size_t{H.Length} + H.UninitDataBaseSize, 0);
  P.Guids.resize(H.GuidTableCount);
  if (H.GuidTableCount) std::memcpy(P.Guids.data(), P.Image.data() + H.GuidTableOffset, sizeof(EFI_GUID) * H.GuidTableCount);
  return P;
}

Result<PcdDatabase> BuildPcdDatabase(std::optional<PcdPhaseImage> Pei, PcdPhaseImage Dxe) {
  PcdDatabase Db;
  const uint32_t PeiCount = Pei ? Pei->Header.LocalTokenCount : 0;
  if (Pei) {
    if (auto R = ReadTokens(*Pei, PcdPhase::Pei, 0, Db.Tokens); !R) return R.AsFailure();
  }
  if (auto R = ReadTokens(Dxe, PcdPhase::Dxe, PeiCount, Db.Tokens); !R) return R.AsFailure();
  Db.Pei = std::move(Pei);
  Db.Dxe = std::move(Dxe);
  return Db;
}

const PcdToken *PcdDatabase::Token(UINT32 Number) const {
  return Number >= 1 && Number <= Tokens.size() ? &Tokens[Number - 1] : nullptr;
}

const PcdToken *PcdDatabase::ExToken(const EFI_GUID &TokenSpace, UINT32 ExNumber) const {
  // PEI's tokens come first in Tokens, so the first match is PEI's.
  for (const PcdToken &T : Tokens)
    if (T.Ex && T.ExNumber == ExNumber && SameGuid(T.TokenSpace, TokenSpace)) return &T;
  return nullptr;
}

std::vector<uint8_t> PcdDatabase::Value(const PcdToken &T) const {
  if (!T.HasValue) return {};
  const PcdPhaseImage &P = T.Phase == PcdPhase::Pei ? *Pei : Dxe;
  const uint8_t *At = P.Image.data() + T.ValueOffset;
  return std::vector<uint8_t>(At, At + T.Size);
}

std::string PcdDatabase::TokenName(const PcdToken &T) const {
  if (!T.Name.empty()) return T.TokenSpaceName + "." + T.Name;
  if (T.Ex) return base::FormatGuid(T.TokenSpace) + " " + Hex(T.ExNumber) + " (token " + std::to_string(T.Number) + ")";
  return "token " + std::to_string(T.Number);
}

Result<std::optional<PcdDatabase>> ReadPcdDatabase(const VolumeSet &Set) {
  // The first file of Name's RAW section, as its service finds it.
  auto Find = [&](const EFI_GUID &Name, const char *Service) -> Result<std::optional<PcdPhaseImage>> {
    for (const Volume &V : Set.Volumes())
      for (const FileNode &F : V.Files) {
        if (!SameGuid(F.Name, Name)) continue;
        const std::string Source = std::string(Service) + "'s PCD database (volume " + std::to_string(V.Index) +
                                   " file " + base::FormatGuid(F.Name) + ")";
        const SectionNode *S = nullptr;
        if (!F.Sectioned || FindSection(F, EFI_SECTION_RAW, 0, S) != EFI_SUCCESS)
          return Err(Source + ": the file has no RAW section to read");
        const uint8_t *Data = V.At(S->DataOffset(), S->DataSize());
        if (!Data) return Err(Source + ": the RAW section's bytes are not within the volume");
        auto P = ReadPcdPhase(Data, S->DataSize(), Source + " RAW section at " + Hex(S->Offset));
        if (!P) return P.AsFailure();
        return std::optional<PcdPhaseImage>(std::move(*P));
      }
    return std::optional<PcdPhaseImage>();
  };
  auto Dxe = Find(kPcdDxeFileGuid, "PcdDxe");
  if (!Dxe) return Dxe.AsFailure();
  if (!*Dxe) return std::optional<PcdDatabase>();
  auto Pei = Find(kPcdPeimFileGuid, "PcdPeim");
  if (!Pei) return Pei.AsFailure();
  auto Db = BuildPcdDatabase(std::move(*Pei), std::move(**Dxe));
  if (!Db) return Db.AsFailure();
  return std::optional<PcdDatabase>(std::move(*Db));
}

}  // namespace orv::fv
