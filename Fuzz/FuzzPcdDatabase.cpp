// The PCD database reader and the PCD services over arbitrary databases.
//
// Input: a flag byte (bit 0: a PEI database comes first), for a PEI one its
// length in two bytes and its bytes, then the DXE database's bytes. Every
// database the reader takes is then used as a driver would: each token read
// at its width and through GetPtr, set with bytes of the input, and each SKU
// of its table chosen. Checks: every value lies within its database's image
// and its size within its room, and nothing reads or writes past (ASan).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "Host/PcdServices.h"
#include "VolumeLib/PcdDatabase.h"

namespace {

using namespace orv;

[[noreturn]] void Finding(const char *What, unsigned Token) {
  std::fprintf(stderr, "pcd database: token %u: %s\n", Token, What);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const bool WithPei = Data[0] & 1;
  size_t At = 1;
  std::optional<fv::PcdPhaseImage> Pei;
  if (WithPei) {
    if (Size < 3) return 0;
    const size_t PeiSize = Data[1] | size_t{Data[2]} << 8;
    if (Size - 3 < PeiSize) return 0;
    auto P = fv::ReadPcdPhase(Data + 3, PeiSize, "PEI");
    if (!P) return 0;
    Pei = std::move(*P);
    At = 3 + PeiSize;
  }
  auto Dxe = fv::ReadPcdPhase(Data + At, Size - At, "DXE");
  if (!Dxe) return 0;
  auto Db = fv::BuildPcdDatabase(std::move(Pei), std::move(*Dxe));
  if (!Db) return 0;
  for (const fv::PcdToken &T : Db->Tokens) {
    const fv::PcdPhaseImage &P = T.Phase == fv::PcdPhase::Pei ? *Db->Pei : Db->Dxe;
    if (T.HasValue && (T.ValueOffset > P.Image.size() || T.MaxSize > P.Image.size() - T.ValueOffset))
      Finding("its value lies past its database", T.Number);
    if (T.Size > T.MaxSize) Finding("its size exceeds its room", T.Number);
  }
  const std::vector<SKU_ID> Skus = Db->Dxe.Skus;
  host::PcdServices S(std::move(*Db));
  for (const fv::PcdToken &T : S.Built().Tokens) {
    (void)S.Get(T, S.GetSize(T));
    (void)S.GetPtr(T);
    std::vector<uint8_t> Bytes(T.MaxSize, 0x5A);
    for (size_t I = 0; I < Bytes.size() && I < Size; ++I) Bytes[I] = Data[Size - 1 - I];
    // A damaged database may lay a value over a size table entry, as
    // PcdDxe would then read it: what a Set leaves is not checked here.
    size_t Room = T.MaxSize;
    (void)S.Set(T, Bytes.data(), Room, T.Datum == fv::PcdDatum::Pointer);
  }
  for (SKU_ID Sku : Skus) (void)S.SetSku(Sku);
  return 0;
}
