#include "VolumeLib/CoreRules.h"

#include <array>

namespace orv::fv {
namespace {

using V = CoreVerdict;

constexpr CoreRuleRow kRules[] = {
    {CoreRule::None, "", V::NotInstalled, EFI_SUCCESS, ""},
    // ---- Volume headers: FwVolBlock/FwVolBlock.c makes the block device, FwVol/FwVol.c installs the file system.
    {CoreRule::VolumeTruncated, "GetFwVolHeader in FwVol/FwVol.c", V::CoreFault, EFI_INVALID_PARAMETER,
     "the DXE core would read its header past the bytes present"},
    {CoreRule::VolumeSignature, "ProduceFVBProtocolOnBuffer in FwVolBlock/FwVolBlock.c, GetFwVolHeader",
     V::NotInstalled, EFI_VOLUME_CORRUPTED, "the DXE core installs no file system on it"},
    {CoreRule::VolumeReadDisabled, "FwVolBlockReadBlock in FwVolBlock/FwVolBlock.c", V::NotInstalled,
     EFI_ACCESS_DENIED, "the DXE core cannot read its header (EFI_ACCESS_DENIED) and installs no file system on it"},
    {CoreRule::VolumeHeaderShort, "GetFwVolHeader in FwVol/FwVol.c", V::NotInstalled, EFI_BAD_BUFFER_SIZE,
     "the DXE core's read of the rest of the header fails, so it installs no file system on it"},
    {CoreRule::VolumeHeaderOdd, "CalculateSum16 in MdePkg BaseLib, VerifyFvHeaderChecksum", V::CoreFault,
     EFI_INVALID_PARAMETER, "the DXE core asserts (a debug build halts) and sums a length that is not in words"},
    {CoreRule::VolumeHeaderPastInput, "GetFwVolHeader in FwVol/FwVol.c", V::CoreFault, EFI_BAD_BUFFER_SIZE,
     "the DXE core would read its header past the bytes present"},
    {CoreRule::VolumeShorterThanHeader, "FvCheck in FwVol/FwVol.c", V::HostBound, EFI_SUCCESS,
     "the DXE core would install it with no files"},
    {CoreRule::VolumeLengthPastInput, "FvCheck in FwVol/FwVol.c", V::CoreFault, EFI_SUCCESS,
     "the DXE core would read its files past the bytes present"},
    {CoreRule::VolumeBlockMapShort, "ReadFvbData in FwVol/FwVol.c, FwVolBlockReadBlock", V::NotInstalled,
     EFI_BAD_BUFFER_SIZE, "the DXE core cannot read its whole header through the block map and installs no file system on it"},
    {CoreRule::VolumeBlockMapUnended, "ProduceFVBProtocolOnBuffer in FwVolBlock/FwVolBlock.c", V::CoreFault,
     EFI_SUCCESS, "the DXE core would read block-map entries past the header"},
    {CoreRule::VolumeHeaderSum, "VerifyFvHeaderChecksum in FwVol/Ffs.c", V::NotInstalled, EFI_VOLUME_CORRUPTED,
     "the DXE core installs no file system on it"},
    {CoreRule::VolumeFileSystem, "GetFwVolHeader in FwVol/FwVol.c", V::OtherFileSystem, EFI_INVALID_PARAMETER,
     "the DXE core installs no file system on it (it holds no files)"},
    {CoreRule::VolumeExtHeader, "FvCheck in FwVol/FwVol.c", V::CoreFault, EFI_SUCCESS,
     "the DXE core would look for its files past the volume"},
    // ---- Files: FvCheck walks them once, when the volume is installed.
    {CoreRule::FileSkippedState, "FvCheck in FwVol/FwVol.c, IsValidFfsHeader in FwVol/Ffs.c", V::FileSkipped,
     EFI_SUCCESS, "the DXE core steps over its header and reads on"},
    {CoreRule::FileHeaderSum, "IsValidFfsHeader in FwVol/Ffs.c", V::Corrupted, EFI_VOLUME_CORRUPTED,
     "the DXE core finds the volume corrupted and installs no file system on it"},
    {CoreRule::FileNoState, "IsValidFfsHeader in FwVol/Ffs.c", V::Corrupted, EFI_VOLUME_CORRUPTED,
     "the DXE core finds the volume corrupted and installs no file system on it"},
    {CoreRule::FileHeaderOnly, "IsValidFfsFile in FwVol/Ffs.c", V::Corrupted, EFI_VOLUME_CORRUPTED,
     "the DXE core finds the volume corrupted and installs no file system on it"},
    {CoreRule::FileDataSum, "IsValidFfsFile in FwVol/Ffs.c", V::Corrupted, EFI_VOLUME_CORRUPTED,
     "the DXE core finds the volume corrupted and installs no file system on it"},
    {CoreRule::FileFixedSum, "IsValidFfsFile in FwVol/Ffs.c", V::Corrupted, EFI_VOLUME_CORRUPTED,
     "the DXE core finds the volume corrupted and installs no file system on it"},
    {CoreRule::FileSizeImpossible, "IsValidFfsFile in FwVol/Ffs.c", V::CoreFault, EFI_VOLUME_CORRUPTED,
     "the DXE core would sum the file's data outside the volume"},
    {CoreRule::FileLargeInFfs2, "FvCheck in FwVol/FwVol.c", V::FileSkipped, EFI_SUCCESS,
     "the DXE core checks its sums, then steps over it: it is never found"},
    {CoreRule::FileRaw, "FvReadFileSection in FwVol/FwVolRead.c", V::FileNotFound, EFI_NOT_FOUND,
     "ReadSection answers EFI_NOT_FOUND"},
    {CoreRule::FilePad, "FvGetNextFile in FwVol/FwVolRead.c", V::FileNotFound, EFI_NOT_FOUND,
     "the DXE core never finds a pad file by name"},
    // ---- Sections: CoreSectionExtraction.c opens a file's stream on its first ReadSection.
    {CoreRule::StreamEmpty, "IsValidSectionStream in SectionExtraction/CoreSectionExtraction.c", V::ReadSection,
     EFI_INVALID_PARAMETER, "every ReadSection of the file answers EFI_INVALID_PARAMETER"},
    {CoreRule::StreamLengths, "IsValidSectionStream in SectionExtraction/CoreSectionExtraction.c", V::ReadSection,
     EFI_INVALID_PARAMETER, "every ReadSection of the file answers EFI_INVALID_PARAMETER"},
    {CoreRule::SectionLargeInFfs2, "GetSection in SectionExtraction/CoreSectionExtraction.c", V::ReadSection,
     EFI_NOT_FOUND, "ReadSection answers EFI_NOT_FOUND when its search finds it"},
    {CoreRule::LzmaSizeUnsupported,
     "LzmaUefiDecompressGetInfo in MdeModulePkg/Library/LzmaCustomDecompressLib/LzmaDecompress.c", V::ReadSection,
     EFI_PROTOCOL_ERROR, "the LZMA handler fails, so a ReadSection that reaches it answers EFI_PROTOCOL_ERROR"},
    {CoreRule::LzmaLiteralContext, "LzmaUefiDecompress in MdeModulePkg/Library/LzmaCustomDecompressLib/LzmaDecompress.c",
     V::ReadSection, EFI_PROTOCOL_ERROR,
     "the LZMA handler's 64 KiB scratch holds the probabilities of lc + lp up to 5 only: past that it fails"},
    {CoreRule::GuidedHandlerFails, "CreateChildNode in SectionExtraction/CoreSectionExtraction.c", V::ReadSection,
     EFI_PROTOCOL_ERROR, "a ReadSection that reaches it answers EFI_PROTOCOL_ERROR"},
    {CoreRule::BrotliHeader,
     "BrotliUefiDecompressGetInfo, BrotliUefiDecompress in MdeModulePkg/Library/BrotliCustomDecompressLib",
     V::ReadSection, EFI_PROTOCOL_ERROR,
     "the Brotli handler takes the low 32 bits of each size and allocates only from the scratch"},
    {CoreRule::StandardFinalLiteral, "Decode in MdePkg/Library/BaseUefiDecompressLib", V::ReadSection,
     EFI_INVALID_PARAMETER, "the decompress protocol fails, so a ReadSection that reaches it answers EFI_INVALID_PARAMETER"},
    // ---- Nested volumes: CoreProcessFvImageFile (Dispatcher/Dispatcher.c) installs each image it reads.
    {CoreRule::VolumeNestedTooDeep, "CoreProcessFvImageFile in Dispatcher/Dispatcher.c", V::HostBound, EFI_SUCCESS,
     "this tool opens volumes nested 8 deep at most; the DXE core has no such limit"},
    {CoreRule::VolumeLoop, "CoreProcessFvImageFile in Dispatcher/Dispatcher.c", V::CoreFault, EFI_SUCCESS,
     "the DXE core would install volume after volume and never end"},
};

static_assert(sizeof kRules / sizeof kRules[0] == static_cast<size_t>(CoreRule::Count), "one row per rule");

constexpr bool RowsInOrder() {
  for (size_t I = 0; I < sizeof kRules / sizeof kRules[0]; ++I)
    if (kRules[I].Rule != static_cast<CoreRule>(I)) return false;
  return true;
}
static_assert(RowsInOrder(), "row I is rule I");

}  // namespace

const CoreRuleRow &RuleRow(CoreRule Rule) { return kRules[static_cast<size_t>(Rule)]; }

std::string CoreVerdictText(CoreRule Rule) {
  if (Rule == CoreRule::None) return "";
  const CoreRuleRow &R = RuleRow(Rule);
  return std::string(R.Does) + " (" + R.Function + ")";
}

}  // namespace orv::fv
