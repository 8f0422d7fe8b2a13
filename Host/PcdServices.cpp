/*
 * Resolves PCD tokens and answers reads, writes and SKU selection from the bytes of an in-memory
 * PCD database. A caller first obtains a token from Token or ExToken, then hands it to Get,
 * GetPtr, GetSize or Set, which find its value by offset in the image that Phase picks. Reads and
 * writes share one working copy, so a Set or a SKU patch shows in the next read; the untouched
 * copy supplies token names here. A failure stands for a halt, while a refused Set is an EFI
 * status inside a successful Result.
 */
#include "Host/PcdServices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/ByteText.h"
#include "Base/Guid.h"

namespace orv::host {

using base::Result;
using base::Err;
using base::Failure;
using base::Hex;
using base::FormatGuid;

using fv::PcdDatum;
using fv::PcdStorage;
using fv::PcdToken;

namespace {

const char *GetName(size_t Size) {
  switch (Size) {
    case 1: return "Get8/GetBool";
    case 2: return "Get16";
    case 4: return "Get32";
    case 8: return "Get64";
  }
  return "Get";
}

// A VPD token's value lies in flash the database only points into.
Failure NotInDatabase(const std::string &Name, const PcdToken &T) {
  return Err(Name + " is a VPD token: its value lies at offset " + std::to_string(T.VpdOffset) +
             " of the platform's VPD region, which the tool does not read");
}

// UpdatePcdDatabase's search of one database's deltas for Sku, patching it
// when found. An empty list is found for DXE (PcdDxe's early success) and
// not for PEI.
Result<bool> ApplySkuDelta(fv::PcdPhaseImage &P, SKU_ID Sku, bool EmptyIsFound) {
  const std::vector<uint8_t> &D = P.SkuDeltas;
  if (D.empty()) return EmptyIsFound;
  for (size_t At = 0; At < D.size();) {
    const std::string Where = P.Source + ": SKU delta at " + Hex(P.Header.Length + At);
    PCD_DATABASE_SKU_DELTA H;
    if (D.size() - At < sizeof H) return Err(Where + " is cut short of its header");
    std::memcpy(&H, D.data() + At, sizeof H);
    // Only a delta taken against SKU 0 counts; one for the same SKU against another is passed over
    // like a foreign one.
    if (H.SkuId == Sku && H.SkuIdCompared == 0) {
      if (H.Length < sizeof H || H.Length > D.size() - At)
        return Err(Where + ": length " + Hex(H.Length) + " does not lie within the deltas");
      for (size_t Entry = At + sizeof H; Entry + sizeof(uint32_t) <= At + H.Length; Entry += sizeof(uint32_t)) {
        uint32_t Delta;
        std::memcpy(&Delta, D.data() + Entry, sizeof Delta);
        // The low 24 bits are the offset and the top 8 the byte to store there: 0x5A000123 writes
        // 0x5A at 0x123.
        const size_t Offset = Delta & 0xFFFFFF;
        if (Offset >= P.Image.size())
          return Err(Where + ": offset " + Hex(Offset) + " lies past the database, where PcdDxe would write");
        P.Image[Offset] = static_cast<uint8_t>(Delta >> 24);
      }
      return true;
    }
    if (H.Length == 0) return Err(Where + ": length 0, which PcdDxe's search never passes");
    // Deltas start on 8-byte boundaries: one of 0x14 bytes at 0 puts the next at 0x18.
    At = (At + H.Length + 7) / 8 * 8;
  }
  return false;
}

}  // namespace

// Members initialise in declaration order, Built_ before Live_, so Db is copied before it is moved
// from.
PcdServices::PcdServices(fv::PcdDatabase Db) : Built_(Db), Live_(std::move(Db)) {}

fv::PcdPhaseImage &PcdServices::Phase(const PcdToken &T) { return T.Phase == fv::PcdPhase::Pei ? *Live_.Pei : Live_.Dxe; }
const fv::PcdPhaseImage &PcdServices::Phase(const PcdToken &T) const {
  return T.Phase == fv::PcdPhase::Pei ? *Live_.Pei : Live_.Dxe;
}

Result<const PcdToken *> PcdServices::Token(UINTN Number) const {
  // A number wider than 32 bits is looked up as 0, which names no token; a plain cast would turn
  // 0x100000001 into token 1.
  if (const PcdToken *T = Live_.Token(Number >> 32 ? 0 : static_cast<UINT32>(Number))) return T;
  return Err("token " + std::to_string(Number) + " is not in the flash's PCD database (tokens 1 to " +
             std::to_string(Live_.Tokens.size()) + "): PcdDxe asserts");
}

Result<const PcdToken *> PcdServices::ExToken(const EFI_GUID &TokenSpace, UINTN ExNumber) const {
  if (ExNumber >> 32 == 0)
    if (const PcdToken *T = Live_.ExToken(TokenSpace, static_cast<UINT32>(ExNumber))) return T;
  return Err("token " + std::to_string(ExNumber) + " of token space " + FormatGuid(TokenSpace) +
             " is not in the flash's PCD database: PcdDxe asserts");
}

size_t PcdServices::GetSize(const PcdToken &T) const {
  if (T.Datum != PcdDatum::Pointer || T.Storage == PcdStorage::Vpd) return T.Size;
  const fv::PcdPhaseImage &P = Phase(T);
  SIZE_INFO Current;
  // A pointer token has two adjacent 16-bit entries, its maximum size and then its current one;
  // the + 2 steps to the second. SizeEntry 3 reads the two bytes at offset 8 of the table.
  std::memcpy(&Current, P.Image.data() + P.Header.SizeTableOffset + 2 * T.SizeEntry + 2, sizeof Current);
  return Current;
}

Result<uint64_t> PcdServices::Get(const PcdToken &T, size_t Size) const {
  const std::string Name = Built_.TokenName(T);
  if (Size == 0 || Size > sizeof(uint64_t)) return Err("a Get of " + std::to_string(Size) + " bytes of " + Name);
  // PcdDxe holds the width to GetSize's, a pointer token's current size
  // included.
  if (Size != GetSize(T))
    return Err(std::string(GetName(Size)) + " of " + Name + ", a " + fv::PcdDatumName(T.Datum, T.Boolean) + " of " +
               std::to_string(GetSize(T)) + " bytes: PcdDxe asserts");
  if (!T.HasValue)
    return NotInDatabase(Name, T);
  // Starting from zero leaves the bytes above Size clear: 34 12 read at width 2 gives 0x1234.
  uint64_t Value = 0;
  std::memcpy(&Value, Phase(T).Image.data() + T.ValueOffset, Size);
  return Value;
}

Result<std::vector<uint8_t>> PcdServices::GetPtr(const PcdToken &T) const {
  if (!T.HasValue)
    return NotInDatabase(Built_.TokenName(T), T);
  // GetPtr asks GetWorker for size 0, which any token passes: the value's
  // own bytes, for a pointer token all of its room.
  const size_t Room = T.Datum == PcdDatum::Pointer ? T.MaxSize : T.Size;
  const uint8_t *At = Phase(T).Image.data() + T.ValueOffset;
  return std::vector<uint8_t>(At, At + Room);
}

Result<EFI_STATUS> PcdServices::Set(const PcdToken &T, const void *Data, size_t &Size, bool Pointer) {
  const std::string Name = Built_.TokenName(T);
  if (T.Storage == PcdStorage::Vpd) return Err("Set of " + Name + ", a VPD token: PcdDxe asserts");
  if (Pointer) {
    // SetPtr on a token of fixed width takes the size table entry of the
    // token it is not: PcdDxe asserts first.
    if (T.Datum != PcdDatum::Pointer) return Err("SetPtr of " + Name + ", a " + fv::PcdDatumName(T.Datum, T.Boolean) +
                                                 ": PcdDxe asserts");
    // Too large a size reports the room back through Size and reads nothing from Data. ServePcd
    // depends on that: it passes an empty buffer with MaxSize + 1.
    if (Size > T.MaxSize) {
      Size = T.MaxSize;
      return EFI_INVALID_PARAMETER;
    }
  } else if (Size != GetSize(T)) {
    return EFI_INVALID_PARAMETER;
  }
  fv::PcdPhaseImage &P = Phase(T);
  // With Size 0 Data may be null, as an empty vector's data() can be, and memcpy must not be given
  // that.
  if (Size) std::memcpy(P.Image.data() + T.ValueOffset, Data, Size);
  // GetSize reads this entry, so it has to follow the bytes. After 6 bytes are set in a room of
  // 16, GetSize gives 6 while GetPtr still returns 16, the last 10 unchanged.
  if (Pointer) {
    const SIZE_INFO Current = static_cast<SIZE_INFO>(Size);
    std::memcpy(P.Image.data() + P.Header.SizeTableOffset + 2 * T.SizeEntry + 2, &Current, sizeof Current);
  }
  return EFI_SUCCESS;
}

}  // namespace orv::host

namespace orv::host {

Result<void> PcdServices::SetSku(UINTN Sku) {
  SKU_ID &Current = Live_.Dxe.Header.SystemSkuId;
  if (Sku == Current) return {};
  if (Current != 0)
    return Err("SetSku(" + Hex(Sku) + ") once SKU " + Hex(Current) + " is chosen: PcdDxe asserts");
  const std::vector<SKU_ID> &Skus = Live_.Dxe.Skus;
  if (std::find(Skus.begin(), Skus.end(), Sku) == Skus.end()) return {};
  if (Live_.Pei) {
    auto Found = ApplySkuDelta(*Live_.Pei, Sku, false);
    if (!Found) return Found.AsFailure();
    // Leaving here keeps the DXE image and the SKU ID untouched.
    if (!*Found) return {};
  }
  auto Found = ApplySkuDelta(Live_.Dxe, Sku, true);
  if (!Found) return Found.AsFailure();
  // Current refers into the live header, so this is what Sku() returns from now on and what blocks
  // a different later choice.
  if (*Found) Current = Sku;
  return {};
}

}  // namespace orv::host
