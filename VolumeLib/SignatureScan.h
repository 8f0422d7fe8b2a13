// The flash scan's search for volume signatures. On a large input it runs
// ahead in a thread of its own, so that searching the rest of a flash image
// (64 MiB of it, mostly padding) overlaps the decoding of the volumes found
// before; the parser meets the same offsets either way.
#ifndef ORV_VOLUMELIB_SIGNATURE_SCAN_H_
#define ORV_VOLUMELIB_SIGNATURE_SCAN_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::fv {

class SignatureScan {
 public:
  // Data must outlive the scan.
  SignatureScan(const uint8_t *Data, size_t Size);
  ~SignatureScan();
  SignatureScan(const SignatureScan &) = delete;
  SignatureScan &operator=(const SignatureScan &) = delete;

  // NextVolumeSignature(Data, Size, From). Calls come with From rising.
  size_t Next(size_t From);

  // Inputs smaller than this are searched in the caller's thread: the
  // thread would cost more than it saves.
  static constexpr size_t kAheadFrom = 8u << 20;
  // Offsets found and not yet asked for, at most: a hostile input with a
  // signature every 8 bytes holds the thread back, not memory.
  static constexpr size_t kMaxAhead = 4096;

 private:
  void Run();
  const uint8_t *Data_;
  size_t Size_;
  std::mutex Lock_;
  std::condition_variable Changed_;
  std::vector<size_t> Found_;  // 8-aligned offsets, rising, not yet taken by Next
  size_t ScannedTo_ = 0;       // every 8-aligned start below it is in Found_ or was taken
  // Next's own: the offsets it took in one go, and how many it handed out.
  std::vector<size_t> Taken_;
  size_t Used_ = 0;
  bool Stop_ = false;
  std::thread Thread_;
};

}  // namespace orv::fv

#endif
