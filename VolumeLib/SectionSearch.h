// ReadSection's search of one file, as the DXE core makes it: instances
// counted depth first, an encapsulation before what it holds, and the
// status it answers where a section cannot be read. The emulation answers
// with it and the report looks up what the driver would get with it, so
// the two never disagree.
#ifndef ORV_VOLUMELIB_SECTION_SEARCH_H_
#define ORV_VOLUMELIB_SECTION_SEARCH_H_

#include <cstddef>
#include <vector>

#include "Uefi.h"
#include "VolumeLib/VolumeSet.h"

namespace orv::fv {

// EFI_SUCCESS with Found set to the Instance-th section of Type (from 0), or
// the status ReadSection answers instead: EFI_NOT_FOUND, or the status of
// the unreadable section the search met (Broken) when nothing after it was
// found; EFI_PROTOCOL_ERROR for a GUID-defined section no handler opens.
// Authentication, when given, gets the found section's authentication
// status: that of the stream it lies in, which a GUID-defined section whose
// attributes say its status is valid sets from its handler's (and its own
// stream's), and any other encapsulation passes on.
EFI_STATUS FindSection(const FileNode &File, EFI_SECTION_TYPE Type, size_t Instance, const SectionNode *&Found,
                       UINT32 *Authentication = nullptr);

// What ReadSection answers for File's whole section stream (section type
// EFI_SECTION_ALL) before any search: EFI_SUCCESS, EFI_NOT_FOUND for a file
// without sections, or the status of a fault that spoils the whole file.
EFI_STATUS StreamStatus(const FileNode &File);

// Every section of Type that FindSection finds, in instance order, with the
// authentication status it gives: instance I is the I-th, and the first
// instance past them is not found. One walk of the file, however many there
// are.
struct FoundSection {
  const SectionNode *Section = nullptr;
  UINT32 Authentication = 0;
};
std::vector<FoundSection> FindSections(const FileNode &File, EFI_SECTION_TYPE Type);

}  // namespace orv::fv

#endif
