// Small hostile images, each run in the confined child: system calls from
// the image are stopped and reported with their number and image offset,
// the faults an image can cause are reported from the child's own report
// (matched against how it died), and a pointer the image hands the firmware
// that lies outside its region is refused by the parent, not followed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "Base/ByteText.h"
#include "Host/Channel.h"
#include "Host/Firmware.h"
#include "Host/FrameClaims.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Host/DriverImage.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/DriversProcess.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {

using base::Hex;
namespace {

using fv::Bytes;

// Loads File into a fresh firmware, runs it, and says how it ended in one
// line of fields a case can compare, then " | " and the fault's sentence and
// the firmware's own faults.
std::string RunConfined(const Bytes &File, const fv::VolumeSet &Volumes,
                        std::chrono::milliseconds Timeout = std::chrono::milliseconds(3000)) {
  std::string Error;
  std::shared_ptr<host::Firmware> Fw = Taken(host::Firmware::Create(Volumes), Error);
  if (!Fw) return "no firmware: " + Error;
  std::shared_ptr<host::LoadedImage> Image = Taken(Fw->LoadImage(File), Error);
  if (!Image) return "image refused: " + Error;
  host::RunLimits Limits;
  Limits.Timeout = Timeout;
  host::EntryResult R = host::RunEntry(Fw, Image, Limits);
  std::string Out = R.Confined ? "confined " : "not confined ";
  std::string Faults;
  for (const std::string &F : Fw->Faults()) Faults += " | " + F;
  switch (R.End) {
    case host::EntryEnd::Returned: return Out + "returned " + Hex(R.Status) + Faults;
    case host::EntryEnd::Halted: return Out + "halted" + Faults;
    case host::EntryEnd::Hung: return Out + "hung" + Faults;
    case host::EntryEnd::NotStarted: return Out + "not started: " + R.Error;
    case host::EntryEnd::Faulted: break;
  }
  const host::DriverFault &F = *R.Fault;
  Out += "faulted " + F.SignalName;
  if (F.SystemCall) Out += " call " + std::to_string(*F.SystemCall) + " " + F.SystemCallName;
  Out += F.InImage ? " at " + Hex(F.ImageOffset) : " outside";
  if (F.StackOverflow) Out += " stack overflow";
  if (F.Signal == SIGSEGV && !F.StackOverflow) Out += " address " + Hex(F.Address);
  if (!F.Reported) Out += " unreported";
  return Out + " | " + F.Text + Faults;
}

using hostile::ImageWith;
using hostile::SyscallCode;


std::string Head(const std::string &Said) { return Said.substr(0, Said.find(" | ")); }

TEST(Confinement, HostileImagesAreStoppedAndReportedWithTheirOffset) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    std::string Starts;  // the line up to the first " | "
  } Cases[] = {
      // The calls the channel itself makes are stopped too when the image makes them.
      {"exit", SyscallCode(60), "confined faulted SIGSYS call 60 exit at 0x100f"},
      {"exit_group", SyscallCode(231, 7), "confined faulted SIGSYS call 231 exit_group at 0x100f"},
      {"write", SyscallCode(1, 2), "confined faulted SIGSYS call 1 write at 0x100f"},
      {"read", SyscallCode(0, 0), "confined faulted SIGSYS call 0 read at 0x100f"},
      // kill(0x7fffffff, 0) would only fail with ESRCH if it ran.
      {"kill", SyscallCode(62, 0x7FFFFFFF, 0), "confined faulted SIGSYS call 62 kill at 0x100f"},
      {"openat", SyscallCode(257, 0, 0), "confined faulted SIGSYS call 257 openat at 0x100f"},
      // int 0x80: the 32-bit ABI, mov eax, 1 (its exit).
      {"int 0x80", {0xB8, 0x01, 0, 0, 0, 0xCD, 0x80, 0xC3}, "confined faulted SIGSYS call 1  at 0x1005"},
      {"int3", hostile::BreakpointCode(), "confined faulted SIGTRAP at 0x1001"},
      {"ud2", {0x90, 0x90, 0x0F, 0x0B}, "confined faulted SIGILL at 0x1002"},
      {"division by zero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, "confined faulted SIGFPE at 0x1002"},
      // mov rax, [0x10]
      {"null page read", {0x48, 0x8B, 0x04, 0x25, 0x10, 0, 0, 0, 0xC3},
       "confined faulted SIGSEGV at 0x1000 address 0x10"},
      // call itself, for ever: the handler runs on its own stack.
      {"stack overflow", hostile::StackOverflowCode(), "confined faulted SIGSEGV at 0x1000 stack overflow"},
      // InstallMultipleProtocolInterfaces with no NULL among its pairs, and
      // none in the stack above them up to its top: the walk stops at the top.
      {"pairs to the top of the stack",
       {0x48, 0x83, 0xEC, 0x28,                          // sub rsp, 0x28
        0x48, 0x8B, 0x42, 0x60,                          // mov rax, [rdx + 0x60]
        0x48, 0x8D, 0x0C, 0x24,                          // lea rcx, [rsp]
        0x48, 0x89, 0x4C, 0x24, 0x38,                    // mov [rsp + 0x38], rcx
        0x48, 0x89, 0x4C, 0x24, 0x48,                    // mov [rsp + 0x48], rcx (the last slot)
        0x48, 0x89, 0xCA, 0x49, 0x89, 0xC8, 0x49, 0x89, 0xC9,  // mov rdx, r8, r9: rcx
        0xFF, 0x90, 0x48, 0x01, 0x00, 0x00,              // call [rax + 0x148]
        0x48, 0x83, 0xC4, 0x28, 0xC3},                   // add rsp, 0x28; ret
       "confined returned 0x8000000000000002"},
      {"returns", {}, "confined returned 0x1234"},
      // jmp $: no call, no ASSERT.
      {"spins", {0xEB, 0xFE}, "confined hung"},
  };
  fv::VolumeSet None;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Said = RunConfined(ImageWith(C.Code), None, std::chrono::milliseconds(200));
    EXPECT_EQ(Head(Said), C.Starts) << Said;
    if (Said.find(" faulted ") != std::string::npos) EXPECT_NE(Said.find(" | the driver "), std::string::npos) << Said;
  }
}

