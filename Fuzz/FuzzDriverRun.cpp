// The real driver image run through the emulation over volumes built from
// the input, and what must hold whatever the volumes are:
//   - the emulation saw no fault (bad frees, refused string records),
//   - the pool adds up: every block handed out and not freed is live, no
//     other, and once the entry call returned only what the record points
//     into is left,
//   - every published table field points at its signature, inside a block
//     filled from the file it belongs to, the DSDT at a block of its length,
//   - every message is a well-formed line of printable ASCII,
//   - the trace numbers its calls in order, and a halt came after an ASSERT.
//
// Input (structure-aware, read by FuzzedDataProvider): a flags byte (record
// already published, late listener, a small pool limit), then 1 to 3 volumes
// of up to 5 files: the board-data file, the ACPI table storage file, others,
// a raw file by the board-data name, a nested volume (plain or LZMA); each
// file of up to 4 sections: freeform with the board-data subtype or another,
// raw, LZMA or not-compressed encapsulations; bodies from the input with the
// table signatures planted in them.
//
// Each input is one run as boardinfo makes it: a fresh firmware and image,
// the driver in its confined child (Host/ImageRun.h), which the run
// recognises halting in its ASSERT loop; one whose ASSERT was lost to a late
// listener is given up after 10 ms. A fork per input.
#include <fuzzer/FuzzedDataProvider.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Host/Firmware.h"
#include "Base/Guid.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "VolumeLib/VolumeSet.h"
#include "Protocol/BoardInfo2.h"
#include "ConsumerCheck/RecordCheck.h"
#include "Tests/Fixtures/HostResult.h"
#include "VolumeLib/VolumeWriter.h"

namespace {

using namespace orv;
using fv::Bytes;

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "driver run: %s\n", What.c_str());
  std::abort();
}

const Bytes &DriverImage() {
  static const Bytes Image = [] {
    std::ifstream In(ORV_DRIVER_IMAGE, std::ios::binary);
    Bytes B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (B.empty()) Fail("cannot read " ORV_DRIVER_IMAGE);
    return B;
  }();
  return Image;
}

const char *const kSignatures[] = {"$PCIDATA", "$SIODATA", "$APIDATA", "DSDT"};
constexpr EFI_GUID kOther = {0x5eed0001, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};

// An LZMA section with xz's fastest preset: the default one sets up a
// dictionary of megabytes for every section.
fv::Section FastLzmaSection(const std::vector<fv::Section> &Inner) { return Must(fv::LzmaSection(Inner, 0)); }

class Builder {
 public:
  explicit Builder(FuzzedDataProvider &In) : In_(In) {}

  Bytes Volume(int Depth) {
    std::vector<fv::File> Files;
    for (int N = In_.ConsumeIntegralInRange(0, 5); N > 0 && In_.remaining_bytes(); --N) Files.push_back(File(Depth));
    fv::VolumeLayout Layout;
    Layout.BlockSize = 0x100;
    Layout.LargeFileHeaders = In_.ConsumeBool() && In_.ConsumeBool();
    return Must(fv::BuildVolume(Files, Layout));
  }

 private:
  Bytes Body() {
    Bytes B = In_.ConsumeBytes<uint8_t>(In_.ConsumeIntegralInRange(0, 160));
    for (int N = In_.ConsumeIntegralInRange(0, 3); N > 0; --N) {
      const char *S = kSignatures[In_.ConsumeIntegralInRange(0, 3)];
      size_t At = In_.ConsumeIntegralInRange<size_t>(0, B.size());
      B.insert(B.begin() + static_cast<std::ptrdiff_t>(At), S, S + std::strlen(S));
    }
    return B;
  }

  fv::Section Section(int Depth) {
    switch (In_.ConsumeIntegralInRange(0, Depth < 2 ? 5 : 3)) {
      case 0:
      case 1: return fv::FreeformSection(host::kBoardDataSectionGuid, Body());
      case 2: return fv::FreeformSection(kOther, Body());
      case 3: return fv::RawSection(Body());
      case 4: return FastLzmaSection(Sections(Depth + 1));
      default: return Must(fv::NotCompressedSection(Sections(Depth + 1)));
    }
  }

