// The call trace of a run of the real image: the calls the driver is known to
// make, in order, with their decoded arguments, results and buffers; and the
// trace of services the emulation does not offer.
#include <gtest/gtest.h>

#include "Host/Firmware.h"
#include "Base/Guid.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Host/DriverImage.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using host::TraceCall;
using fv::Bytes;
using fv::File;

// Only statuses the expected strings spell out get a name; another value prints as hex. The
// longest such text is "0x", 16 digits and the terminator, 19 bytes, so it fits the 24-byte
// buffer.
std::string StatusText(EFI_STATUS S) {
  if (S == EFI_SUCCESS) return "SUCCESS";
  if (S == EFI_NOT_FOUND) return "NOT_FOUND";
  if (S == EFI_UNSUPPORTED) return "UNSUPPORTED";
  char B[24];
  std::snprintf(B, sizeof B, "%#llx", static_cast<unsigned long long>(S));
  return B;
}

// A GUID without a known name falls back to its formatted value, so the line still identifies it.
std::string GuidText(const host::TraceGuid &G) { return G.Name.empty() ? base::FormatGuid(G.Value) : G.Name; }

// One line per call, from the decoded fields only, so a case reads like the
// driver's source.
std::string Describe(const TraceCall &C) {
  // Optional fields are appended only when the trace recorded them, in this fixed order. The
  // expected strings in the order test spell out the same order, so moving or adding a field here
  // changes what those cases must say.
  std::string S = C.Member;
  if (C.Protocol) S += " " + GuidText(*C.Protocol);
  if (C.Volume) S += " v" + std::to_string(*C.Volume);
  if (C.File) S += " " + GuidText(*C.File);
  if (C.SectionType) S += " type " + std::to_string(*C.SectionType);
  if (C.Instance) S += " #" + std::to_string(*C.Instance);
  for (const host::TraceGuid &G : C.Installed) S += " " + GuidText(G);
  if (C.StatusCode && C.StatusCode->Message) S += " message " + std::to_string(*C.StatusCode->Message);
  S += " -> " + StatusText(C.Status);
  if (C.Count) S += " count " + std::to_string(*C.Count);
  // The origin is printed only for a buffer whose bytes came from a volume. This tells two kinds
  // of FreePool apart: releasing a section reads "FreePool -> SUCCESS from v0+100", while
  // releasing a handle list ends at the status.
  if (C.Buffer && C.Buffer->From)
    S += " from v" + std::to_string(C.Buffer->From->Volume) + "+" + std::to_string(C.Buffer->From->Offset);
  return S;
}

const Bytes kBoardData = BoardData();

// The content is plain text, not a well-formed table. The first case of the order test still
// publishes with it and expects no warning.
File AcpiFile() { return AcpiTableFile(Text("DSDT-ish")); }

// Members are destroyed in reverse order, so this struct lets go of the firmware before the volume
// set it was created from. Keep Volumes declared ahead of Fw.
struct ImageRun {
  fv::VolumeSet Volumes;
  std::shared_ptr<host::Firmware> Fw;
  host::EntryResult Result;
  std::vector<TraceCall> Trace;
};

// Returns void and fills R because the ASSERT macros leave the function with a plain return. A
// fatal failure therefore ends only this function, and a caller that goes on to use R.Fw must
// check for it first. Volumes are numbered in the order given, which is what v0 and v1 in the
// expected lines refer to.
void RunImage(ImageRun &R, const std::vector<Bytes> &Volumes, bool Preinstalled) {
  std::string Error;
  for (size_t I = 0; I < Volumes.size(); ++I)
    ASSERT_TRUE(Succeeded(R.Volumes.AddVolumeFile("v" + std::to_string(I), Volumes[I]), Error)) << Error;
  // Runs after all volumes are added and before the firmware is created from the set.
  ASSERT_TRUE(Succeeded(R.Volumes.OpenNestedVolumes(), Error)) << Error;
  R.Fw = Taken(host::Firmware::Create(R.Volumes), Error);
  ASSERT_TRUE(R.Fw) << Error;
  std::shared_ptr<host::LoadedImage> Image = Taken(R.Fw->LoadImage(ReadDriverImage()), Error);
  ASSERT_TRUE(Image) << Error;
  // Static, so the record outlives the firmware whether that keeps a reference or a copy. It has
  // to be installed before the entry point runs, since looking for this protocol is the driver's
  // first call.
  static const BOARD_INFO2_PROTOCOL kRecord = {};
  if (Preinstalled) R.Fw->Preinstall(kRecord);
  R.Result = host::RunEntry(R.Fw, Image, host::RunLimits{});
  // Requires that the entry point came back, not that it succeeded; its status is left unchecked
  // here.
  ASSERT_EQ(R.Result.End, host::EntryEnd::Returned);
  R.Trace = R.Fw->Trace();
}