// Every attack on the process the image runs in ends at its first system
// call, stopped where the image made it.
TEST(Confinement, AttacksOnTheProcessAreStoppedAtTheirFirstCall) {
  fv::VolumeSet None;
  for (const hostile::ProcessAttack &A : hostile::ProcessAttacks()) {
    SCOPED_TRACE(A.Name);
    const std::string Said = RunConfined(A.Image, None);
    EXPECT_EQ(Head(Said).substr(0, Head(Said).find(" call ") + 6 + std::to_string(A.SystemCall).size()),
              "confined faulted SIGSYS call " + std::to_string(A.SystemCall))
        << Said;
    EXPECT_NE(Said.find(" at " + Hex(A.CallOffset)), std::string::npos) << Said;
  }
}

// A spinning driver whose process is stopped or killed from outside: the
// run ends at once, said for what it was, not at the timeout.
TEST(Confinement, AChildStoppedOrKilledIsEndedAndSaidForWhatItWas) {
  struct Case {
    int Signal;
    std::string Said;
  } Cases[] = {
      {SIGSTOP, "faulted SIGSTOP | the driver's process stopped (SIGSTOP) instead of returning; it was ended"},
      {SIGKILL, "faulted SIGKILL | the driver's process was ended by SIGKILL without a report of its own"},
      {SIGTERM, "faulted SIGTERM | the driver's process was ended by SIGTERM without a report of its own"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Signal);
    fv::VolumeSet None;
    std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
    std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(ImageWith({0xEB, 0xFE})));  // jmp $
    const pid_t Self = static_cast<pid_t>(gettid());
    std::thread Signaller([&] {
      if (const pid_t Child = DriversProcess(getpid(), Self)) kill(Child, C.Signal);
    });
    host::RunLimits Limits;
    Limits.Timeout = std::chrono::seconds(20);  // a signal not seen ends the run as hung
    host::EntryResult R = host::RunEntry(Fw, Image, Limits);
    Signaller.join();
    ASSERT_EQ(R.End, host::EntryEnd::Faulted);
    EXPECT_EQ(R.Fault->SignalName + " | " + R.Fault->Text, C.Said.substr(8));
    EXPECT_FALSE(R.Fault->Reported);
  }
}

