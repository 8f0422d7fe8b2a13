#include "Host/VolumeProtocol.h"

#include <cstring>

#include "Host/Guid.h"
#include "VolumeLib/SectionSearch.h"

namespace orv::host {

EFI_STATUS ReadVolumeSection(const Volume &V, Pool &P, const EFI_GUID *Name, EFI_SECTION_TYPE Type, UINTN Instance,
                             VOID **Buffer, UINTN *Size, UINT32 *AuthenticationStatus, TraceCall &Call) {
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || AuthenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  const FileNode *File = nullptr;
  for (const FileNode &F : V.Files)
    if (SameGuid(F.Name, *Name)) {
      File = &F;
      break;
    }
  if (File == nullptr) return EFI_NOT_FOUND;
  const SectionNode *S = nullptr;
  UINT32 Authentication = 0;
  if (EFI_STATUS Status = fv::FindSection(*File, Type, Instance, S, &Authentication); Status != EFI_SUCCESS)
    return Status;
  *AuthenticationStatus = Authentication | V.Authentication;
  const uint8_t *Data = V.At(S->DataOffset(), S->DataSize());
  if (Data == nullptr) return EFI_VOLUME_CORRUPTED;  // never: a section lies within one piece of its volume
  size_t DataSize = S->DataSize();
  Provenance From{V.Index, S->DataOffset(), File->Name, S->Type};
  if (*Buffer == nullptr) {
    *Buffer = P.Allocate(DataSize, "ReadSection", From);
    if (*Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memcpy(*Buffer, Data, DataSize);
    *Size = DataSize;
    Call.Buffer = P.Describe(*Buffer, DataSize);
    return EFI_SUCCESS;
  }
  // A caller's buffer: as much as fits, and the size it would have needed.
  size_t Copy = DataSize < *Size ? DataSize : *Size;
  std::memcpy(*Buffer, Data, Copy);
  bool Short = Copy < DataSize;
  *Size = DataSize;
  Call.Buffer = P.Describe(*Buffer, Copy);
  Call.Buffer->From = From;
  return Short ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace orv::host