TEST(Trace, TheCallsTheDriverMakesInOrder) {
  // The count is left off because it is the number of volumes found; each case appends its own.
  const std::string Locate = "LocateHandleBuffer firmware-volume protocol -> SUCCESS";
  const std::string OnV0 = "HandleProtocol firmware-volume protocol v0 -> SUCCESS";
  const std::string OnV1 = "HandleProtocol firmware-volume protocol v1 -> SUCCESS";
  // Ends at the "#" so that a case can append the section instance it expects.
  const std::string Board = " board-data file type 24 #";
  const std::string Acpi = " ACPI table storage file type 25 #0";
  const std::string Warn = "LocateProtocol status-code protocol -> SUCCESS";
  // The calls before each warning, then one status-code call per message.
  auto Then = [](std::vector<std::string> Calls, size_t Messages, std::vector<std::string> After) {
    // Message numbers run on across warnings: a count of 9 yields message 0 to message 8, covering
    // three warnings of three messages.
    for (size_t I = 0; I < Messages; ++I) Calls.push_back("ReportStatusCode message " + std::to_string(I) + " -> SUCCESS");
    Calls.insert(Calls.end(), After.begin(), After.end());
    return Calls;
  };
  struct Case {
    const char *Name;
    std::vector<Bytes> Volumes;
    bool Preinstalled;
    // Offsets point past the 4-byte section header. In the wrong-subtype case the first section's
    // content starts at 100 and holds a 16-byte GUID and 6 bytes of text, ending at 122; the next
    // section starts at the 4-byte boundary 124, so its content is at 128.
    std::vector<std::string> Calls;
  } Cases[] = {
      {"published from one volume",
       {Must(fv::BuildVolume({BoardDataFile(kBoardData), AcpiFile()}))},
       false,
       {"LocateProtocol board-information protocol -> NOT_FOUND", Locate + " count 1", OnV0,
        "ReadSection v0" + Board + "0 -> SUCCESS from v0+100", "FreePool -> SUCCESS", Locate + " count 1", OnV0,
        "ReadSection v0" + Acpi + " -> SUCCESS from v0+204", "FreePool -> SUCCESS",
        "InstallMultipleProtocolInterfaces board-information protocol -> SUCCESS"}},
      {"wrong subtype first: freed, the next instance taken; the DSDT from the second volume",
       {Must(fv::BuildVolume({BoardDataFile({fv::FreeformSection(host::kStatusCodeStringGuid, Text("not it")),
                                                fv::FreeformSection(host::kBoardDataSectionGuid, kBoardData)})})),
        Must(fv::BuildVolume({AcpiFile()}))},
       false,
       {"LocateProtocol board-information protocol -> NOT_FOUND", Locate + " count 2", OnV0,
        "ReadSection v0" + Board + "0 -> SUCCESS from v0+100", "FreePool -> SUCCESS from v0+100",
        "ReadSection v0" + Board + "1 -> SUCCESS from v0+128", "FreePool -> SUCCESS", Locate + " count 2", OnV0,
        "ReadSection v0" + Acpi + " -> NOT_FOUND", OnV1, "ReadSection v1" + Acpi + " -> SUCCESS from v1+100",
        "FreePool -> SUCCESS", "InstallMultipleProtocolInterfaces board-information protocol -> SUCCESS"}},
      {"only the PCI table: three warnings of three messages, the listener looked up once",
       {Must(fv::BuildVolume({BoardDataFile(Text(BoardTableText(BoardTable::Pci)))}))},
       false,
       Then({"LocateProtocol board-information protocol -> NOT_FOUND", Locate + " count 1", OnV0,
             "ReadSection v0" + Board + "0 -> SUCCESS from v0+100", "FreePool -> SUCCESS", Locate + " count 1", OnV0,
             "ReadSection v0" + Acpi + " -> NOT_FOUND", "FreePool -> SUCCESS", Warn},
            9, {"InstallMultipleProtocolInterfaces board-information protocol -> SUCCESS"})},
      {"a record already there: the driver steps aside and says so",
       {Must(fv::BuildVolume({AcpiFile()}))},
       true,
       Then({"LocateProtocol board-information protocol -> SUCCESS", Warn}, 1, {})},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ImageRun R;
    RunImage(R, C.Volumes, C.Preinstalled);
    // Without this the loop would go on after a failed run and dereference an empty R.Fw below.
    if (testing::Test::HasFatalFailure()) return;
    std::vector<std::string> Got;
    for (const TraceCall &Call : R.Trace) Got.push_back(Describe(Call));
    // Compares whole lists, so an extra, missing or reordered call fails as well as a wrong field.
    EXPECT_EQ(Got, C.Calls);
    for (size_t I = 0; I < R.Trace.size(); ++I) EXPECT_EQ(R.Trace[I].Index, I);
    // Nothing was dropped, so the list compared above is the complete run.
    EXPECT_EQ(R.Fw->TraceOmitted(), 0u);
  }
}