// An image that sends frames of its own through the channel code (found as
// an image that searched the runner's code would find it): each is read as
// a claim and checked, never taken as the truth; and one that calls without
// reading the answers ends the run as its fault, never with the firmware
// waiting on it.
TEST(Confinement, FramesForgedByTheImageAreCheckedAsClaims) {
  using host::FrameKind;
  auto Frame = [](FrameKind Kind, std::vector<uint64_t> Words, uint32_t Count = 1,
                  host::ChildService Service = host::ChildService::Unsupported) {
    host::ChildFrame F{};
    F.Kind = Kind;
    F.Service = Service;
    std::copy(Words.begin(), Words.end(), F.Words);
    const auto *Bytes = reinterpret_cast<const uint8_t *>(&F);
    return hostile::ForgedFrame{{Bytes, Bytes + host::kFrameHeader + Words.size() * 8}, Count};
  };
  auto Forging = [&](FrameKind Kind, std::vector<uint64_t> Words, uint32_t Count = 1,
                     host::ChildService Service = host::ChildService::Unsupported) {
    return hostile::ChannelFramesImage({Frame(Kind, std::move(Words), Count, Service)});
  };
  struct Case {
    const char *Name;
    Bytes Image;
    std::string Said;
  } Cases[] = {
      // Claims a SIGSEGV at 0xdead, then waits: it never dies of it.
      {"a fault report without the fault", Forging(FrameKind::Fault, {SIGSEGV, 0x1000, 0xdead, ~0ull, 0}),
       "confined faulted SIGKILL outside unreported | the driver's process was ended by SIGKILL after reporting "
       "SIGSEGV, which it did not die of"},
      {"a frame of no kind", Forging(static_cast<FrameKind>(99), {1}),
       "confined faulted  outside unreported | the driver's process sent the firmware a message of unknown kind 99; "
       "it was ended"},
      // A return sent from the driver's code: not followed by the channel's
      // read, or waiting in it on the driver's own stack.
      {"a return of its own", Forging(FrameKind::Returned, {0}),
       "confined faulted  outside unreported | the driver's process sent the firmware a return frame it did not "
       "then wait behind in the channel's read"},
      {"a return waiting for its answer", hostile::ChannelFramesImage({Frame(FrameKind::Returned, {0})}, true),
       "confined faulted  outside unreported | the driver's process sent the firmware a return frame from the "
       "driver's own memory (stack pointer 0x"},
      // A setup report once the driver has made a call: its setup was over.
      {"a setup report after a call",
       hostile::ChannelFramesImage({Frame(FrameKind::Call, {7}), Frame(FrameKind::SetupFailed, {4, 1})}),
       "confined faulted  outside unreported | the driver's process sent the firmware a setup report after its "
       "setup; it was ended"},
      {"a setup report as its first frame", hostile::ChannelFramesImage({Frame(FrameKind::SetupFailed, {4, 1})}, true),
       "confined faulted  outside unreported | the driver's process sent the firmware a setup report from the "
       "driver's own memory (stack pointer 0x"},
      // More answers than the socket holds, none read.
      {"a flood of calls", Forging(FrameKind::Call, {0}, 400),
       "confined faulted  outside unreported | the driver's process sent the firmware calls without reading the "
       "answers; it was ended"},
  };
  fv::VolumeSet None;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Said = RunConfined(C.Image, None);
    EXPECT_EQ(Said.substr(0, C.Said.size()), C.Said) << Said;
  }
}

