// The call trace in words: one line per call with its arguments decoded and
// what it returned, as `boardinfo run --trace` prints it and the diagnosis
// quotes a call.
#include <cstdio>

#include "Base/Guid.h"
#include "SupportLib/SupportLib.h"
#include "Tools/Analysis/RunReport.h"

namespace orv::tools {

using base::Hex;

using host::TraceBuffer;
using host::TraceCall;
using host::TraceGuid;
using host::TraceService;

// The %r conversion, EDK II's own for an EFI_STATUS, does the naming, so no table of codes is kept
// here.
std::string StatusName(EFI_STATUS Status) {
  char Text[64];
  FormatText(Text, sizeof Text, "%r", Status);
  return Text;
}

const char *SearchName(uint32_t Search) {
  switch (Search) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
    default: return "search type unknown";
  }
}

std::string GuidText(const TraceGuid &G) {
  return base::FormatGuid(G.Value) + (G.Name.empty() ? "" : " (" + G.Name + ")");
}

namespace {

// The code type in the low byte of a status-code type.
const char *CodeTypeName(uint32_t Type) {
  // Only the low byte picks the name, since the high bits of a status-code type carry severity:
  // 0x80000002 masks to 2 and reads as an error code. Other values add nothing, because the caller
  // has already printed the whole type in hex.
  switch (Type & 0xFF) {
    case 1: return " (progress code)";
    case 2: return " (error code)";
    case 3: return " (debug code)";
    default: return "";
  }
}

std::string BufferText(const TraceBuffer &B) {
  std::string S = "buffer " + Hex(B.Address) + " (" + std::to_string(B.Size) + " bytes";
  // The most telling origin wins: a buffer filled from a volume is described by that source even
  // if it is in the pool too. A null address gets no origin at all.
  if (B.From)
    S += ", from volume " + std::to_string(B.From->Volume) + " offset " + Hex(B.From->Offset);
  else if (B.InPool)
    S += ", pool";
  else if (B.Address)
    S += ", not in pool";
  return S + ")";
}

// Works from which optional fields are set, not from a list per service, so the order of these
// lines is the order of the printed arguments.
std::string Arguments(const TraceCall &C) {
  std::vector<std::string> A;
  if (C.SearchType) A.push_back(SearchName(*C.SearchType));
  if (C.Handle) A.push_back("handle " + Hex(*C.Handle));
  if (C.Volume) A.push_back("volume " + std::to_string(*C.Volume));
  if (C.Protocol) A.push_back(GuidText(*C.Protocol));
  if (C.File) A.push_back("file " + GuidText(*C.File));
  if (C.SectionType) A.push_back(std::string(fv::SectionTypeName(*C.SectionType)) + " section");
  if (C.Instance) A.push_back("instance " + std::to_string(*C.Instance));
  if (C.MemoryType) A.push_back("memory type " + std::to_string(*C.MemoryType));
  // Size is worded by service: the caller's buffer size for ReadSection, the bytes asked for in
  // AllocatePool. For another service it is not printed.
  if (C.Service == TraceService::ReadSection && C.Size) A.push_back("buffer size " + std::to_string(*C.Size));
  if (C.Service == TraceService::AllocatePool && C.Size) A.push_back(std::to_string(*C.Size) + " bytes");
  // FreePool takes its buffer as an argument; for the other services Results prints it after the
  // status.
  if (C.Service == TraceService::FreePool && C.Buffer) A.push_back(BufferText(*C.Buffer));
  for (const TraceGuid &G : C.Installed) A.push_back(GuidText(G));
  if (C.StatusCode) {
    const host::TraceStatusCode &S = *C.StatusCode;
    A.push_back("type " + Hex(S.Type) + CodeTypeName(S.Type) + ", value " + Hex(S.Value) + ", instance " +
                std::to_string(S.Instance));
    if (S.DataType) A.push_back("data " + GuidText(*S.DataType));
  }
  std::string Out;
  for (const std::string &S : A) Out += (Out.empty() ? "" : ", ") + S;
  return Out;
}

// Each part brings its own leading comma, because the text is appended straight after the status
// name.
std::string Results(const TraceCall &C) {
  std::string Out;
  if (C.Count) Out += ", " + std::to_string(*C.Count) + " handle(s)";
  if (C.Interface) Out += ", interface " + Hex(*C.Interface);
  if (C.Buffer && C.Service != TraceService::FreePool) Out += ", " + BufferText(*C.Buffer);
  if (C.StatusCode) {
    // Message is an index from 0, printed counting from 1: index 0 reads "message 1".
    if (C.StatusCode->Message)
      Out += ", message " + std::to_string(*C.StatusCode->Message + 1);
    else
      Out += ", no listener: lost";
  }
  return Out;
}

}  // namespace

std::string TraceCallText(const TraceCall &C) {
  std::string Name = C.Service == TraceService::Unsupported ? C.Member + " (not offered)" : C.Member;
  return Name + "(" + Arguments(C) + ") = " + StatusName(C.Status) + Results(C);
}

std::vector<std::string> TraceLines(const std::vector<TraceCall> &Trace) {
  std::vector<std::string> Lines;
  for (const TraceCall &C : Trace) {
    char Index[16];
    // The number is the call's own index, not its position in this vector, so a partial trace
    // keeps its numbering. Index 3 gives three spaces, "3" and two spaces.
    std::snprintf(Index, sizeof Index, "%4zu  ", C.Index);
    Lines.push_back(Index + TraceCallText(C));
  }
  return Lines;
}

}  // namespace orv::tools