// Each returned buffer is said to be the pool block it is, and a freed one is
// the same block handed back.
TEST(Trace, BuffersAreThePoolBlocksHandedOut) {
  // The wrong subtype comes first so that the driver reads two sections successfully and frees a
  // rejected one. If the run fails, the trace stays empty and the read count at the end fails too.
  ImageRun R;
  RunImage(R,
           {Must(fv::BuildVolume(
               {BoardDataFile({fv::FreeformSection(host::kStatusCodeStringGuid, Text("not it")),
                               fv::FreeformSection(host::kBoardDataSectionGuid, kBoardData)})}))},
           false);
  // Filled while walking the trace in order, so a freed address must match a block handed out by
  // an earlier call.
  std::vector<uint64_t> Handed;
  for (const TraceCall &C : R.Trace) {
    if (C.Member == "LocateHandleBuffer" && C.Status == EFI_SUCCESS) {
      ASSERT_TRUE(C.Buffer);
      EXPECT_TRUE(C.Buffer->InPool);
      // One volume gives one handle, so the block is 8 bytes here.
      EXPECT_EQ(C.Buffer->Size, *C.Count * sizeof(EFI_HANDLE));
      Handed.push_back(C.Buffer->Address);
    }
    if (C.Member == "ReadSection" && C.Status == EFI_SUCCESS) {
      ASSERT_TRUE(C.Buffer);
      EXPECT_TRUE(C.Buffer->InPool);
      EXPECT_FALSE(C.Size);  // the driver let the service allocate
      Handed.push_back(C.Buffer->Address);
    }
    if (C.Member == "FreePool") {
      ASSERT_TRUE(C.Buffer);
      EXPECT_TRUE(C.Buffer->InPool);
      EXPECT_NE(std::find(Handed.begin(), Handed.end(), C.Buffer->Address), Handed.end());
    }
  }
  // The first section (wrong subtype) and the board data: 2 ReadSection blocks.
  size_t Reads = 0, Sizes = 0;
  for (const TraceCall &C : R.Trace)
    if (C.Member == "ReadSection" && C.Status == EFI_SUCCESS) {
      ++Reads;
      Sizes += C.Buffer->Size;
    }
  EXPECT_EQ(Reads, 2u);
  // A returned section includes its leading subtype GUID: 16 + 6 bytes for "not it", and 16 plus
  // the board data for the second.
  EXPECT_EQ(Sizes, 2 * sizeof(EFI_GUID) + 6 + kBoardData.size());
}

