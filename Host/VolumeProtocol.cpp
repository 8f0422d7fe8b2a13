/*
 * Resolves one read request to a byte range of a parsed volume and copies that range out. The file
 * is found by GUID, then either its whole section stream or one section gives an offset and size.
 * Bad arguments and failed lookups return before any output is written. The trace call receives
 * the resulting buffer on both copying paths.
 */
#include "Host/VolumeProtocol.h"

#include "Base/Guid.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::host {

using fv::FileNode;
using fv::SectionNode;
using fv::Volume;
using base::SameGuid;

EFI_STATUS ReadVolumeSection(const Volume &V, Pool &P, const RegionAccess &Region, const EFI_GUID *Name,
                             EFI_SECTION_TYPE Type, UINTN Instance, VOID **Buffer, UINTN *Size,
                             UINT32 *AuthenticationStatus, TraceCall &Call) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const uintptr_t Into = reinterpret_cast<uintptr_t>(*Buffer);
  // With a null *Buffer the incoming *Size is not looked at; it is a capacity only when the caller
  // brings a buffer.
  if (Into != 0 && !Region.Writable(Into, *Size)) return EFI_INVALID_PARAMETER;
  const FileNode *File = nullptr;
  // The first file with the name wins if several share it.
  for (const FileNode &F : V.Files)
    if (SameGuid(F.Name, *Name)) {
      File = &F;
      break;
    }
  if (File == nullptr) return EFI_NOT_FOUND;
  size_t DataOffset = 0, DataSize = 0;
  UINT32 Authentication = 0;
  if (Type == EFI_SECTION_ALL) {
    // The whole section stream, as it lies after the file header.
    if (EFI_STATUS Status = fv::StreamStatus(*File); Status != EFI_SUCCESS) return Status;
    // A file at 0x1000 of size 0x200 with a 0x18-byte header gives offset 0x1018 and size 0x1E8.
    // Instance plays no part here.
    DataOffset = File->Offset + File->HeaderSize;
    DataSize = File->Size - File->HeaderSize;
  } else {
    const SectionNode *S = nullptr;
    if (EFI_STATUS Status = fv::FindSection(*File, Type, Instance, S, &Authentication); Status != EFI_SUCCESS)
      return Status;
    DataOffset = S->DataOffset();
    DataSize = S->DataSize();
  }
  *AuthenticationStatus = Authentication | V.Authentication;
  const uint8_t *Data = V.At(DataOffset, DataSize);
  if (Data == nullptr) return EFI_VOLUME_CORRUPTED;  // never: a file and a section lie within one piece of its volume
  Provenance From{V.Index, DataOffset, File->Name, Type};
  if (*Buffer == nullptr) {
    *Buffer = P.Allocate(DataSize, "ReadSection", BlockOrigin::SectionRead, From);
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    Region.CopyOut(reinterpret_cast<uintptr_t>(*Buffer), Data, DataSize);
    *Size = DataSize;
    Call.Buffer = P.Describe(*Buffer, DataSize);
    return EFI_SUCCESS;
  }
  // A caller's buffer: as much as fits, and the size it would have needed.
  size_t Copy = DataSize < *Size ? DataSize : *Size;
  Region.CopyOut(Into, Data, Copy);
  // Decided before *Size is overwritten. A 100-byte section read into 64 bytes copies 64, sets
  // *Size to 100 and returns the warning.
  bool Short = Copy < DataSize;
  *Size = DataSize;
  Call.Buffer = P.Describe(*Buffer, Copy);
  Call.Buffer->From = From;
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace orv::host
