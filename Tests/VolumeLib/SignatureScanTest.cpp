// The signature search that runs ahead in a thread gives, for every From the
// flash scan asks with, what the plain search gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VolumeLib/Format.h"
#include "VolumeLib/SignatureScan.h"

namespace orv::fv {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kMiB = 1u << 20;
constexpr size_t kHeader = sizeof(EFI_FIRMWARE_VOLUME_HEADER);

void PutSignature(Bytes &B, size_t Start) {
  const UINT32 Signature = EFI_FVH_SIGNATURE;
  std::memcpy(B.data() + Start + kVolumeSignatureAt, &Signature, sizeof Signature);
}

// How the flash scan moves From on: past a refused candidate by 8, past a
// volume by its length (which need not be a multiple of 8).
enum class Walk { Step, Jump, OffAligned };

std::vector<size_t> Offsets(const Bytes &B, Walk How) {
  SignatureScan Scan(B.data(), B.size());
  std::vector<size_t> Out;
  size_t From = How == Walk::OffAligned ? 4 : 0;
  for (size_t Pos; (Pos = Scan.Next(From)) < B.size();) {
    EXPECT_EQ(Pos, NextVolumeSignature(B.data(), B.size(), From)) << "from " << From;
    Out.push_back(Pos);
    From = How == Walk::Jump && Out.size() % 3 == 0 ? Pos + 3 * kMiB : Pos + 8;
  }
  EXPECT_EQ(Scan.Next(From), B.size());
  return Out;
}

TEST(SignatureScan, FindsWhatThePlainSearchFinds) {
  const size_t Big = SignatureScan::kAheadFrom + 3 * kMiB + 5;  // not a multiple of 8
  struct Case {
    const char *Name;
    size_t Size;
    std::vector<size_t> Starts;
  } Cases[] = {
      {"none", Big, {}},
      {"at piece edges and the last start a header fits", Big,
       {0, kMiB - 8, kMiB, 2 * kMiB + 8, 5 * kMiB, (Big - kHeader) / 8 * 8}},
      {"one past the last start that fits", Big, {Big - kHeader + 3}},
      {"off the 8-byte steps from 0", Big, {4 + 8 * 1000, 4 + 6 * kMiB}},
      {"a small input, searched without the thread", 64 * 1024, {0, 4096, 64 * 1024 - kHeader}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes B(C.Size, 0xFF);
    for (size_t S : C.Starts)
      if (S + kVolumeSignatureAt + 4 <= B.size()) PutSignature(B, S);
    for (Walk How : {Walk::Step, Walk::Jump, Walk::OffAligned}) {
      SCOPED_TRACE(static_cast<int>(How));
      Offsets(B, How);
    }
  }
}

// A signature at every 8 bytes fills the queue many times over: the thread
// waits for the scan to take them, and none is lost or repeated.
TEST(SignatureScan, DenseSignaturesAreAllHandedOutInOrder) {
  Bytes B(SignatureScan::kAheadFrom + kMiB, 0);
  for (size_t S = 0; S + kHeader <= B.size(); S += 8) PutSignature(B, S);
  const std::vector<size_t> Found = Offsets(B, Walk::Step);
  ASSERT_EQ(Found.size(), (B.size() - kHeader) / 8 + 1);
  for (size_t I = 0; I < Found.size(); ++I) ASSERT_EQ(Found[I], I * 8);
}

// The scan may be dropped at any point (a refusal ends the parse early).
TEST(SignatureScan, StopsWhenDroppedHalfWay) {
  Bytes B(4 * SignatureScan::kAheadFrom, 0);
  for (size_t S = 0; S + kHeader <= B.size(); S += 64) PutSignature(B, S);
  for (size_t Asked : {0, 1, 5000}) {
    SignatureScan Scan(B.data(), B.size());
    size_t From = 0;
    for (size_t I = 0; I < Asked; ++I) From = Scan.Next(From) + 8;
    EXPECT_EQ(From, Asked ? (Asked - 1) * 64 + 8 : 0);
  }
}

}  // namespace
}  // namespace orv::fv