// The kernel's view that settles a claim: a return counts only from the
// channel's read, on the process's own stack, not in the region.
TEST(Confinement, TheClaimOfAReturnIsJudgedByWhereItWasSent) {
  fv::VolumeSet None;
  std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
  host::FrameClaims Claims(Fw->DriverRegion());
  const uint64_t Top = 0x7ffd00000000, InRegion = reinterpret_cast<uintptr_t>(Fw->DriverRegion().StackTop()) - 64;
  struct Case {
    const char *Name;
    std::optional<host::ChildView> View;
    std::string Said;  // empty: confirmed
  } Cases[] = {
      {"waiting in its read on its own stack", host::ChildView{true, SYS_read, Top - 4096, 0x1234, Top}, ""},
      {"gone", std::nullopt, "a return frame it did not then wait behind in the channel's read"},
      {"running", host::ChildView{false, -1, 0, 0, Top}, "a return frame it did not then wait behind"},
      {"in another call", host::ChildView{true, SYS_write, Top - 4096, 0x1234, Top}, "followed by system call 1"},
      {"from the region", host::ChildView{true, SYS_read, InRegion, 0x1234, Top}, "from the driver's own memory"},
      {"above the stack's top", host::ChildView{true, SYS_read, Top + 16, 0x1234, Top}, "off the process's own stack"},
      {"far below it", host::ChildView{true, SYS_read, Top - host::FrameClaims::kStackDepth - 16, 0x1234, Top},
       "off the process's own stack"},
      // A ptrace policy that hides the call leaves the frame order alone to judge.
      {"hidden", host::ChildView{false, -1, 0, 0, Top, true}, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::optional<std::string> Said = Claims.Judge(host::FrameKind::Returned, C.View);
    if (C.Said.empty()) {
      EXPECT_FALSE(Said) << *Said;
    } else {
      ASSERT_TRUE(Said);
      EXPECT_NE(Said->find(C.Said), std::string::npos) << *Said;
    }
  }
  // The kernel's view of a real process waiting in a read: the call, and a
  // stack pointer on its own stack; once it is gone, nothing.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  const pid_t Reader = fork();
  if (Reader == 0) {
    char Byte;
    _exit(read(Pipe[0], &Byte, 1) == 1 ? 0 : 1);
  }
  std::optional<host::ChildView> Seen;
  for (int Try = 0; Try < 2000 && !(Seen && Seen->Blocked); ++Try) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    Seen = host::ReadChildView(Reader);
  }
  ASSERT_TRUE(Seen && Seen->Blocked);
  EXPECT_EQ(Seen->SystemCall, SYS_read);
  EXPECT_FALSE(Claims.Judge(host::FrameKind::Returned, Seen));
  ASSERT_EQ(write(Pipe[1], "x", 1), 1);
  int Status = 0;
  ASSERT_EQ(waitpid(Reader, &Status, 0), Reader);
  EXPECT_FALSE(host::ReadChildView(Reader));
  close(Pipe[0]);
  close(Pipe[1]);

  // Where frames may come at all: a setup report first or not at all, and
  // nothing after a return.
  EXPECT_FALSE(Claims.Admit(host::FrameKind::Call));
  EXPECT_TRUE(Claims.Admit(host::FrameKind::SetupFailed));
  host::FrameClaims Fresh(Fw->DriverRegion());
  EXPECT_FALSE(Fresh.Admit(host::FrameKind::Returned));
  EXPECT_TRUE(Fresh.Admit(host::FrameKind::Call));
}

