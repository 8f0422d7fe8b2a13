// A model of how EDK II's DXE core reads one volume, written from its source
// (MdeModulePkg/Core/Dxe) apart from the volume parser, for the differential
// test: whether the volume is installed (GetFwVolHeader, ProduceFVBProtocol-
// OnBuffer, VerifyFvHeaderChecksum), FvCheck's walk of its files, and
// ReadSection (FvReadFileSection, IsValidSectionStream, FindChildNode,
// CreateChildNode, GetSection) walked over the bytes as the core walks them.
//
// Where the core itself misreads (outside the bytes, forever), the model
// answers as the parser's refusal does: the volume not installed, the file's
// reads EFI_INVALID_PARAMETER, a stream's search EFI_NOT_FOUND. Encoded
// payloads are decoded with the parser's decoders, which EDK II's own check
// separately; a declared size past the decode budget fails as memory lacking.
#ifndef ORV_TESTS_VOLUMELIB_DXE_CORE_MODEL_H_
#define ORV_TESTS_VOLUMELIB_DXE_CORE_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Uefi.h"
#include "Pi/PiFirmwareFile.h"
#include "VolumeLib/SectionDecoders.h"

namespace orv::test {

struct ModelRead {
  EFI_STATUS Status = EFI_NOT_FOUND;
  std::vector<uint8_t> Data;  // the section's data, after its common header
};

class DxeCoreModel {
 public:
  // A volume file: Size bytes holding one volume at their start, read on a
  // platform whose GUIDed handlers are Handlers (a platform's fact, not a
  // reading rule: taken as the parser found it).
  DxeCoreModel(const uint8_t *Data, size_t Size, size_t DecodeBudget, fv::HandlerSet Handlers);
  bool Installed() const { return Installed_; }
  // The files FvGetNextFile lists (pad files apart), in order.
  const std::vector<EFI_GUID> &Files() const { return Names_; }
  ModelRead ReadSection(const EFI_GUID &File, EFI_SECTION_TYPE Type, size_t Instance) const;

 private:
  struct Entry {
    EFI_GUID Name;
    uint8_t Type;
    size_t Data, Size;  // the file's data, after its header
  };
  EFI_STATUS Search(const uint8_t *Stream, size_t Length, unsigned Depth, EFI_SECTION_TYPE Type, size_t &Left,
                    ModelRead &Out) const;
  const uint8_t *Data_;
  size_t Budget_;
  fv::HandlerSet Handlers_;
  bool Installed_ = false;
  bool Ffs3_ = false;
  std::vector<Entry> Entries_;
  std::vector<EFI_GUID> Names_;
};

}  // namespace orv::test

#endif
