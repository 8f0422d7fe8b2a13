// Small hostile images run confined, each in a child (confinement lasts for
// the rest of a process): system calls from the image are stopped and
// reported with their number and image offset, the faults an image can cause
// are reported as data with the offset, and the tool itself can still finish
// its report but not open a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include "Host/ByteText.h"
#include "Host/Firmware.h"
#include "Host/ImageRun.h"
#include "Host/KnownGuids.h"
#include "Host/PeLoader.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Host/ChildRun.h"
#include "Tests/Host/DriverImage.h"
#include "VolumeLib/VolumeWriter.h"
#include "Tests/Fixtures/BoardData.h"
#include "Tests/Fixtures/BoardVolume.h"
#include "Tests/Fixtures/HostResult.h"

namespace orv::test {
namespace {

using host::Hex;
using tools::Bytes;

constexpr uint64_t kCode = 0x1000;  // RVA of PeBuilder's code

// Loads File, runs it confined with faults caught, and says how it ended in
// one line of fields a case can compare.
std::string RunConfined(const Bytes &File, const host::VolumeSet &Volumes) {
  std::string Error;
  std::shared_ptr<host::LoadedImage> Image = Taken(host::LoadedImage::Load(File), Error);
  if (!Image) return "image refused: " + Error;
  std::shared_ptr<host::Firmware> Fw = Taken(host::Firmware::Create(Volumes), Error);
  if (!Fw) return "no firmware: " + Error;
  host::RunLimits Limits;
  Limits.Confine = Limits.CatchFaults = true;
  Limits.Timeout = std::chrono::milliseconds(3000);
  host::EntryResult R = host::RunEntry(Fw, Image, Limits);
  std::string Out = R.Confined ? "confined " : "not confined ";
  switch (R.End) {
    case host::EntryEnd::Returned: return Out + "returned " + Hex(R.Status);
    case host::EntryEnd::Halted: return Out + "halted";
    case host::EntryEnd::Hung: return Out + "hung";
    case host::EntryEnd::NotStarted: return Out + "not started: " + R.Error;
    case host::EntryEnd::Faulted: break;
  }
  const host::DriverFault &F = *R.Fault;
  Out += "faulted " + F.SignalName;
  if (F.SystemCall) Out += " call " + std::to_string(*F.SystemCall) + " " + F.SystemCallName;
  Out += F.InImage ? " at " + Hex(F.ImageOffset) : " outside";
  if (F.StackOverflow) Out += " stack overflow";
  if (F.Signal == SIGSEGV && !F.StackOverflow) Out += " address " + Hex(F.Address);
  // The report still has the firmware's facts, though the worker is parked.
  Out += " | " + F.Text + " | trace " + std::to_string(Fw->Trace().size());
  return Out;
}

using hostile::ImageWith;
using hostile::SyscallCode;

TEST(Confinement, HostileImagesAreStoppedAndReportedWithTheirOffset) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    std::string Starts;  // the line up to the first " | "
  } Cases[] = {
      // Numbers the tool itself may use are stopped too when the image makes them.
      {"exit", SyscallCode(60), "confined faulted SIGSYS call 60 exit at 0x100f"},
      {"exit_group", SyscallCode(231, 7), "confined faulted SIGSYS call 231 exit_group at 0x100f"},
      {"write", SyscallCode(1, 2), "confined faulted SIGSYS call 1 write at 0x100f"},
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
      {"returns", {}, "confined returned 0x1234"},
      // LocateProtocol((EFI_GUID *)0x10, NULL, &local): the emulation faults
      // reading the GUID, holding its lock; the report is still made.
      {"bad pointer to a service",
       {0x53, 0x48, 0x8B, 0x5A, 0x60, 0x48, 0x83, 0xEC, 0x30,  // push rbx; mov rbx, [rdx + 0x60]; sub rsp, 0x30
        0xB9, 0x10, 0x00, 0x00, 0x00, 0x31, 0xD2,              // mov ecx, 0x10; xor edx, edx
        0x4C, 0x8D, 0x44, 0x24, 0x28,                          // lea r8, [rsp + 0x28]
        0xFF, 0x93, 0x40, 0x01, 0x00, 0x00,                    // call [rbx + 0x140] (LocateProtocol)
        0x48, 0x83, 0xC4, 0x30, 0x5B, 0xC3},                   // add rsp, 0x30; pop rbx; ret
       "confined faulted SIGSEGV outside address 0x10"},
  };
  host::VolumeSet None;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes File = ImageWith(C.Code);
    ChildResult R = RunInChild([&] { return RunConfined(File, None); });
    ASSERT_EQ(R.ExitCode, 0) << "signal " << R.Signal << ": " << R.Said;
    EXPECT_EQ(R.Said.substr(0, R.Said.find(" | ")), C.Starts) << R.Said;
    if (!C.Code.empty())
      EXPECT_NE(R.Said.find(R.Said.find(" outside") != std::string::npos ? " | host code at " : " | the driver "),
                std::string::npos)
          << R.Said;
  }
}

