// The parent's half of the PCD protocols' calls: the frame's words read as
// the member's arguments, each pointer's bytes copied in once through the
// RegionAccess, the answer PcdServices gives, and the run's record of the
// token used. What PcdDxe would halt on halts the run.
#include <cstring>
#include <optional>
#include <string>

#include "Base/ByteText.h"
#include "Host/Firmware.h"

namespace orv::host {

using base::Result;
using base::Err;
using base::Hex;
namespace {

enum class PcdOp { SetSku, Get, GetPtr, GetSize, Set, SetPtr };

struct PcdMemberShape {
  PcdOp Op;
  uint8_t Width;  // of Get/Set; BOOLEAN's is 1
};

// The Get and Set families in the order both protocols list them.
constexpr PcdMemberShape kGets[] = {{PcdOp::Get, 1},    {PcdOp::Get, 2}, {PcdOp::Get, 4},    {PcdOp::Get, 8},
                                    {PcdOp::GetPtr, 0}, {PcdOp::Get, 1}, {PcdOp::GetSize, 0}};
constexpr PcdMemberShape kSets[] = {{PcdOp::Set, 1}, {PcdOp::Set, 2},    {PcdOp::Set, 4},
                                    {PcdOp::Set, 8}, {PcdOp::SetPtr, 0}, {PcdOp::Set, 1}};
constexpr size_t kGetCount = std::size(kGets), kSetCount = std::size(kSets);

struct DecodedMember {
  PcdMemberShape Shape;
  bool Ex;  // names its token by token space and number
};

// PCD_PROTOCOL: SetSku, the Gets, the Ex Gets, the Sets, the Ex Sets.
// EFI_PCD_PROTOCOL: SetSku, the Gets, the Sets, every one an Ex form.
std::optional<DecodedMember> Decode(ServiceTable Table, size_t M) {
  if (M == 0) return DecodedMember{{PcdOp::SetSku, 0}, false};
  --M;
  if (Table == ServiceTable::PiPcd) {
    if (M < kGetCount) return DecodedMember{kGets[M], true};
    if (M < kGetCount + kSetCount) return DecodedMember{kSets[M - kGetCount], true};
    return std::nullopt;
  }
  if (M < 2 * kGetCount) return DecodedMember{kGets[M % kGetCount], M >= kGetCount};
  M -= 2 * kGetCount;
  if (M < 2 * kSetCount) return DecodedMember{kSets[M % kSetCount], M >= kSetCount};
  return std::nullopt;
}

}  // namespace

uint64_t Firmware::PcdHalt(const std::string &Why) {
  if (!Halt_) Halt_ = Why;
  return 0;
}

std::optional<uint64_t> Firmware::PcdPlace(const fv::PcdToken &T, const std::vector<uint8_t> &Room) {
  size_t &Placed = PcdPlaced_[T.Number - 1];
  if (Placed == 0) {
    const size_t Need = (Room.size() + 15) / 16 * 16;
    if (Need > PcdAreaSize_ - PcdAreaUsed_) return std::nullopt;
    Placed = PcdAreaUsed_ + 1;
    PcdAreaUsed_ += Need;
  }
  uint8_t *At = PcdArea_ + (Placed - 1);
  std::memcpy(At, Room.data(), Room.size());
  return reinterpret_cast<uintptr_t>(At);
}

uint64_t Firmware::ServePcd(const ChildFrame &F) {
  const uint64_t *W = F.Words;
  using A = frame::Pcd;
  std::lock_guard<std::mutex> G(Mutex_);
  if (Halt_) return 0;  // halted: nothing after PcdDxe's ASSERT is answered
  const bool PcdTable = W[A::Table] == static_cast<uint64_t>(ServiceTable::Pcd) ||
                        W[A::Table] == static_cast<uint64_t>(ServiceTable::PiPcd);
  if (!PcdTable || !Pcd_) {
    Fault("a PCD call of a protocol the firmware does not offer (" + std::to_string(W[A::Table]) + ")");
    return EFI_INVALID_PARAMETER;
  }
  const auto Table = static_cast<ServiceTable>(W[A::Table]);
  const std::optional<DecodedMember> D = Decode(Table, static_cast<size_t>(W[A::Member]));
  if (!D) {
    Fault("a PCD call of member " + std::to_string(W[A::Member]) + ", which is not carried");
    return EFI_INVALID_PARAMETER;
  }
  PcdUse Use;
  Use.Table = Table;
  Use.Member = MemberName(Table, static_cast<size_t>(W[A::Member]));
  const std::string Call = std::string(TableName(Table)) + " " + Use.Member;
  // Each answered call in the trace too, as the driver's other calls are.
  auto Keep = [&](uint64_t Answer) {
    TraceCall C;
    C.Service = TraceService::Pcd;
    C.Member = Use.Member;
    C.Table = Table;
    C.Status = Use.Set ? Use.Status : EFI_SUCCESS;
    if (Use.Member != "SetSku") C.Size = Use.Size;
    Record(std::move(C));
    if (PcdUses_.size() < kMaxPcdUses)
      PcdUses_.push_back(std::move(Use));
    else
      ++PcdUsesOmitted_;
    return Answer;
  };

  if (D->Shape.Op == PcdOp::SetSku) {
    Result<void> Done = Pcd_->SetSku(W[A::Arguments]);
    if (!Done) return PcdHalt(Call + ": " + Done.Error());
    Use.Token = "SKU " + std::to_string(W[A::Arguments]);
    Use.Set = true;
    return Keep(0);
  }

  // The token: by number, or by (token space, number) with the GUID copied
  // in once. PcdDxe reads a null GUID: its fault, halting it.
  const uint64_t *Rest = W + A::Arguments;
  Result<const fv::PcdToken *> Token = Err("no token");
  if (D->Ex) {
    EFI_GUID Space;
    if (Rest[0] == 0) return PcdHalt(Call + ": the token space GUID is NULL");
    if (!Access_.CopyIn(Rest[0], &Space, sizeof Space)) {
      Fault(Call + ": Guid at " + Hex(Rest[0]) + " is not memory the driver may read");
      return EFI_INVALID_PARAMETER;
    }
    Token = Pcd_->ExToken(Space, Rest[1]);
    Rest += 2;
  } else {
    Token = Pcd_->Token(Rest[0]);
    Rest += 1;
  }
  if (!Token) return PcdHalt(Call + ": " + Token.Error());
  const fv::PcdToken &T = **Token;
  Use.Token = Pcd_->Built().TokenName(T);
  Use.Pointer = D->Shape.Op == PcdOp::GetPtr || D->Shape.Op == PcdOp::SetPtr;
  Use.SizeOnly = D->Shape.Op == PcdOp::GetSize;

  switch (D->Shape.Op) {
    case PcdOp::Get: {
      Result<uint64_t> Value = Pcd_->Get(T, D->Shape.Width);
      if (!Value) return PcdHalt(Call + ": " + Value.Error());
      Use.Size = D->Shape.Width;
      Use.Value.resize(Use.Size);
      std::memcpy(Use.Value.data(), &*Value,
                  Use.Size);  // little-endian, as the driver reads it
      return Keep(*Value);
    }
    case PcdOp::GetPtr: {
      Result<std::vector<uint8_t>> Room = Pcd_->GetPtr(T);
      if (!Room) return PcdHalt(Call + ": " + Room.Error());
      const std::optional<uint64_t> At = PcdPlace(T, *Room);
      if (!At) return PcdHalt(Call + ": the pointer values read pass the firmware's room for them");
      Use.Size = Pcd_->GetSize(T);
      Use.Value.assign(Room->begin(), Room->begin() + std::min(Use.Size, Room->size()));
      return Keep(*At);
    }
    case PcdOp::GetSize:
      Use.Size = Pcd_->GetSize(T);
      return Keep(Use.Size);
    case PcdOp::Set: {
      size_t Size = D->Shape.Width;
      const uint64_t Value = Rest[0];
      Result<EFI_STATUS> Status = Pcd_->Set(T, &Value, Size, false);
      if (!Status) return PcdHalt(Call + ": " + Status.Error());
      Use.Set = true;
      Use.Size = Size;
      Use.Value.resize(Size);
      std::memcpy(Use.Value.data(), &Value, Size);
      Use.Status = *Status;
      return Keep(*Status);
    }
    case PcdOp::SetPtr: {
      // *SizeOfBuffer read once; the buffer copied in once, of that size
      // (never more than the token's room: a larger size is refused before
      // any byte is read).
      uint64_t SizeAt = Rest[0], BufferAt = Rest[1], Wanted = 0;
      if (SizeAt == 0) return PcdHalt(Call + ": SizeOfBuffer is NULL");
      if (!Access_.Writable(SizeAt, sizeof Wanted) || !Access_.CopyIn(SizeAt, &Wanted, sizeof Wanted)) {
        Fault(Call + ": SizeOfBuffer at " + Hex(SizeAt) + " is not memory the driver may write");
        return EFI_INVALID_PARAMETER;
      }
      std::vector<uint8_t> Bytes;
      if (Wanted <= T.MaxSize) {
        Bytes.resize(static_cast<size_t>(Wanted));
        if (Wanted != 0 && (BufferAt == 0 || !Access_.CopyIn(BufferAt, Bytes.data(), Bytes.size()))) {
          Fault(Call + ": Buffer at " + Hex(BufferAt) + " is not memory the driver may read for " +
                std::to_string(Wanted) + " bytes");
          return EFI_INVALID_PARAMETER;
        }
      }
      size_t Size = static_cast<size_t>(Wanted <= T.MaxSize ? Wanted : T.MaxSize + 1);
      Result<EFI_STATUS> Status = Pcd_->Set(T, Bytes.data(), Size, true);
      if (!Status) return PcdHalt(Call + ": " + Status.Error());
      if (Size != Wanted) Access_.Write(SizeAt, static_cast<uint64_t>(Size));
      // A value GetPtr handed out already is the same memory, as in PcdDxe.
      if (PcdPlaced_[T.Number - 1] != 0) {
        Result<std::vector<uint8_t>> Room = Pcd_->GetPtr(T);
        if (Room) PcdPlace(T, *Room);
      }
      Use.Set = true;
      Use.Size = Size;
      Use.Value = std::move(Bytes);
      Use.Status = *Status;
      return Keep(*Status);
    }
    case PcdOp::SetSku:
      break;
  }
  return 0;
}

std::vector<Firmware::PcdUse> Firmware::PcdUses() const {
  std::lock_guard<std::mutex> G(Mutex_);
  return PcdUses_;
}

size_t Firmware::PcdUsesOmitted() const {
  std::lock_guard<std::mutex> G(Mutex_);
  return PcdUsesOmitted_;
}

std::optional<std::string> Firmware::Halt() const {
  std::lock_guard<std::mutex> G(Mutex_);
  return Halt_;
}

}  // namespace orv::host
