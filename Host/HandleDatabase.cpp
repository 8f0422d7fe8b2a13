/*
 * Keeps two records of the same installations: each handle's own protocol list, which answers
 * HandleProtocol, and one list in installation order, which answers Locate and HandlesWith.
 * Install writes both, so they agree as long as protocols are added through it. InstallMultiple
 * makes its checks first and then goes through Install as well.
 */
#include "Host/HandleDatabase.h"

#include <algorithm>

#include "Base/Guid.h"

namespace orv::host {

using base::SameGuid;

EFI_HANDLE HandleDatabase::NewHandle() {
  // The object's address is the handle value, so each is allocated on its own and keeps its
  // address when the vector grows.
  Handles_.push_back(std::make_unique<Handle>());
  return Handles_.back().get();
}

// H is compared, not dereferenced, so an arbitrary value just gives nullptr.
HandleDatabase::Handle *HandleDatabase::Find(EFI_HANDLE H) const {
  for (const auto &P : Handles_)
    if (P.get() == H) return P.get();
  return nullptr;
}

void HandleDatabase::Install(EFI_HANDLE H, const EFI_GUID &Protocol, void *Interface, bool ByImage) {
  // H must already be in this database, because the result of Find is used unchecked.
  Find(H)->Protocols.emplace_back(Protocol, Interface);
  Order_.push_back({H, Protocol, Interface, ByImage});
}

EFI_STATUS HandleDatabase::InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<EFI_GUID, void *>> &Pairs,
                                           bool ByImage) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  HandleDatabase::Handle *H = nullptr;
  if (*Handle != nullptr && (H = Find(*Handle)) == nullptr) return EFI_INVALID_PARAMETER;
  // All or nothing: a GUID already on the handle, or given twice, refuses the
  // whole call before anything is installed.
  for (size_t I = 0; I < Pairs.size(); ++I) {
    for (size_t J = 0; J < I; ++J)
      if (SameGuid(Pairs[I].first, Pairs[J].first)) return EFI_INVALID_PARAMETER;
    if (H)
      for (const auto &[Guid, Interface] : H->Protocols)
        if (SameGuid(Guid, Pairs[I].first)) return EFI_INVALID_PARAMETER;
  }
  // Returning before NewHandle means an empty list makes no handle.
  if (Pairs.empty()) return EFI_SUCCESS;
  // With 4095 installed, one pair fits and two (4097) are refused.
  if (Order_.size() + Pairs.size() > kMaxInstallations) return EFI_OUT_OF_RESOURCES;
  if (H == nullptr) *Handle = NewHandle();
  for (const auto &[Guid, Interface] : Pairs) Install(*Handle, Guid, Interface, ByImage);
  return EFI_SUCCESS;
}

EFI_STATUS HandleDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) const {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  const HandleDatabase::Handle *H = Find(Handle);
  // An unknown handle is an invalid parameter; a known one lacking the protocol gives
  // EFI_UNSUPPORTED below.
  if (H == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &[Guid, Found] : H->Protocols)
    if (SameGuid(Guid, *Protocol)) {
      *Interface = Found;
      return EFI_SUCCESS;
    }
  return EFI_UNSUPPORTED;
}

const Installation *HandleDatabase::Locate(const EFI_GUID &Protocol) const {
  for (const Installation &I : Order_)
    if (SameGuid(I.Protocol, Protocol)) return &I;
  // A found pointer leads into Order_, so a later Install may invalidate it.
  return nullptr;
}

std::vector<EFI_HANDLE> HandleDatabase::HandlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Found;
  for (const Installation &I : Order_)
    if (SameGuid(I.Protocol, Protocol) && std::find(Found.begin(), Found.end(), I.Handle) == Found.end())
      Found.push_back(I.Handle);
  return Found;
}

std::vector<EFI_HANDLE> HandleDatabase::AllHandles() const {
  std::vector<EFI_HANDLE> All;
  for (const auto &H : Handles_) All.push_back(H.get());
  return All;
}

std::optional<size_t> HandleDatabase::IndexOf(EFI_HANDLE H) const {
  for (size_t I = 0; I < Handles_.size(); ++I)
    if (Handles_[I].get() == H) return I;
  return std::nullopt;
}

}  // namespace orv::host
