// A flash holding PcdPeim's and PcdDxe's hand-built databases, and a driver
// image that uses both PCD protocols on it: for the firmware model's tests
// and the run command's.
#ifndef ORV_TESTS_FIXTURES_PCD_IMAGES_H_
#define ORV_TESTS_FIXTURES_PCD_IMAGES_H_

#include <cstring>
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
  auto Code = [LastGet](uint32_t GuidsRva) {
    hostile::CodeWriter C;
    C.Put({0x53, 0x56, 0x57, 0x48, 0x83, 0xEC, 0x40});  // push rbx, rsi, rdi; sub rsp, 0x40
    C.Put({0x48, 0x8B, 0x5A, 0x60});                    // mov rbx, [rdx + 0x60] (boot services)
    std::vector<size_t> ToDone;
    for (uint8_t Slot : {0x30, 0x38}) {
      C.Rip({0x48, 0x8D, 0x0D}, GuidsRva + (Slot == 0x30 ? 0 : 16));  // lea rcx, [the protocol's GUID]
      C.Put({0x31, 0xD2, 0x4C, 0x8D, 0x44, 0x24, Slot});             // xor edx, edx; lea r8, [rsp + Slot]
      C.Put({0xFF, 0x93, 0x40, 0x01, 0x00, 0x00});                    // call [rbx + 0x140] (LocateProtocol)
      C.Put({0x48, 0x85, 0xC0, 0x75, 0x00});                          // test rax, rax; jnz done
      ToDone.push_back(C.B.size() - 1);
    }
    C.Put({0x48, 0x8B, 0x74, 0x24, 0x30, 0x48, 0x8B, 0x7C, 0x24, 0x38});  // mov rsi, PCD; mov rdi, PI PCD
    C.Put({0xB9, 1, 0, 0, 0, 0xBA, 0xA5, 0xA5, 0, 0});                    // mov ecx, 1; mov edx, 0xA5A5
    C.Put({0xFF, 0x96, 0x88, 0x00, 0x00, 0x00});                          // call [rsi + 0x88] (Set32)
    C.Rip({0x48, 0x8D, 0x0D}, GuidsRva + 32);                             // lea rcx, [token space A]
    C.Put({0xBA, 0x01, 0x00, 0x03, 0x00, 0xFF, 0x57, 0x38});              // mov edx, 0x30001; call [rdi + 0x38] (GetSize)
    C.Put({0xB9, 1, 0, 0, 0, 0xFF, 0x56, LastGet});                       // mov ecx, 1; call [rsi + LastGet] (Get32)
    for (size_t At : ToDone) C.B[At] = static_cast<uint8_t>(C.B.size() - (At + 1));
    C.Put({0x48, 0x83, 0xC4, 0x40, 0x5F, 0x5E, 0x5B, 0xC3});  // done: add rsp, 0x40; pop rdi, rsi, rbx; ret
    return C.B;
  };
  const size_t Length = Code(0).size(), GuidsAt = (Length + 15) / 16 * 16;
  std::vector<uint8_t> B = Code(0x1000 + static_cast<uint32_t>(GuidsAt));
  B.resize(GuidsAt + 48, 0xCC);
  const EFI_GUID Guids[] = {host::kPcdProtocolGuid, host::kEfiPcdProtocolGuid, kSpaceA};
  std::memcpy(&B[GuidsAt], Guids, sizeof Guids);
  return hostile::ImageWith(std::move(B));
}

}  // namespace orv::test

#endif
