// How EDK II's DXE core (MdeModulePkg/Core/Dxe) reads a volume, as one table:
// which header fields decide whether a volume is installed (top level and
// nested alike), which file states and sums make the whole volume corrupted
// and which skip one file, which section forms a file system allows, and what
// ReadSection answers. Each row names the core's function it follows, so the
// parser (VolumeSet.cpp, SectionSearch.cpp) and the core can be read side by
// side; the parser cites a row wherever it applies one.
//
// Some inputs make the core itself misbehave (read outside the bytes it was
// given, loop forever, return bytes it never wrote). There the parser refuses
// what the core would misread, and the row says what the firmware would do.
#ifndef ORV_VOLUMELIB_CORE_RULES_H_
#define ORV_VOLUMELIB_CORE_RULES_H_

#include <cstdint>
#include <string>

#include "Uefi.h"

namespace orv::fv {

enum class CoreRule : uint8_t {
  None,
  // A volume's header: whether the volume gets a file system at all.
  VolumeTruncated,       // fewer bytes than a volume header
  VolumeSignature,       // no _FVH
  VolumeReadDisabled,    // EFI_FVB2_READ_STATUS clear
  VolumeHeaderShort,     // HeaderLength below the fixed header with one block-map entry
  VolumeHeaderOdd,       // HeaderLength odd
  VolumeHeaderPastInput, // HeaderLength past the bytes present
  VolumeShorterThanHeader,
  VolumeLengthPastInput,
  VolumeBlockMapShort,   // the block map ends before it covers the header
  VolumeBlockMapUnended, // no {0, ...} entry within the header
  VolumeHeaderSum,
  VolumeFileSystem,      // neither FFS2 nor FFS3: sound, but no files (a variable store)
  VolumeExtHeader,       // the extended header lies outside the volume
  // A volume's files.
  FileSkippedState,      // under construction, or its header marked invalid
  FileHeaderSum,
  FileNoState,           // no state bit the format defines
  FileHeaderOnly,        // EFI_FILE_HEADER_VALID: its data never completed
  FileDataSum,           // deleted files included
  FileFixedSum,          // FFS_ATTRIB_CHECKSUM clear and a checksum other than 0xAA
  FileSizeImpossible,    // smaller than its header, or past the volume
  FileLargeInFfs2,       // FFS_ATTRIB_LARGE_FILE in a volume that is not FFS3
  FileRaw,               // a raw file: no sections
  FilePad,               // a pad file: never found by name
  // A file's sections.
  StreamEmpty,           // a file of sections with none
  StreamLengths,         // the file's section lengths do not end where the file does
  SectionLargeInFfs2,    // a large-form section found in a volume that is not FFS3
  LzmaSizeUnsupported,   // an LZMA header declaring its size unknown, or past 4 GiB - 1
  LzmaLiteralContext,    // lc + lp past 5: the probabilities outgrow the handler's scratch
  GuidedHandlerFails,    // any failure of a GUIDed handler, past the decode budget included
  BrotliHeader,          // sizes read as 32 bits; a scratch too small for what the decoder allocates
  StandardFinalLiteral,  // after a final literal that ends its block, the next block's header is read
  // Nested volumes.
  VolumeNestedTooDeep,   // a bound of this host
  VolumeLoop,            // a volume holding itself
  Count
};

// What the DXE core does when a row applies.
enum class CoreVerdict : uint8_t {
  NotInstalled,  // no firmware-volume protocol on the volume: none of its files is ever found
  Corrupted,     // FvCheck answers EFI_VOLUME_CORRUPTED: the same, found while walking its files
  OtherFileSystem,
  FileSkipped,   // the walk steps over the file and reads on
  FileNotFound,  // ReadSection of the file answers EFI_NOT_FOUND
  ReadSection,   // ReadSection of the file answers Status
  CoreFault,     // the core misreads it (outside its bytes, or forever): the parser refuses it
  HostBound,     // past a bound of this host
};

struct CoreRuleRow {
  CoreRule Rule;
  const char *Function;  // the core's function, and its file under MdeModulePkg/Core/Dxe
  CoreVerdict Verdict;
  EFI_STATUS Status;     // what the core's function answers
  const char *Does;      // what the firmware does, in a note's words
};

const CoreRuleRow &RuleRow(CoreRule Rule);

// "the DXE core installs no file system on it (VerifyFvHeaderChecksum, FwVol/Ffs.c)"
std::string CoreVerdictText(CoreRule Rule);

}  // namespace orv::fv

#endif