  std::vector<fv::Section> Sections(int Depth) {
    std::vector<fv::Section> S;
    for (int N = In_.ConsumeIntegralInRange(0, 4); N > 0; --N) S.push_back(Section(Depth));
    return S;
  }

  fv::File File(int Depth) {
    switch (In_.ConsumeIntegralInRange(0, Depth < 1 ? 5 : 4)) {
      case 0:
      case 1: return {host::kBoardDataFileGuid, EFI_FV_FILETYPE_FREEFORM, Sections(0), {}};
      case 2: return {host::kAcpiTableStorageFileGuid, EFI_FV_FILETYPE_FREEFORM, Sections(0), {}};
      case 3: return {kOther, EFI_FV_FILETYPE_FREEFORM, Sections(0), {}};
      case 4: return {host::kBoardDataFileGuid, EFI_FV_FILETYPE_RAW, {}, Body()};  // opaque to ReadSection
      default: {
        std::vector<fv::Section> Inner = {fv::VolumeImageSection(Volume(Depth + 1))};
        if (In_.ConsumeBool()) Inner = {FastLzmaSection(Inner)};
        return {{0x5eed0002, 0, 0, {0}}, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Inner, {}};
      }
    }
  }

  FuzzedDataProvider &In_;
};

void CheckMessage(const host::Message &M) {
  if (!M.HasText) Fail("a message without a checked string record");
  if (M.Text.empty() || M.Text.size() >= 2048) Fail("a message of " + std::to_string(M.Text.size()) + " bytes");
  for (unsigned char C : M.Text)
    if ((C < 0x20 || C > 0x7E) && C != '\n') Fail("a message byte " + std::to_string(C) + " in: " + M.Text);
}

bool IsAllocation(const host::TraceCall &C) {
  return C.Status == EFI_SUCCESS && C.Buffer && C.Buffer->InPool &&
         (C.Service == host::TraceService::AllocatePool || C.Service == host::TraceService::LocateHandleBuffer ||
          (C.Service == host::TraceService::ReadSection && !C.Size));
}

// Live here is stricter than a pool block: a table lies in a block filled
// from the board-data file, the DSDT is a whole block from the ACPI table
// storage file, whatever the first raw section holds (an empty one too).
bool FilledFromItsFile(void *Context, RECORD_FIELD Field, const void *P, UINTN Length) {
  std::optional<host::PoolBlock> B = static_cast<const host::Firmware *>(Context)->BlockHolding(P, Length);
  if (Field != RecordFieldDsdt) return B && B->From && base::SameGuid(B->From->File, host::kBoardDataFileGuid);
  return B && B->From && base::SameGuid(B->From->File, host::kAcpiTableStorageFileGuid) &&
         B->Address == reinterpret_cast<uintptr_t>(P) && B->Size == Length;
}

// A table field: null, or its signature inside a block filled from its file.
void CheckField(const char *Name, RECORD_TABLE_VERDICT Verdict, const char *Signature) {
  switch (Verdict) {
    case RecordTableAbsent:
    case RecordTableAtSignature: return;
    case RecordTableMissing: Fail(std::string(Name) + " field is null in a published record");
    case RecordTableOutside: Fail(std::string(Name) + " field points outside every block filled from its file");
    case RecordTableNoSignature: Fail(std::string(Name) + " field does not point at " + Signature);
  }
}

