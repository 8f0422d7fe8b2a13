#include "VolumeLib/SectionSearch.h"

#include "Pi/PiMultiPhase.h"

namespace orv::fv {
namespace {

// Stands for the search ending at a depth limit; answered as not found.
constexpr EFI_STATUS kSearchEnds = EFI_ABORTED;

// One stream: the first status met stands until a later encapsulation's
// search answers another, as the DXE core keeps the last error it saw; a
// section that cannot be read ends this stream's search at once.
// With All given, every section of Type the search reaches is added to it
// and the search goes on, as if no instance were ever the one asked for.
// LargeForm: the file's volume is FFS3, where GetSection returns a
// large-form section; elsewhere finding one ends the search, not found
// (CoreRule::SectionLargeInFfs2).
EFI_STATUS Search(const std::vector<SectionNode> &Stream, UINT32 StreamAuth, EFI_SECTION_TYPE Type, bool LargeForm,
                  size_t &Left, const SectionNode *&Found, UINT32 &FoundAuth, std::vector<FoundSection> *All = nullptr) {
  EFI_STATUS Error = EFI_NOT_FOUND;
  for (const SectionNode &S : Stream) {
    if (S.Broken && S.Broken->Spoils != SectionFault::Reach::Contents) return S.Broken->Status;
    if (S.Type == Type && (All || Left-- == 0)) {
      if (!LargeForm && S.HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER2)) return kSearchEnds;
      if (!All) {
        Found = &S;
        FoundAuth = StreamAuth;
        return EFI_SUCCESS;
      }
      All->push_back({&S, StreamAuth});
    }
    if (S.Broken) return kSearchEnds;
    const bool HasStream = S.Open == Opening::InPlace || S.Open == Opening::Decoded ||
                           (S.Type == EFI_SECTION_COMPRESSION && S.Open == Opening::NotOpened);
    if (HasStream) {
      const UINT32 Inside = S.Type == EFI_SECTION_GUID_DEFINED && S.AuthStatusValid
                                ? S.Authentication | (StreamAuth & EFI_AUTH_STATUS_ALL)
                                : StreamAuth;
      EFI_STATUS Inner = Search(S.Children, Inside, Type, LargeForm, Left, Found, FoundAuth, All);
      if (Inner == EFI_SUCCESS || Inner == kSearchEnds) return Inner;
      Error = Inner;
    } else if (S.Type == EFI_SECTION_GUID_DEFINED && Type != EFI_SECTION_GUID_DEFINED) {
      Error = EFI_PROTOCOL_ERROR;  // its handler is missing: what it holds cannot be searched
    }
  }
  return Error;
}

}  // namespace

// The file's own stream is checked whole before any search.
EFI_STATUS StreamStatus(const FileNode &File) {
  if (!File.Sectioned) return EFI_NOT_FOUND;
  for (const SectionNode &S : File.Sections)
    if (S.Broken && S.Broken->Spoils == SectionFault::Reach::File) return S.Broken->Status;
  return EFI_SUCCESS;
}

EFI_STATUS FindSection(const FileNode &File, EFI_SECTION_TYPE Type, size_t Instance, const SectionNode *&Found,
                       UINT32 *Authentication) {
  Found = nullptr;
  if (EFI_STATUS Stream = StreamStatus(File); Stream != EFI_SUCCESS) return Stream;
  size_t Left = Instance;
  UINT32 Auth = 0;
  EFI_STATUS Status = Search(File.Sections, 0, Type, File.InFfs3, Left, Found, Auth);
  if (Authentication) *Authentication = Status == EFI_SUCCESS ? Auth : 0;
  if (Status == kSearchEnds) return EFI_NOT_FOUND;
  if (Status != EFI_SUCCESS) Found = nullptr;
  return Status;
}

std::vector<FoundSection> FindSections(const FileNode &File, EFI_SECTION_TYPE Type) {
  std::vector<FoundSection> All;
  if (StreamStatus(File) != EFI_SUCCESS) return All;
  size_t Left = 0;
  const SectionNode *Found = nullptr;
  UINT32 Auth = 0;
  Search(File.Sections, 0, Type, File.InFfs3, Left, Found, Auth, &All);
  return All;
}

}  // namespace orv::fv
