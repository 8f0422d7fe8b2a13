// The PCD databases a flash carries: PcdPeim's and PcdDxe's, each the RAW
// section of its own file, read as PcdDxe reads them (signature, build
// version, then tables by the header's offsets). Token numbers are those the
// PCD protocols take: PEI's tokens from 1, then DXE's. Every offset and
// count is checked against the database's bytes before it is used; a
// database that does not hold together is refused with what is wrong.
#ifndef ORV_VOLUMELIB_PCD_DATABASE_H_
#define ORV_VOLUMELIB_PCD_DATABASE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Guid/PcdDataBaseSignatureGuid.h"
#include "Base/Result.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::fv {

// The FILE_GUIDs of MdeModulePkg's PCD services.
inline constexpr EFI_GUID kPcdDxeFileGuid = {0x80CF7257, 0x87AB, 0x47f9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};
inline constexpr EFI_GUID kPcdPeimFileGuid = {0x9B3ADA4F, 0xAE56, 0x4c24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};

// Where a token's value lives (the local token word's storage type).
enum class PcdStorage {
  Data,       // in the database
  String,     // in the database's string table
  Hii,        // in a UEFI variable; the database holds the default
  HiiString,  // in a UEFI variable; the default in the string table
  Vpd,        // in the platform's VPD region: not in the database
};
const char *PcdStorageName(PcdStorage S);  // "data", "string", "HII", "HII string", "VPD"

// The datum type; Boolean marks a UINT8 declared BOOLEAN.
enum class PcdDatum { Pointer, Uint8, Uint16, Uint32, Uint64 };
const char *PcdDatumName(PcdDatum D, bool Boolean);  // "VOID*", "UINT8", "BOOLEAN", ...

// Which database a token is in.
enum class PcdPhase { Pei, Dxe };

struct PcdToken {
  UINT32 Number = 0;  // what Get/Set take
  PcdPhase Phase = PcdPhase::Dxe;
  UINT32 LocalToken = 0;  // the local token word
  PcdStorage Storage = PcdStorage::Data;
  PcdDatum Datum = PcdDatum::Uint8;
  bool Boolean = false;
  // The value's bytes in its database's image, for every storage but VPD:
  // for a HII token its default, which the variable overrides at boot.
  bool HasValue = false;
  size_t ValueOffset = 0;
  size_t Size = 0;     // the current size (for a pointer, the size table's)
  size_t MaxSize = 0;  // what a Set may give (a pointer's reserved room; else Size)
  // A pointer token's entry in the size table (its maximum; current follows).
  size_t SizeEntry = 0;
  // Of a HII token: the variable that holds its value.
  EFI_GUID VariableGuid{};
  std::u16string VariableName;
  UINT16 VariableOffset = 0;
  UINT32 VariableAttributes = 0;
  // Of a VPD token: its offset in the VPD region.
  UINT32 VpdOffset = 0;
  // From the name table, when the database carries one.
  std::string TokenSpaceName, Name;
  // Of a DynamicEx token: its token space and number there.
  bool Ex = false;
  EFI_GUID TokenSpace{};
  UINT32 ExNumber = 0;
};

// One database as its service holds it in memory: the Length bytes the
// flash carries, then UninitDataBaseSize zeroed bytes.
struct PcdPhaseImage {
  PCD_DATABASE_INIT Header{};
  std::vector<uint8_t> Image;
  std::vector<EFI_GUID> Guids;  // the GUID table
  std::vector<SKU_ID> Skus;     // the SKU ID table's IDs
  // The section's bytes from Length rounded up to 8: the other SKUs' deltas
  // (PCD_DATABASE_SKU_DELTA entries), read only when a SKU is chosen.
  std::vector<uint8_t> SkuDeltas;
  std::string Source;           // where it was read: "volume 3 file 80CF7257-... RAW section at 0x48"
};

struct PcdDatabase {
  std::optional<PcdPhaseImage> Pei;  // absent when the flash has no PcdPeim
  PcdPhaseImage Dxe;
  std::vector<PcdToken> Tokens;  // Tokens[N - 1] is token N

  const PcdToken *Token(UINT32 Number) const;
  // The token a DynamicEx (token space, number) maps to, PEI's map first.
  const PcdToken *ExToken(const EFI_GUID &TokenSpace, UINT32 ExNumber) const;
  // A token's value bytes as built (Size of them), empty for VPD.
  std::vector<uint8_t> Value(const PcdToken &T) const;
  // "gEfiMdeModulePkgTokenSpaceGuid.PcdFoo" when named, else "token 7", or
  // "<token space GUID> 0x30001 (token 7)" for an unnamed DynamicEx one.
  std::string TokenName(const PcdToken &T) const;
};

// One database's header and tables, checked, from its section's bytes
// (Source names it in refusals); then the tokens of both, DXE's numbered
// after PEI's, each checked against its database.
base::Result<PcdPhaseImage> ReadPcdPhase(const uint8_t *Data, size_t Size, const std::string &Source);
base::Result<PcdDatabase> BuildPcdDatabase(std::optional<PcdPhaseImage> Pei, PcdPhaseImage Dxe);

// The flash's PCD database: PcdDxe's (and PcdPeim's, when there is one),
// from the first file of each name in volume order, nested volumes
// included. No value when the flash has no PcdDxe.
base::Result<std::optional<PcdDatabase>> ReadPcdDatabase(const VolumeSet &Set);

}  // namespace orv::fv

#endif