void Check(const host::Firmware &Fw, const host::LoadedImage &Image, bool Returned, bool Halted, EFI_STATUS Status,
           const void *Preinstalled) {
  const std::vector<std::string> Faults = Fw.Faults();
  if (!Faults.empty()) Fail("the emulation saw a fault: " + Faults[0]);
  const std::vector<host::Message> Messages = Fw.Messages();
  for (const host::Message &M : Messages) CheckMessage(M);
  if (Halted && Fw.LostMessages() == 0 && (Messages.empty() || Messages.back().Text.rfind("ASSERT", 0) != 0))
    Fail("halted without an ASSERT as the last message");

  const std::vector<host::TraceCall> Trace = Fw.Trace();
  std::set<uint64_t> Handed;
  for (size_t I = 0; I < Trace.size(); ++I) {
    const host::TraceCall &C = Trace[I];
    if (C.Index != I) Fail("trace call " + std::to_string(I) + " numbered " + std::to_string(C.Index));
    if (IsAllocation(C) && !Handed.insert(C.Buffer->Address).second) Fail("one block handed out twice");
    if (C.Service == host::TraceService::FreePool && C.Status == EFI_SUCCESS) Handed.erase(C.Buffer->Address);
  }
  std::set<uint64_t> Live;
  for (const host::PoolBlock &B : Fw.LiveBlocks()) Live.insert(B.Address);
  if (Fw.TraceOmitted() == 0 && Live != Handed)
    Fail("the trace accounts for " + std::to_string(Handed.size()) + " live blocks, the pool has " +
         std::to_string(Live.size()));
  if (!Returned) return;

  // The record as the firmware copied it at its installation.
  const std::optional<host::Firmware::RecordCopy> Installed = Fw.InstalledRecord();
  if (Installed && !Installed->Copied) Fail("the record lies outside the image and the pool");
  const BOARD_INFO2_PROTOCOL *Record = Installed ? &Installed->Record : nullptr;
  if (Record == nullptr) {
    if (Status == EFI_SUCCESS && Preinstalled == nullptr) Fail("success without a record");
    if (!Live.empty() && Preinstalled != nullptr) Fail("stepped aside and left pool allocated");
    return;
  }
  if (Status != EFI_SUCCESS) Fail("a record installed, yet the entry call failed");
  if (!Image.Contains(reinterpret_cast<const void *>(Installed->Address), sizeof *Record))
    Fail("the record lies outside the image");
  const RECORD_VERDICT Verdict = RecordCheck(Record, FilledFromItsFile, const_cast<host::Firmware *>(&Fw));
  CheckField("PCI", Verdict.Pci, "$PCIDATA");
  CheckField("SIO", Verdict.Sio, "$SIODATA");
  CheckField("IOAPIC", Verdict.Apic, "$APIDATA");
  if (Verdict.Dsdt.Place == RecordDsdtOutside) {
    std::optional<host::PoolBlock> B = Fw.BlockHolding(Record->DsdtTable, Record->DsdtLength);
    Fail("the DSDT field is not a whole raw section of the ACPI table storage file: " +
         (B ? B->Owner + " block of " + std::to_string(B->Size) + " bytes" +
                  (B->From ? " from file " + base::FormatGuid(B->From->File) + " section type " +
                                 std::to_string(B->From->SectionType)
                           : "") +
                  ", field at +" + std::to_string(reinterpret_cast<uintptr_t>(Record->DsdtTable) - B->Address)
            : "in no block") +
         ", length " + std::to_string(Record->DsdtLength));
  } else if (Verdict.Dsdt.Place == RecordDsdtLengthWithoutTable) {
    Fail("a DSDT length without a DSDT");
  }
  // Only what the record points into stays allocated.
  for (const host::PoolBlock &B : Fw.LiveBlocks()) {
    auto Into = [&](const void *P) {
      uintptr_t A = reinterpret_cast<uintptr_t>(P);
      return P != nullptr && A >= B.Address && A - B.Address < (B.Size ? B.Size : 1);
    };
    if (!Into(Record->PciDataTable) && !Into(Record->SioDataTable) && !Into(Record->ApicDataTable) &&
        !Into(Record->DsdtTable))
      Fail("a " + B.Owner + " block of " + std::to_string(B.Size) + " bytes leaked");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  const uint8_t Flags = In.ConsumeIntegral<uint8_t>();
  Builder B(In);
  fv::VolumeSet Set;
  for (int N = In.ConsumeIntegralInRange(1, 3); N > 0; --N)
    if (!Set.AddVolumeFile("v", B.Volume(0))) return 0;  // fuzz_volumes covers refusals
  if (!Set.OpenNestedVolumes()) return 0;

  static const BOARD_INFO2_PROTOCOL kPublished = {};
  const void *Preinstalled = (Flags & 1) ? &kPublished : nullptr;
  // One run on a fresh firmware; Timeout bounds a driver still running.
  std::shared_ptr<host::Firmware> Live;
  std::shared_ptr<host::LoadedImage> Image;
  auto RunOnce = [&](std::chrono::milliseconds Timeout) {
    base::Result<std::shared_ptr<host::Firmware>> Created = host::Firmware::Create(Set);
    if (!Created) Fail("no emulated firmware: " + Created.Error());
    Live = std::move(*Created);
    base::Result<std::shared_ptr<host::LoadedImage>> Loaded = Live->LoadImage(DriverImage());
    if (!Loaded) Fail("the driver image was refused: " + Loaded.Error());
    Image = std::move(*Loaded);
    if (Preinstalled) Live->Preinstall(kPublished);
    // Bits 1-2 both set: a late listener (1 or 2 messages lost, by bit 6);
    // bits 3-5: a pool limit of 128 bytes to 8 KiB. Most runs have neither.
    if ((Flags & 6) == 6) Live->SetLateListener(1 + ((Flags >> 6) & 1));
    if (Flags & 0x38) Live->SetPoolLimit(size_t(1) << (6 + ((Flags >> 3) & 7)));
    host::RunLimits Limits;
    Limits.Timeout = Timeout;
    Limits.HaltGrace = std::chrono::milliseconds(2);  // the halt seen well within the first 10 ms
    return host::RunEntry(Live, Image, Limits);
  };
  // The driver's whole run takes about a millisecond here: one still running
  // after 10 ms spins, its ASSERT lost to a late listener. Without a lost
  // message that would be a finding, so it is run again with time to spare
  // first (a loaded machine is not the driver's fault).
  host::EntryResult R = RunOnce(std::chrono::milliseconds(10));
  if (R.End == host::EntryEnd::Hung && Live->LostMessages() == 0) R = RunOnce(std::chrono::milliseconds(2000));
  host::Firmware &Fw = *Live;
  if (R.End == host::EntryEnd::NotStarted) Fail("the driver was not run: " + R.Error);
  if (R.End == host::EntryEnd::Faulted) Fail("the driver faulted: " + R.Fault->Text);
  const bool Halted = R.End == host::EntryEnd::Halted || R.End == host::EntryEnd::Hung;
  // ORV_FUZZ_SAY=1: how each input ended, to see what a corpus reaches.
  static const bool kSay = std::getenv("ORV_FUZZ_SAY") != nullptr;
  if (kSay) {
    std::fprintf(stderr, "driver run: %zu volume(s), %s, status %#llx, %zu message(s), %zu call(s)\n",
                 Set.Volumes().size(),
                 R.End == host::EntryEnd::Hung ? "timed out" : Halted ? "halted" : "returned",
                 static_cast<unsigned long long>(R.Status),
                 Fw.Messages().size(), Fw.Trace().size());
    for (const host::TraceCall &C : Fw.Trace())
      std::fprintf(stderr, "  %s -> %#llx%s\n", C.Member.c_str(), static_cast<unsigned long long>(C.Status),
                   C.Buffer ? (" buffer " + std::to_string(C.Buffer->Address) + " size " +
                               std::to_string(C.Buffer->Size) + (C.Buffer->InPool ? " in pool" : ""))
                                  .c_str()
                            : "");
  }
  Check(Fw, *Image, !Halted, Halted, R.Status, Preinstalled);
  return 0;
}
