// The volume parser and the firmware-volume protocol's ReadSection over
// mutated volume files and flash images.
//
// Input: a mode byte, then the file. Mode bit 0: a flash image to scan, else
// one volume file. Bit 1: first repair the checksums of every volume header
// and file header found in the input (uncompressed ones), so mutations reach
// past them into the file system and the sections. The file is parsed as
// `boardinfo run` parses it; a refusal must say why. Whatever is accepted is then read the way the driver reads
// it, through the real tables: LocateHandleBuffer, HandleProtocol, and
// ReadSection with a null buffer for every file, every section type and every
// instance, each buffer read to its last byte and freed. Afterwards the pool
// must be empty and the emulation must have seen no fault: the harness frees
// exactly what it was given.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Host/KnownGuids.h"
#include "VolumeLib/Format.h"
#include "VolumeLib/VolumeSet.h"

namespace {

using namespace orv::host;
using orv::fv::FileNode;
using orv::fv::InputFacts;
using orv::fv::LeftOutVolume;
using orv::fv::VolumeSet;

[[noreturn]] void Finding(const std::string &What) {
  std::fprintf(stderr, "volumes: %s\n", What.c_str());
  std::abort();
}

const EFI_SECTION_TYPE kSectionTypes[] = {
    EFI_SECTION_ALL,       EFI_SECTION_COMPRESSION,       EFI_SECTION_GUID_DEFINED,
    EFI_SECTION_PE32,      EFI_SECTION_TE,                EFI_SECTION_DXE_DEPEX,
    EFI_SECTION_VERSION,   EFI_SECTION_USER_INTERFACE,    EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
    EFI_SECTION_RAW,       EFI_SECTION_FREEFORM_SUBTYPE_GUID,
};
constexpr UINTN kMaxInstances = 64;

volatile uint8_t gSink;

// The volume library's seals: the volume header's words summed to 0, each
// file's header and data checksums set from its own header.
void RepairVolume(std::vector<uint8_t> &F, size_t At) {
  uint8_t *V = &F[At];
  const size_t Length = std::min<uint64_t>(orv::base::ReadField<UINT64>(V + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength)),
                                           F.size() - At);
  const size_t HeaderLength = orv::fv::VolumeHeaderLength(V);
  if (HeaderLength < orv::fv::kBlockMapAt || HeaderLength > Length || HeaderLength % 2) return;
  orv::fv::SealVolumeHeader(V);

  size_t Pos = HeaderLength;
  const size_t ExtOffset = orv::base::ReadField<UINT16>(V + offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  if (ExtOffset != 0 && ExtOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Length)
    Pos = ExtOffset + orv::base::ReadField<UINT32>(V + ExtOffset + offsetof(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize));
  for (;;) {
    Pos = (Pos + 7) & ~size_t{7};
    if (Pos + sizeof(EFI_FFS_FILE_HEADER) > Length) return;
    uint8_t *H = V + Pos;
    const size_t HeaderSize = orv::fv::FileHeaderSize(H[orv::fv::kFileAttributesAt]);
    if (Pos + HeaderSize > Length) return;
    const uint64_t Size = orv::fv::FileSize(H);
    if (Size < HeaderSize || Size > Length - Pos) return;
    orv::fv::SealFile(H, Length - Pos);
    Pos += Size;
  }
}

// Inner volumes first: an outer file's checksum covers the inner volume.
void RepairChecksums(std::vector<uint8_t> &F) {
  if (F.size() < orv::fv::kBlockMapAt) return;
  for (size_t At = (F.size() - orv::fv::kBlockMapAt) & ~size_t{7};; At -= 8) {
    if (orv::base::ReadField<UINT32>(&F[At + orv::fv::kVolumeSignatureAt]) == EFI_FVH_SIGNATURE) RepairVolume(F, At);
    if (At == 0) break;
  }
}

void ReadEverything(Firmware &Fw, const VolumeSet &Set) {
  EFI_GUID Fv2 = kFirmwareVolume2ProtocolGuid;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (Fw.LocateHandleBuffer(ByProtocol, &Fv2, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    if (!Set.Volumes().empty()) Finding("no volume handles for " + std::to_string(Set.Volumes().size()) + " volumes");
    return;
  }
  if (Count != Set.Volumes().size()) {
    Finding(std::to_string(Count) + " volume handles for " + std::to_string(Set.Volumes().size()) + " volumes");
  }
  for (UINTN H = 0; H < Count; ++H) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    if (Fw.HandleProtocol(Handles[H], &Fv2, reinterpret_cast<VOID **>(&Fv)) != EFI_SUCCESS || Fv == nullptr) {
      Finding("volume handle " + std::to_string(H) + " without its protocol");
    }
    std::vector<EFI_GUID> Names;
    for (const FileNode &F : Set.Volumes()[H].Files) Names.push_back(F.Name);
    Names.push_back(kBoardDataFileGuid);  // whether or not it is there
    for (const EFI_GUID &Name : Names) {
      for (EFI_SECTION_TYPE Type : kSectionTypes) {
        for (UINTN Instance = 0; Instance < kMaxInstances; ++Instance) {
          VOID *Buffer = nullptr;
          UINTN Size = 0;
          UINT32 Auth = 0;
          if (Fw.ReadSection(H, &Name, Type, Instance, &Buffer, &Size, &Auth) != EFI_SUCCESS) break;
          if (Buffer == nullptr && Size != 0) Finding("ReadSection succeeded with no buffer");
          uint8_t Sum = 0;
          for (UINTN I = 0; I < Size; ++I) Sum += static_cast<uint8_t *>(Buffer)[I];
          gSink = Sum;
          if (Buffer != nullptr && Fw.FreePool(Buffer) != EFI_SUCCESS) Finding("FreePool refused a section buffer");
        }
      }
    }
  }
  if (Fw.FreePool(Handles) != EFI_SUCCESS) Finding("FreePool refused the handle buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) return 0;
  const bool Flash = Data[0] & 1;
  std::vector<uint8_t> File(Data + 1, Data + Size);
  if (Data[0] & 2) RepairChecksums(File);

  VolumeSet Set;
  orv::base::Result<void> Added = Flash ? Set.AddFlashImage("fuzz.fd", File) : Set.AddVolumeFile("fuzz.fv", File);
  if (Added) Added = Set.OpenNestedVolumes();
  if (!Added) {
    if (Added.Error().empty()) Finding("input refused without a message");
    return 0;
  }
  for (const InputFacts &In : Set.Inputs())
    for (const LeftOutVolume &L : In.LeftOut)
      if (L.Why.Fault.empty()) Finding("volume " + L.Source + " left out without a fault");

  orv::base::Result<std::shared_ptr<Firmware>> Made = Firmware::Create(Set);
  if (!Made) Finding("no emulated firmware: " + Made.Error());
  Firmware &Fw = **Made;
  ReadEverything(Fw, Set);
  for (const std::string &F : Fw.Faults()) Finding("emulation fault: " + F);
  const std::vector<PoolBlock> Live = Fw.LiveBlocks();
  if (!Live.empty()) Finding(std::to_string(Live.size()) + " pool blocks left, first from " + Live[0].Owner);
  return 0;
}
