// The PCD services' answers, as MdeModulePkg's PcdDxe gives them, over the
// flash's PCD database: the values as built, and a per-run copy that Set
// changes and later Gets read. What PcdDxe halts on (an ASSERT in its
// DEBUG build, memory past its tables in RELEASE) is a failure naming why,
// for the firmware model to report as the run's halt; PcdDxe's refusals are
// statuses.
#ifndef ORV_HOST_PCD_SERVICES_H_
#define ORV_HOST_PCD_SERVICES_H_

#include <cstdint>
#include <vector>

#include "Base/Result.h"
#include "Uefi.h"
#include "VolumeLib/PcdDatabase.h"

namespace orv::host {

class PcdServices {
 public:
  explicit PcdServices(fv::PcdDatabase Db);

  // The database as the flash carries it, whatever the run has set.
  const fv::PcdDatabase &Built() const { return Built_; }

  // The token a call names: PcdDxe asserts on 0 and on a number past its
  // tokens, and on a (token space, number) pair its Ex maps do not hold.
  base::Result<const fv::PcdToken *> Token(UINTN Number) const;
  base::Result<const fv::PcdToken *> ExToken(const EFI_GUID &TokenSpace, UINTN ExNumber) const;

  // Get8/16/32/64/Bool: Size is the width the call reads (1 for Bool), and
  // PcdDxe asserts when it is not the token's. The value zero-extended. A
  // HII token answers its default (no variable store is emulated).
  base::Result<uint64_t> Get(const fv::PcdToken &T, size_t Size) const;
  // GetPtr: the bytes of the value's room (its maximum size), current value
  // first; the firmware model places them where the driver may read them.
  base::Result<std::vector<uint8_t>> GetPtr(const fv::PcdToken &T) const;
  // GetSize: the datum's width, or a pointer token's current size.
  size_t GetSize(const fv::PcdToken &T) const;

  // Set8/16/32/64/Bool (Pointer false: Size must be the token's width) and
  // SetPtr (Pointer true: Size up to the room, else Size is set to the room
  // and EFI_INVALID_PARAMETER). A VPD token cannot be set (PcdDxe asserts,
  // then refuses): a failure. A HII token's value is kept in the run's copy,
  // standing in for the variable PcdDxe writes.
  base::Result<EFI_STATUS> Set(const fv::PcdToken &T, const void *Data, size_t &Size, bool Pointer);

  // SetSku: a SKU of the SKU ID table patches both databases with its
  // deltas (the PEI one first: a SKU it has no delta for is not chosen);
  // any other leaves the default SKU; choosing another SKU once one is
  // chosen, PcdDxe asserts, and a delta that does not hold together is
  // refused as the memory PcdDxe would write past.
  base::Result<void> SetSku(UINTN Sku);
  SKU_ID Sku() const { return Live_.Dxe.Header.SystemSkuId; }

 private:
  fv::PcdPhaseImage &Phase(const fv::PcdToken &T);
  const fv::PcdPhaseImage &Phase(const fv::PcdToken &T) const;
  fv::PcdDatabase Built_;
  fv::PcdDatabase Live_;
};

}  // namespace orv::host

#endif
