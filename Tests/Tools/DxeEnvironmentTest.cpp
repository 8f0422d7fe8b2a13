// The DXE environment EDK II's library instances expect, reached as a driver
// reaches it: the DXE services through the configuration tables, the
// device-path utilities through LocateProtocol; a member the emulation does
// not offer crosses to the firmware, which answers EFI_UNSUPPORTED and
// names it in the trace.
#include <gtest/gtest.h>

#include <cstring>

#include "Base/Guid.h"
#include "Host/KnownGuids.h"
#include "Tests/Fixtures/HostileInputs.h"
#include "Tests/Fixtures/PcdImages.h"
#include "Tests/Fixtures/PeBuilder.h"
#include "Tests/Tools/JsonOutput.h"
#include "Tests/Tools/ProcessRunner.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Calls the DXE services' Dispatch, found as the system table's second
// configuration table, and returns what it answers.
Bytes DispatchCode() {
  return {0x48, 0x83, 0xEC, 0x28,                // sub rsp, 0x28
          0x48, 0x8B, 0x42, 0x70,                // mov rax, [rdx + 0x70] (ConfigurationTable)
          0x48, 0x8B, 0x40, 0x28,                // mov rax, [rax + 0x28] (entry 1's VendorTable)
          0xFF, 0x90, 0x80, 0x00, 0x00, 0x00,    // call [rax + 0x80] (Dispatch)
          0x48, 0x83, 0xC4, 0x28, 0xC3};         // add rsp, 0x28; ret
}

// Locates the device-path utilities (the GUID follows the code, 8-byte
// aligned), calls IsDevicePathMultiInstance(NULL) and returns EFI_SUCCESS.
Bytes DevicePathCode() {
  Bytes C = {0x53,                                      // push rbx
             0x48, 0x83, 0xEC, 0x30,                    // sub rsp, 0x30
             0x48, 0x8B, 0x42, 0x60,                    // mov rax, [rdx + 0x60] (BootServices)
             0x48, 0x8D, 0x0D, 0x20, 0x00, 0x00, 0x00,  // lea rcx, [rip + 0x20] (the GUID)
             0x31, 0xD2,                                // xor edx, edx
             0x4C, 0x8D, 0x44, 0x24, 0x28,              // lea r8, [rsp + 0x28]
             0xFF, 0x90, 0x40, 0x01, 0x00, 0x00,        // call [rax + 0x140] (LocateProtocol)
             0x48, 0x8B, 0x44, 0x24, 0x28,              // mov rax, [rsp + 0x28]
             0x31, 0xC9,                                // xor ecx, ecx
             0xFF, 0x50, 0x30,                          // call [rax + 0x30] (IsDevicePathMultiInstance)
             0x31, 0xC0,                                // xor eax, eax
             0x48, 0x83, 0xC4, 0x30, 0x5B, 0xC3,        // add rsp, 0x30; pop rbx; ret
             0x90};                                     // to the GUID's alignment
  EXPECT_EQ(C.size(), 48u);
  const EFI_GUID G = host::kDevicePathUtilitiesProtocolGuid;
  const auto *P = reinterpret_cast<const uint8_t *>(&G);
  C.insert(C.end(), P, P + sizeof G);
  return C;
}

