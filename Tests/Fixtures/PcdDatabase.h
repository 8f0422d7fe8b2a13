// PCD databases built token by token in the layout EDK II's build writes,
// for the reader's tests and the PCD services' tests: kPeiDecls and
// kDxeDecls hold one token of each kind (every storage and datum type, an Ex
// token in each database under the same number, a value built as zero).
#ifndef ORV_TESTS_FIXTURES_PCD_DATABASE_H_
#define ORV_TESTS_FIXTURES_PCD_DATABASE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Guid/PcdDataBaseSignatureGuid.h"

namespace orv::test {

using Bytes = std::vector<uint8_t>;

inline constexpr EFI_GUID kSpaceA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr EFI_GUID kSpaceB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
inline constexpr EFI_GUID kVariableGuid = {0x5A5A5A5A, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

// One token as the build declares it.
struct Decl {
  uint32_t Storage;  // PCD_TYPE_*
  uint32_t Datum;    // PCD_DATUM_TYPE_*, with PCD_DATUM_TYPE_UINT8_BOOLEAN
  Bytes Value;       // as built; a pointer's current size is its length
  size_t MaxSize = 0;
  const char *Name = "";  // its C name (in token space "gSpace")
  bool Uninit = false;    // built as zero: placed past Length
  int ExGuid = -1;        // into the GUID table, for a DynamicEx token
  uint32_t ExNumber = 0;
  uint32_t VpdOffset = 0;
};

// Where the builder put things, for the damage cases to aim at.
struct Layout {
  size_t LocalTokens = 0, ExMap = 0, SizeTable = 0, NameTable = 0, Strings = 0, Data = 0;
  std::vector<size_t> Heads;  // each token's local offset (its value, or its head)
};

template <typename T>
inline void Put(Bytes &B, size_t At, const T &V) {
  if (B.size() < At + sizeof V) B.resize(At + sizeof V, 0);
  std::memcpy(B.data() + At, &V, sizeof V);
}
inline void Align(Bytes &B, size_t To) { B.resize((B.size() + To - 1) / To * To, 0); }

// A database of Decls: tables in the order EDK II's build writes them
// (tokens, Ex map, GUIDs, sizes, names), then strings, then values. The
// HII variable is L"Setup" at offset 2 of kVariableGuid.
inline Bytes BuildDatabase(const std::vector<Decl> &Decls, bool Named, uint32_t FirstNumber, Layout *Out = nullptr,
                           const std::vector<SKU_ID> &Skus = {}) {
  const std::vector<EFI_GUID> Guids = {kSpaceA, kSpaceB, kVariableGuid};
  Layout L;
  Bytes B(sizeof(PCD_DATABASE_INIT), 0);
  PCD_DATABASE_INIT H{};
  H.Signature = PCD_DATA_BASE_SIGNATURE_GUID;
  H.BuildVersion = PCD_DATABASE_BUILD_VERSION;
  H.LocalTokenCount = static_cast<UINT16>(Decls.size());
  // The SKU ID table first, as the build writes it: DEFAULT and Skus.
  H.SkuIdTableOffset = static_cast<UINT32>(B.size());
  Put(B, B.size(), SKU_ID{1 + Skus.size()});
  Put(B, B.size(), SKU_ID{0});
  for (SKU_ID Sku : Skus) Put(B, B.size(), Sku);
  L.LocalTokens = H.LocalTokenNumberTableOffset = static_cast<UINT32>(B.size());
  B.resize(B.size() + 4 * Decls.size(), 0);
  L.ExMap = H.ExMapTableOffset = static_cast<UINT32>(B.size());
  for (size_t I = 0; I < Decls.size(); ++I)
    if (Decls[I].ExGuid >= 0) {
      DYNAMICEX_MAPPING M{Decls[I].ExNumber, static_cast<UINT16>(FirstNumber + I + 1),
                          static_cast<UINT16>(Decls[I].ExGuid)};
      Put(B, B.size(), M);
      ++H.ExTokenCount;
    }
  H.GuidTableOffset = static_cast<UINT32>(B.size());
  H.GuidTableCount = static_cast<UINT16>(Guids.size());
  for (const EFI_GUID &G : Guids) Put(B, B.size(), G);
  L.SizeTable = H.SizeTableOffset = static_cast<UINT32>(B.size());
  for (const Decl &D : Decls)
    if ((D.Datum & PCD_DATUM_TYPE_ALL_SET) == PCD_DATUM_TYPE_POINTER) {
      Put(B, B.size(), static_cast<SIZE_INFO>(D.MaxSize));
      Put(B, B.size(), static_cast<SIZE_INFO>(D.Value.size()));
    }
  if (Named) {
    L.NameTable = H.PcdNameTableOffset = static_cast<UINT32>(B.size());
    B.resize(B.size() + sizeof(PCD_NAME_INDEX) * Decls.size(), 0);
  }
  // Strings: the token space's name, the variable's, names, string values.
  L.Strings = H.StringTableOffset = static_cast<UINT32>(B.size());
  Bytes Strings;
  auto AddString = [&](const Bytes &S, size_t Room) {
    const uint32_t At = static_cast<uint32_t>(Strings.size());
    Strings.insert(Strings.end(), S.begin(), S.end());
    Strings.resize(At + Room, 0);
    return At;
  };
  auto Text = [](const char *S) { return Bytes(S, S + std::strlen(S) + 1); };
  const uint32_t Space = AddString(Text("gSpace"), 7);
  const uint32_t Variable = AddString({'S', 0, 'e', 0, 't', 0, 'u', 0, 'p', 0, 0, 0}, 12);
  std::vector<uint32_t> StringValue(Decls.size());
  for (size_t I = 0; I < Decls.size(); ++I) {
    if (Named)
      Put(B, L.NameTable + sizeof(PCD_NAME_INDEX) * I,
          PCD_NAME_INDEX{Space, AddString(Text(Decls[I].Name), std::strlen(Decls[I].Name) + 1)});
    if (Decls[I].Storage & PCD_TYPE_STRING) StringValue[I] = AddString(Decls[I].Value, Decls[I].MaxSize);
  }
  B.insert(B.end(), Strings.begin(), Strings.end());
  Align(B, 8);
  L.Data = B.size();
  // Values: heads and init values here, uninit ones counted past Length.
  std::vector<size_t> Uninit;
  size_t UninitSize = 0;
  for (size_t I = 0; I < Decls.size(); ++I) {
    const Decl &D = Decls[I];
    Align(B, 8);
    size_t Offset = B.size();
    switch (D.Storage) {
      case PCD_TYPE_DATA:
        if (D.Uninit) {
          Offset = ~size_t{0};
          Uninit.push_back(I);
        } else {
          B.insert(B.end(), D.Value.begin(), D.Value.end());
          B.resize(Offset + std::max(D.MaxSize, D.Value.size()), 0);
        }
        break;
      case PCD_TYPE_STRING: Put(B, Offset, static_cast<STRING_HEAD>(StringValue[I])); break;
      case PCD_TYPE_VPD: Put(B, Offset, VPD_HEAD{D.VpdOffset}); break;
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING: {
        VARIABLE_HEAD V{};
        V.StringIndex = Variable;
        V.GuidTableIndex = 2;
        V.Offset = 2;
        V.Attributes = 7;
        V.DefaultValueOffset = static_cast<UINT32>(Offset + sizeof V);
        Put(B, Offset, V);
        if (D.Storage & PCD_TYPE_STRING)
          Put(B, Offset + sizeof V, static_cast<STRING_HEAD>(StringValue[I]));
        else
          B.insert(B.end(), D.Value.begin(), D.Value.end());
        break;
      }
    }
    L.Heads.push_back(Offset);
  }
  Align(B, 8);
  H.Length = static_cast<UINT32>(B.size());
  for (size_t I : Uninit) {
    L.Heads[I] = H.Length + UninitSize;
    UninitSize += 8;
  }
  H.UninitDataBaseSize = static_cast<UINT32>(UninitSize);
  H.LengthForAllSkus = H.Length;
  for (size_t I = 0; I < Decls.size(); ++I)
    Put(B, L.LocalTokens + 4 * I, static_cast<uint32_t>(Decls[I].Storage | Decls[I].Datum | L.Heads[I]));
  Put(B, 0, H);
  if (Out) *Out = L;
  return B;
}

inline Bytes Le(uint64_t V, size_t N) {
  Bytes B(N);
  std::memcpy(B.data(), &V, N);
  return B;
}
inline Bytes Str(const char *S) { return Bytes(S, S + std::strlen(S) + 1); }

inline const std::vector<Decl> kPeiDecls = {
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT32, Le(0x12345678, 4), 0, "PcdPeiWord"},
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT8 | PCD_DATUM_TYPE_UINT8_BOOLEAN, {1}, 0, "PcdPeiFlag"},
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT16, Le(0xBEEF, 2), 0, "PcdPeiEx", false, 0, 0x30001},
};
inline const std::vector<Decl> kDxeDecls = {
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT64, Le(0x0102030405060708, 8), 0, "PcdDxeQuad"},
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT64, Le(0, 8), 0, "PcdDxeZero", true},
    {PCD_TYPE_STRING, PCD_DATUM_TYPE_POINTER, Str("Orv"), 16, "PcdDxeString"},
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_POINTER, {9, 8, 7}, 6, "PcdDxeBuffer"},
    {PCD_TYPE_HII, PCD_DATUM_TYPE_UINT16, Le(0x0203, 2), 0, "PcdDxeHii"},
    {PCD_TYPE_HII | PCD_TYPE_STRING, PCD_DATUM_TYPE_POINTER, Str("en"), 8, "PcdDxeHiiLang"},
    {PCD_TYPE_VPD, PCD_DATUM_TYPE_UINT32, {}, 0, "PcdDxeVpd", false, -1, 0, 0x120},
    {PCD_TYPE_DATA, PCD_DATUM_TYPE_UINT32, Le(0xCAFE, 4), 0, "PcdDxeEx", false, 1, 0x30001},
};

}  // namespace orv::test

#endif
