// A flash holding PcdPeim's and PcdDxe's hand-built databases, and a driver
// image that uses both PCD protocols on it: for the firmware model's tests
// and the run command's.
#ifndef ORV_TESTS_FIXTURES_PCD_IMAGES_H_
#define ORV_TESTS_FIXTURES_PCD_IMAGES_H_

#include <cstring>
#include <stdexcept>
#include <vector>

#include "Host/KnownGuids.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PcdDatabase.h"
#include "VolumeLib/PcdDatabase.h"
#include "VolumeLib/VolumeWriter.h"

namespace orv::test {

// PcdPeim's and PcdDxe's files in one volume.
inline Bytes PcdFlash() {
  const Bytes Pei = BuildDatabase(kPeiDecls, true, 0), Dxe = BuildDatabase(kDxeDecls, true, 3);
  auto Volume = fv::BuildVolume({{fv::kPcdPeimFileGuid, EFI_FV_FILETYPE_PEIM, {fv::RawSection(Pei)}},
                                 {fv::kPcdDxeFileGuid, EFI_FV_FILETYPE_DRIVER, {fv::RawSection(Dxe)}}});
  return Volume ? *Volume : Bytes{};
}

// A driver that locates both protocols (returning LocateProtocol's status
// when either is absent), sets token 1 to 0xA5A5 through PCD_PROTOCOL, asks
// EFI_PCD_PROTOCOL the size of token space A's 0x30001, and returns what
// Get32 of token 1 then answers (or the member at LastGet, PCD_PROTOCOL's
// Get16 at 0x10 making a call PcdDxe asserts on). The GUIDs follow the code.
inline Bytes PcdReaderImage(uint8_t LastGet = 0x18) {
  using Code = code::PcdReader;
  if (LastGet >= 0x80) throw std::invalid_argument("PcdReaderImage: the member's offset is an 8-bit displacement");
  std::vector<uint8_t> C = hostile::Assembled<Code>();
  C[Code::kSlotLastGet] = LastGet;
  const EFI_GUID Guids[] = {host::kPcdProtocolGuid, host::kEfiPcdProtocolGuid, kSpaceA};
  hostile::PutAt(C, Code::kSlotGuids, Guids);
  return hostile::ImageWith(std::move(C));
}

}  // namespace orv::test

#endif