// Confined, the tool may finish its report but not open anything: that is
// its own call, so the process ends on SIGSYS instead of running it. (A
// sanitizer build allows it, for the runtime's reports.)
TEST(Confinement, TheToolItselfCanNoLongerOpenFiles) {
  Bytes File = ImageWith({});
  host::VolumeSet None;
  ChildResult R = RunInChild([&] {
    std::string Said = RunConfined(File, None);
    std::fprintf(stdout, "%s\n", Said.c_str());
    std::fflush(stdout);
    int Fd = open("/etc/hostname", O_RDONLY);
    return "opened " + std::to_string(Fd);
  });
  if (host::ConfinementRelaxedForSanitizers()) {
    EXPECT_EQ(R.ExitCode, 0) << R.Said;
    EXPECT_NE(R.Said.find("opened "), std::string::npos) << R.Said;
  } else {
    EXPECT_EQ(R.Signal, SIGSYS) << R.Said;
  }
}

// Its report may go to a character device, a terminal or /dev/null: stdio
// asks such a stream whether it is a terminal (ioctl TCGETS) on its first
// write, after confinement (pseudo-terminals it knows by their device number).
TEST(Confinement, TheToolCanStillWriteItsReportToACharacterDevice) {
  Bytes File = ImageWith({});
  host::VolumeSet None;
  ChildResult R = RunInChild([&] {
    FILE *Device = std::fopen("/dev/null", "w");  // no buffer yet: chosen on the first write
    if (Device == nullptr) return std::string("no /dev/null");
    std::string Said = RunConfined(File, None);
    std::fprintf(Device, "%s\n", Said.c_str());
    std::fflush(Device);
    return Said + " and written";
  });
  EXPECT_EQ(R.Signal, 0);
  EXPECT_EQ(R.Said, "confined returned 0x1234 and written");
}

// The real driver publishes as before when confined, and halts as before.
TEST(Confinement, TheDriverRunsConfinedAsItDoesUnconfined) {
  Bytes Board = Must(tools::BuildVolume({BoardDataFile(BoardData()), AcpiTableFile(Bytes(40, 'D'))}));
  Bytes Empty = Must(tools::BuildVolume({AcpiTableFile(Bytes(40, 'D'))}));
  Bytes Image = ReadDriverImage();
  struct Case {
    Bytes Volume;
    std::string Said;
  } Cases[] = {{Board, "confined returned 0x0"}, {Empty, "confined halted"}};
  for (const Case &C : Cases) {
    host::VolumeSet Set;
    std::string Error;
    ASSERT_TRUE(Succeeded(Set.AddVolumeFile("v", C.Volume), Error) && Succeeded(Set.Finish(), Error)) << Error;
    ChildResult R = RunInChild([&] { return RunConfined(Image, Set); });
    ASSERT_EQ(R.ExitCode, 0) << "signal " << R.Signal << ": " << R.Said;
    EXPECT_EQ(R.Said, C.Said);
  }
}

}  // namespace
}  // namespace orv::test