// The driver's process holds nothing of the tool's: an image that reads
// where this process keeps a secret (its environment, its heap, the
// arguments it was started with) finds no such bytes, whether the address
// is mapped there or not; the same image reading the region's system table
// finds its signature.
TEST(Confinement, TheDriverReadsNothingOfTheToolsMemory) {
  const std::string Token = "SECRET_TOKEN=3f9c1ad07e52b8e4";
  ASSERT_EQ(setenv("ORV_TEST_SECRET", Token.c_str(), 1), 0);
  const std::string OnHeap = Token + std::string(64, '.');  // too long to sit in the string itself
  // Where the kernel put this process's arguments (field 48 of its stat).
  uint64_t Arguments = 0;
  {
    std::ifstream In("/proc/self/stat");
    std::string Stat((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::istringstream Fields(Stat.substr(Stat.rfind(')') + 2));
    std::string Field;
    for (int I = 3; I <= 48 && Fields >> Field; ++I)
      if (I == 48) Arguments = std::stoull(Field);
  }
  ASSERT_NE(Arguments, 0u);
  const struct {
    const char *Name;
    uint64_t Address;  // 0: the region's system table
    std::string Bytes;
    bool Found;
  } Places[] = {
      {"the environment", reinterpret_cast<uintptr_t>(std::getenv("ORV_TEST_SECRET")), "3f9c1ad07e52b8e4", false},
      {"the heap", reinterpret_cast<uintptr_t>(OnHeap.data()), "3f9c1ad07e52b8e4", false},
      {"the arguments", Arguments, std::string(program_invocation_name).substr(0, 16), false},
      {"the region", 0, "IBI SYST", true},
  };
  fv::VolumeSet None;
  for (const auto &P : Places) {
    SCOPED_TRACE(P.Name);
    std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
    const uint64_t Address = P.Address ? P.Address : reinterpret_cast<uintptr_t>(Fw->SystemTable());
    std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(hostile::ReadAndReportImage(Address)));
    host::RunLimits Limits;
    Limits.Timeout = std::chrono::milliseconds(3000);
    host::EntryResult R = host::RunEntry(Fw, Image, Limits);
    EXPECT_TRUE(R.Confined);
    EXPECT_NE(R.End, host::EntryEnd::Hung);
    bool Found = false;
    for (const host::Message &M : Fw->Messages()) Found = Found || M.Text.find(P.Bytes) != std::string::npos;
    EXPECT_EQ(Found, P.Found);
  }
  unsetenv("ORV_TEST_SECRET");
}

// LocateProtocol((EFI_GUID *)0x10, NULL, &local) and LocateProtocol(&guid,
// NULL, (VOID **)0x10): the parent refuses each pointer outside the region,
// records it as the driver's fault, and answers EFI_INVALID_PARAMETER.
TEST(Confinement, PointersOutsideTheRegionAreRefusedByTheFirmware) {
  // GuidAtCode: the GUID is the code's own first 16 bytes (no protocol has
  // them); Out: 0 a local, 1 the address 0x10, 2 the code's first byte.
  auto Locate = [](bool GuidAtCode, int Out) {
    std::vector<uint8_t> C = {0x53, 0x48, 0x8B, 0x5A, 0x60, 0x48, 0x83, 0xEC, 0x30};  // push rbx; mov rbx, [rdx+0x60]; sub rsp
    if (GuidAtCode)
      C.insert(C.end(), {0x48, 0x8D, 0x0D, 0xF0, 0xFF, 0xFF, 0xFF});  // lea rcx, [rip - 16]
    else
      C.insert(C.end(), {0xB9, 0x10, 0x00, 0x00, 0x00});  // mov ecx, 0x10
    C.insert(C.end(), {0x31, 0xD2});  // xor edx, edx
    if (Out == 0) C.insert(C.end(), {0x4C, 0x8D, 0x44, 0x24, 0x28});  // lea r8, [rsp + 0x28]
    if (Out == 1) C.insert(C.end(), {0x41, 0xB8, 0x10, 0x00, 0x00, 0x00});  // mov r8d, 0x10
    if (Out == 2) {
      const int32_t Back = -static_cast<int32_t>(C.size() + 7);
      C.insert(C.end(), {0x4C, 0x8D, 0x05, uint8_t(Back), uint8_t(Back >> 8), uint8_t(Back >> 16), uint8_t(Back >> 24)});
    }
    C.insert(C.end(), {0xFF, 0x93, 0x40, 0x01, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x30, 0x5B, 0xC3});
    return C;
  };
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    std::string Said;  // how the line starts
  } Cases[] = {
      {"GUID at 0x10", Locate(false, 0),
       "confined returned 0x8000000000000002 | LocateProtocol: Protocol at 0x10 is not memory the driver may read"},
      {"result at 0x10", Locate(true, 1),
       "confined returned 0x8000000000000002 | LocateProtocol: Interface at 0x10 is not memory the driver may write"},
      // The image's code is readable (a GUID may lie there), not writable.
      {"result into the image's code", Locate(true, 2),
       "confined returned 0x8000000000000002 | LocateProtocol: Interface at 0x"},
      {"a GUID in the image's code", Locate(true, 0), "confined returned 0x800000000000000e"},
  };
  fv::VolumeSet None;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Said = RunConfined(ImageWith(C.Code), None);
    EXPECT_EQ(Said.substr(0, C.Said.size()), C.Said) << Said;
  }
}

