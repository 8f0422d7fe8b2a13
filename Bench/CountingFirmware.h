// A system table that counts every firmware call the driver makes, placed in
// front of the emulation's: each boot service, ReadSection of each volume and
// ReportStatusCode of the status-code channel, by name. The services the
// emulation implements are forwarded to it; every other member answers
// EFI_UNSUPPORTED, as the emulation's own would, and is counted too.
#ifndef ORV_BENCH_COUNTING_FIRMWARE_H_
#define ORV_BENCH_COUNTING_FIRMWARE_H_

#include <map>
#include <memory>
#include <string>

#include "Uefi.h"

namespace orv::bench {

class CountingFirmware {
 public:
  // One at a time: the table's functions find it through a global.
  explicit CountingFirmware(EFI_SYSTEM_TABLE *Inner);
  ~CountingFirmware();
  CountingFirmware(const CountingFirmware &) = delete;
  CountingFirmware &operator=(const CountingFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &System_; }

  // Calls by service name ("LocateProtocol", "FV2.ReadSection", ...).
  const std::map<std::string, unsigned> &Calls() const { return Calls_; }
  unsigned TotalCalls() const;

  struct Impl;

 private:
  EFI_SYSTEM_TABLE System_;
  EFI_BOOT_SERVICES Boot_;
  std::map<std::string, unsigned> Calls_;
  std::unique_ptr<Impl> Impl_;
};

}  // namespace orv::bench

#endif