TEST(DxeEnvironment, MembersNotOfferedCrossAndTheTraceNamesThem) {
  struct Call {
    std::string Service, Table;
    bool Offered;
  };
  struct Case {
    const char *Name;
    Bytes Code;
    const char *Status;
    std::vector<Call> Calls;  // the trace, in order
  } Cases[] = {
      {"DXE services", DispatchCode(), "EFI_UNSUPPORTED", {{"Dispatch", "DXE services", false}}},
      {"device-path utilities",
       DevicePathCode(),
       "EFI_SUCCESS",
       {{"LocateProtocol", "boot services", true}, {"IsDevicePathMultiInstance", "device-path utilities", false}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    PeBuilder B;
    B.Code = C.Code;
    WriteBytes(Dir / "calls.efi", B.Build());
    ProcessResult R = RunProcess({kTool, "run", "--json", "--image", (Dir / "calls.efi").string()}, Dir.Path());
    EXPECT_EQ(R.Err, "");
    Json Out = ParseJsonOutput(R.Out);
    EXPECT_EQ(Out.at("status"), C.Status);
    const Json &Trace = Out.at("trace");
    ASSERT_EQ(Trace.size(), C.Calls.size()) << Trace.dump();
    for (size_t I = 0; I < C.Calls.size(); ++I) {
      EXPECT_EQ(Trace[I].at("service"), C.Calls[I].Service);
      EXPECT_EQ(Trace[I].at("table"), C.Calls[I].Table);
      EXPECT_EQ(Trace[I].at("offered"), C.Calls[I].Offered);
    }
  }
}

// `boardinfo run` of a driver using both PCD protocols on a flash with a
// hand-built PCD database: the JSON lists each call's token by name, size
// and value, the text says whose value it is; without PcdDxe in the flash
// the protocols are not offered and the driver's LocateProtocol fails.
TEST(DxeEnvironment, TheRunReportNamesThePcdsTheDriverUsed) {
  ScratchDir Dir;
  WriteBytes(Dir / "pcd.efi", PcdReaderImage());
  WriteBytes(Dir / "pcd.fd", PcdFlash());
  const std::string Image = (Dir / "pcd.efi").string(), Flash = (Dir / "pcd.fd").string();
  ProcessResult R = RunProcess({kTool, "run", "--json", "--image", Image, "--fv", Flash}, Dir.Path());
  EXPECT_EQ(R.Err, "");
  Json Out = ParseJsonOutput(R.Out);
  EXPECT_EQ(Out.at("status"), "Status Code(A5A5)");  // what Get32 answered after the Set
  const Json &Pcd = Out.at("pcd");
  EXPECT_EQ(Pcd.at("offered"), true);
  const Json &Uses = Pcd.at("uses");
  ASSERT_EQ(Uses.size(), 3u) << Pcd.dump();
  EXPECT_EQ(Uses[0].at("protocol"), "PCD");
  EXPECT_EQ(Uses[0].at("member"), "Set32");
  EXPECT_EQ(Uses[0].at("token"), "gSpace.PcdPeiWord");
  EXPECT_EQ(Uses[0].at("status"), "EFI_SUCCESS");
  EXPECT_EQ(Uses[1].at("protocol"), "PI PCD");
  EXPECT_EQ(Uses[1].at("member"), "GetSize");
  EXPECT_EQ(Uses[1].at("value"), nullptr);
  EXPECT_EQ(Uses[2].at("member"), "Get32");
  EXPECT_EQ(Uses[2].at("number"), 0xA5A5);
  EXPECT_EQ(Uses[2].at("value"), "a5a50000");
  EXPECT_EQ(Uses[2].at("status"), nullptr);
  // The trace holds the same calls, each under its protocol.
  std::vector<std::string> Traced;
  for (const Json &C : Out.at("trace")) Traced.push_back(C.at("service").get<std::string>() + "/" + C.at("table").get<std::string>());
  EXPECT_EQ(Traced, (std::vector<std::string>{"LocateProtocol/boot services", "LocateProtocol/boot services",
                                              "Set32/PCD", "GetSize/PI PCD", "Get32/PCD"}));

  ProcessResult Text = RunProcess({kTool, "run", "--image", Image, "--fv", Flash}, Dir.Path());
  EXPECT_NE(Text.Out.find("what PEI may set at boot is not known to the tool"), std::string::npos) << Text.Out;
  EXPECT_NE(Text.Out.find("  PCD Get32 gSpace.PcdPeiWord = 0xa5a5 (4 bytes)"), std::string::npos) << Text.Out;

  // check renders the same report per board.
  ProcessResult Check = RunProcess({kTool, "check", "--json", "--image", Image, "--fv", Flash}, Dir.Path());
  Json Checked = ParseJsonOutput(Check.Out);
  ASSERT_TRUE(Checked.contains("boards")) << Check.Out;
  EXPECT_EQ(Checked.at("boards").at(0).at("pcd").at("uses"), Uses);
  ProcessResult CheckText = RunProcess({kTool, "check", "--image", Image, "--fv", Flash}, Dir.Path());
  EXPECT_NE(CheckText.Out.find("  PCD Set32 gSpace.PcdPeiWord = 0xa5a5 (4 bytes): EFI_SUCCESS"), std::string::npos)
      << CheckText.Out;

  ProcessResult Bare = RunProcess({kTool, "run", "--json", "--image", Image}, Dir.Path());
  Json Without = ParseJsonOutput(Bare.Out);
  EXPECT_EQ(Without.at("status"), "EFI_NOT_FOUND");
  EXPECT_EQ(Without.at("pcd").at("offered"), false);
  EXPECT_TRUE(Without.at("pcd").at("uses").empty());
}

// The debug console port (0x402) a platform's DebugLib writes to: its
// signature is read, its bytes become the run's messages line by line (an
// ASSERT among them halts the run as the driver's own); any other port is
// the fault it is. The bytes after the last newline are the last message
// however the run ends, marked unterminated.
TEST(DxeEnvironment, TheDebugPortIsServedToTheMessages) {
  struct Case {
    const char *Name;
    Bytes Code;
    const char *Outcome;
    std::vector<std::string> Messages;
    bool LastUnterminated = false;
    const char *Timeout = "5";
  } Cases[] = {
      // push rsi; mov dx, 0x402; in al, dx; cmp al, 0xE9; jne bad; lea rsi, [rip + msg]; mov ecx, 6;
      // rep outsb; mov al, 'A'; out dx, al; mov al, 10; out dx, al; xor eax, eax; pop rsi; ret;
      // bad: mov eax, 0x1234; pop rsi; ret; msg: "hello\n"
      {"signature, rep outsb and out",
       {0x56, 0x66, 0xba, 0x02, 0x04, 0xec, 0x3c, 0xe9, 0x75, 0x18, 0x48, 0x8d, 0x35, 0x18, 0x00, 0x00,
        0x00, 0xb9, 0x06, 0x00, 0x00, 0x00, 0xf3, 0x6e, 0xb0, 0x41, 0xee, 0xb0, 0x0a, 0xee, 0x31, 0xc0,
        0x5e, 0xc3, 0xb8, 0x34, 0x12, 0x00, 0x00, 0x5e, 0xc3, 'h', 'e', 'l', 'l', 'o', '\n'},
       "not-installed",  // returned EFI_SUCCESS, published nothing
       {"hello\n", "A\n"}},
      // mov dx, 0x402; lea rsi, [rip + msg]; mov ecx, 22; rep outsb; spin: jmp spin; msg: the line
      {"an ASSERT line, then a dead loop",
       {0x66, 0xba, 0x02, 0x04, 0x48, 0x8d, 0x35, 0x09, 0x00, 0x00, 0x00, 0xb9, 0x16, 0x00, 0x00, 0x00, 0xf3,
        0x6e, 0xeb, 0xfe, 'A', 'S', 'S', 'E', 'R', 'T', ' ', 'i', 'n', ' ', 'a', '.', 'c', ' ', 'o', 'n', ' ',
        '3', ':', ' ', 'x', '\n'},
       "halted",
       {"ASSERT in a.c on 3: x\n"}},
      // push rsi; mov dx, 0x402; lea rsi, [rip + msg]; mov ecx, 4; rep outsb; xor eax, eax; pop rsi; ret
      {"a line without its newline, then a return",
       {0x56, 0x66, 0xba, 0x02, 0x04, 0x48, 0x8d, 0x35, 0x0b, 0x00, 0x00, 0x00, 0xb9, 0x04, 0x00, 0x00, 0x00,
        0xf3, 0x6e, 0x31, 0xc0, 0x5e, 0xc3, 't', 'a', 'i', 'l'},
       "not-installed",
       {"tail"},
       true},
      // mov dx, 0x402; lea rsi, [rip + msg]; mov ecx, 8; rep outsb; xor eax, eax; mov eax, [rax]; ret
      {"a line and a half, then a fault",
       {0x66, 0xba, 0x02, 0x04, 0x48, 0x8d, 0x35, 0x0c, 0x00, 0x00, 0x00, 0xb9, 0x08, 0x00, 0x00, 0x00, 0xf3,
        0x6e, 0x31, 0xc0, 0x8b, 0x00, 0xc3, 'o', 'k', '\n', 'c', 'r', 'a', 's', 'h'},
       "faulted",
       {"ok\n", "crash"},
       true},
      // mov dx, 0x402; lea rsi, [rip + msg]; mov ecx, 4; rep outsb; spin: jmp spin
      {"a line without its newline, then a dead loop",
       {0x66, 0xba, 0x02, 0x04, 0x48, 0x8d, 0x35, 0x09, 0x00, 0x00, 0x00, 0xb9, 0x04, 0x00, 0x00, 0x00, 0xf3,
        0x6e, 0xeb, 0xfe, 's', 'p', 'i', 'n'},
       "timed-out",
       {"spin"},
       true,
       "0.3"},  // the line goes out at once; the run can only end at the limit
      // As the ASSERT case, 26 bytes: the ASSERT line, then part of another.
      {"an ASSERT line and part of another, then a dead loop",
       {0x66, 0xba, 0x02, 0x04, 0x48, 0x8d, 0x35, 0x09, 0x00, 0x00, 0x00, 0xb9, 0x1a, 0x00, 0x00, 0x00, 0xf3,
        0x6e, 0xeb, 0xfe, 'A', 'S', 'S', 'E', 'R', 'T', ' ', 'i', 'n', ' ', 'a', '.', 'c', ' ', 'o', 'n', ' ',
        '3', ':', ' ', 'x', '\n', 'm', 'o', 'r', 'e'},
       "halted",
       {"ASSERT in a.c on 3: x\n", "more"},
       true},
      // mov dx, 0x80; mov al, 1; out dx, al; xor eax, eax; ret
      {"another port", {0x66, 0xba, 0x80, 0x00, 0xb0, 0x01, 0xee, 0x31, 0xc0, 0xc3}, "faulted", {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir Dir;
    PeBuilder B;
    B.Code = C.Code;
    WriteBytes(Dir / "port.efi", B.Build());
    ProcessResult R = RunProcess(
        {kTool, "run", "--json", "--timeout", C.Timeout, "--image", (Dir / "port.efi").string()}, Dir.Path());
    EXPECT_EQ(R.Err, "");
    Json Out = ParseJsonOutput(R.Out);
    EXPECT_EQ(Out.at("outcome"), C.Outcome);
    std::vector<std::string> Messages;
    for (const Json &M : Out.at("messages")) Messages.push_back(M.is_null() ? "(no text)" : M.get<std::string>());
    EXPECT_EQ(Messages, C.Messages);
    const Json &Kinds = Out.at("message_kinds");
    ASSERT_EQ(Kinds.size(), C.Messages.size());
    for (size_t I = 0; I < Kinds.size(); ++I)
      EXPECT_EQ(Kinds[I].at("unterminated"), C.LastUnterminated && I + 1 == Kinds.size()) << I;
    // The text report says it too, on the message's line.
    if (C.LastUnterminated) {
      ProcessResult T = RunProcess({kTool, "run", "--timeout", C.Timeout, "--image", (Dir / "port.efi").string()},
                                   Dir.Path());
      EXPECT_NE(T.Out.find("] " + C.Messages.back() + " (no newline before the run ended)\n"), std::string::npos)
          << T.Out;
    }
  }
}

// A DEBUG() as EDK II's status-code DebugLib sends it: a debug record
// (error level, argument slots, format) through the status-code protocol,
// its string and GUID arguments in the image's data, one argument a pointer
// the driver may not read. The message is the handler's text, error level
// kept, in the JSON and the text report; the bad pointer is a finding.
TEST(DxeEnvironment, AnEdk2DebugRecordBecomesItsMessageText) {
  using Code = code::Edk2DebugRecord;
  PeBuilder P;
  P.Code = hostile::Assembled<Code>();
  P.DataVirtualSize = 0x1000;
  P.Data.assign(0x200, 0);
  hostile::PutAt(P.Data, Code::kDataStatusGuid, host::kStatusCodeRuntimeProtocolGuid);
  std::memcpy(&P.Data[Code::kDataWorld], "world", 6);
  hostile::PutAt(P.Data, Code::kDataGuidArgument, host::kBoardInfo2ProtocolGuid);
  const char Format[] = "hello %a %d %g [%a]\n";
  const uint16_t Sizes[2] = {20, static_cast<uint16_t>(4 + 96 + sizeof Format)};  // HeaderSize, Size
  std::memcpy(&P.Data[Code::kDataRecord], Sizes, sizeof Sizes);
  hostile::PutAt(P.Data, Code::kDataRecord + 4, host::kStatusCodeDebugGuid);
  const uint32_t Level = 0x80000040;  // DEBUG_ERROR | DEBUG_INFO
  hostile::PutAt(P.Data, Code::kDataRecord + 20, Level);
  const uint64_t Slots[4] = {0, 42, 0, 0x10};  // 0 and 2 filled in by the code; 0x10 unreadable
  hostile::PutAt(P.Data, Code::kDataSlots, Slots);
  hostile::PutAt(P.Data, Code::kDataRecord + 120, Format);
  ScratchDir Dir;
  WriteBytes(Dir / "debug.efi", P.Build());

  const std::string Text = "hello world 42 " + base::FormatGuid(host::kBoardInfo2ProtocolGuid) +
                           " [<unreadable %a argument at 0x10>]";
  ProcessResult R = RunProcess({kTool, "run", "--json", "--image", (Dir / "debug.efi").string()}, Dir.Path());
  EXPECT_EQ(R.Err, "");
  Json Out = ParseJsonOutput(R.Out);
  EXPECT_EQ(Out.at("outcome"), "not-installed");
  ASSERT_EQ(Out.at("messages").size(), 1u) << Out.at("messages").dump();
  EXPECT_EQ(Out.at("messages")[0], Text + "\r\n");
  EXPECT_EQ(Out.at("message_kinds")[0].at("debug_record"), true);
  EXPECT_EQ(Out.at("message_kinds")[0].at("error_level"), Level);
  EXPECT_EQ(Out.at("message_kinds")[0].at("unterminated"), false);
  // A platform's handler would read through that pointer: the driver's fault.
  std::vector<std::string> Misuse;
  for (const Json &F : Out.at("findings"))
    if (F.at("kind") == "service-misuse") Misuse.push_back(F.at("text"));
  EXPECT_EQ(Misuse, std::vector<std::string>{
                        "message 1: debug record's %a argument at 0x10 is not memory the driver may read"});
  ProcessResult T = RunProcess({kTool, "run", "--image", (Dir / "debug.efi").string()}, Dir.Path());
  EXPECT_NE(T.Out.find("[1] (DEBUG_INFO|DEBUG_ERROR) " + Text + "\n"), std::string::npos) << T.Out;
}

}  // namespace
}  // namespace orv::test