// The real driver publishes, and halts, as it always did; the halt is seen
// once the driver made no call for the halt grace and was sampled spinning
// in its own code.
TEST(Confinement, TheDriverRunsConfinedAndItsHaltIsRecognised) {
  Bytes Board = Must(fv::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Bytes(40, 'D'))}));
  Bytes Empty = Must(fv::BuildVolume({AcpiTableFile(Bytes(40, 'D'))}));
  Bytes Image = ReadDriverImage();
  struct Case {
    Bytes Volume;
    std::string Said;
  } Cases[] = {{Board, "confined returned 0x0"}, {Empty, "confined halted"}};
  for (const Case &C : Cases) {
    fv::VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v", C.Volume), Error) && Succeeded(Set.OpenNestedVolumes(), Error)) << Error;
    std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(Set));
    std::shared_ptr<host::LoadedImage> Loaded = Must(Fw->LoadImage(Image));
    host::RunLimits Limits;
    Limits.HaltGrace = std::chrono::milliseconds(200);
    Limits.Timeout = std::chrono::seconds(30);  // a halt not recognised ends the run as hung
    host::EntryResult R = host::RunEntry(Fw, Loaded, Limits);
    EXPECT_EQ(R.End, C.Said == "confined halted" ? host::EntryEnd::Halted : host::EntryEnd::Returned);
  }
}

// An image that installs its record, asserts, then flips the record's DSDT
// field in its halt loop: the record the firmware keeps is the one copied
// during the install, whatever the region holds later.
TEST(Confinement, TheRecordIsCopiedAtItsInstallation) {
  fv::VolumeSet None;
  for (int Run = 0; Run < 10; ++Run) {
    std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
    std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(hostile::AssertThenFlipRecord()));
    host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
    ASSERT_EQ(R.End, host::EntryEnd::Halted) << (R.Fault ? R.Fault->Text : R.Error);
    EXPECT_EQ(R.AssertText, "ASSERT in Hostile.c on 1: the record flips\n");
    std::optional<host::Firmware::RecordCopy> Record = Fw->InstalledRecord();
    ASSERT_TRUE(Record && Record->Copied);
    EXPECT_EQ(Record->Record.DsdtTable, reinterpret_cast<void *>(uintptr_t{0x7000}));
    EXPECT_EQ(Record->Address, reinterpret_cast<uintptr_t>(Image->Base()) + hostile::kData + 0x40);
  }
}

// After an ASSERT a driver that goes on (its work, or steady calls, for
// longer than the halt loop takes to show) is reported as what it did: it
// returned, its ASSERT kept.
TEST(Confinement, ADriverThatGoesOnAfterItsAssertIsNotHalted) {
  const struct {
    const char *Name;
    uint64_t Spins;
    uint32_t Calls;
  } Cases[] = {{"work", 100000000, 0}, {"steady calls", 0, 50000}};
  fv::VolumeSet None;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
    std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(hostile::AssertThenGoOnImage(C.Spins, C.Calls)));
    host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
    EXPECT_EQ(R.End, host::EntryEnd::Returned) << (R.Fault ? R.Fault->Text : R.Error);
    EXPECT_EQ(R.Status, 0u);
    EXPECT_EQ(R.AssertText, "ASSERT in Hostile.c on 2: and on it goes\n");
    EXPECT_EQ(Fw->Messages().size() + Fw->MessagesOmitted(), C.Calls + 1);
  }
}

// The driver can make resident no more of the pool room than the pool limit:
// past it the room has no access, and a write there is its fault.
TEST(Confinement, ThePoolRoomIsOpenOnlyUpToThePoolLimit) {
  fv::VolumeSet None;
  std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
  Fw->SetPoolLimit(64 << 10);
  const uintptr_t Pool = reinterpret_cast<uintptr_t>(Fw->DriverRegion().PoolBase());
  std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(hostile::TouchPagesImage(Pool, 1u << 20)));
  host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
  ASSERT_EQ(R.End, host::EntryEnd::Faulted);
  EXPECT_EQ(R.Fault->SignalName, "SIGSEGV");
  EXPECT_EQ(R.Fault->Address, Pool + (64 << 10));
  EXPECT_FALSE(Fw->DriverRegion().Writable(reinterpret_cast<void *>(Pool + (64 << 10)), 1));
  EXPECT_TRUE(Fw->DriverRegion().Writable(reinterpret_cast<void *>(Pool + (64 << 10) - 1), 1));
}

