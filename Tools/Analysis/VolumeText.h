// The volume parser's facts in words: the notes `run` and `volumes` print
// about what was seen and not offered, left out or skipped, and the names
// of section encodings and flash positions.
#ifndef ORV_TOOLS_VOLUME_TEXT_H_
#define ORV_TOOLS_VOLUME_TEXT_H_

#include <string>
#include <vector>

#include "VolumeLib/VolumeSet.h"

namespace orv::tools {

// One line per fact, per input in order: refused signatures (a few, then a
// count), volumes of other file systems, volumes left out as the DXE core
// refuses them, files it skips, duplicate names, sections ReadSection cannot
// read.
std::vector<std::string> VolumeNotes(const fv::VolumeSet &Set);

// What ReadSection answers past a section it cannot read, and how far:
// "every ReadSection of the file answers EFI_INVALID_PARAMETER".
std::string BrokenReachText(const fv::SectionFault &F);

// "file X, the section at 0x60 (flash 0x60) cannot be read: <fault>; <reach>".
std::string BrokenSectionText(const fv::BrokenSection &B);

// "flash 0x1048", or "in the section decoded from flash 0x1000".
std::string FlashText(const fv::FlashLocation &At);

// How an encapsulation was opened: "LZMA, 0x200 bytes decoded at 0x1000",
// "not compressed", "standard compression, not opened".
std::string OpeningText(const fv::SectionNode &S);

// The encoding of a section not opened: "standard compression (EFI 1.1 or
// Tiano)", "GUID-defined 3D532050-...".
std::string EncodingText(EFI_SECTION_TYPE Type, UINT8 CompressionType, const EFI_GUID &Guid);

}  // namespace orv::tools

#endif