// An image calling Stall(10), CreateEventEx and RaiseTPL(TPL_NOTIFY) through
// its table: each answered EFI_UNSUPPORTED by the firmware, named in the
// trace. Then calls past the trace's bound, counted.
TEST(Trace, ServicesNotOfferedAreNamedAndCallsPastTheLimitCounted) {
  // No volumes are needed, as the hand-written image below only calls boot services.
  fv::VolumeSet None;
  std::string Error;
  std::shared_ptr<host::Firmware> Live = Taken(host::Firmware::Create(None), Error);
  ASSERT_TRUE(Live) << Error;
  host::Firmware &Fw = *Live;
  PeBuilder B;
  // The system table arrives in rdx, and its boot services pointer at 0x60 is kept in rbx, which
  // calls preserve. The push and the 0x30 bytes leave the stack 16-byte aligned and make room for
  // six argument slots, as many as CreateEventEx takes. Its arguments are not set up, which is
  // fine only because the service is refused.
  B.Code = {0x53, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x8B, 0x5A, 0x60,  // push rbx; sub rsp, 0x30; mov rbx, [rdx + 0x60]
            0xB9, 0x0A, 0x00, 0x00, 0x00,                          // mov ecx, 10
            0xFF, 0x93, 0xF8, 0x00, 0x00, 0x00,                    // call [rbx + 0xF8] (Stall)
            0xFF, 0x93, 0x70, 0x01, 0x00, 0x00,                    // call [rbx + 0x170] (CreateEventEx)
            0xB9, 0x10, 0x00, 0x00, 0x00,                          // mov ecx, TPL_NOTIFY
            0xFF, 0x53, 0x18,                                      // call [rbx + 0x18] (RaiseTPL)
            0x48, 0x83, 0xC4, 0x30, 0x5B, 0xC3};                   // add rsp, 0x30; pop rbx; ret (RAX: RaiseTPL's)
  std::shared_ptr<host::LoadedImage> Image = Taken(Fw.LoadImage(B.Build()), Error);
  ASSERT_TRUE(Image) << Error;
  host::EntryResult R = host::RunEntry(Live, Image, host::RunLimits{});
  ASSERT_EQ(R.End, host::EntryEnd::Returned) << (R.Fault ? R.Fault->Text : R.Error);
  // Nothing after the RaiseTPL call touches RAX, so the image's status is that call's answer.
  EXPECT_EQ(R.Status, EFI_UNSUPPORTED);
  std::vector<TraceCall> T = Fw.Trace();
  ASSERT_EQ(T.size(), 3u);
  EXPECT_EQ(T[0].Member, "Stall");
  EXPECT_EQ(T[1].Member, "CreateEventEx");
  EXPECT_EQ(T[2].Member, "RaiseTPL");
  for (const TraceCall &C : T) EXPECT_EQ(C.Service, host::TraceService::Unsupported);

  VOID *P = nullptr;
  // Two traced calls a round, with the block freed again so the pool does not grow.
  for (size_t I = 0; I < host::Firmware::kMaxTraceCalls + 10; ++I) {
    ASSERT_EQ(Fw.AllocatePool(EfiBootServicesData, 16, &P), EFI_SUCCESS);
    ASSERT_EQ(Fw.FreePool(P), EFI_SUCCESS);
  }
  EXPECT_EQ(Fw.Trace().size(), host::Firmware::kMaxTraceCalls);
  // With M as the bound, 3 + 2 * (M + 10) calls were made and M kept, so M + 23 were omitted.
  EXPECT_EQ(Fw.TraceOmitted(), 3 + 2 * (host::Firmware::kMaxTraceCalls + 10) - host::Firmware::kMaxTraceCalls);
  // The trace keeps the earliest calls: after the image's three at 0 to 2, index 3 is the loop's
  // first allocation.
  EXPECT_EQ(Fw.Trace()[3].Member, "AllocatePool");
  EXPECT_EQ(*Fw.Trace()[3].Size, 16u);
  EXPECT_EQ(*Fw.Trace()[3].MemoryType, static_cast<uint32_t>(EfiBootServicesData));
}