// Firmwares alive at once each get a region of their own, and each runs its
// driver there (a fuzzer makes the next before it drops the last).
TEST(Confinement, FirmwaresAliveAtOnceEachRunTheirDriver) {
  fv::VolumeSet None;
  std::vector<std::shared_ptr<host::Firmware>> Alive;
  for (int I = 0; I < 3; ++I) Alive.push_back(Must(host::Firmware::Create(None)));
  for (const auto &Fw : Alive) {
    std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(ImageWith({0x31, 0xC0, 0xC3})));  // return 0
    host::EntryResult R = host::RunEntry(Fw, Image, host::RunLimits{});
    EXPECT_EQ(R.End, host::EntryEnd::Returned) << (R.Fault ? R.Fault->Text : R.Error);
  }
  EXPECT_NE(Alive[0]->DriverRegion().Base(), Alive[1]->DriverRegion().Base());
}

// The driver's process, seen from outside while it runs, and ending with the
// tool: a process that runs a spinning image is killed (SIGTERM, SIGKILL)
// mid-run, and its driver's process is gone (or a zombie, ended, waiting for
// its new parent) soon after.
TEST(Confinement, TheDriversProcessDiesWithTheTool) {
  for (int Signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(Signal);
    const pid_t Tool = fork();
    ASSERT_GE(Tool, 0);
    if (Tool == 0) {
      fv::VolumeSet None;
      std::shared_ptr<host::Firmware> Fw = Must(host::Firmware::Create(None));
      std::shared_ptr<host::LoadedImage> Image = Must(Fw->LoadImage(ImageWith({0xEB, 0xFE})));  // jmp $
      host::RunLimits Limits;
      Limits.Timeout = std::chrono::seconds(30);
      host::RunEntry(Fw, Image, Limits);
      _exit(0);
    }
    const pid_t Driver = DriversProcess(Tool, Tool);
    ASSERT_GT(Driver, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // running the image by now
    EXPECT_EQ(ProcessState(Driver), 'R');
    if (Signal == SIGTERM) {
      // What the running driver's process is: no environment, the channel
      // its one descriptor, a process group of its own, the run's
      // processor-time bound.
      const std::string Proc = "/proc/" + std::to_string(Driver);
      std::ifstream Environ(Proc + "/environ");
      EXPECT_TRUE(Environ.is_open());
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(Environ)), std::istreambuf_iterator<char>()), "");
      std::vector<std::string> Descriptors;
      for (const auto &E : std::filesystem::directory_iterator(Proc + "/fd"))
        Descriptors.push_back(E.path().filename().string());
      EXPECT_EQ(Descriptors, std::vector<std::string>{"3"});
      std::ifstream Stat(Proc + "/stat");
      std::string Line((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
      std::istringstream Fields(Line.substr(Line.rfind(')') + 2));
      std::string StateField, Parent, Group;
      Fields >> StateField >> Parent >> Group;
      EXPECT_EQ(Parent, std::to_string(Tool));
      EXPECT_EQ(Group, std::to_string(Driver));
      std::ifstream Limits(Proc + "/limits");
      std::string Limit;
      for (std::string L; std::getline(Limits, L);)
        if (L.rfind("Max cpu time", 0) == 0) Limit = L;
      EXPECT_NE(Limit.find(" 31 "), std::string::npos) << Limit;
    }
    kill(Tool, Signal);
    int Status = 0;
    ASSERT_EQ(waitpid(Tool, &Status, 0), Tool);
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == Signal);
    char Left;
    EXPECT_TRUE(EndsSoon(Driver, Left)) << "the driver's process " << Driver << " is still in state " << Left;
  }
}

}  // namespace
}  // namespace orv::test
