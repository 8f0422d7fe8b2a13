#include "VolumeLib/SignatureScan.h"

#include <algorithm>
#include <system_error>

#include "Pi/PiFirmwareVolume.h"
#include "VolumeLib/Format.h"

namespace orv::fv {

namespace {

// A piece the thread scans, or as many offsets found, between two looks at
// the queue.
constexpr size_t kPiece = 1u << 20;
constexpr size_t kBatch = 1024;

}  // namespace

SignatureScan::SignatureScan(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {
  if (Size < kAheadFrom) return;
  try {
    Thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error &) {
    // No thread to be had: the caller's thread searches, as for a small input.
  }
}

SignatureScan::~SignatureScan() {
  if (!Thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> Hold(Lock_);
    Stop_ = true;
  }
  Changed_.notify_all();
  Thread_.join();
}

void SignatureScan::Run() {
  const size_t Header = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  std::vector<size_t> Hits;
  Hits.reserve(kBatch);
  for (size_t Pos = 0; Pos < Size_;) {
    const size_t End = std::min(Size_ - Pos, kPiece) + Pos;
    // Starts below End whose header fits in the whole input.
    const size_t Within = Size_ - End < Header - 1 ? Size_ : End + Header - 1;
    Hits.clear();
    size_t From = Pos;
    for (;;) {
      size_t Hit = NextVolumeSignature(Data_, Within, From);
      if (Hit >= Within) break;
      Hits.push_back(Hit);
      From = Hit + 8;
      if (Hits.size() == kBatch || From >= End) break;
    }
    const size_t Done = Hits.size() == kBatch ? From : End;
    std::unique_lock<std::mutex> Hold(Lock_);
    Changed_.wait(Hold, [&] { return Stop_ || Found_.size() < kMaxAhead; });
    if (Stop_) return;
    Found_.insert(Found_.end(), Hits.begin(), Hits.end());
    ScannedTo_ = Done;
    Hold.unlock();
    Changed_.notify_all();
    Pos = Done;
  }
  std::lock_guard<std::mutex> Hold(Lock_);
  ScannedTo_ = Size_;
  Changed_.notify_all();
}

size_t SignatureScan::Next(size_t From) {
  // The thread searches the starts 8-aligned in the input; a volume of a
  // length that is not a multiple of 8 moves the search off them.
  if (!Thread_.joinable() || From % 8 != 0) return NextVolumeSignature(Data_, Size_, From);
  for (;;) {
    // What was taken in one go, without the lock.
    while (Used_ < Taken_.size() && Taken_[Used_] < From) ++Used_;
    if (Used_ < Taken_.size()) return Taken_[Used_++];
    std::unique_lock<std::mutex> Hold(Lock_);
    Changed_.wait(Hold, [&] { return !Found_.empty() || ScannedTo_ >= Size_; });
    if (Found_.empty()) return Size_;
    Taken_.swap(Found_);
    Found_.clear();
    Used_ = 0;
    Hold.unlock();
    Changed_.notify_all();
  }
}

}  // namespace orv::fv