// Past the trace's bound, the calls the diagnosis reads are kept, each fact
// once: the first read of each file in each volume, each instance handed
// over, the first failed handle look-up, and the last call.
TEST(Trace, TheCallsOfInterestOutliveTheTraceEachFactOnce) {
  fv::VolumeSet Set;
  std::string Error;
  ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v0", Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiFile()}))),
                        Error) &&
              Succeeded(Set.OpenNestedVolumes(), Error))
      << Error;
  std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(Set));
  VOID *P = nullptr;
  // Fills the trace exactly, so the next call has index kMaxTraceCalls and is the first one past
  // the bound.
  for (size_t I = 0; I < host::Firmware::kMaxTraceCalls; ++I) ASSERT_EQ(Fw->AllocatePool(EfiBootServicesData, 0, &P), EFI_SUCCESS);
  // Buffer starts null on each read, so the service allocates the block itself.
  auto Read = [&](const EFI_GUID &File, EFI_SECTION_TYPE Type, UINTN Instance) {
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Auth = 0;
    return Fw->ReadSection(0, &File, Type, Instance, &Buffer, &Size, &Auth);
  };
  ASSERT_EQ(Read(host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0), EFI_SUCCESS);
  ASSERT_EQ(Read(host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0), EFI_SUCCESS);  // the same fact
  // These 19999 failed reads take indices First + 2 to First + 20000. They add no fact, because
  // this file in this volume was already read and no instance was handed over.
  for (UINTN I = 1; I < 20000; ++I)  // a search past the last instance, each one not found
    ASSERT_EQ(Read(host::kBoardDataFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, I), EFI_NOT_FOUND);
  ASSERT_EQ(Read(host::kAcpiTableStorageFileGuid, EFI_SECTION_RAW, 0), EFI_SUCCESS);
  // A GUID that no handle carries, so both look-ups below fail and only the first should be kept.
  EFI_GUID Nothing = {0x5eed, 0, 0, {0}};
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  for (int I = 0; I < 2; ++I) ASSERT_EQ(Fw->LocateHandleBuffer(ByProtocol, &Nothing, nullptr, &Count, &Handles), EFI_NOT_FOUND);
  // Three allocations, so that keeping the last call can be told from keeping the first one after
  // the look-ups.
  for (int I = 0; I < 3; ++I) ASSERT_EQ(Fw->AllocatePool(EfiBootServicesData, 0, &P), EFI_SUCCESS);

  const std::vector<TraceCall> Calls = Fw->DiagnosisCalls();
  // The full trace comes first, followed by the four kept calls.
  ASSERT_EQ(Calls.size(), host::Firmware::kMaxTraceCalls + 4);
  const size_t First = host::Firmware::kMaxTraceCalls;
  // Indices count all calls made, kept or not. After the 20001 board-data reads the ACPI read is
  // First + 20001, the look-ups are + 20002 and + 20003, and the allocations + 20004 to + 20006.
  const struct {
    size_t Index;
    const char *Member;
  } Past[] = {{First, "ReadSection"}, {First + 20001, "ReadSection"}, {First + 20002, "LocateHandleBuffer"},
              {First + 20006, "AllocatePool"}};
  for (size_t I = 0; I < std::size(Past); ++I) {
    EXPECT_EQ(Calls[First + I].Index, Past[I].Index) << I;
    EXPECT_EQ(Calls[First + I].Member, Past[I].Member) << I;
  }
  EXPECT_EQ(base::FormatGuid(Calls[First + 1].File->Value), base::FormatGuid(host::kAcpiTableStorageFileGuid));
  // The kept calls appear only in DiagnosisCalls; the plain trace stays at its bound.
  EXPECT_EQ(Fw->Trace().size(), host::Firmware::kMaxTraceCalls);
}

}  // namespace
}  // namespace orv::test
