// The emulation's handle database: handles in the order they were made, and
// every installation on them in the order it was made. Not locked: the
// firmware calls it with its own lock held.
#ifndef ORV_HOST_HANDLE_DATABASE_H_
#define ORV_HOST_HANDLE_DATABASE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Uefi.h"

namespace orv::host {

struct Installation {
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  void *Interface;
  bool ByImage;  // installed by the driver during its run
};

class HandleDatabase {
 public:
  // Past this many installations in all, InstallMultiple answers
  // EFI_OUT_OF_RESOURCES: the database is host memory, bounded like the pool.
  static constexpr size_t kMaxInstallations = 4096;

  EFI_HANDLE NewHandle();
  // Installs without checks: for the firmware's own interfaces.
  void Install(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface, bool ByImage);

  // InstallMultipleProtocolInterfaces once its arguments are copied in:
  // all or nothing, a new handle when *Handle is null.
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<EFI_GUID, void *>> &Pairs,
                             bool ByImage);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) const;
  // The first installation of Protocol, or nullptr.
  const Installation *Locate(const EFI_GUID &Protocol) const;
  // Handles carrying Protocol, each once, in the order of their installations.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Protocol) const;
  std::vector<EFI_HANDLE> AllHandles() const;
  // Where Handle stands in the order the handles were made.
  std::optional<size_t> IndexOf(EFI_HANDLE Handle) const;

  const std::vector<Installation> &Installations() const { return Order_; }

 private:
  struct Handle {
    std::vector<std::pair<EFI_GUID, void *>> Protocols;
  };
  Handle *Find(EFI_HANDLE H) const;

  std::vector<std::unique_ptr<Handle>> Handles_;
  std::vector<Installation> Order_;  // every installation, in order
};

}  // namespace orv::host

#endif
